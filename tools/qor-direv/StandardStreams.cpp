#include "StandardStreams.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::cli
{
namespace
{
    class DescriptorSource final : public ByteSource
    {
    public:
        DescriptorSource (int descriptor, bool closeIt) : fd (descriptor), owned (closeIt)
        {
            struct stat st {};
            length = ::fstat (fd, &st) == 0 ? (juce::int64) st.st_size : 0;
        }

        ~DescriptorSource() override
        {
            if (owned)
                ::close (fd);
        }

        juce::int64 size() const override { return length; }

        juce::int64 readAt (void* destination, juce::int64 n, juce::int64 position) override
        {
            auto* out = static_cast<char*> (destination);
            juce::int64 done = 0;
            while (done < n)
            {
                const auto got = ::pread (fd, out + done, (size_t) (n - done), (off_t) (position + done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return -1;
                if (got == 0)
                    break;
                done += got;
            }
            return done;
        }

    private:
        int fd;
        bool owned;
        juce::int64 length = 0;
    };

    juce::String systemError() { return juce::String (std::strerror (errno)); }

    juce::File scratchFolder()
    {
        const auto* tmp = std::getenv ("TMPDIR");
        const auto folder = tmp != nullptr ? juce::String::fromUTF8 (tmp) : juce::String();
        return juce::File (juce::File::isAbsolutePath (folder) ? folder : juce::String ("/tmp"));
    }
} // namespace

std::unique_ptr<ByteSource> descriptorSource (int fd, bool closeWhenDone)
{
    return std::make_unique<DescriptorSource> (fd, closeWhenDone);
}

int openAnonymousFile (juce::String& error)
{
    const auto folder = scratchFolder().getFullPathName();
   #ifdef O_TMPFILE
    const int fd = ::open (folder.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
   #endif

    auto pattern = (folder + "/.qor-direv-XXXXXX").toStdString();
    const int made = ::mkstemp (pattern.data());
    if (made < 0)
    {
        error = "cannot make a temporary file in \"" + folder + "\": " + systemError();
        return -1;
    }
    ::unlink (pattern.c_str());
    ::fcntl (made, F_SETFD, FD_CLOEXEC);
    return made;
}

std::unique_ptr<ByteSource> standardInputSource (bool& streamed, juce::String& error)
{
    if (::isatty (STDIN_FILENO))
    {
        error = "standard input is a terminal; pipe audio into it (for example: sox in.flac -t wav - | qor-direv render - out.wav)";
        return nullptr;
    }

    return pipeSource (STDIN_FILENO, false, "standard input", streamed, error);
}

std::unique_ptr<ByteSource> pipeSource (int fd, bool closeWhenDone, const juce::String& named, bool& streamed, juce::String& error)
{
    struct stat st {};
    if (::fstat (fd, &st) != 0)
    {
        error = "cannot read " + named + ": " + systemError();
        return nullptr;
    }

    streamed = ! S_ISREG (st.st_mode);
    if (! streamed)
        return descriptorSource (fd, closeWhenDone);

    struct Closer
    {
        int fd;
        bool owned;
        ~Closer() { if (owned) ::close (fd); }
    } closer { fd, closeWhenDone };

    const int spool = openAnonymousFile (error);
    if (spool < 0)
        return nullptr;

    std::vector<char> buffer (1 << 16);
    for (;;)
    {
        const auto got = ::read (fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "cannot read " + named + ": " + systemError();
            ::close (spool);
            return nullptr;
        }
        if (got == 0)
            break;

        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::write (spool, buffer.data() + done, (size_t) (got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
            {
                error = "cannot hold " + named + " in \"" + scratchFolder().getFullPathName() + "\": " + systemError();
                ::close (spool);
                return nullptr;
            }
            done += put;
        }
    }

    return descriptorSource (spool, true);
}

//==============================================================================
StandardOutputSpool::StandardOutputSpool()
{
    fd = openAnonymousFile (problem);
}

StandardOutputSpool::~StandardOutputSpool()
{
    if (fd >= 0)
        ::close (fd);
}

juce::String StandardOutputSpool::copyToStandardOutput()
{
    if (fd < 0)
        return problem;

    std::vector<char> buffer (1 << 16);
    for (off_t at = 0;;)
    {
        const auto got = ::pread (fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "cannot read back the output: " + systemError();
        if (got == 0)
            return {};
        at += got;

        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::write (STDOUT_FILENO, buffer.data() + done, (size_t) (got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && errno == EPIPE)
                return "standard output was closed before the whole output was written";
            if (put < 0)
                return "writing to standard output failed: " + systemError();
            done += put;
        }
    }
}

void ignoreBrokenPipes()
{
   #ifdef SIGPIPE
    std::signal (SIGPIPE, SIG_IGN);
   #endif
}
} // namespace qor::cli
