#pragma once

#include "MultibandComp.h"
#include "Params.h"
#include "SavedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Levels handed from the audio thread to the meters, overwritten once per block.
// The field order is fixed: meters pick a cell by index.
struct MeterLevels
{
    enum Index
    {
        inputPeakIndex = 0,
        outputPeakIndex = 1,
        gainReductionIndex = 2
    };

    std::atomic<float> inputPeak { 0.0f };       // linear, 1.0 = full scale
    std::atomic<float> outputPeak { 0.0f };      // linear
    std::atomic<float> gainReductionDb { 0.0f }; // dB, never negative

    const std::atomic<float>& cell (int index) const noexcept
    {
        return index == inputPeakIndex ? inputPeak : index == outputPeakIndex ? outputPeak : gainReductionDb;
    }
};

class DirevProcessor : public juce::AudioProcessor
{
    // Declared first, so that it is released after every other member is gone
    // (see the destructor).
    juce::MessageManager::Lock teardownLock;

public:
    DirevProcessor();
    ~DirevProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;
    MeterLevels meterLevels;

    static constexpr const char* stateType = qor::SavedState::rootType;

private:
    // Tells the host a program's values once more. JUCE's VST3 wrapper drops
    // the parameter changes made while the host sets a parameter, and hosts
    // select programs through one. VST3 hosts may be called on their own UI
    // thread only: JUCE's message loop runs there once the host has attached
    // its run loop (when an editor opens); until then it runs on a thread of
    // the plug-in's own, and the announcement waits.
    struct ProgramAnnouncer : juce::Timer
    {
        explicit ProgramAnnouncer (DirevProcessor& p) : owner (p) {}
        ~ProgramAnnouncer() override { stopTimer(); }
        void timerCallback() override;
        DirevProcessor& owner;
    };

    // Writes changed values into the store's tree. The store's own timer did
    // that, looking twice a second for as long as the instance lived: it is
    // stopped. A change on the message thread is written 20 ms later; one on
    // any other thread (the host's audio thread) only marks the tree, which
    // the next flush writes, or copyState(), which everything that reads the
    // tree goes through (saved states). No lock and no allocation on the way.
    struct StoreFlusher final : juce::Timer, juce::AudioProcessorParameter::Listener
    {
        explicit StoreFlusher (DirevProcessor& p) : owner (p) {}
        ~StoreFlusher() override;
        void parameterValueChanged (int, float) override;
        void parameterGestureChanged (int, bool) override {}
        void timerCallback() override;
        DirevProcessor& owner;
        std::atomic<bool> changed { false };
    };

    qor::MultibandComp multiband;
    int currentProgram = 0;
    ProgramAnnouncer programAnnouncer { *this };
    StoreFlusher storeFlusher { *this };

    float plainValue (const char* id) const noexcept;

    // The store's value cells in Params::allIds order, looked up once: a
    // lookup by ID is a map search with string compares, nine per block.
    std::array<std::atomic<float>*, Params::numParameters> rawValues {};
    float plainValueAt (size_t index) const noexcept { return rawValues[index]->load (std::memory_order_relaxed); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DirevProcessor)
};
