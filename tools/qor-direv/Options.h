#pragma once

#include "Report.h"

namespace qor::cli
{
// Exit codes.
enum ExitCode
{
    exitOk = 0,
    exitFailed = 1,      // a file could not be processed
    exitUsage = 2,       // the command line is wrong
    exitInterrupted = 130
};

// Prints "qor-direv: message" to standard error and returns `code`.
int fail (const juce::String& message, int code);

// Everything the commands take from the command line.
struct Options
{
    juce::StringArray positional;
    RenderOptions render;
    juce::File saveState;
    juce::File outputDir;          // -o DIR: batch mode
    juce::String outputFormat;     // --format: extension for outputs in batch mode
    juce::StringArray reports;     // --report FILE|png|json
    int reportWidth = defaultReportWidth, reportHeight = defaultReportHeight;
    int jobs = 0;                  // 0: one per core
    double demoSeconds = 8.0;
    bool quiet = false;
    bool help = false;

    juce::StringArray given;       // option names used, to refuse ones a command does not take
};

// The command line is defined once (Options.cpp, on CLI11): parsing, the help
// texts and the option table that the manual page and the bash completion are
// made from all read that one definition.

// The commands in the order the help lists them.
juce::StringArray commandNames();

// Parses the arguments after the name of render, demo or presets. Every
// option of those is read (so that a misplaced one is named as such); returns
// an error text or empty.
juce::String parseOptions (const juce::String& command, const juce::StringArray& arguments, Options&);

// An error text when an option was given that `command` does not take.
juce::String checkOptionsFor (const juce::String& command, const Options&);

// screenshot's own command line: OUT.png and --force.
struct ScreenshotOptions
{
    juce::String output;
    bool force = false;
    bool help = false;
};

juce::String parseScreenshotOptions (const juce::StringArray& arguments, ScreenshotOptions&);

// The help text of a command, or of the program for an empty name.
juce::String helpText (const juce::String& command = {});

// Every command's options as JSON: names, value names and what may follow
// them, with the parameter IDs and preset names.
juce::String optionTable();

juce::File fileArgument (const juce::String& path);
} // namespace qor::cli
