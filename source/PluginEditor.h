#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class DirevEditor : public juce::AudioProcessorEditor
{
public:
    explicit DirevEditor (DirevProcessor&);
    ~DirevEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    DirevProcessor& proc;
};
