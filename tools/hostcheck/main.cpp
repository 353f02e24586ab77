// qor-direv-hostcheck: the built plug-ins as a host sees them.
#include "AudioWriter.h"
#include "Checks.h"
#include "DemoSignal.h"
#include "ExactCompare.h"
#include "ParamText.h"
#include "XDisplay.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace qor::host;

const char* usage = R"(usage: qor-direv-hostcheck COMMAND ...

Loads QOR DIREV through JUCE's VST3 or LV2 hosting, as a host would.
FORMAT is vst3 or lv2; BUNDLE is the .vst3 or .lv2 folder.

commands:
  info FORMAT BUNDLE              print name, buses, latency, tail, parameters
                                  with their value texts, and programs
  check FORMAT BUNDLE [--no-editor] [--verbose]
                                  run the host-side checks; exits 1 on any failure
  render FORMAT BUNDLE IN OUT [--preset NAME|INDEX] [--set ID=VALUE]... [--block N]
                                  process a stereo file through the hosted
                                  plug-in into a 32-bit float WAV
  hold FORMAT BUNDLE [--instances N]
                                  make N prepared instances (default 1), print
                                  a line "holding N" (with the host's own
                                  threads) and leave them alone, the host's
                                  message loop running, until standard input
                                  ends; then free them and print "released"
  material OUT [--rate HZ] [--seconds S]
                                  write the drum program material (32-bit float WAV)
  compare A B [--tolerance T]     largest sample difference of two files;
                                  exits 1 above T (default 1e-6)
  show FORMAT BUNDLE [--scale S] [--seconds N]
                                  open the editor in a window called "QOR DIREV"
                                  on a desktop scaled S times (default 1), the
                                  way a host on a scaled display shows it, for
                                  N seconds (default 20)
)";

// Every usage or setup error goes to standard error with the tool's prefix and exits 2. That keeps
// such errors apart from a failed check or compare, which exit 1.
int fail (const juce::String& message)
{
    std::cerr << "qor-direv-hostcheck: " << message << std::endl;
    return 2;
}

juce::File fileArg (const juce::String& path)
{
    // Relative paths resolve against the working directory; an absolute path is kept as given.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool readBuffer (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Picks a reader among the basic formats; null when none of them can read the file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;

    // The whole file is read into memory at once; the buffer takes the file's channel count and
    // length.
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    // The last two flags ask for both the left and right channels of the reader to be used.
    return reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
}

int runCompare (const juce::StringArray& args)
{
    if (args.size() < 2)
        return fail ("compare needs two files");

    double tolerance = 1.0e-6;
    // Any argument other than --tolerance followed by a value is skipped without complaint.
    for (int i = 2; i < args.size(); ++i)
        if (args[i] == "--tolerance" && i + 1 < args.size())
        {
            const auto t = Params::text::parseNumber (args[++i].toStdString());
            if (! t.has_value() || *t < 0.0)
                return fail ("--tolerance needs a number of at least 0");
            tolerance = *t;
        }

    juce::AudioBuffer<float> a, b;
    double rateA = 0, rateB = 0;
    if (! readBuffer (fileArg (args[0]), a, rateA)) return fail ("cannot read \"" + args[0] + "\"");
    if (! readBuffer (fileArg (args[1]), b, rateB)) return fail ("cannot read \"" + args[1] + "\"");

    // The files must agree in channel count, length and exact sample rate before any sample is
    // compared. Otherwise both shapes are printed and the result is 1.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || ! qor::exactlyEqual (rateA, rateB))
    {
        std::cout << "files differ in shape: " << a.getNumChannels() << " x " << a.getNumSamples() << " at " << rateA
                  << " vs " << b.getNumChannels() << " x " << b.getNumSamples() << " at " << rateB << std::endl;
        return 1;
    }

    double worst = 0.0, peak = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double x = a.getSample (c, i), y = b.getSample (c, i);
            // A non-finite sample on either side makes the difference infinite. Because jmax then
            // keeps INFINITY, one NaN or infinity anywhere makes the compare fail.
            worst = std::isfinite (x) && std::isfinite (y) ? juce::jmax (worst, std::abs (x - y)) : INFINITY;
            // The peak is taken from the first file only.
            peak = juce::jmax (peak, std::abs (x));
        }

    std::cout << "max difference " << worst << " over " << a.getNumSamples() << " frames (peak " << peak << ")" << std::endl;
    // Exit 0 needs the difference within tolerance and a first file that is not silent. For
    // example, a worst difference of 5e-7 with peak 0.3 passes at 1e-6, but two all-zero files
    // give 1.
    return worst <= tolerance && peak > 0.0 ? 0 : 1;
}

int runMaterial (const juce::StringArray& args)
{
    if (args.isEmpty())
        return fail ("material needs OUT");

    double rate = 48000.0, seconds = 4.0;
    // Options are read in pairs after OUT, and unknown words are skipped. An unreadable value
    // becomes 0, which the range check below rejects.
    for (int i = 1; i + 1 < args.size(); ++i)
    {
        if (args[i] == "--rate") rate = Params::text::parseNumber (args[++i].toStdString()).value_or (0.0);
        else if (args[i] == "--seconds") seconds = Params::text::parseNumber (args[++i].toStdString()).value_or (0.0);
    }

    // For example, --rate 44100 --seconds 10 passes, while --seconds 0 or --rate 4000 exits 2.
    if (rate < 8000.0 || rate > 384000.0 || seconds <= 0.0 || seconds > 600.0)
        return fail ("rate or length out of range");

    const auto buffer = qor::demo::makeProgramMaterial (rate, 2, seconds);
    const auto out = fileArg (args[0]);
    // Deleted first because JUCE's file output stream appends to an existing file; the new WAV
    // must start at byte 0.
    out.deleteFile();
    juce::WavAudioFormat wav;
    const auto writer = qor::createAudioWriter (wav, out.createOutputStream(), rate, 2, 32, 0);
    if (writer == nullptr)
        return fail ("cannot write \"" + out.getFullPathName() + "\"");
    // Exit 0 only when every frame was written; a failed write goes through fail and so exits 2.
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) ? 0 : fail ("writing failed");
}

int runHosted (const juce::String& command, const juce::StringArray& args)
{
    if (args.size() < 2)
        return fail (command + " needs FORMAT and BUNDLE");

    const auto format = parseFormat (args[0]);
    if (! format.has_value())
        return fail ("unknown format \"" + args[0] + "\" (vst3 or lv2)");

    PluginHost host;
    juce::PluginDescription description;
    // The description found here feeds every command below; a non-empty string is the reason for
    // failing and ends the run with exit 2.
    if (auto error = host.locate (*format, fileArg (args[1]), description); error.isNotEmpty())
        return fail (error);

    if (command == "info")
    {
        juce::String error;
        // info instantiates at 48 kHz with 512-sample blocks, the same settings hold uses.
        auto plugin = host.create (description, 48000.0, 512, error);
        if (plugin == nullptr)
            return fail (error);
        std::cout << "identifier: " << description.createIdentifierString() << "\n"
                  << "maker:      " << description.manufacturerName << "\n"
                  << "category:   " << description.category << "\n"
                  << "version:    " << description.version << "\n";
        printInfo (*plugin, *format);
        return 0;
    }

    if (command == "show")
    {
        double scale = 1.0, seconds = 20.0;
        // Options start after FORMAT and BUNDLE and come in pairs. A lone trailing word is
        // ignored, but any other unknown word fails.
        for (int i = 2; i + 1 < args.size(); ++i)
        {
            if (args[i] == "--scale") scale = Params::text::parseNumber (args[++i].toStdString()).value_or (0.0);
            else if (args[i] == "--seconds") seconds = Params::text::parseNumber (args[++i].toStdString()).value_or (-1.0);
            else return fail ("unknown option " + args[i]);
        }
        // An unreadable --scale becomes 0 and an unreadable --seconds -1, so both fall outside
        // these ranges; --seconds 0 is accepted.
        if (scale < 0.5 || scale > 4.0 || seconds < 0.0)
            return fail ("--scale needs 0.5 to 4, --seconds a positive number");
        return showEditor (host, description, (float) scale, seconds) ? 0 : 1;
    }

    if (command == "check")
    {
        CheckOptions options;
        // Both flags may appear anywhere after BUNDLE, and other words are ignored here.
        options.editor = ! args.contains ("--no-editor");
        options.verbose = args.contains ("--verbose");

        // Checked before any plug-in is created, so a missing display fails at once with exit 2
        // rather than as a failed check.
        if (options.editor && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            return fail ("the editor check needs an X display (run under xvfb-run, or pass --no-editor)");

        // Any non-zero count from runChecks becomes exit 1.
        return runChecks (host, description, options) == 0 ? 0 : 1;
    }

    if (command == "hold")
    {
        int instances = 1;
        for (int i = 2; i < args.size(); ++i)
        {
            if (args[i] == "--instances" && i + 1 < args.size())
                instances = Params::text::parseCount (args[++i].toStdString()).value_or (0);
            else
                return fail ("unknown option " + args[i]);
        }
        // An unreadable count becomes 0 and is rejected with the same message.
        if (instances < 1 || instances > 256)
            return fail ("--instances needs a whole number from 1 to 256");

        // The host's own threads, its timer thread included (JUCE's VST3
        // hosting runs a timer per instance), so that a count can tell them
        // from the plug-in's. The timer lives as long as the instances: in
        // JUCE 8 the timer thread goes with the last timer object, and the
        // instances' timers would start another.
        struct Unused final : juce::Timer { void timerCallback() override {} } unused;
        // Started and stopped around one pump so the timer thread exists when the threads are
        // listed. The Timer object itself lives until the end of this block.
        unused.startTimer (1000);
        pumpMessages (100); // the timer thread starts from the message loop
        unused.stopTimer();
        juce::StringArray hostThreads;
        // Each entry of /proc/self/task is one thread of this process, named by its thread id. The
        // list is taken before any plug-in exists, so it holds only the host's threads.
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            hostThreads.add (task.getFileName());

        // The instances stay owned here until after the dispatch loop ends. If one fails to
        // create, those made before it are destroyed as the vector goes out of scope.
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> held;
        for (int i = 0; i < instances; ++i)
        {
            juce::String error;
            held.push_back (host.create (description, 48000.0, 512, error));
            if (held.back() == nullptr)
                return fail (error);
        }

        // Printed and flushed before the loop starts, so a process reading standard output knows
        // all instances exist.
        std::cout << "holding " << instances << " (host threads: " << hostThreads.joinIntoString (" ") << ")" << std::endl;

        // Standard input is drained on its own thread because the message loop must run on this
        // one. End of input, not any line's content, stops the loop.
        std::thread input ([]
        {
            for (std::string line; std::getline (std::cin, line);) {}
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        // Joined only after the loop returns, which happens once the reader has called
        // stopDispatchLoop.
        input.join();

        // Resources are released on every instance before any of them is destroyed by clear.
        for (auto& plugin : held)
            plugin->releaseResources();
        held.clear();
        std::cout << "released" << std::endl;
        return 0;
    }

    // render
    if (args.size() < 4)
        return fail ("render needs FORMAT BUNDLE IN OUT");

    // Options start after FORMAT BUNDLE IN OUT. An option that expects a value but has none falls
    // through to "unknown option".
    RenderRequest request;
    for (int i = 4; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--preset" && i + 1 < args.size())
            request.preset = args[++i];
        else if (a == "--block" && i + 1 < args.size())
        {
            request.blockSize = Params::text::parseCount (args[++i].toStdString()).value_or (0);
            if (request.blockSize < 1 || request.blockSize > 65536)
                return fail ("--block needs a whole number from 1 to 65536");
        }
        else if (a == "--set" && i + 1 < args.size())
        {
            // Values read as qor-direv's --set reads them ("2.5k", "on").
            const auto assignment = args[++i];
            // For "X=2.5k" the ID is "X" and the text "2.5k". Without '=' the whole word would be
            // taken as the ID, so the ID check runs only when '=' is present.
            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            if (assignment.containsChar ('=') && ! Params::isParameter (id.toStdString()))
                return fail ("the host sees no parameter \"" + id + "\"");
            const auto value = Params::parseValue (id.toStdString(), assignment.fromFirstOccurrenceOf ("=", false, false).toStdString());
            // A missing '=' and an unparseable value both end here with the same message, after
            // the parameter itself has been checked.
            if (! assignment.containsChar ('=') || ! value.has_value())
                return fail ("--set needs ID=VALUE, got \"" + assignment + "\"");
            // Assignments are kept in the order given, repeats included.
            request.values.emplace_back (id, *value);
        }
        else
            return fail ("unknown option " + a);
    }

    // IN and OUT are arguments 2 and 3, resolved against the working directory.
    if (auto error = renderThroughHost (host, description, fileArg (args[2]), fileArg (args[3]), request); error.isNotEmpty())
        return fail (error);

    return 0;
}

int run (const juce::StringArray& argv)
{
    // Help asked for exits 0; no arguments at all prints the same text but exits 2, as a usage
    // error.
    if (argv.isEmpty() || argv[0] == "--help" || argv[0] == "-h")
    {
        std::cout << usage;
        return argv.isEmpty() ? 2 : 0;
    }

    const auto command = argv[0];
    // The command word is dropped, so each handler sees its own arguments from index 0.
    juce::StringArray rest (argv);
    rest.remove (0);

    if (command == "info" || command == "check" || command == "render" || command == "hold" || command == "show")
        return runHosted (command, rest);
    if (command == "compare")  return runCompare (rest);
    if (command == "material") return runMaterial (rest);

    // An unknown command prints the usage to standard error, then the error line, and exits 2.
    std::cerr << usage;
    return fail ("unknown command \"" + command + "\"");
}
} // namespace

int main (int argc, char* argv[])
{
    // Must come before the initialiser below, which has JUCE open its own display connection.
    qor::host::createWindowManagerAtoms();
    // Lives for the whole of main, so the message manager exists for the hold and show commands.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    int result = 0;
    {
        result = run (args);
    }
    // Objects registered for deletion at shutdown are removed here, before the initialiser's
    // destructor runs at the closing brace.
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
