// The threads of a real session at once: the audio thread processes blocks
// (and applies automation the way plug-in wrappers do, inside the audio
// callback), a host thread moves parameters, and the message thread changes
// programs, saves and restores state and opens and closes the editor. Built
// with ThreadSanitizer (QOR_TSAN) this is the data-race check; otherwise it is
// a stress test of the same.
#include "ProcessorFixture.h"

#include "DemoSignal.h"
#include "Presets.h"

#include <atomic>
#include <thread>

namespace qor::test
{
namespace
{
// Rounds of message-thread work; every round waits for the audio thread to
// have processed a block since the last, so the two always overlap.
constexpr int numRounds = 300;

// Does one message-thread operation per tick, in turn, and ends the dispatch
// loop after the last round.
class MessageThreadWork : public juce::Timer
{
public:
    MessageThreadWork (DirevProcessor& p, const std::atomic<long>& b) : processor (p), blocks (b) {}
    ~MessageThreadWork() override { stopTimer(); }

    void timerCallback() override
    {
        // A new block since the last round, or wait for the next tick.
        if (blocks.load() == blocksAtLastRound)
            return;
        blocksAtLastRound = blocks.load();

        if (rounds == numRounds)
        {
            stopTimer();
            editor.reset();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        switch (rounds++ % 5)
        {
            case 0: processor.setCurrentProgram (random.nextInt (processor.getNumPrograms())); ++programs; break;
            case 1:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                ++restores;
                break;
            }
            case 2:
            {
                auto* parameter = processor.getParameters()[random.nextInt (Params::numParameters)];
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (random.nextFloat());
                parameter->endChangeGesture();
                break;
            }
            case 3:
                if (editor == nullptr)
                {
                    editor.reset (processor.createEditor());
                    ++editorsOpened;
                }
                else
                {
                    editor.reset();
                }
                break;
            default:
                if (editor != nullptr)
                    editor->createComponentSnapshot (editor->getLocalBounds(), true, 0.25f);
                break;
        }
    }

    DirevProcessor& processor;
    const std::atomic<long>& blocks;
    long blocksAtLastRound = -1;
    juce::Random random { 99 };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int rounds = 0, programs = 0, restores = 0, editorsOpened = 0;
};
} // namespace

TEST (Concurrency, AudioRunsCleanlyWhileHostAndEditorWork)
{
    DirevProcessor processor;
    prepare (processor, 48000.0, 256, 2);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&]
    {
        const auto material = demo::makeProgramMaterial (48000.0, 2, 1.0);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);
        auto& parameters = processor.getParameters();

        for (int start = 0; ! stop.load(); start = (start + 256) % (material.getNumSamples() - 256))
        {
            if (random.nextInt (8) == 0)
            {
                // Automation as the wrappers deliver it: set, then tell the listeners.
                auto* parameter = parameters[random.nextInt (Params::numParameters - 1)];
                const float value = random.nextFloat();
                parameter->setValue (value);
                parameter->sendValueChangedMessageToListeners (value);
            }

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, material, c, start, 256);

            processor.processBlock (block, midi);

            if (! allFinite (block))
                finite = false;

            ++blocks;
        }
    });

    std::thread host ([&]
    {
        juce::Random random (3);
        auto* low = processor.parameters.getParameter (Params::ID::thrL);
        auto* crossover = processor.parameters.getParameter (Params::ID::xhi);

        while (! stop.load())
        {
            low->setValueNotifyingHost (random.nextFloat());
            crossover->setValueNotifyingHost (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    MessageThreadWork work (processor, blocks);
    work.startTimer (1);
    juce::MessageManager::getInstance()->runDispatchLoop();

    stop = true;
    audio.join();
    host.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GE (blocks.load(), numRounds);
    EXPECT_EQ (work.programs, numRounds / 5);
    EXPECT_EQ (work.restores, numRounds / 5);
    EXPECT_EQ (work.editorsOpened, numRounds / 10);
}
} // namespace qor::test
