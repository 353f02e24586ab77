#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qor
{
// Creates the processor's editor and makes it the active one (null if one is
// already active). JUCE 9 renamed the call and deprecated the old name.
inline juce::AudioProcessorEditor* createActiveEditor (juce::AudioProcessor& processor)
{
#if JUCE_MAJOR_VERSION >= 9
    return processor.createEditorAndMakeActive();
#else
    return processor.createEditorIfNeeded();
#endif
}
} // namespace qor
