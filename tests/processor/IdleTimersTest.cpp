// What runs while nothing happens: the framework's timer thread as the build
// changes it (cmake/QorTimerThread.cmake) waits for its timers without a cap,
// and the parameter store's tree is written when a value changes rather than
// by a timer of the store's own (DirevProcessor::StoreFlusher).
#include "PluginProcessor.h"
#include "ExactCompare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Runs the message loop until `done` holds; false if it never did (a safety
// net far beyond anything the checks wait for).
bool dispatchUntil (const std::function<bool()>& done)
{
    const auto giveUp = Clock::now() + std::chrono::seconds (30);

    while (! done())
    {
        if (Clock::now() > giveUp)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void dispatchFor (int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
    dispatchUntil ([&] { return Clock::now() >= end; });
}

struct CountingTimer final : juce::Timer
{
    ~CountingTimer() override { stopTimer(); }
    void timerCallback() override
    {
        if (firstCall == Clock::time_point {})
            firstCall = Clock::now();
        ++calls;
    }
    Clock::time_point firstCall {};
    int calls = 0;
};

float treeValue (DirevProcessor& p, const char* id)
{
    return (float) p.parameters.state.getChildWithProperty ("id", juce::String (id)).getProperty ("value");
}
} // namespace

// The thread's countdowns used to lose the time since its last pass, which
// was at most 100 ms; now that it waits as long as its timers allow, a timer
// started during a long wait would lose the whole wait and fire at once. A
// lower bound only: a loaded machine makes callbacks late, never early.
TEST (IdleTimers, ATimerStartedDuringALongWaitCountsFromItsStart)
{
    constexpr int interval = 200;

    struct Case
    {
        const char* name;
        bool longTimerRunning; // the thread waits for it (10 s) rather than for nothing
        bool restartLongTimer; // the timer under test is that one, restarted
    };

    for (const auto& c : { Case { "no other timer", false, false },
                           Case { "beside a long timer", true, false },
                           Case { "a long timer restarted", true, true } })
    {
        SCOPED_TRACE (c.name);

        CountingTimer longTimer, timer;

        if (c.longTimerRunning)
            longTimer.startTimer (10000);

        dispatchFor (500); // the thread is asleep in its wait

        auto& underTest = c.restartLongTimer ? longTimer : timer;
        const auto started = Clock::now();
        underTest.startTimer (interval);

        ASSERT_TRUE (dispatchUntil ([&] { return underTest.calls > 0; })) << "the timer never fired";
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (underTest.firstCall - started).count();
        EXPECT_GE (waited, interval - 2); // the framework counts whole milliseconds
    }
}

// A thread that waits with no timeout must still be woken by a new timer,
// however long it has waited, and keep firing it.
TEST (IdleTimers, ATimerStartedAfterTheThreadWaitedWithNoTimerFiresRepeatedly)
{
    {
        CountingTimer first;
        first.startTimer (1);
        ASSERT_TRUE (dispatchUntil ([&] { return first.calls > 0; }));
    }

    dispatchFor (300);

    CountingTimer timer;
    timer.startTimer (20);
    EXPECT_TRUE (dispatchUntil ([&] { return timer.calls >= 3; })) << "fired " << timer.calls << " times";
}

// A value set on the message thread (an editor's control, a host's UI call
// through the wrapper) reaches the tree without anyone asking for a copy.
TEST (IdleTimers, AValueSetOnTheMessageThreadIsWrittenIntoTheTree)
{
    DirevProcessor p;
    auto* parameter = p.parameters.getParameter (Params::ID::thrM);
    const auto before = treeValue (p, Params::ID::thrM);

    parameter->setValueNotifyingHost (0.25f);
    const auto wanted = parameter->convertFrom0to1 (0.25f);
    ASSERT_NE (before, wanted);

    EXPECT_TRUE (dispatchUntil ([&] { return qor::exactlyEqual (treeValue (p, Params::ID::thrM), wanted); }))
        << "the tree still holds " << treeValue (p, Params::ID::thrM);
}

// A value set on another thread (as the VST3 wrapper applies a host's
// automation on the audio thread) only marks the tree: copyState() carries it,
// and so does the next flush the message thread makes.
TEST (IdleTimers, AValueSetOnAnotherThreadReachesTheSavedStateAndTheNextFlush)
{
    DirevProcessor p;
    auto* fromAudio = p.parameters.getParameter (Params::ID::thrL);
    auto* fromEditor = p.parameters.getParameter (Params::ID::ratH);

    std::thread audio ([&]
    {
        fromAudio->setValue (0.75f);
        fromAudio->sendValueChangedMessageToListeners (0.75f);
    });
    audio.join();

    const auto wanted = fromAudio->convertFrom0to1 (0.75f);
    EXPECT_EQ ((float) p.parameters.copyState().getChildWithProperty ("id", Params::ID::thrL).getProperty ("value"),
               wanted);

    // Marked again, then picked up by a flush the message thread starts.
    std::thread ([&] { fromAudio->setValue (0.5f); fromAudio->sendValueChangedMessageToListeners (0.5f); }).join();
    fromEditor->setValueNotifyingHost (0.5f);
    const auto wantedAudio = fromAudio->convertFrom0to1 (0.5f);
    const auto wantedEditor = fromEditor->convertFrom0to1 (0.5f);

    EXPECT_TRUE (dispatchUntil ([&]
    {
        return qor::exactlyEqual (treeValue (p, Params::ID::thrL), wantedAudio) && qor::exactlyEqual (treeValue (p, Params::ID::ratH), wantedEditor);
    })) << "the tree holds " << treeValue (p, Params::ID::thrL) << " and " << treeValue (p, Params::ID::ratH);
}
