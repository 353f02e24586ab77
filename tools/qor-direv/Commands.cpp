/*
 * Implements the tool's commands: runCommandLine picks render, demo, presets or screenshot from
 * the first argument, and each command parses and checks its options before it touches any file.
 * render makes one Job per input and checks every output, report and state file up front. It then
 * installs stop-signal handlers, measures input lengths and runs the jobs on a JobScheduler, or
 * runs an album as a measuring pass followed by a rendering pass. The file-scope flag interrupted
 * is shared by the signal handler, by renderFile through RenderOptions::cancel, and by the code
 * that decides what to print and which exit code to return. demo processes generated program
 * material in memory and writes it with its reports, and presets prints the factory preset table.
 */
#include "Commands.h"
#include "Jobs.h"
#include "Options.h"
#include "Progress.h"
#include "Screenshot.h"
#include "StandardStreams.h"
#include "TemporaryOutput.h"

#include "DemoSignal.h"
#include "Presets.h"

#include <csignal>
#include <iostream>

namespace qor::cli
{
namespace
{
    // Cleared each time an InterruptHandler is made, so a stop from one render cannot carry into
    // the next one in the same process.
    std::atomic<bool> interrupted { false };

    // Hang-up (a closed terminal) and quit end a run like an interrupt:
    // unfinished outputs are removed.
    constexpr int stopSignals[] = { SIGINT, SIGTERM,
                                   #ifdef SIGHUP
                                    SIGHUP,
                                   #endif
                                   #ifdef SIGQUIT
                                    SIGQUIT,
                                   #endif
                                  };

    // What each of them did before the handler below: a signal the caller
    // ignores stays ignored (nohup, background jobs).
    void (*previousActions[std::size (stopSignals)]) (int) {};

    // Has C linkage because it is handed to std::signal. Putting SIG_DFL back, rather than this
    // handler, is what lets a second signal take effect at once; a signal the caller ignored is
    // left ignored.
    extern "C" void onInterrupt (int)
    {
        interrupted = true; // lock-free, so safe here; the next signal ends the program
        for (size_t i = 0; i < std::size (stopSignals); ++i)
            if (previousActions[i] != SIG_IGN)
                std::signal (stopSignals[i], SIG_DFL);
    }

    // Scoped to the working part of runRender: it is made only after every check has passed, so a
    // stop signal during parsing or planning keeps the normal default action. The destructor hands
    // the signals back when the render returns.
    struct InterruptHandler
    {
        InterruptHandler()
        {
            interrupted = false;
            for (size_t i = 0; i < std::size (stopSignals); ++i)
            {
                // std::signal must install something to report the previous action, so onInterrupt
                // briefly replaces even an ignored signal; the next line puts SIG_IGN back.
                previousActions[i] = std::signal (stopSignals[i], onInterrupt);
                if (previousActions[i] == SIG_IGN)
                    std::signal (stopSignals[i], SIG_IGN);
            }
        }
        ~InterruptHandler()
        {
            // Only the ignored state is carried back; any other earlier handler is replaced by
            // SIG_DFL, not restored.
            for (size_t i = 0; i < std::size (stopSignals); ++i)
                std::signal (stopSignals[i], previousActions[i] == SIG_IGN ? SIG_IGN : SIG_DFL);
        }
    };

    // Parses and checks the options of a command; prints help when asked.
    // Returns -1 to go on, or the exit code to return.
    int prepare (const juce::String& command, const juce::StringArray& arguments, Options& options)
    {
        // The order matters: a parse error is reported even alongside --help, and --help is
        // answered before checkOptionsFor, so help works with options that would fail that check.
        if (auto error = parseOptions (command, arguments, options); error.isNotEmpty())
            return fail (error, exitUsage);

        if (options.help)
        {
            std::cout << helpText (command);
            return exitOk;
        }

        if (auto error = checkOptionsFor (command, options); error.isNotEmpty())
            return fail (error, exitUsage);

        // Callers treat any value >= 0 as an exit code to return, so -1 means go on.
        return -1;
    }

    // Applies the settings to a processor nobody uses, so that a bad setting
    // stops the command before any file is touched.
    juce::String checkSettings (const Settings& settings, bool quiet)
    {
        // The processor is thrown away; only the error and the notes that applySettings collects
        // are used.
        DirevProcessor processor;
        juce::StringArray notes;
        const auto error = applySettings (processor, settings, &notes);
        // Notes are printed whether or not there is an error, and only --quiet hides them.
        if (! quiet)
            for (const auto& note : notes)
                std::cerr << "qor-direv: " << note << std::endl;
        return error;
    }

    juce::String checkSaveState (const Options& options)
    {
        // An empty File means --save-state was not given. A directory is refused even with
        // --force, and an existing file is refused only without it.
        if (options.saveState == juce::File())
            return {};
        if (options.saveState.isDirectory())
            return quoted (options.saveState) + " is a directory";
        if (options.saveState.exists() && ! options.render.force)
            return quoted (options.saveState) + " exists (use --force to replace it)";
        return {};
    }

    // --save-state may name no file the run reads or writes, with or without
    // --force: the state would replace audio, or audio the state.
    juce::String checkSaveStateAgainst (const Options& options, const juce::Array<juce::File>& inputs,
                                        const juce::Array<juce::File>& outputs)
    {
        if (options.saveState == juce::File())
            return {};
        for (const auto& file : inputs)
            if (sameFile (options.saveState, file))
                return "--save-state " + quoted (options.saveState) + " names an input of this run; choose another file";
        for (const auto& file : outputs)
            if (sameFile (options.saveState, file))
                return "--save-state " + quoted (options.saveState) + " names an output of this run; choose another file";
        return {};
    }

    juce::String saveStateIfAsked (const Options& options)
    {
        if (options.saveState == juce::File())
            return {};

        // A fresh processor is built from the settings instead of one used by a job, so the saved
        // state does not depend on which jobs ran or how they ended.
        DirevProcessor processor;
        if (auto error = applySettings (processor, options.render.settings); error.isNotEmpty())
            return error;

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        TemporaryOutput temp (options.saveState);
        // The state goes to TemporaryOutput's file first and is moved onto the target by
        // overwriteTarget; a failure in either step gives the same message.
        if (! temp.getFile().replaceWithData (state.getData(), state.getSize()) || ! temp.overwriteTarget())
            return "cannot write state file " + quoted (options.saveState);

        return {};
    }

    // Where each report of an output goes: FILE as given, or "png"/"json"
    // beside the output, named after it.
    juce::Array<juce::File> reportFilesFor (const Options& options, const juce::File& output)
    {
        juce::Array<juce::File> files;
        for (const auto& r : options.reports)
        {
            // Matched without regard to case, and the lowercase word becomes the extension: for
            // output mix.wav, --report PNG --report notes.json gives mix.png and notes.json.
            const auto kind = r.toLowerCase();
            files.add (kind == "png" || kind == "json" ? output.withFileExtension (kind) : fileArgument (r));
        }
        return files;
    }

    // Checks that a job's outputs may be written before any work starts.
    juce::String precheck (const Job& job, const Options& options, const Jobs& jobs)
    {
        // Every job's input is compared, not just this job's, because this output could be another
        // job's input and would be overwritten.
        for (const auto& other : jobs)
            if (sameFile (job.output, other->input))
                return "refusing to overwrite the input file " + quoted (other->input);

        // Only jobs before this one are compared, so of two jobs with one output the first passes
        // and the second is refused. The comparison is with ==, not sameFile.
        for (const auto& other : jobs)
        {
            if (other.get() == &job)
                break;
            if (other->output == job.output)
                return "two inputs would both be written to " + quoted (job.output);
        }

        for (const auto& report : job.reports)
        {
            // A report named like this job's output or input would overwrite audio, whatever
            // --force says.
            if (report == job.output || sameFile (report, job.input))
                return "the report " + quoted (report) + " would replace an audio file";
            if (report.isDirectory())
                return quoted (report) + " is a directory";
            if (report.exists() && ! options.render.force)
                return quoted (report) + " exists (use --force to replace it)";
        }

        return {};
    }

    juce::String writeReports (Job& job, const Options& options)
    {
        // Stops at the first report that fails, and reports already written stay in place.
        for (const auto& file : job.reports)
        {
            const auto folder = file.getParentDirectory();
            // A FILE given to --report may sit in a folder that does not exist yet.
            if (! folder.isDirectory() && ! folder.createDirectory())
                return "cannot create folder " + quoted (folder);
            if (auto error = writeReport (job.report, file, options.reportWidth, options.reportHeight); error.isNotEmpty())
                return error;
        }
        return {};
    }

    void fillReportHeader (Report& report, const juce::String& title, const juce::String& input, const juce::File& output, const Options& options)
    {
        report.title = title;
        report.input = input;
        // Paths are absolute, so these names cannot be taken for files.
        report.output = isStandardOutput (output) ? juce::String ("standard output") : output.getFullPathName();
        report.blockSize = options.render.blockSize;
    }
} // namespace

// Batch mode is chosen by -o DIR being set. Every check here reads only the command line, so usage
// errors are reported before settings are checked or any file is opened.
std::optional<Failure> checkRenderArguments (const Options& options)
{
    const bool batch = options.outputDir != juce::File();

    // Without -o exactly IN and OUT are needed: three positionals get the -o hint, and one
    // positional gets the IN and OUT message.
    if (! batch && options.positional.size() != 2)
        return Failure { options.positional.size() > 2 ? "more than one input needs -o DIR (see 'qor-direv render --help')"
                                                       : "render needs IN and OUT (see 'qor-direv render --help')",
                         exitUsage };
    if (batch && options.positional.isEmpty())
        return Failure { "render -o DIR needs at least one input", exitUsage };
    // From here on, in single mode the count check above has ensured positional[1] exists.
    if (! batch && options.outputFormat.isNotEmpty() && options.positional[1] != "-")
        return Failure { "--format is for -o DIR and OUT -; a single output takes its format from its name", exitUsage };
    if (batch && options.positional.contains ("-"))
        return Failure { "standard input (-) can only be read by 'render - OUT'", exitUsage };
    if (! batch && options.positional[0] == "-" && options.render.delivery.level.album)
        return Failure { "--loudness-album reads every input twice: standard input can be read only once (give a file)", exitUsage };
    if (! batch && options.positional[1] == "-")
        for (const auto& r : options.reports)
            if (r.toLowerCase() == "png" || r.toLowerCase() == "json")
                return Failure { "--report " + r.toLowerCase() + " goes beside OUT; with OUT - give a FILE.png or FILE.json", exitUsage };

    // In batch mode a report FILE would be shared by every job, so only png and json, which
    // resolve beside each output, are accepted.
    if (batch)
        for (const auto& r : options.reports)
            if (r.toLowerCase() != "png" && r.toLowerCase() != "json")
                return Failure { "with -o, --report takes png or json: each file's report goes beside its output", exitUsage };

    // Where the command line alone fixes the output's format, a name or a
    // depth that format lacks is a mistake on the command line, found before
    // any file is read.
    if (! batch || options.outputFormat.isNotEmpty())
    {
        // In batch mode only --format can fix the format, so out stays empty and the format is
        // looked up from the --format word alone.
        const auto out = batch ? juce::File() : options.positional[1] == "-" ? standardOutput() : fileArgument (options.positional[1]);
        const auto* format = batch ? formatForExtension (options.outputFormat) : outputFormatFor (out, options.outputFormat);
        if (format == nullptr && ! out.isDirectory()) // a folder is named as such with the files
            return Failure { "unknown output format \"" + out.getFileExtension() + "\" (use " + formatChoicesText() + ")", exitUsage };
        Encoding encoding;
        // When OUT is an existing folder no format is known, so nothing more can be checked from
        // the command line.
        if (format == nullptr)
            return std::nullopt;
        // The chosen encoding is discarded; this call only finds an encoding option the format
        // cannot take, with the same defaults runDemo uses.
        if (auto error = chooseEncoding (*format, options.render.encoding, { 24, false, -1 }, encoding); error.isNotEmpty())
            return Failure { error, exitUsage };
    }

    return std::nullopt;
}

namespace
{
    bool isBatch (const Options& options) { return options.outputDir != juce::File(); }

    // A job per input, with its output and report files.
    Jobs planJobs (const Options& options)
    {
        const bool batch = isBatch (options);
        Jobs jobs;
        // Single mode makes one job from positional 0 and 1; batch mode makes one job per
        // positional.
        for (int i = 0; i < (batch ? options.positional.size() : 1); ++i)
        {
            auto job = std::make_unique<Job>();
            job->input = options.positional[i] == "-" ? standardInput() : fileArgument (options.positional[i]);
            if (batch)
            {
                // With --format flac, input /in/a.wav becomes DIR/a.flac; without --format it
                // becomes DIR/a.wav, keeping the input's name and extension.
                const auto name = options.outputFormat.isNotEmpty() ? job->input.withFileExtension (options.outputFormat).getFileName()
                                                                    : job->input.getFileName();
                job->output = options.outputDir.getChildFile (name);
            }
            else
                job->output = options.positional[1] == "-" ? standardOutput() : fileArgument (options.positional[1]);

            // Reports are placed from the output, so in batch mode each file's png or json lands
            // beside its own output in DIR.
            job->reports = reportFilesFor (options, job->output);
            const bool piped = isStandardInput (job->input);
            fillReportHeader (job->report, piped ? "standard input" : job->input.getFileName(),
                              piped ? "standard input" : job->input.getFullPathName(), job->output, options);
            jobs.push_back (std::move (job));
        }
        return jobs;
    }

    // What must hold before any file is touched: the state file clear of the
    // run's files, and the output folder there.
    std::optional<Failure> checkFilesBeforeWork (const Options& options, const Jobs& jobs)
    {
        juce::Array<juce::File> inputs, outputs;
        for (const auto& job : jobs)
        {
            inputs.add (job->input);
            outputs.add (job->output);
            outputs.addArray (job->reports);
        }
        // A clash with the run's own files is a usage error, while an existing state file or a
        // directory is an exitFailed failure.
        if (auto error = checkSaveStateAgainst (options, inputs, outputs); error.isNotEmpty())
            return Failure { error, exitUsage };

        if (auto error = checkSaveState (options); error.isNotEmpty())
            return Failure { error, exitFailed };

        // An album is measured before it is written: every input is read twice.
        if (options.render.delivery.level.album)
            for (const auto& job : jobs)
                if (isStandardInput (job->input) || (job->input.exists() && ! job->input.isDirectory() && ! isPlainFile (job->input)))
                    return Failure { quoted (job->input) + " is not a plain file (a pipe or a device): --loudness-album reads every input twice",
                                     exitUsage };

        // Made only after all other checks, so a refused command leaves no new folder behind.
        if (isBatch (options) && ! options.outputDir.isDirectory() && ! options.outputDir.createDirectory())
            return Failure { "cannot create folder " + quoted (options.outputDir), exitFailed };

        return std::nullopt;
    }

    // Lengths up front, so that progress covers the whole batch from the start.
    void measureLengths (Jobs& jobs)
    {
        for (auto& job : jobs)
        {
            // A job skipped here, or whose probe fails to open, gets no sample rate here and so
            // stays out of secondsDone until its progress has one.
            if (! job->input.existsAsFile() || ! isPlainFile (job->input))
                continue; // a pipe is read once, when its turn comes

            InputFile probe;
            if (probe.open (job->input, false).isEmpty())
            {
                job->progress.sampleRate = probe.sampleRate();
                job->progress.totalFrames = probe.length();
            }
        }
    }

    // Seconds of audio done and in all.
    std::pair<double, double> secondsDone (const Jobs& jobs)
    {
        double done = 0.0, total = 0.0;
        for (const auto& job : jobs)
        {
            // The figures are atomics because pool threads update them while this thread reads
            // them.
            const double rate = job->progress.sampleRate.load();
            // A rate of 0 leaves a job out of both sums; for example, 96000 total frames at 48000
            // Hz add 2 seconds to total.
            if (rate > 0.0)
            {
                total += (double) job->progress.totalFrames.load() / rate;
                done += (double) job->progress.doneFrames.load() / rate;
            }
        }
        return { done, total };
    }

    // Gives a job a processor with the settings (checked before) and its work.
    void startJob (JobScheduler& scheduler, Job& job, const Options& options, const RenderOptions& renderOptions)
    {
        job.processor = std::make_unique<DirevProcessor>();
        // The result is ignored because checkSettings already accepted these settings before any
        // job was planned.
        applySettings (*job.processor, options.render.settings);
        job.report.takeSettings (*job.processor);

        // Measured jobs write no reports, so they get no collector.
        const bool wantReport = ! job.reports.isEmpty() && ! renderOptions.measureOnly;
        // The work captures renderOptions and job by reference. runJobs keeps looping until
        // scheduler.running() is 0, so both outlive the work.
        scheduler.start (job, [&renderOptions, &job, wantReport]
                         {
                             job.error = renderFile (job.input, job.output, *job.processor, renderOptions, job.summary,
                                                     wantReport ? job.report.collector() : BlockCallback(), &job.progress);
                         });
    }

    // A finished (or refused) job: its reports, and its line. Returns false when
    // it failed. A job that was only measured has neither: only its error shows.
    bool completeJob (Job& job, const Options& options, bool measured, ProgressDisplay& display)
    {
        // The processor is deleted here on the calling thread once the pool is done with it,
        // matching where startJob made it.
        job.processor.reset();

        // Summary figures go into the report, and reports are written, only after a full render
        // that succeeded; a failed report write becomes the job's error.
        if (job.error.isEmpty() && ! measured)
        {
            job.report.sampleRate = job.summary.sampleRate;
            job.report.numChannels = job.summary.numChannels;
            job.report.loudness = job.summary.loudness;
            job.report.gain = job.summary.gain;
            job.report.clippedSamples = job.summary.clippedSamples;
            job.error = writeReports (job, options);
        }

        const bool batch = isBatch (options);
        if (job.error.isNotEmpty())
        {
            // After an interrupt, per-job errors are not printed; finishRender prints one
            // interrupted message instead.
            if (! interrupted)
                display.printError ((batch ? job.input.getFileName() + ": " : juce::String()) + job.error);
            return false;
        }
        if (measured)
            return true;

        // In single mode the output is shown as typed, so standard output appears as "-".
        const auto shownOutput = batch ? job.output.getFileName() : options.positional[1];
        for (const auto& note : job.summary.notes)
            display.printNote (shownOutput + ": " + note);
        display.printResult (shownOutput + ": " + job.summary.describe(), isStandardOutput (job.output));
        return true;
    }

    RenderOptions renderOptionsFor (const Options& options)
    {
        RenderOptions renderOptions = options.render;
        renderOptions.outputFormat = options.outputFormat;
        // This is how a stop signal reaches work running on the pool threads.
        renderOptions.cancel = &interrupted;
        return renderOptions;
    }

    // Runs the jobs, as many at once as there are threads. This thread plays
    // the host's message thread: it makes, sets up and deletes the processors,
    // and shows progress, results and reports in order of completion; the
    // pool's threads only prepare and process. Jobs that have failed already
    // (in an album's first pass) are left out. Returns the number of failures.
    int runJobs (Jobs& jobs, const Options& options, const RenderOptions& renderOptions,
                 const std::function<void (Job&)>& finished = {})
    {
        const bool measuring = renderOptions.measureOnly;
        int numFiles = 0;
        for (auto& job : jobs)
        {
            // A job that already has an error is not counted. Its sampleRate is zeroed so
            // secondsDone skips it, and doneFrames is reset for all jobs so a second pass starts
            // its progress from zero.
            if (job->error.isEmpty())
                ++numFiles;
            else
                job->progress.sampleRate = 0.0; // out of the progress figures
            job->progress.doneFrames = 0;
        }
        if (numFiles == 0)
            return 0;

        ProgressDisplay display (options.quiet, numFiles, measuring ? "measuring" : "");
        // For example, three files with --jobs 0 on a machine with eight CPUs give jlimit (1, 3,
        // 8) = 3 threads, and --jobs 16 still gives 3.
        const int numThreads = juce::jlimit (1, numFiles, options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
        JobScheduler scheduler (numThreads);

        size_t next = 0;
        int failures = 0, filesDone = 0;
        const auto complete = [&] (Job& job)
        {
            ++filesDone;
            failures += completeJob (job, options, measuring, display) ? 0 : 1;
            if (finished)
                finished (job);
        };

        for (;;)
        {
            // After an interrupt no new job starts, but the loop keeps waiting for running ones so
            // they can finish cancelling.
            while (scheduler.running() < numThreads && next < jobs.size() && ! interrupted)
            {
                auto& job = *jobs[next++];
                if (job.error.isNotEmpty())
                    continue;
                // precheck runs when a job's turn comes, not at planning. A refused job is
                // completed at once without taking a thread.
                if (auto error = precheck (job, options, jobs); error.isNotEmpty())
                {
                    job.error = error;
                    complete (job);
                }
                else
                    startJob (scheduler, job, options, renderOptions);
            }

            // The inner loop has already started every job it could, so nothing running means
            // every job is done or the run was interrupted.
            if (scheduler.running() == 0)
                break;

            // Waits at most one refresh interval, so progress is redrawn even when no job
            // finishes.
            for (auto* job : scheduler.waitForFinished (display.refreshIntervalMs()))
                complete (*job);

            const auto [done, total] = secondsDone (jobs);
            display.update (done, total, filesDone);
        }

        if (! interrupted)
        {
            const auto [done, total] = secondsDone (jobs);
            display.update (done, total, filesDone); // the final, exact speed
        }
        display.finish();
        return failures;
    }

    // --loudness-album: a first pass measures every file as it would be
    // delivered (nothing is written), one gain is decided from all of them,
    // and a second pass renders them with it. Processing is deterministic, so
    // the second pass delivers exactly what the first measured. A file that
    // fails the first pass stays out of the album.
    int runAlbum (Jobs& jobs, const Options& options)
    {
        // Each file's measure joins the album in the batch's order, as soon as
        // those before it have: the sums, and so the gain, are the same
        // whichever file finishes first, and a file's measure is let go once
        // it has joined.
        AlbumMeasure album (options.render.delivery.level);
        // done marks finished jobs by their position in the batch; joined is the first position
        // not yet added to the album.
        std::vector<bool> done (jobs.size(), false);
        size_t joined = 0;
        // For example, if job 2 finishes first it is only marked. When job 0 finishes, job 0
        // joins. When job 1 finishes, jobs 1 and 2 join in that order.
        const auto join = [&] (Job& finished)
        {
            for (size_t i = 0; i < jobs.size(); ++i)
                done[i] = done[i] || jobs[i].get() == &finished;
            for (; joined < jobs.size() && done[joined]; ++joined)
            {
                auto& job = *jobs[joined];
                if (job.error.isEmpty())
                    album.add (job.summary.measured);
                // Cleared for failed jobs too, so every measure is let go once its position is
                // passed.
                job.summary.measured = {};
            }
        };

        auto measureOptions = renderOptionsFor (options);
        measureOptions.measureOnly = true;
        int failures = runJobs (jobs, options, measureOptions, join);
        // With no cleanly measured file there is no gain to decide, so the render pass is skipped.
        if (interrupted || album.numTracks() == 0)
            return failures;

        auto renderOptions = renderOptionsFor (options);
        renderOptions.delivery.level.decided = album.decide();
        // Counted before the render pass, so the album line names the files that joined the album
        // even if one then fails to render.
        const int numFiles = album.numTracks();

        failures += runJobs (jobs, options, renderOptions);
        if (interrupted)
            return failures;

        // printResult is told whether any output is standard output, as completeJob tells it for
        // each job.
        bool toStandardOutput = false;
        for (const auto& job : jobs)
            toStandardOutput = toStandardOutput || isStandardOutput (job->output);
        ProgressDisplay (options.quiet, numFiles).printResult (describeAlbum (*renderOptions.delivery.level.decided, numFiles), toStandardOutput);
        return failures;
    }

    int finishRender (const Options& options, int numJobs, int failures)
    {
        // An interrupt takes precedence over failures, and no state file is saved after one.
        if (interrupted)
            return fail ("interrupted; unfinished outputs were removed", exitInterrupted);

        const bool batch = isBatch (options);
        // In batch mode the state is saved despite failed files; in single mode only when the one
        // job succeeded.
        if (failures == 0 || batch)
            if (auto error = saveStateIfAsked (options); error.isNotEmpty())
                return fail (error, exitFailed);

        if (batch && failures > 0)
            fail (juce::String (failures) + " of " + juce::String (numJobs) + " files failed", exitFailed);

        // In batch mode with failures, the summary line above is printed, and this line still
        // returns exitFailed.
        return failures == 0 ? exitOk : exitFailed;
    }
} // namespace

int runRender (const juce::StringArray& arguments)
{
    Options options;
    if (auto code = prepare ("render", arguments, options); code >= 0)
        return code;

    if (auto failure = checkRenderArguments (options))
        return fail (failure->message, failure->code);

    if (auto error = checkSettings (options.render.settings, options.quiet); error.isNotEmpty())
        return fail (error, exitUsage);

    auto jobs = planJobs (options);
    if (auto failure = checkFilesBeforeWork (options, jobs))
        return fail (failure->message, failure->code);

    InterruptHandler interruptHandler;
    measureLengths (jobs);
    // In album mode runAlbum calls runJobs twice, once to measure and once to render.
    const int failures = options.render.delivery.level.album ? runAlbum (jobs, options) : runJobs (jobs, options, renderOptionsFor (options));
    return finishRender (options, (int) jobs.size(), failures);
}

int runDemo (const juce::StringArray& arguments)
{
    Options options;
    if (auto code = prepare ("demo", arguments, options); code >= 0)
        return code;

    if (options.positional.size() != 1)
        return fail ("demo needs OUT (see 'qor-direv demo --help')", exitUsage);

    // Unlike render, demo accepts a FILE report only when isReportFile accepts its name, since no
    // per-job precheck follows.
    for (const auto& r : options.reports)
        if (r.toLowerCase() != "png" && r.toLowerCase() != "json" && ! isReportFile (fileArgument (r)))
            return fail ("--report takes a .png or .json file", exitUsage);

    const bool toPipe = options.positional[0] == "-";
    const auto out = toPipe ? standardOutput() : fileArgument (options.positional[0]);
    constexpr double sampleRate = 48000.0;

    if (options.outputFormat.isNotEmpty() && ! toPipe)
        return fail ("--format is for OUT -; a file takes its format from its name", exitUsage);
    if (toPipe)
        for (const auto& r : options.reports)
            if (r.toLowerCase() == "png" || r.toLowerCase() == "json")
                return fail ("--report " + r.toLowerCase() + " goes beside OUT; with OUT - give a FILE.png or FILE.json", exitUsage);

    if (auto error = checkSettings (options.render.settings, options.quiet); error.isNotEmpty())
        return fail (error, exitUsage);

    DirevProcessor processor;
    applySettings (processor, options.render.settings); // checked above

    const auto* format = outputFormatFor (out, options.outputFormat);
    if (format == nullptr)
        return fail ("unknown output format \"" + out.getFileExtension() + "\" (use " + formatChoicesText() + ")", exitUsage);

    Encoding encoding;
    if (auto error = chooseEncoding (*format, options.render.encoding, { 24, false, -1 }, encoding); error.isNotEmpty())
        return fail (error, exitUsage);

    // Reports follow the same placement rules as render: png and json go beside OUT, and other
    // names are used as given.
    const auto reports = reportFilesFor (options, out);
    {
        juce::Array<juce::File> outputs (reports);
        outputs.add (out);
        // demo reads no file, so only outputs can clash with the state file.
        if (auto error = checkSaveStateAgainst (options, {}, outputs); error.isNotEmpty())
            return fail (error, exitUsage);
    }
    if (auto error = checkSaveState (options); error.isNotEmpty())
        return fail (error, exitFailed);
    // Existing reports are checked here, before any audio is processed. The audio file's own
    // existence is left to the force argument of writeAudioFile.
    for (const auto& r : reports)
        if (r.exists() && ! options.render.force)
            return fail (quoted (r) + " exists (use --force to replace it)", exitFailed);

    auto audio = qor::demo::makeProgramMaterial (sampleRate, 2, options.demoSeconds);
    prepareProcessor (processor, 2, sampleRate, options.render.blockSize);

    Report report;
    fillReportHeader (report, "demo signal", "demo signal", out, options);
    report.takeSettings (processor);
    report.sampleRate = sampleRate;
    report.numChannels = 2;

    // The collector is attached only when a report is wanted.
    auto summary = processBuffer (processor, audio, sampleRate, options.render.blockSize,
                                  reports.isEmpty() ? BlockCallback() : report.collector());
    report.loudness = summary.loudness;

    if (auto error = writeAudioFile (out, audio, sampleRate, *format, encoding, options.render.force, &summary.clippedSamples); error.isNotEmpty())
        return fail (error, exitFailed);

    for (const auto& r : reports)
        if (auto error = writeReport (report, r, options.reportWidth, options.reportHeight); error.isNotEmpty())
            return fail (error, exitFailed);

    if (auto error = saveStateIfAsked (options); error.isNotEmpty())
        return fail (error, exitFailed);

    // When the audio goes to standard output, the summary goes to standard error so it does not
    // mix with the audio bytes.
    if (! options.quiet)
        (toPipe ? std::cerr : std::cout) << options.positional[0] << ": " << summary.describe() << std::endl;
    return exitOk;
}

int runPresets (const juce::StringArray& arguments)
{
    Options options;
    if (auto code = prepare ("presets", arguments, options); code >= 0)
        return code;
    if (! options.positional.isEmpty())
        return fail ("presets takes no arguments", exitUsage);

    const auto& presets = Presets::getFactoryPresets();
    juce::String header ("index  name        ");
    // Column headers come from the first preset's values, so each row is printed in that preset's
    // id order.
    for (const auto& [id, value] : presets.front().values)
        header << id.paddedRight (' ', 7);
    std::cout << header.trimEnd() << std::endl;

    for (size_t i = 0; i < presets.size(); ++i)
    {
        // The index is padded to 7 columns, the name to 12, and each value, with one decimal, to
        // 7; trimEnd then drops the padding after the last column.
        juce::String line (juce::String ((int) i).paddedRight (' ', 7) + presets[i].name.paddedRight (' ', 12));
        for (const auto& [id, value] : presets[i].values)
            line << juce::String (value, 1).paddedRight (' ', 7);
        std::cout << line.trimEnd() << std::endl;
    }
    return exitOk;
}
int runCommandLine (const juce::StringArray& arguments)
{
    ignoreBrokenPipes();

    // With no command at all, help goes to standard error with a usage code, while an explicit
    // help request below goes to standard output with exitOk.
    if (arguments.isEmpty())
    {
        std::cerr << helpText();
        return exitUsage;
    }

    const auto command = arguments[0];
    // rest drops the command name, so each command parses only its own arguments.
    const juce::StringArray rest (arguments.begin() + 1, arguments.size() - 1);

    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << helpText();
        return exitOk;
    }

    if (command == "--version" || command == "-V")
    {
        std::cout << "qor-direv " << JucePlugin_VersionString << std::endl;
        return exitOk;
    }

    if (command == "render")     return runRender (rest);
    if (command == "demo")       return runDemo (rest);
    if (command == "presets")    return runPresets (rest);
    if (command == "screenshot") return runScreenshot (rest);

    return fail ("unknown command \"" + command + "\" (see 'qor-direv --help')", exitUsage);
}
} // namespace qor::cli
