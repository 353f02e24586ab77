#pragma once

#include <cstdint>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// The run loop's own list of the descriptors it watches. The header has no
// guard; the build drops the VST3 wrapper's own include of it.
#if __has_include(<juce_events/native/juce_EventLoopInternal_linux.h>)
 #include <juce_events/native/juce_EventLoopInternal_linux.h>
#else
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

// What the framework's Linux plug-in message thread does when nothing is
// pending, as this build compiles that thread (cmake/QorWrappers.cmake). Its
// own loop slept a millisecond and looked again: a thousand wake-ups a second
// for as long as an instance lives. This blocks in poll() on the descriptors
// the framework's run loop watches until one is readable: its message
// queue's socket, which every posted message writes to (a timer firing is a
// message the timer thread posts), and the X connection. Stopping the thread
// wakes it through an eventfd of its own.
//
// The loop reads the list again before each wait: the framework registers
// both descriptors on this thread before its loop starts, and none later.
namespace qor
{
class MessageThreadWait final : private juce::Thread::Listener
{
public:
    explicit MessageThreadWait (juce::Thread& t) : thread (t)
    {
        thread.addListener (this);
    }

    ~MessageThreadWait() override
    {
        thread.removeListener (this);

        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    // Returns when something may be pending, or the thread should exit.
    void wait()
    {
        polled.clear();
        polled.push_back ({ wakeFd, POLLIN, 0 });

        for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            polled.push_back ({ fd, POLLIN, 0 });

        // The exit signal sets the flag before it calls the listener, so one
        // of the two is always seen.
        if (thread.threadShouldExit())
            return;

        // Without an eventfd (out of descriptors) nothing could wake this for
        // the exit: look again now and then.
        if (::poll (polled.data(), static_cast<nfds_t> (polled.size()), wakeFd >= 0 ? -1 : 50) <= 0)
            return;

        if ((polled.front().revents & POLLIN) != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] auto bytes = ::read (wakeFd, &count, sizeof count);
        }

        // A broken descriptor (the X server gone) stays ready for ever: pace
        // the framework's callbacks as its own loop did rather than spin.
        for (const auto& p : polled)
        {
            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            {
                juce::Thread::sleep (1);
                return;
            }
        }
    }

private:
    void exitSignalSent() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto bytes = ::write (wakeFd, &one, sizeof one);
    }

    juce::Thread& thread;
    const int wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<pollfd> polled;
};
} // namespace qor
