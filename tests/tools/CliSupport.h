#pragma once

// Runs the real qor-direv binary and makes and reads the audio files it works on.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "AudioWriter.h"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qor::test
{
struct RunResult
{
    int exitCode = -1;
    std::string out, err;
};

// Starts `command` in `cwd` with its standard output and error going to files
// (and its standard input from `input`, when given).
inline pid_t startProcess (const juce::File& cwd, std::vector<std::string> command, const juce::File& outFile,
                           const juce::File& errFile, const char* input = nullptr)
{
    std::vector<char*> argv;
    for (auto& s : command)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addchdir_np (&actions, cwd.getFullPathName().toRawUTF8());
    if (input != nullptr)
        posix_spawn_file_actions_addopen (&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The process starts as from a shell: the stop signals at their defaults
    // and none blocked, whatever the test runner inherited (nohup ignores
    // SIGHUP, and the tool rightly keeps a signal its caller ignores).
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, none;
    sigemptyset (&defaults);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        sigaddset (&defaults, signal);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    return rc == 0 ? pid : -1;
}

inline std::vector<std::string> toolCommand (const juce::StringArray& args)
{
    std::vector<std::string> command { QOR_DIREV_PATH };
    for (const auto& a : args)
        command.push_back (a.toStdString());
    return command;
}

// Starts the tool in `cwd` with its standard output and error going to files.
inline pid_t startTool (const juce::File& cwd, const juce::StringArray& args, const juce::File& outFile, const juce::File& errFile)
{
    return startProcess (cwd, toolCommand (args), outFile, errFile);
}

inline int waitForExit (pid_t pid)
{
    int status = 0;
    if (waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// Runs `command` in `cwd` to its end; returns its exit code and what it wrote.
inline RunResult runProcess (const juce::File& cwd, std::vector<std::string> command, const char* input = nullptr)
{
    juce::TemporaryFile out (".txt"), err (".txt");
    RunResult result;
    const auto pid = startProcess (cwd, std::move (command), out.getFile(), err.getFile(), input);
    if (pid < 0)
        return result;
    result.exitCode = waitForExit (pid);
    result.out = out.getFile().loadFileAsString().toStdString();
    result.err = err.getFile().loadFileAsString().toStdString();
    return result;
}

inline RunResult runTool (const juce::File& cwd, const juce::StringArray& args)
{
    return runProcess (cwd, toolCommand (args));
}

// Runs the tool with a terminal as its standard output and error; returns
// what the terminal showed.
inline RunResult runToolOnTerminal (const juce::File& cwd, const juce::StringArray& args)
{
    auto storage = toolCommand (args);
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    const std::string dir = cwd.getFullPathName().toStdString();

    winsize size {};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    const pid_t pid = forkpty (&master, nullptr, nullptr, &size);
    if (pid == 0)
    {
        setenv ("TERM", "xterm", 1);
        if (chdir (dir.c_str()) == 0)
            execv (argv[0], argv.data());
        _exit (127);
    }

    RunResult result;
    if (pid < 0)
        return result;

    char buffer[4096];
    for (;;)
    {
        const auto n = read (master, buffer, sizeof (buffer));
        if (n <= 0)
            break; // EIO once the child has gone
        result.err.append (buffer, (size_t) n);
    }
    close (master);
    result.exitCode = waitForExit (pid);
    return result;
}

// A fresh folder whose name has a space and a non-ASCII letter, removed afterwards.
struct ScratchFolder
{
    juce::File dir;

    ScratchFolder()
    {
        // ctest runs tests in parallel processes: the pid keeps their folders apart.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile (juce::String::fromUTF8 ("qor-cli f\xc3\xb6lder ") + juce::String ((int) getpid()) + " ", "", false);
        dir.createDirectory();
    }
    ~ScratchFolder() { dir.deleteRecursively(); }

    juce::File operator[] (const char* utf8Name) const { return dir.getChildFile (juce::String::fromUTF8 (utf8Name)); }

    // Every file name in the folder, hidden ones too, sorted.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }
};

inline juce::AudioFormatManager& testFormats()
{
    struct Registered : juce::AudioFormatManager
    {
        Registered() { registerBasicFormats(); }
    };
    static Registered manager;
    return manager;
}

// Samples as a file of `bits` bits stores them, left-aligned in 32 bits, with
// both full-scale extremes at the start (where rounding faults show).
inline std::vector<std::vector<int>> storedIntegers (int numChannels, int numFrames, int bits, uint32_t seed = 7)
{
    std::vector<std::vector<int>> channels ((size_t) numChannels, std::vector<int> ((size_t) numFrames));
    const int shift = 32 - bits;
    const juce::int64 top = ((juce::int64) 1 << (bits - 1)) - 1;
    for (auto& channel : channels)
        for (int i = 0; i < numFrames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            juce::int64 v = i == 0 ? top : i == 1 ? -top - 1 : i == 2 ? top - 1 : (juce::int64) (int32_t) seed >> shift;
            channel[(size_t) i] = (int) (v * ((juce::int64) 1 << shift));
        }
    return channels;
}

inline void writeIntegers (const juce::File& file, double rate, const std::vector<std::vector<int>>& channels, int bits)
{
    auto* format = testFormats().findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    const auto writer = qor::createAudioWriter (*format, file.createOutputStream(), rate, (int) channels.size(), bits, 0);
    ASSERT_NE (writer, nullptr);
    std::vector<const int*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.data());
    pointers.push_back (nullptr);
    ASSERT_TRUE (writer->write (pointers.data(), (int) channels.front().size()));
}

inline void writeFloats (const juce::File& file, double rate, const juce::AudioBuffer<float>& buffer, int bits = 32)
{
    auto* format = testFormats().findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    const auto writer = qor::createAudioWriter (*format, file.createOutputStream(), rate, buffer.getNumChannels(), bits, 0);
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

struct AudioFileContents
{
    bool ok = false;
    juce::String format;
    double rate = 0;
    int channels = 0, bits = 0;
    bool isFloat = false;
    juce::int64 frames = 0;
    std::vector<std::vector<int>> raw; // as the reader hands them: left-aligned integers, or float bits
    juce::AudioBuffer<float> floats;
};

inline AudioFileContents readAudio (const juce::File& file)
{
    AudioFileContents c;
    std::unique_ptr<juce::AudioFormatReader> reader (testFormats().createReaderFor (file));
    if (reader == nullptr)
        return c;
    c.ok = true;
    c.format = reader->getFormatName();
    c.rate = reader->sampleRate;
    c.channels = (int) reader->numChannels;
    c.bits = (int) reader->bitsPerSample;
    c.isFloat = reader->usesFloatingPointData;
    c.frames = reader->lengthInSamples;
    c.raw.assign ((size_t) c.channels, std::vector<int> ((size_t) c.frames));
    std::vector<int*> pointers;
    for (auto& ch : c.raw)
        pointers.push_back (ch.data());
    reader->read (pointers.data(), c.channels, 0, (int) c.frames, false);
    c.floats.setSize (c.channels, (int) c.frames);
    reader->read (&c.floats, 0, (int) c.frames, 0, true, true);
    return c;
}

inline bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock x, y;
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x == y;
}
} // namespace qor::test
