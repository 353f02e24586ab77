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

// Parses the arguments after the command name. Returns an error text or empty.
juce::String parseOptions (const juce::StringArray& arguments, Options&);

// An error text when an option was given that `command` does not take.
juce::String checkOptionsFor (const juce::String& command, const Options&);

juce::File fileArgument (const juce::String& path);

extern const char* const generalHelp;
extern const char* const renderHelp;
extern const char* const demoHelp;
extern const char* const presetsHelp;
} // namespace qor::cli
