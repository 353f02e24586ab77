#include "Options.h"

namespace qor::cli
{
const char* const generalHelp = R"(usage: qor-direv COMMAND [OPTIONS]

Runs audio files through the QOR DIREV three-band compressor, without a host.

commands:
  render IN OUT [options]      process one audio file
  render IN... -o DIR [opts]   process many files, in parallel, into DIR
  demo OUT [options]           render the built-in drum demo signal
  presets                      list the factory presets and their values
  screenshot OUT.png           render the plug-in window into a PNG (no display needed)
  --help                       show this text
  --version                    print the version

'qor-direv COMMAND --help' explains a command and all its options.
Formats: WAV, AIFF, FLAC and Ogg Vorbis, mono or stereo, chosen by extension.
)";

const char* const renderHelp = R"(usage: qor-direv render IN OUT [options]
       qor-direv render IN... -o DIR [options]

Processes audio files through the compressor. Each file gets a processor of its
own with the same settings; the sample rate and channel count are kept. The
output format follows the extension: .wav, .aif/.aiff, .flac or .ogg. Files
with more than two channels are refused.

A result is written to a hidden temporary file in the target folder and renamed
when it is complete, so an error or interruption never leaves a partial file.
An input is never overwritten, and an existing output only with --force.

settings, applied in this order:
  --state FILE            load a state block saved by --save-state
  --preset NAME|INDEX     apply a factory preset (see 'qor-direv presets')
  --set ID=VALUE          set one parameter; repeatable. IDs: xlo xhi thrL ratL
                          thrM ratM thrH ratH bypass. Frequencies take "2.5k",
                          bypass takes on/off
  --save-state FILE       also write the state that was used

output:
  -o, --output-dir DIR    batch mode: every IN goes to DIR under its own name
                          (DIR is created if missing)
  --format EXT            with -o: write EXT files (wav, aiff, flac, ogg)
                          instead of keeping each input's format
  --bits N                sample depth: 8, 16, 24 or 32 (integer). Default: that
                          of the input, or the nearest the format stores.
                          WAV 8/16/24/32, AIFF 8/16/24, FLAC 16/24
  --float                 32-bit float samples (WAV only)
  --quality Q             Ogg Vorbis quality 0..10 (default 6);
                          FLAC compression level 0..8 (default 5)
  -f, --force             replace existing outputs (never an input)

report:
  --report FILE.png       draw input and output level envelopes and the gain
                          reduction (largest band, per block) over time
  --report FILE.json      the same data for scripts: per block its start frame,
                          time, input and output peak and gain reduction,
                          and the parameter values used
  --report png|json       a report beside each output, named after it
                          (the only form allowed with -o); repeatable
  --report-size WxH       picture size in pixels (default 1200x600)

running:
  -j, --jobs N            files processed at once (default: one per core)
  --block N               processing block size in frames (default 512)
  -q, --quiet             print nothing but errors
  -h, --help              show this text

Progress goes to standard error: a bar with percentage, speed (x real time) and
time left on a terminal, a plain line every few seconds otherwise. A line per
finished file goes to standard output.

exit status: 0 all files done, 1 a file failed (the others are still done),
2 the command line is wrong, 130 interrupted.

examples:
  qor-direv render mix.wav mix-comp.wav --preset 2 --set thrL=-30
  qor-direv render stems/*.wav -o out --format flac --bits 24 --report png
  qor-direv render take.flac take.ogg --quality 8 --report take.json
)";

const char* const demoHelp = R"(usage: qor-direv demo OUT [options]

Renders built-in drum-like program material (48 kHz stereo, 120 BPM) through
the compressor, to hear and see what the settings do without an input file.

options:
  --seconds S             length of the demo signal (default 8)
  --state FILE, --preset NAME|INDEX, --set ID=VALUE, --save-state FILE
                          settings, as for 'render'
  --bits N, --float, --quality Q
                          output encoding, as for 'render' (default 24-bit)
  --report FILE.png|FILE.json|png|json, --report-size WxH
                          a report, as for 'render'
  --block N               processing block size in frames (default 512)
  -f, --force             replace an existing output
  -q, --quiet             print nothing but errors
)";

const char* const presetsHelp = R"(usage: qor-direv presets

Lists the factory presets: index, name and the value of every parameter they
set. Use either the index or the name with --preset.
)";

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

namespace
{
    bool isWholeNumber (const juce::String& s)
    {
        return s.isNotEmpty() && s.length() < 9 && s.containsOnly ("0123456789");
    }

    // Options that take a value, by their long name.
    const juce::StringArray valueOptions { "--set", "--preset", "--state", "--save-state", "--block", "--bits",
                                           "--quality", "--output-dir", "--format", "--report", "--report-size",
                                           "--jobs", "--seconds" };

    juce::String longName (const juce::String& a)
    {
        if (a == "-o") return "--output-dir";
        if (a == "-j") return "--jobs";
        if (a == "-f") return "--force";
        if (a == "-q") return "--quiet";
        if (a == "-h") return "--help";
        return a;
    }
} // namespace

juce::String parseOptions (const juce::StringArray& argv, Options& o)
{
    bool onlyFiles = false;

    for (int i = 0; i < argv.size(); ++i)
    {
        auto a = argv[i];

        if (onlyFiles || a == "-" || ! a.startsWith ("-"))
        {
            // "--set xhi=2.5 kHz" unquoted: the shell split the value.
            if (! onlyFiles && juce::StringArray { "hz", "khz", "k", "db" }.contains (a.toLowerCase()))
            {
                juce::String setValue;
                if (i >= 1 && argv[i - 1].startsWith ("--set="))
                    setValue = argv[i - 1].fromFirstOccurrenceOf ("=", false, false);
                else if (i >= 2 && argv[i - 2] == "--set")
                    setValue = argv[i - 1];

                if (setValue.isNotEmpty())
                    return "\"" + a + "\" after --set " + setValue + " looks like its unit: quote the value, as in --set \""
                         + setValue + " " + a + "\"";
            }

            o.positional.add (a);
            continue;
        }

        if (a == "--")
        {
            onlyFiles = true;
            continue;
        }

        juce::String value;
        bool hasValue = false;
        if (a.startsWith ("--") && a.containsChar ('='))
        {
            value = a.fromFirstOccurrenceOf ("=", false, false);
            a = a.upToFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        const auto name = longName (a);
        o.given.addIfNotAlreadyThere (name);

        if (valueOptions.contains (name))
        {
            if (! hasValue)
            {
                if (i + 1 >= argv.size())
                    return name + " needs a value (see --help)";
                value = argv[++i];
            }
        }
        else if (hasValue)
        {
            return name + " takes no value";
        }

        if (name == "--help")
            o.help = true;
        else if (name == "--force")
            o.render.force = true;
        else if (name == "--quiet")
            o.quiet = true;
        else if (name == "--float")
            o.render.encoding.floatingPoint = true;
        else if (name == "--set")
        {
            std::pair<juce::String, juce::String> assignment;
            if (auto error = parseAssignment (value, assignment))
                return *error;
            o.render.settings.set.push_back (assignment);
        }
        else if (name == "--preset")
            o.render.settings.preset = value;
        else if (name == "--state")
            o.render.settings.stateFile = fileArgument (value);
        else if (name == "--save-state")
            o.saveState = fileArgument (value);
        else if (name == "--block")
        {
            if (! isWholeNumber (value) || value.getIntValue() < 1 || value.getIntValue() > 65536)
                return "--block needs a whole number from 1 to 65536";
            o.render.blockSize = value.getIntValue();
        }
        else if (name == "--bits")
        {
            if (! juce::StringArray { "8", "16", "24", "32" }.contains (value))
                return "--bits takes 8, 16, 24 or 32 (and --float for 32-bit float)";
            o.render.encoding.bits = value.getIntValue();
        }
        else if (name == "--quality")
        {
            if (! isWholeNumber (value) || value.getIntValue() > 10)
                return "--quality takes a whole number from 0 to 10";
            o.render.encoding.quality = value.getIntValue();
        }
        else if (name == "--output-dir")
            o.outputDir = fileArgument (value);
        else if (name == "--format")
        {
            auto ext = value.trimCharactersAtStart (".").toLowerCase();
            if (ext == "aif")
                ext = "aiff";
            if (! juce::StringArray { "wav", "aiff", "flac", "ogg" }.contains (ext))
                return "--format takes wav, aiff, flac or ogg";
            o.outputFormat = ext;
        }
        else if (name == "--report")
        {
            const auto kind = value.toLowerCase();
            if (kind != "png" && kind != "json" && ! isReportFile (fileArgument (value)))
                return "--report takes a .png or .json file, or png or json";
            o.reports.add (value);
        }
        else if (name == "--report-size")
        {
            const auto w = value.upToFirstOccurrenceOf ("x", false, true);
            const auto h = value.fromFirstOccurrenceOf ("x", false, true);
            if (! isWholeNumber (w) || ! isWholeNumber (h) || w.getIntValue() < 200 || h.getIntValue() < 150
                || w.getIntValue() > 8000 || h.getIntValue() > 8000)
                return "--report-size takes WxH, from 200x150 to 8000x8000";
            o.reportWidth = w.getIntValue();
            o.reportHeight = h.getIntValue();
        }
        else if (name == "--jobs")
        {
            if (! isWholeNumber (value) || value.getIntValue() < 1 || value.getIntValue() > 256)
                return "--jobs needs a whole number from 1 to 256";
            o.jobs = value.getIntValue();
        }
        else if (name == "--seconds")
        {
            const double s = value.getDoubleValue();
            if (! value.containsOnly ("0123456789.") || ! (s > 0.0 && s <= 3600.0))
                return "--seconds takes a length from 0 to 3600";
            o.demoSeconds = s;
        }
        else
            return "unknown option " + a + " (see --help)";
    }

    return {};
}

juce::String checkOptionsFor (const juce::String& command, const Options& o)
{
    juce::StringArray allowed { "--help" };

    if (command == "render" || command == "demo")
        allowed.addArray ({ "--set", "--preset", "--state", "--save-state", "--block", "--bits", "--float", "--quality",
                            "--report", "--report-size", "--force", "--quiet" });
    if (command == "render")
        allowed.addArray ({ "--output-dir", "--format", "--jobs" });
    if (command == "demo")
        allowed.add ("--seconds");

    for (const auto& name : o.given)
        if (! allowed.contains (name))
            return name + " is not an option of '" + command + "' (see 'qor-direv " + command + " --help')";

    return {};
}
} // namespace qor::cli
