/*
 * Defines qor-direv's command line. One table of option specs (names, value name, the commands
 * that take each, help text, completion hint, and a function that checks and stores the value)
 * drives three things: CLI11 parsing, the help pages and the JSON option table. parseOptions
 * screens argv for what CLI11 would quietly accept, builds a CLI11 app from the command's texts
 * and the spec table, then runs each given option's take function, whose UsageError becomes the
 * returned message. checkOptionsFor, called separately with the chosen command, refuses options of
 * other commands and clashing level options. Every parser returns an empty string on success.
 * Screenshot has its own two switches and its own parser.
 */
#include "Options.h"
#include "AudioFormats.h"

#include "Params.h"
#include "Presets.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace qor::cli
{
// Prints the message to standard error with the program prefix and returns `code`, so a caller can
// report and exit in one `return fail (...)`.
int fail (const juce::String& message, int code)
{
    std::cerr << "qor-direv: " << message << std::endl;
    return code;
}

// Relative paths are taken against the current working directory at the time of the call.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

namespace
{
    // Thrown by the take functions, the number checkers and parseWith; parseOptions and
    // parseScreenshotOptions catch it and return its message as the error.
    struct UsageError
    {
        juce::String message;
    };

    juce::String fromUtf8 (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); }

    // v as a whole number from lowest to highest; anything else is the usage error `message`.
    int wholeNumberIn (const juce::String& v, int lowest, int highest, const char* message)
    {
        // An absent result means the text is not a count, and it is refused along with
        // out-of-range counts.
        const auto n = Params::text::parseCount (v.toStdString());
        // Comparing with the trimmed text refuses any leading or trailing space outright, e.g. "
        // 5", whatever parseCount would make of it.
        if (v != v.trim() || ! n.has_value() || *n < lowest || *n > highest)
            throw UsageError { message };
        return *n;
    }

    // A decimal number (a leading minus allowed) from lowest to highest.
    double numberIn (const juce::String& v, double lowest, double highest, const char* message)
    {
        // The sign is removed first so that only digits and '.' need checking. For example, "-6.5"
        // leaves "6.5" and is negated below, "+3" gives 3, and "1e3" is refused by containsOnly.
        const auto digits = v.startsWithChar ('-') || v.startsWithChar ('+') ? v.substring (1) : v;
        const auto n = Params::text::parseNumber (digits.toStdString());
        // The emptiness check catches a lone "-" or "+", which leaves nothing to parse.
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789.") || ! n.has_value())
            throw UsageError { message };
        const double value = v.startsWithChar ('-') ? -*n : *n;
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // refused too.
        if (! (value >= lowest && value <= highest))
            throw UsageError { message };
        return value;
    }

    // Which commands take an option.
    enum CommandBits
    {
        // These bits are OR'd into OptionSpec::commands. Screenshot's CommandText uses 0, so no
        // spec in the table belongs to it.
        inRender = 1,
        inDemo = 2,
        inPresets = 4,
        inRenderAndDemo = inRender | inDemo,
        inAll = inRender | inDemo | inPresets
    };

    // What may follow an option, for the completion.
    enum class Offer
    {
        // Each value maps to the "offers" name in the JSON table, through offerName.
        nothing,
        files,
        folders,
        choices,
        filesOrChoices,
        parameterIds,
        presets
    };

    // Offer::nothing falls out of the switch to the final return, so every value, including one
    // outside the enum, yields a name.
    const char* offerName (Offer o)
    {
        switch (o)
        {
            case Offer::files:          return "files";
            case Offer::folders:        return "folders";
            case Offer::choices:        return "choices";
            case Offer::filesOrChoices: return "files-or-choices";
            case Offer::parameterIds:   return "parameter-ids";
            case Offer::presets:        return "presets";
            case Offer::nothing:        break;
        }
        return "nothing";
    }

    using Take = void (*) (Options&, const juce::String& value);

    // One row of the option table. The same row feeds CLI11 registration, the help layout, the
    // JSON table and the value check.
    struct OptionSpec
    {
        const char* names;     // as CLI11 takes them: "-o,--output-dir"
        const char* value;     // value name; nullptr for a switch
        // A CommandBits mask. Options outside it are still registered for every parsed command,
        // but hidden, and refused later by checkOptionsFor.
        int commands;
        const char* group;     // render's section
        const char* help;      // lines as render shows them
        const char* demoHelp;  // demo's wording where it differs
        // Only the JSON table uses this.
        Offer offer;
        // These are the completion candidates only. The take function does its own check, so
        // --rate offers four common rates yet accepts any whole number from 8000 to 384000.
        std::vector<const char*> choices;
        Take take;             // checks the value and stores it; throws UsageError
    };

    // Returns the text after the last comma, so "-o,--output-dir" gives "--output-dir". A name
    // with no comma, such as "--seconds", comes back whole. This key is what Options::given
    // records and what checkOptionsFor matches.
    juce::String longName (const OptionSpec& spec)
    {
        return juce::String (spec.names).fromLastOccurrenceOf (",", false, false);
    }

    // Kept in a function-level static so that the c_str() pointer stored in the spec table's help
    // field stays valid for the rest of the program.
    const std::string& formatHelp()
    {
        static const std::string text = ("with -o, write every output as EXT instead of its\n"
                                          "input's format; with OUT -, the format written to\n"
                                          "standard output (default wav). EXT: "
                                         + formatChoicesText()).toStdString();
        return text;
    }

    // Takes the first extension of each format, in fileFormats() order, as --format's completion
    // choices.
    std::vector<const char*> formatNames()
    {
        std::vector<const char*> names;
        for (const auto& format : fileFormats())
            names.push_back (format.extensions.front());
        return names;
    }

    // The options of render, demo and presets, in the order their help lists them.
    const std::vector<OptionSpec>& optionSpecs()
    {
        // Built once, on first use. The order matters twice: parseOptions runs the take functions
        // in this order, not in command-line order, and each help section lists its options in
        // this order.
        static const std::vector<OptionSpec> specs {
            { "--seconds", "S", inDemo, "options",
              "length of the demo signal (default 8)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // value_or(0.0) turns unparsable text into 0, which the range test refuses.
                  // containsOnly also refuses a sign or an exponent, so "-1" and "1e2" both fail.
                  const double s = Params::text::parseNumber (v.toStdString()).value_or (0.0);
                  if (! v.containsOnly ("0123456789.") || ! (s > 0.0 && s <= 3600.0))
                      throw UsageError { "--seconds takes a length from 0 to 3600" };
                  o.demoSeconds = s;
              } },

            { "--state", "FILE", inRenderAndDemo, "settings, applied in this order",
              "load a state block saved by --save-state", nullptr, Offer::files, {},
              [] (Options& o, const juce::String& v) { o.render.settings.stateFile = fileArgument (v); } },

            { "--preset", "NAME|INDEX", inRenderAndDemo, "settings, applied in this order",
              "apply a factory preset (see 'qor-direv presets')", nullptr, Offer::presets, {},
              [] (Options& o, const juce::String& v) { o.render.settings.preset = v; } },

            { "--set", "ID=VALUE", inRenderAndDemo, "settings, applied in this order",
              nullptr, nullptr, Offer::parameterIds, {}, // help made from the parameter table below
              [] (Options& o, const juce::String& v)
              {
                  // parseAssignment fills the pair and returns an error text only when the value
                  // is malformed.
                  std::pair<juce::String, juce::String> assignment;
                  if (auto error = parseAssignment (v, assignment))
                      throw UsageError { *error };
                  // Repeated --set options append in the order given; nothing here removes
                  // duplicate IDs.
                  o.render.settings.set.push_back (assignment);
              } },

            { "--save-state", "FILE", inRenderAndDemo, "settings, applied in this order",
              "also write the state that was used", nullptr, Offer::files, {},
              [] (Options& o, const juce::String& v) { o.saveState = fileArgument (v); } },

            { "-o,--output-dir", "DIR", inRender, "output",
              "batch mode: every IN goes to DIR under its own name\n(DIR is created if missing)", nullptr, Offer::folders, {},
              [] (Options& o, const juce::String& v) { o.outputDir = fileArgument (v); } },

            { "--format", "EXT", inRenderAndDemo, "output",
              formatHelp().c_str(), nullptr, Offer::choices, formatNames(),
              [] (Options& o, const juce::String& v)
              {
                  // A null result means no format has this extension.
                  const auto* format = formatForExtension (v);
                  if (format == nullptr)
                      throw UsageError { ("--format takes " + formatChoicesText()).toStdString() };
                  // The format's primary extension is stored rather than the text given, so any of
                  // a format's extensions leads to the same stored value.
                  o.outputFormat = format->primaryExtension();
              } },

            { "--bits", "N", inRenderAndDemo, "output",
              "sample depth: 8, 16, 24, 32 (integer) or 64 (float).\nDefault: that of the input, or the nearest the format\n"
              "stores. FLAC takes 8/16/24, the others all of them",
              "sample depth: 8, 16, 24, 32 (integer) or 64 (float;\ndefault 24). FLAC takes 8/16/24, the others all of them",
              Offer::choices, { "8", "16", "24", "32", "64" },
              [] (Options& o, const juce::String& v)
              {
                  // This is an exact string match, so "024" or "24 " is refused. getIntValue below
                  // therefore only ever sees one of the five listed depths.
                  if (! juce::StringArray { "8", "16", "24", "32", "64" }.contains (v))
                      throw UsageError { "--bits takes 8, 16, 24, 32 or 64 (and --float for 32-bit float)" };
                  o.render.encoding.bits = v.getIntValue();
              } },

            { "--float", nullptr, inRenderAndDemo, "output",
              "float samples: 32-bit, or 64-bit with --bits 64\n(WAV, RF64, W64, AIFF and CAF)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String&) { o.render.encoding.floatingPoint = true; } },

            { "--quality", "Q", inRenderAndDemo, "output",
              "Ogg Vorbis, Opus and MP3 quality 0..10 (default 6);\nFLAC compression level 0..8 (default 5)", nullptr,
              Offer::choices, { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" },
              [] (Options& o, const juce::String& v)
              {
                  // One range serves both readings of the value. Nothing here narrows it to FLAC's
                  // 0..8.
                  o.render.encoding.quality = wholeNumberIn (v, 0, 10, "--quality takes a whole number from 0 to 10");
              } },

            { "--no-metadata", nullptr, inRender, "output",
              "leave the input's metadata behind: its broadcast\nextension (description, time reference), texts,\n"
              "cue points and loops are otherwise carried over as\nfar as the output format holds them", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String&) { o.render.keepMetadata = false; } },

            { "-f,--force", nullptr, inRenderAndDemo, "output",
              "replace existing outputs (never an input)", "replace an existing output", Offer::nothing, {},
              [] (Options& o, const juce::String&) { o.render.force = true; } },

            { "--rate", "HZ", inRender, "delivery, in the order the signal meets them",
              "convert the processed signal to this sample rate\n(8000..384000; libsoxr, very high quality). The\n"
              "compressor runs at the input's rate. Opus and MP3\noutputs are converted to the nearest rate they hold",
              nullptr, Offer::choices, { "44100", "48000", "88200", "96000" },
              [] (Options& o, const juce::String& v)
              {
                  // The value must be a whole number, so "44.1k" is refused here.
                  o.render.delivery.rate = wholeNumberIn (v, 8000, 384000, "--rate takes a sample rate from 8000 to 384000 Hz");
              } },

            { "--gain", "DB", inRender, "delivery, in the order the signal meets them",
              "a plain gain after processing, -60..60 dB (default 0);\nan integer output clips beyond full scale, and\n"
              "the result line counts the clipped samples", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // numberIn accepts a sign, so "-3.5" and "+6" are both read.
                  o.render.delivery.level.gainDb = numberIn (v, -60.0, 60.0, "--gain takes a number of dB from -60 to 60");
              } },

            { "--loudness", "LUFS", inRender, "delivery, in the order the signal meets them",
              "bring each output to this integrated loudness\n(-70..0; broadcast -23, streaming -14 or -16) with\n"
              "one gain for the whole file, found by measuring\nthe converted output first; under --true-peak. No\n"
              "limiter is added: if the ceiling holds the gain\nback, the result line says so (a limiter before\n"
              "this gets the rest)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // The upper bound 0 allows a target of exactly 0 LUFS.
                  o.render.delivery.level.loudness = numberIn (v, -70.0, 0.0, "--loudness takes LUFS from -70 to 0");
              } },

            { "--loudness-album", nullptr, inRender, "delivery, in the order the signal meets them",
              "with --loudness: one gain for all the files, from\ntheir loudness taken together (album normalisation),\n"
              "so they keep their levels relative to each other;\nno file's true peak passes --true-peak. Every input\n"
              "is read twice: files only, no standard input or pipes", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String&) { o.render.delivery.level.album = true; } },

            { "--true-peak", "DBTP", inRender, "delivery, in the order the signal meets them",
              "with --loudness: the ceiling the output's true peak\nnever passes, -20..0 dBTP (default -1)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // The ceiling is only stored here. checkOptionsFor refuses it without
                  // --loudness.
                  o.render.delivery.level.truePeakCeiling = numberIn (v, -20.0, 0.0, "--true-peak takes dBTP from -20 to 0");
              } },

            { "--dither", "tpdf|none", inRender, "delivery, in the order the signal meets them",
              "tpdf (default): triangular dither before rounding to\n8 or 16 bits a signal finer than that (never over\n"
              "digital silence, the same noise on every run; 24 bits\nand more are rounded alone, as sox does); none:\nrounding alone", nullptr, Offer::choices, { "tpdf", "none" },
              [] (Options& o, const juce::String& v)
              {
                  // Only these two exact lowercase words pass. The flag becomes true for tpdf and
                  // false for none.
                  if (v != "tpdf" && v != "none")
                      throw UsageError { "--dither takes tpdf or none" };
                  o.render.delivery.dither = v == "tpdf";
              } },

            { "--report", "FILE.png|FILE.json|png|json", inRenderAndDemo, "report",
              // One entry per form of the value: "FORM\ttext", continued on lines without a tab.
              "FILE.png\tdraw input and output levels (peak per block),\ntheir short-term loudness and the gain reduction\n"
              "(largest band, per block) over time\n"
              "FILE.json\tthe same data for scripts: per block its start frame,\ntime, input and output peak and short-term\n"
              "loudness and gain reduction; the loudness figures\nof the whole file and the parameter values used\n"
              "png|json\ta report beside each output, named after it\n(the only form allowed with -o); repeatable",
              "FILE.png|FILE.json\ta picture or the data of the levels, loudness and\ngain reduction over time, as for 'render'\n"
              "png|json\ta report beside OUT, named after it; repeatable",
              Offer::filesOrChoices, { "png", "json" },
              [] (Options& o, const juce::String& v)
              {
                  // The lowercased form lets "PNG" or "Json" count as the beside-the-output form.
                  // Any other value is read as a path and must satisfy isReportFile.
                  const auto kind = v.toLowerCase();
                  if (kind != "png" && kind != "json" && ! isReportFile (fileArgument (v)))
                      throw UsageError { "--report takes a .png or .json file, or png or json" };
                  // The value is kept as given, with its case, and each repetition adds another
                  // report.
                  o.reports.add (v);
              } },

            { "--report-size", "WxH", inRenderAndDemo, "report",
              "picture size in pixels (default 1200x600)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // Both halves share one message, so a bad width or a bad height reports the same
                  // allowed range.
                  constexpr auto message = "--report-size takes WxH, from 200x150 to 8000x8000";
                  // The split is at the first 'x', ignoring case, so "1200X600" works too.
                  // "1200x600" gives a width of 1200 here and a height of 600 below. The width is
                  // checked first, so its error wins.
                  o.reportWidth = wholeNumberIn (v.upToFirstOccurrenceOf ("x", false, true), 200, 8000, message);
                  // Without any 'x', the width gets the whole text and the height gets an empty
                  // string.
                  o.reportHeight = wholeNumberIn (v.fromFirstOccurrenceOf ("x", false, true), 150, 8000, message);
              } },

            { "-j,--jobs", "N", inRender, "running",
              "files processed at once (default: one per core)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // The value is capped at 256 jobs, whatever the core count.
                  o.jobs = wholeNumberIn (v, 1, 256, "--jobs needs a whole number from 1 to 256");
              } },

            { "--block", "N", inRenderAndDemo, "running",
              "processing block size in frames (default 512)", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String& v)
              {
                  // The whole range from 1 to 65536 is accepted; nothing requires a power of two.
                  o.render.blockSize = wholeNumberIn (v, 1, 65536, "--block needs a whole number from 1 to 65536");
              } },

            { "-q,--quiet", nullptr, inRenderAndDemo, "running",
              "print nothing but errors", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String&) { o.quiet = true; } },

            { "-h,--help", nullptr, inAll, "running",
              "show this text", nullptr, Offer::nothing, {},
              [] (Options& o, const juce::String&) { o.help = true; } },
        };
        return specs;
    }

    // This is the help of the one spec with a null help field (--set). It is rebuilt from
    // Params::allIds on each call, so it lists every parameter ID.
    juce::String setHelp()
    {
        return "set one parameter; repeatable. IDs: "
             + juce::StringArray (Params::allIds.data(), Params::numParameters).joinIntoString (" ")
             + ". Frequencies take \"2.5k\", bypass takes on/off";
    }

    // The texts around each command's options.
    struct CommandText
    {
        const char* name;
        // The CommandBits value whose options this command owns. It is 0 for screenshot, which
        // makeApp gives its own two switches.
        int bit;
        // Joined by usageLines, the first line after "usage:".
        std::vector<const char*> usage;
        std::vector<std::pair<const char*, const char*>> summary; // for the program's own help
        const char* description;
        // Null when the command has no text after its options.
        const char* footer;
    };

    const std::vector<CommandText>& commandTexts()
    {
        // Static and ordered. This order sets commandNames(), the program help's command list and
        // the JSON table's command order.
        static const std::vector<CommandText> texts {
            { "render", inRender,
              { "qor-direv render IN OUT [options]", "qor-direv render IN... -o DIR [options]" },
              { { "render IN OUT [options]", "process one audio file" },
                { "render IN... -o DIR [opts]", "process many files, in parallel, into DIR" } },
              R"(Processes audio files through the compressor. Each file gets a processor of its
own with the same settings; the channel count is kept, and the sample rate
unless --rate converts it. Inputs may be in any format libsndfile reads (WAV,
RF64, Wave64, AIFF, CAF, FLAC, Ogg Vorbis, Opus, MP3 and more); the output
format follows the extension (.wav, .rf64, .w64, .aif/.aiff, .caf, .flac, .ogg,
.opus, .mp3). Files with more than two channels are refused. A WAV output past
4 GiB is written as RF64.

Metadata travels: the broadcast extension (description, originator, time
reference), texts (title, artist, album, comment, date, ...), cue points and
loops are carried over as far as the output format holds them.

IN - reads standard input and OUT - writes standard output (--format names its
format, WAV by default): sox in.flac -t wav - | qor-direv render - - | ...

A result is written to a hidden temporary file in the target folder and renamed
when it is complete, so an error or interruption never leaves a partial file.
An input is never overwritten, and an existing output only with --force.

Delivery: after the compressor, the signal is converted (--rate), brought to a
level (--gain, or --loudness under a --true-peak ceiling: one gain per file, or
one for all of them with --loudness-album; no limiter) and, for an integer
depth coarser than the signal, dithered (TPDF, on by default) before it is
written.)",
              R"(Progress goes to standard error: a bar with percentage, speed (x real time) and
time left on a terminal, a plain line every few seconds otherwise. A line per
finished file goes to standard output (to standard error when the audio does):
the peaks, the largest gain reduction, and the integrated loudness (LUFS) and
true peak (dBTP) of the input and the output, as EBU R 128 measures them
("silence": digital silence; "below gate": sound that never reached -70 LUFS).

exit status: 0 all files done, 1 a file failed (the others are still done),
2 the command line is wrong, 130 interrupted.

examples:
  qor-direv render mix.wav mix-comp.wav --preset 2 --set thrL=-30
  qor-direv render stems/*.wav -o out --format flac --bits 24 --report png
  qor-direv render take.flac take.ogg --quality 8 --report take.json
  qor-direv render mix.wav mix-bc.wav --loudness -23 --true-peak -1
  qor-direv render mix.wav mix-web.flac --loudness -14 --true-peak -1
  qor-direv render album/*.wav -o web --loudness -14 --loudness-album
  qor-direv render mix96.wav master.wav --rate 44100 --bits 16)" },

            { "demo", inDemo,
              { "qor-direv demo OUT [options]" },
              { { "demo OUT [options]", "render the built-in drum demo signal" } },
              R"(Renders built-in drum-like program material (48 kHz stereo, 120 BPM) through
the compressor, to hear and see what the settings do without an input file,
and prints the same line as 'render': peaks, gain reduction, loudness and true
peak before and after.)",
              nullptr },

            { "presets", inPresets,
              { "qor-direv presets" },
              { { "presets", "list the factory presets and their values" } },
              R"(Lists the factory presets: index, name and the value of every parameter they
set. Use either the index or the name with --preset.)",
              nullptr },

            { "screenshot", 0,
              { "qor-direv screenshot OUT.png [--force]" },
              { { "screenshot OUT.png", "render the plug-in window into a PNG (no display needed)" } },
              R"(Renders the plug-in window off-screen (no display needed) into a PNG, after
running a moment of the demo signal through the processor so that the level
meters show a real reading.)",
              nullptr },
        };
        return texts;
    }

    // Searches by exact name and returns null for no match. helpText treats a null as a request
    // for the program help.
    const CommandText* findCommand (const juce::String& name)
    {
        for (const auto& c : commandTexts())
            if (name == c.name)
                return &c;
        return nullptr;
    }

    // A null help field means --set's generated text. demoHelp replaces the general wording only
    // when building demo's app.
    std::string helpOf (const OptionSpec& spec, int bit)
    {
        if (spec.help == nullptr)
            return setHelp().toStdString();
        return bit == inDemo && spec.demoHelp != nullptr ? spec.demoHelp : spec.help;
    }

    // A command's CLI11 definition. render, demo and presets read every option
    // of the three, so that one given to the wrong command is named as such;
    // those of other commands are hidden (CLI11's empty group).
    struct CommandApp
    {
        CLI::App app;
        // Pairs each registered CLI11 option with its spec, so parseOptions can call its take
        // function and optionTable can find its completion hint.
        std::vector<std::pair<CLI::Option*, const OptionSpec*>> options;
        // Filled by the hidden catch-all "arguments" option, in command-line order.
        std::vector<std::string> positional;
    };

    // Returned behind a unique_ptr because `options` holds pointers into the CLI::App, which must
    // stay put.
    std::unique_ptr<CommandApp> makeApp (const CommandText& command)
    {
        auto result = std::make_unique<CommandApp>();
        auto& app = result->app;
        app.name ("qor-direv " + std::string (command.name));
        app.description (command.description);
        if (command.footer != nullptr)
            app.footer (command.footer);
        // Called with no name, this removes CLI11's built-in help flag, so -h/--help is an
        // ordinary flag from the table and the caller decides what to print.
        app.set_help_flag();
        // Unknown options are left in remaining() instead of raising a CLI11 error, so
        // firstUnknownOption can word the message itself.
        app.allow_extras();

        if (command.bit == 0) // screenshot
        {
            app.add_flag ("-f,--force", "replace an existing OUT.png")->group ("options");
            app.add_flag ("-h,--help", "show this text")->group ("options");
        }
        else
        {
            for (const auto& spec : optionSpecs())
            {
                // An empty group hides an option from CLI11's help, from commandHelp and from
                // optionTable, yet it still parses. checkOptionsFor can then name it as belonging
                // to another command.
                const bool own = (spec.commands & command.bit) != 0;
                // Render shows each spec's own section; demo and presets put everything under
                // "options".
                const auto group = ! own ? std::string() : command.bit == inRender ? spec.group : "options";
                const std::string help = helpOf (spec, command.bit);
                // Value options take exactly one value per occurrence and keep every occurrence.
                // take then runs once per value, so for a single-valued option like "--bits 16
                // --bits 24" the last one, 24, wins.
                auto* option = spec.value != nullptr
                                 ? app.add_option (spec.names, help)
                                       ->type_name (spec.value)
                                       ->allow_extra_args (false)
                                       ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll)
                                 : app.add_flag (spec.names, help);
                option->group (group);
                result->options.emplace_back (option, &spec);
            }
        }

        // Hidden catch-all for positional arguments, so CLI11 does not refuse extra ones.
        app.add_option ("arguments", result->positional)->group ("");
        return result;
    }

    // Matches the whole comma-separated names, so both "-f" and "--force" match, but "--forc" does
    // not.
    bool isSwitch (const juce::String& name)
    {
        for (const auto& spec : optionSpecs())
            if (spec.value == nullptr && juce::StringArray::fromTokens (spec.names, ",", "").contains (name))
                return true;
        return false;
    }

    bool takesValue (const juce::String& name)
    {
        for (const auto& spec : optionSpecs())
            if (spec.value != nullptr && juce::StringArray::fromTokens (spec.names, ",", "").contains (name))
                return true;
        return false;
    }

    // What CLI11 would take quietly but the command line refuses: a value
    // given to a switch, and a unit the shell split from a --set value.
    juce::String checkBeforeParsing (const juce::StringArray& argv)
    {
        // Scans argv in its given order, before the reversal that parseWith applies.
        for (int i = 0; i < argv.size(); ++i)
        {
            const auto& a = argv[i];
            // After "--", everything is positional and exempt from these checks.
            if (a == "--")
                break;

            // A lone "-" means standard input or output, so it is treated as an argument rather
            // than an option.
            if (a == "-" || ! a.startsWith ("-"))
            {
                // "--set xhi=2.5 kHz" unquoted: the shell split the value.
                if (juce::StringArray { "hz", "khz", "k", "db" }.contains (a.toLowerCase()))
                {
                    juce::String setValue;
                    // For "--set=xhi=2.5 kHz", the value is the text after the first '=',
                    // "xhi=2.5".
                    if (i >= 1 && argv[i - 1].startsWith ("--set="))
                        setValue = argv[i - 1].fromFirstOccurrenceOf ("=", false, false);
                    else if (i >= 2 && argv[i - 2] == "--set")
                        setValue = argv[i - 1];

                    // A unit-like word with no --set just before it is left to the normal parse.
                    if (setValue.isNotEmpty())
                        return "\"" + a + "\" after --set " + setValue + " looks like its unit: quote the value, as in --set \""
                             + setValue + " " + a + "\"";
                }
                continue;
            }

            const auto name = a.upToFirstOccurrenceOf ("=", false, false);
            // Only the long form with '=' is checked here, e.g. "--force=1" gives "--force takes
            // no value".
            if (a.startsWith ("--") && a.containsChar ('=') && isSwitch (name))
                return name + " takes no value";
            // Skipping the value keeps it from being checked, so "--gain -3" or "--preset db"
            // passes untouched.
            if (! a.containsChar ('=') && takesValue (name))
                ++i; // its value, whatever it looks like
        }
        return {};
    }

    void parseWith (CLI::App& app, const juce::StringArray& arguments)
    {
        std::vector<std::string> args;
        // CLI11's vector overload of parse consumes its arguments from the back, so the list is
        // built reversed to keep the command-line order.
        for (int i = arguments.size(); --i >= 0;) // CLI11 takes them last first
            args.push_back (arguments[i].toStdString());

        try
        {
            app.parse (args);
        }
        catch (const CLI::ArgumentMismatch& e)
        {
            // "--bits: 1 required N missing"
            throw UsageError { fromUtf8 (e.what()).upToFirstOccurrenceOf (":", false, false) + " needs a value (see --help)" };
        }
        catch (const CLI::ParseError& e)
        {
            // Any other CLI11 parse failure passes its own text through unchanged.
            throw UsageError { fromUtf8 (e.what()) };
        }
    }

    // Returns the first leftover that looks like an option: longer than a lone "-" and not "--".
    // It is cut at '=' so "--nope=3" is reported as "--nope".
    juce::String firstUnknownOption (const CLI::App& app)
    {
        for (const auto& extra : app.remaining())
            if (extra.size() > 1 && extra[0] == '-' && extra != "--")
                return fromUtf8 (extra).upToFirstOccurrenceOf ("=", false, false);
        return {};
    }

    // --- help texts --------------------------------------------------------

    constexpr int helpWidth = 80, optionColumn = 26;

    // Lines of a description: its own line breaks, and longer lines wrapped.
    juce::StringArray wrap (const juce::String& text, int width)
    {
        // Greedy wrapping per given line. A word longer than `width` stays whole on a line of its
        // own. An empty given line yields an empty entry, so blank lines survive.
        juce::StringArray lines;
        for (const auto& given : juce::StringArray::fromLines (text))
        {
            juce::String line;
            for (const auto& word : juce::StringArray::fromTokens (given, " ", ""))
            {
                if (line.isNotEmpty() && line.length() + 1 + word.length() > width)
                {
                    lines.add (line);
                    line.clear();
                }
                line << (line.isEmpty() ? "" : " ") << word;
            }
            lines.add (line);
        }
        return lines;
    }

    // Puts the head in the left column and the wrapped description from `column` on. With the
    // defaults, the text is 80 − 26 = 54 characters wide.
    void addEntry (juce::String& out, const juce::String& head, const juce::String& description, int column,
                   int width = helpWidth)
    {
        const auto lines = wrap (description, width - column);
        juce::String first ("  " + head);
        // When the indented head plus two spaces of gap does not fit before the column, as with "
        // --report FILE.png|FILE.json|png|json", the head gets a line of its own and the
        // description starts under the column.
        if (first.length() + 2 > column)
        {
            out << first << "\n";
            first.clear();
        }
        for (int i = 0; i < lines.size(); ++i)
        {
            out << (i == 0 && first.isNotEmpty() ? first.paddedRight (' ', column) : juce::String::repeatedString (" ", column))
                << lines[i] << "\n";
        }
    }

    // Short names come before long ones. For options that take a value (a nonzero type size; flags
    // have 0), the value name is appended, giving e.g. "-o, --output-dir DIR".
    juce::String headOf (const CLI::Option& option)
    {
        juce::StringArray names;
        for (const auto& s : option.get_snames())
            names.add ("-" + fromUtf8 (s));
        for (const auto& l : option.get_lnames())
            names.add ("--" + fromUtf8 (l));
        auto head = names.joinIntoString (", ");
        if (option.get_type_size() != 0)
            head << " " << fromUtf8 (option.get_type_name());
        return head;
    }

    // An option's entry, or one per form of its value when its description
    // has them ("FORM\ttext").
    void addOptionEntries (juce::String& out, const CLI::Option& option)
    {
        const auto description = fromUtf8 (option.get_description());
        if (! description.containsChar ('\t'))
        {
            addEntry (out, headOf (option), description, optionColumn);
            return;
        }

        // Keeps only the names, the text before the first space of the head, e.g. "--report", and
        // pairs them with each form instead of the full value name.
        const auto names = headOf (option).upToFirstOccurrenceOf (" ", false, false);
        juce::String form, text;
        for (const auto& line : juce::StringArray::fromLines (description))
        {
            if (line.containsChar ('\t'))
            {
                // A new tab line closes the previous form's entry. The last form is flushed after
                // the loop.
                if (form.isNotEmpty())
                    addEntry (out, names + " " + form, text, optionColumn);
                form = line.upToFirstOccurrenceOf ("\t", false, false);
                text = line.fromFirstOccurrenceOf ("\t", false, false);
            }
            else
                text << "\n" << line;
        }
        addEntry (out, names + " " + form, text, optionColumn);
    }

    // The first line carries "usage: "; later lines are indented seven spaces to line up under it.
    juce::String usageLines (const CommandText& command)
    {
        juce::String out;
        for (size_t i = 0; i < command.usage.size(); ++i)
            out << (i == 0 ? "usage: " : "       ") << command.usage[i] << "\n";
        return out;
    }

    // Builds a throwaway app so the help shows exactly the groups and options that parsing
    // registers.
    juce::String commandHelp (const CommandText& command)
    {
        const auto app = makeApp (command);
        juce::String out (usageLines (command));
        out << "\n" << fromUtf8 (app->app.get_description()) << "\n";

        std::vector<std::string> groups;
        // Groups are collected in order of first appearance. The empty group, holding other
        // commands' options and the positional catch-all, is left out.
        for (const auto* option : app->app.get_options())
            if (! option->get_group().empty() && std::find (groups.begin(), groups.end(), option->get_group()) == groups.end())
                groups.push_back (option->get_group());

        for (const auto& group : groups)
        {
            out << "\n" << fromUtf8 (group) << ":\n";
            for (const auto* option : app->app.get_options())
                if (option->get_group() == group)
                    addOptionEntries (out, *option);
        }

        if (! app->app.get_footer().empty())
            out << "\n" << fromUtf8 (app->app.get_footer()) << "\n";
        return out;
    }

    // Command summaries use a 31-character column and a width of 100, so the longer usage heads
    // fit. The --help and --version lines use the default width of 80.
    juce::String programHelp()
    {
        juce::String out ("usage: qor-direv COMMAND [OPTIONS]\n\n"
                          "Runs audio files through the QOR DIREV three-band compressor, without a host.\n\n"
                          "commands:\n");
        constexpr int column = 31;
        for (const auto& command : commandTexts())
            for (const auto& [head, summary] : command.summary)
                addEntry (out, head, summary, column, 100);
        addEntry (out, "--help", "show this text", column);
        addEntry (out, "--version", "print the version", column);
        out << "\n'qor-direv COMMAND --help' explains a command and all its options.\n"
               "Formats, chosen by extension: " << formatChoicesText ("and") << "; mono or stereo.\n";
        return out;
    }
} // namespace

// Returns the names in commandTexts() order, screenshot included.
juce::StringArray commandNames()
{
    juce::StringArray names;
    for (const auto& c : commandTexts())
        names.add (c.name);
    return names;
}

juce::String parseOptions (const juce::String& command, const juce::StringArray& arguments, Options& o)
{
    const auto* text = findCommand (command);
    // The caller must pass a known command other than screenshot, which parseScreenshotOptions
    // handles.
    jassert (text != nullptr && text->bit != 0);

    if (auto error = checkBeforeParsing (arguments); error.isNotEmpty())
        return error;

    try
    {
        auto app = makeApp (*text);
        // Parsing also accepts options of the other commands. Whether they belong here is left to
        // checkOptionsFor.
        parseWith (app->app, arguments);

        if (auto unknown = firstUnknownOption (app->app); unknown.isNotEmpty())
            return "unknown option " + unknown + " (see --help)";

        for (const auto& [option, spec] : app->options)
        {
            // Options not given are skipped, so their fields keep whatever `o` held before.
            if (option->count() == 0)
                continue;
            // The long name is recorded once, however often the option is repeated.
            // checkOptionsFor works from this list.
            o.given.addIfNotAlreadyThere (longName (*spec));
            // Switches get an empty value; their take functions ignore it.
            if (spec->value == nullptr)
                spec->take (o, {});
            else
                for (const auto& value : option->results())
                    spec->take (o, fromUtf8 (value));
        }

        for (const auto& p : app->positional)
            o.positional.add (fromUtf8 (p));

        // Checked after every take has run, so the --bits, --float and --quality values are judged
        // together.
        if (auto error = checkEncodingRequest (o.render.encoding); error.isNotEmpty())
            return error;
    }
    catch (const UsageError& e)
    {
        // `o` may already be partly filled when an error is returned.
        return e.message;
    }

    return {};
}

juce::String checkOptionsFor (const juce::String& command, const Options& o)
{
    const auto* text = findCommand (command);
    // An unknown command gets bit 0, so any given option is refused for it.
    const int bit = text != nullptr ? text->bit : 0;

    // The first given option in recorded order that the command does not own is reported. This
    // runs before the level checks, so "demo --loudness" is refused as an option of render.
    for (const auto& name : o.given)
        for (const auto& spec : optionSpecs())
            if (longName (spec) == name && (spec.commands & bit) == 0)
                return name + " is not an option of '" + command + "' (see 'qor-direv " + command + " --help')";

    // The ceiling belongs to the loudness target; a plain gain has none.
    if (o.given.contains ("--true-peak") && ! o.given.contains ("--loudness"))
        return "--true-peak is the ceiling of --loudness: give --loudness too";
    if (o.given.contains ("--loudness-album") && ! o.given.contains ("--loudness"))
        return "--loudness-album brings the files to --loudness together: give --loudness too";
    // Checked last, so --true-peak alone reports the missing --loudness rather than this clash.
    if (o.given.contains ("--gain") && o.given.contains ("--loudness"))
        return "--gain and --loudness both set the level: give one";

    return {};
}

juce::String parseScreenshotOptions (const juce::StringArray& arguments, ScreenshotOptions& o)
{
    const auto see = juce::String (" (see 'qor-direv screenshot --help')");
    auto app = makeApp (*findCommand ("screenshot"));

    // Its switches take no values; CLI11 would read "--force=1" as one.
    for (const auto& a : arguments)
    {
        if (a == "--")
            break;
        if (a.startsWith ("-") && a.containsChar ('='))
            return "unknown option " + a + see;
    }

    try
    {
        parseWith (app->app, arguments);
    }
    catch (const UsageError& e)
    {
        return e.message;
    }

    if (auto unknown = firstUnknownOption (app->app); unknown.isNotEmpty())
        return "unknown option " + unknown + see;

    // Both flags are always registered by makeApp's screenshot branch, so these lookups find them.
    o.help = app->app.get_option ("--help")->count() > 0;
    o.force = app->app.get_option ("--force")->count() > 0;

    // With --help, positional arguments go unchecked, so "screenshot --help" needs no OUT.png.
    if (o.help)
        return {};
    // The error for too many outputs is reported before the one for none.
    if (app->positional.size() > 1)
        return "screenshot takes one output file" + see;
    if (app->positional.empty())
        return "screenshot needs OUT.png" + see;

    o.output = fromUtf8 (app->positional.front());
    return {};
}

juce::String helpText (const juce::String& command)
{
    if (const auto* text = findCommand (command))
        return commandHelp (*text);
    return programHelp();
}

juce::String optionTable()
{
    // The DynamicObjects are wrapped in juce::var, whose reference counting owns and frees them.
    auto* root = new juce::DynamicObject();
    juce::Array<juce::var> commands;

    for (const auto& text : commandTexts())
    {
        const auto app = makeApp (text);
        juce::Array<juce::var> options;

        for (const auto* option : app->app.get_options())
        {
            // Hidden options are skipped, so each command lists only its own options: the options
            // it owns, and for screenshot its two switches.
            if (option->get_group().empty())
                continue;

            // Screenshot's switches have no spec, so they fall back to offering nothing and have
            // no choices.
            const OptionSpec* spec = nullptr;
            for (const auto& [o, s] : app->options)
                if (o == option)
                    spec = s;

            auto* entry = new juce::DynamicObject();
            juce::Array<juce::var> names, choices;
            for (const auto& s : option->get_snames())
                names.add (juce::String ("-") + fromUtf8 (s));
            for (const auto& l : option->get_lnames())
                names.add (juce::String ("--") + fromUtf8 (l));
            entry->setProperty ("names", names);
            // The value is null for flags and the value name for options.
            entry->setProperty ("value", option->get_type_size() != 0 ? juce::var (fromUtf8 (option->get_type_name())) : juce::var());
            entry->setProperty ("offers", offerName (spec != nullptr ? spec->offer : Offer::nothing));
            if (spec != nullptr)
                for (const auto* choice : spec->choices)
                    choices.add (juce::String (choice));
            entry->setProperty ("choices", choices);
            options.add (juce::var (entry));
        }

        auto* command = new juce::DynamicObject();
        command->setProperty ("name", text.name);
        command->setProperty ("options", options);
        commands.add (juce::var (command));
    }

    juce::Array<juce::var> ids, presets;
    for (const auto* id : Params::allIds)
        ids.add (juce::String (id));
    for (const auto& preset : Presets::getFactoryPresets())
        presets.add (preset.name);

    root->setProperty ("commands", commands);
    root->setProperty ("parameterIds", ids);
    root->setProperty ("presets", presets);
    // A trailing newline ends the printed JSON.
    return juce::JSON::toString (juce::var (root)) + "\n";
}
} // namespace qor::cli
