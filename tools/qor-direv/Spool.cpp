#include "Spool.h"
#include "StandardStreams.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qor::cli
{
Spool::Spool (int numChannels) : channels (numChannels)
{
    fd = openAnonymousFile (problem);
}

Spool::~Spool()
{
    if (fd >= 0)
        ::close (fd);
}

juce::String Spool::write (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    interleaved.resize ((size_t) numFrames * (size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = buffer.getReadPointer (c);
        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) (i * channels + c)] = src[i];
    }

    const char* bytes = reinterpret_cast<const char*> (interleaved.data());
    for (size_t left = interleaved.size() * sizeof (float); left > 0;)
    {
        const auto done = ::write (fd, bytes, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return "cannot hold the rendered signal for its second pass in a temporary file (" + juce::String (std::strerror (errno))
                 + "; set TMPDIR to a folder with room)";
        bytes += done;
        left -= (size_t) done;
    }
    written += numFrames;
    return {};
}

juce::String Spool::rewind()
{
    readFrames = 0;
    return ::lseek (fd, 0, SEEK_SET) == 0 ? juce::String() : juce::String ("cannot read back the temporary file of the second pass");
}

juce::String Spool::read (juce::AudioBuffer<float>& buffer, int& got)
{
    got = (int) juce::jmin ((juce::int64) buffer.getNumSamples(), written - readFrames);
    interleaved.resize ((size_t) got * (size_t) channels);
    char* bytes = reinterpret_cast<char*> (interleaved.data());
    for (size_t left = interleaved.size() * sizeof (float); left > 0;)
    {
        const auto done = ::read (fd, bytes, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return "cannot read back the temporary file of the second pass (" + juce::String (done < 0 ? std::strerror (errno) : "it ended early") + ")";
        bytes += done;
        left -= (size_t) done;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* dest = buffer.getWritePointer (c);
        for (int i = 0; i < got; ++i)
            dest[i] = interleaved[(size_t) (i * channels + c)];
    }
    readFrames += got;
    return {};
}
} // namespace qor::cli
