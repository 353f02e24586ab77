#pragma once

// The checker's own connection to the X server, beside JUCE's: for what JUCE
// does not do for a host on a bare X server.
namespace qor::host
{
// JUCE looks up some window-manager atoms without creating them and then uses
// them unchecked; on an X server with no window manager (Xvfb in CI) they do
// not exist and the first window aborts with BadAtom. Creates them; call it
// before JUCE opens its display.
void createWindowManagerAtoms();

// Sends JUCE's connection an event on its own window (a property change), so
// that its event loop reads the connection again. Does nothing without a display.
void wakeEventLoop (void* nativeWindow);
} // namespace qor::host
