/*
 * Reports progress and messages on standard error. On a terminal, update() redraws a one-line bar
 * in place; elsewhere it prints a "progress:" line at most every two seconds. Every message first
 * erases a shown bar, so it starts on a clean line. Quiet mode drops progress, results and notes,
 * but errors are always printed.
 */
#include "Progress.h"

#include <cstdio>
#if defined(_WIN32)
 #include <io.h>
#else
 #include <sys/ioctl.h>
 #include <unistd.h>
#endif

namespace qor::cli
{
namespace
{
    int terminalWidth()
    {
#if ! defined(_WIN32)
        winsize size {};
        // A failed query or a width under 40 columns falls back to 80.
        if (ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40)
            return size.ws_col;
#endif
        return 80;
    }

    void writeErr (const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stderr);
        std::fflush (stderr);
    }
} // namespace

juce::String clockText (double seconds)
{
    // Rounds up, so 0.2 s shows as 0:01, and negative values show as 0:00. 125 gives 2:05 and 3725
    // gives 1:02:05.
    const auto s = (int) std::ceil (juce::jmax (0.0, seconds));
    return s >= 3600 ? juce::String (s / 3600) + ":" + juce::String ((s / 60) % 60).paddedLeft ('0', 2) + ":" + juce::String (s % 60).paddedLeft ('0', 2)
                     : juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

bool ProgressDisplay::stderrIsTerminal()
{
#if defined(_WIN32)
    const bool tty = _isatty (_fileno (stderr)) != 0;
#else
    const bool tty = isatty (STDERR_FILENO) != 0;
#endif
    // An unset TERM counts as "dumb", so no escape codes are sent.
    return tty && juce::SystemStats::getEnvironmentVariable ("TERM", "dumb") != "dumb";
}

ProgressDisplay::ProgressDisplay (bool q, int files, const juce::String& what)
    : quiet (q), terminal (stderrIsTerminal()), numFiles (files),
      startMs (juce::Time::getMillisecondCounter()), lastLineMs (startMs), label (what)
{
}

ProgressDisplay::~ProgressDisplay()
{
    clearBar();
}

juce::String ProgressDisplay::status (double done, double total, int filesDone) const
{
    const double elapsed = (juce::Time::getMillisecondCounter() - startMs) / 1000.0;
    // A total of zero or less shows 0%.
    const double fraction = total > 0.0 ? juce::jlimit (0.0, 1.0, done / total) : 0.0;
    juce::String s (label.isEmpty() ? juce::String() : label + " ");
    s << juce::String (fraction * 100.0, 1).paddedLeft (' ', 5) << "%";

    if (numFiles > 1)
        s << "  " << filesDone << "/" << numFiles << " files";

    // Early estimates swing wildly; the last one is exact.
    if (done > 0.0 && elapsed > 0.0 && (elapsed > 0.2 || done >= total))
    {
        // Speed is done per second of wall time: 30 done after 10 s is 3.0x real time, and with a
        // total of 60 that leaves 10 s, shown as 0:10.
        const double speed = done / elapsed;
        s << "  " << juce::String (speed, 1) << "x real time  " << clockText ((total - done) / speed) << " left";
    }
    return s;
}

void ProgressDisplay::update (double done, double total, int filesDone)
{
    if (quiet)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    if (terminal)
    {
        const auto text = status (done, total, filesDone);
        // The bar fills what the text leaves, within 10 to 50 columns. Example: at 120 columns
        // with 60 characters of text, 56 is limited to 50.
        const int barWidth = juce::jlimit (10, 50, terminalWidth() - text.length() - 4);
        const double fraction = total > 0.0 ? juce::jlimit (0.0, 1.0, done / total) : 0.0;
        const int filled = (int) (fraction * barWidth);
        // "\r" returns to the start of the line and "\033[K" erases it, so each call redraws the
        // bar in place.
        writeErr ("\r\033[K[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", barWidth - filled) + "] " + text);
        barShown = true;
    }
    else if (now - lastLineMs >= 2000)
    {
        writeErr ("progress:" + status (done, total, filesDone) + "\n");
        lastLineMs = now;
    }
}

void ProgressDisplay::clearBar()
{
    if (barShown)
    {
        writeErr ("\r\033[K");
        barShown = false;
    }
}

void ProgressDisplay::printResult (const juce::String& line, bool toStandardError)
{
    if (quiet)
        return;
    // The bar is erased even for standard output, since both streams may share one terminal.
    clearBar();
    if (toStandardError)
    {
        writeErr (line + "\n");
        return;
    }
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

void ProgressDisplay::printNote (const juce::String& line)
{
    if (quiet)
        return;
    clearBar();
    writeErr ("qor-direv: note: " + line + "\n");
}

void ProgressDisplay::printError (const juce::String& line)
{
    // Ignores quiet: errors are always shown.
    clearBar();
    writeErr ("qor-direv: " + line + "\n");
}

void ProgressDisplay::finish()
{
    clearBar();
}
} // namespace qor::cli
