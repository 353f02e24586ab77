#pragma once

#include "MeterComponent.h"
#include "PluginProcessor.h"
#include "QorLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace qor::ui
{
// A caption over a rotary slider with its value box, bound to one parameter.
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                 const juce::String& caption);
    ~LabeledKnob() override;

    void lookAndFeelChanged() override;
    void resized() override;

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getLabel() noexcept { return label; }

    static constexpr int captionHeight = 16;
    static constexpr int textBoxWidth = 72;
    static constexpr int textBoxHeight = 16;

private:
    void applyCaptionStyle();

    juce::Slider slider;
    juce::Label label;
    // Declared after the slider it listens to, so it goes first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
} // namespace qor::ui

// The plug-in window: a fixed 1060 x 400 panel.
class DirevEditor : public juce::AudioProcessorEditor
{
public:
    explicit DirevEditor (DirevProcessor&);
    ~DirevEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int width = 1060;
    static constexpr int height = 400;

    struct KnobSpec
    {
        const char* parameterId;
        const char* caption;
    };

    // Left to right: crossovers at the ends, bands low to high in between.
    static constexpr std::array<KnobSpec, 8> knobSpecs {{
        { Params::ID::xlo,  "X-LO" },
        { Params::ID::thrL, "LO THR" },
        { Params::ID::ratL, "LO RAT" },
        { Params::ID::thrM, "MD THR" },
        { Params::ID::ratM, "MD RAT" },
        { Params::ID::thrH, "HI THR" },
        { Params::ID::ratH, "HI RAT" },
        { Params::ID::xhi,  "X-HI" },
    }};

    // For tests and off-screen renders.
    qor::ui::LabeledKnob& getKnob (int index) noexcept { return *knobs[(size_t) index]; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::TextButton& getBypassButton() noexcept { return bypassButton; }
    qor::ui::MeterComponent& getInMeter() noexcept { return inMeter; }
    qor::ui::MeterComponent& getOutMeter() noexcept { return outMeter; }

private:
    void presetChosen();

    // Applies a menu choice of the item the box already shows.
    struct ShownItemChoice : juce::PopupMenu::CustomCallback
    {
        ShownItemChoice (DirevEditor& e, int id) : editor (&e), itemId (id) {}
        bool menuItemTriggered() override;
        juce::Component::SafePointer<DirevEditor> editor; // a menu copy can outlive the window
        const int itemId;
    };

    DirevProcessor& proc;
    // Before every child, so it outlives them all.
    qor::ui::QorLookAndFeel lnf;
    std::array<std::unique_ptr<qor::ui::LabeledKnob>, 8> knobs;
    juce::ComboBox presetBox;
    juce::TextButton bypassButton { "BYPASS" };
    // After the button it listens to, so it goes first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    qor::ui::MeterComponent inMeter;
    qor::ui::MeterComponent outMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DirevEditor)
};
