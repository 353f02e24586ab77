#pragma once

#include "ByteSource.h"

namespace qor::cli
{
// Standard input as a source libsndfile can seek in: taken as it is when it
// is a file, else read whole into an unlinked temporary file first (formats
// want to look at their end, and a pipe cannot go back). `streamed` tells
// which. Null with `error` set when it cannot be read.
std::unique_ptr<ByteSource> standardInputSource (bool& streamed, juce::String& error);

// The same for any descriptor (a named pipe, say); `named` is how messages name it.
std::unique_ptr<ByteSource> pipeSource (int fd, bool closeWhenDone, const juce::String& named, bool& streamed, juce::String& error);

// A file descriptor read with pread.
std::unique_ptr<ByteSource> descriptorSource (int fd, bool closeWhenDone);

// An output bound for standard output: written to an unlinked temporary file
// (headers are finished last, which a pipe cannot take), then copied out
// whole. Nothing is left anywhere if the run stops, and a reader that goes
// away early is reported.
class StandardOutputSpool
{
public:
    StandardOutputSpool();
    ~StandardOutputSpool();

    // -1 when no temporary file could be made (error() says why).
    int descriptor() const noexcept { return fd; }
    const juce::String& error() const noexcept { return problem; }

    // Copies the finished file to standard output; returns an error text or empty.
    juce::String copyToStandardOutput();

private:
    int fd = -1;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (StandardOutputSpool)
};

// An unlinked temporary file for the process's scratch data; -1 on failure.
int openAnonymousFile (juce::String& error);

// Writes go on while the reader of a pipe is gone: the write fails with EPIPE
// and is reported instead of the signal ending the program.
void ignoreBrokenPipes();
} // namespace qor::cli
