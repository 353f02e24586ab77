#pragma once

#include <juce_core/juce_core.h>

namespace qor::cli
{
// Progress on standard error: a redrawn bar on a terminal, a plain line every
// few seconds otherwise, nothing when quiet. Lines printed through it go
// above the bar.
class ProgressDisplay
{
public:
    // `label` names what the pass does when it is not the render itself ("measuring").
    ProgressDisplay (bool quiet, int numFiles, const juce::String& label = {});
    ~ProgressDisplay();

    // Seconds of audio done and in all, files finished.
    void update (double doneSeconds, double totalSeconds, int filesDone);

    // To standard output, or to standard error when the audio goes to standard output.
    void printResult (const juce::String& line, bool toStandardError = false);
    void printNote (const juce::String& line);   // to standard error, not when quiet
    void printError (const juce::String& line);  // to standard error, also when quiet

    void finish();

    // How long the render may wait for a job before update() has something
    // new to show: -1 when nothing is shown.
    int refreshIntervalMs() const noexcept { return quiet ? -1 : terminal ? 100 : 250; }

    static bool stderrIsTerminal();

private:
    bool quiet, terminal;
    int numFiles;
    juce::uint32 startMs, lastLineMs;
    bool barShown = false;
    juce::String label;

    void clearBar();
    juce::String status (double doneSeconds, double totalSeconds, int filesDone) const;
};

juce::String clockText (double seconds); // "1:05"
} // namespace qor::cli
