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
constexpr int runMilliseconds = 3000;

// Does one message-thread operation per tick and ends the dispatch loop when
// the time is up.
class MessageThreadWork : public juce::Timer
{
public:
    explicit MessageThreadWork (DirevProcessor& p) : processor (p) {}
    ~MessageThreadWork() override { stopTimer(); }

    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounter() - started > (juce::uint32) runMilliseconds)
        {
            stopTimer();
            editor.reset();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        switch (random.nextInt (5))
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
    juce::Random random { 99 };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::uint32 started = juce::Time::getMillisecondCounter();
    int programs = 0, restores = 0, editorsOpened = 0;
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

    MessageThreadWork work (processor);
    work.startTimer (1);
    juce::MessageManager::getInstance()->runDispatchLoop();

    stop = true;
    audio.join();
    host.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (work.programs, 10);
    EXPECT_GT (work.restores, 10);
    EXPECT_GT (work.editorsOpened, 5);
}
} // namespace qor::test
