/*
 * Keeps a second Xlib connection of its own beside JUCE's. It is opened once, on first use, and
 * only when DISPLAY is set; with no display, both functions return at once.
 * createWindowManagerAtoms makes the window-manager atoms exist on the server before JUCE looks
 * them up. wakeEventLoop rewrites a property on a given window, so the server sends that window's
 * owner a property-change event.
 */
#include "XDisplay.h"

#include <juce_core/juce_core.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qor::host
{
namespace
{
// Kept open for the whole run: the server forgets interned atoms when its last
// client goes.
::Display* display()
{
    // A static local, so every call shares one connection that is never closed. An empty DISPLAY
    // gives null without trying XOpenDisplay.
    static ::Display* const connection = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty()
                                             ? nullptr
                                             : XOpenDisplay (nullptr);
    return connection;
}
} // namespace

void createWindowManagerAtoms()
{
    auto* d = display();
    if (d == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (d, name, False);

    // XSync waits until the server has handled every intern request, so the atoms exist before
    // JUCE connects.
    XSync (d, False);
}

void wakeEventLoop (void* nativeWindow)
{
    auto* d = display();
    if (d == nullptr || nativeWindow == nullptr)
        return;

    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    const auto atom = XInternAtom (d, "_QOR_HOSTCHECK_WAKE", False);
    const long value = 1;
    // A single 32-bit value of 1, replaced each time. The server reports the change even when the
    // value written is the same.
    XChangeProperty (d, window, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&value), 1);
    XSync (d, False);
}
} // namespace qor::host
