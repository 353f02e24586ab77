// Deleting the processor on a host's thread while the message thread is busy
// with it. JUCE's LV2 wrapper deletes the processor on whatever thread the host
// calls cleanup from, and its own message thread keeps running meanwhile: the
// parameter store's timer (a flush of parameter values into the state tree)
// may be half-way through when the store goes away.
//
// The race is made to happen every time: a listener on the state tree holds
// one flush open on the message thread (this test's main thread) while another
// thread deletes the processor, and lets the flush finish only once that
// thread is asleep (waiting for the message thread) or the deletion is over.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace qor::test
{
namespace
{
std::unique_ptr<DirevProcessor> makeProcessorAs (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<DirevProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

#if JUCE_LINUX || JUCE_BSD
long currentThreadId() { return (long) syscall (SYS_gettid); }

// Whether a thread of this process is blocked (asleep in the kernel).
bool isAsleep (long threadId)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (threadId) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto end = line.rfind (')');
    return end != std::string::npos && end + 2 < line.size() && (line[end + 2] == 'S' || line[end + 2] == 'D');
}

// Holds the first flush of the store open until the deleting thread sleeps
// or has finished; the deleting thread starts from inside the flush.
class FlushHolder : public juce::ValueTree::Listener
{
public:
    explicit FlushHolder (std::unique_ptr<DirevProcessor> p) : processor (std::move (p)) {}

    ~FlushHolder() override
    {
        if (deleter.joinable())
            deleter.join();
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        if (held.exchange (true))
            return;

        deleter = std::thread ([this]
        {
            deleterId = currentThreadId();
            processor.reset();
            deleted = true;
        });

        // Safety net only: the wait ends on what the other thread does.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! deleted && ! (deleterId != 0 && isAsleep (deleterId)) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        if (deleted)
        {
            // The store is gone while its flush is still on this thread's
            // stack: going on would read freed memory.
            std::fprintf (stderr, "FAILED: the processor was deleted while the message thread was inside its parameter store\n");
            std::fflush (stderr);
            std::_Exit (1);
        }
    }

    std::unique_ptr<DirevProcessor> processor;
    std::thread deleter;
    std::atomic<bool> held { false }, deleted { false };
    std::atomic<long> deleterId { 0 };
};
#endif

// Runs the message loop until `done` holds, with a generous safety net. A
// stopped loop cannot be run again, so once per process (ctest runs each test
// in a process of its own).
bool dispatchUntil (std::function<bool()> done)
{
    struct Poll : juce::Timer
    {
        std::function<bool()> done;
        std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        void timerCallback() override
        {
            if (done() || std::chrono::steady_clock::now() > giveUp)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }
    } poll;

    poll.done = std::move (done);
    poll.startTimer (5);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return poll.done();
}
} // namespace

#if JUCE_LINUX || JUCE_BSD
TEST (Teardown, AnLv2InstanceDeletedOnAHostThreadWaitsForTheStoresFlush)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    auto processor = makeProcessorAs (juce::AudioProcessor::wrapperType_LV2);
    auto state = processor->parameters.state; // the tree outlives the store, as a host's copy would
    auto* parameter = processor->parameters.getParameter (Params::ID::thrL);

    FlushHolder holder (std::move (processor));
    state.addListener (&holder);

    // A value the store has not written into its tree yet: its timer will.
    parameter->setValueNotifyingHost (0.25f);

    ASSERT_TRUE (dispatchUntil ([&] { return holder.deleted.load(); })) << "the processor was never deleted";
    EXPECT_TRUE (holder.held.load());
}
#endif

// Where the lock is not needed, or could never be granted, deleting goes ahead.
TEST (Teardown, AnLv2InstanceDeletedOnTheMessageThreadDoesNotWaitForItself)
{
    auto processor = makeProcessorAs (juce::AudioProcessor::wrapperType_LV2);
    processor->parameters.getParameter (Params::ID::thrM)->setValueNotifyingHost (0.5f);
    processor.reset();
    SUCCEED();
}

TEST (Teardown, AnLv2InstanceDeletedAfterTheMessageLoopWasToldToStopDoesNotHang)
{
    // In a child process: a stopped loop cannot be started again.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            auto processor = makeProcessorAs (juce::AudioProcessor::wrapperType_LV2);
            juce::MessageManager::getInstance()->stopDispatchLoop();
            std::thread ([&] { processor.reset(); }).join();
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
} // namespace qor::test
