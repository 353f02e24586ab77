#pragma once

#include <juce_core/juce_core.h>

namespace qor::cli
{
// A hidden file beside an output that receives it while it is written, and
// is renamed over the output only when complete; removed if never renamed.
// Its name carries this process's ID, so that a later run can tell the
// leftovers of a run that was killed from files another run is writing
// (making one removes such leftovers of the same output):
// ".take_temp-4242-1a2b3c4d.wav" for "take.wav".
class TemporaryOutput
{
public:
    explicit TemporaryOutput (const juce::File& target);
    ~TemporaryOutput();

    const juce::File& getFile() const noexcept { return temp; }

    // Renames the finished file over the target (atomically where the
    // file system can).
    bool overwriteTarget();

    // Removes the temporaries of `target` whose process is no longer running;
    // returns how many.
    static int removeLeftovers (const juce::File& target);

private:
    juce::File target, temp;

    JUCE_DECLARE_NON_COPYABLE (TemporaryOutput)
};
} // namespace qor::cli
