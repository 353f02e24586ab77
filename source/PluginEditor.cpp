#include "PluginEditor.h"

#include "Presets.h"
#include "Theme.h"

namespace qor::ui
{
LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                          const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    applyCaptionStyle();
    addAndMakeVisible (label);

    // With an unknown ID the framework binds nothing and the knob turns freely.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);
}

LabeledKnob::~LabeledKnob() {}

void LabeledKnob::applyCaptionStyle()
{
    // Set on the label itself so the caption keeps these under any look-and-feel.
    const auto& t = mutableTheme();
    label.setFont (monoFont (t.labelSize, true));
    label.setColour (juce::Label::textColourId, t.textDim);
}

void LabeledKnob::lookAndFeelChanged()
{
    applyCaptionStyle();
}

void LabeledKnob::resized()
{
    auto bounds = getLocalBounds();
    label.setBounds (bounds.removeFromTop (juce::jmin (captionHeight, bounds.getHeight())));
    slider.setBounds (bounds);
}
} // namespace qor::ui

DirevEditor::DirevEditor (DirevProcessor& p)
    : AudioProcessorEditor (p),
      proc (p),
      inMeter (p.meterLevels, qor::ui::MeterComponent::Mode::input, "IN"),
      outMeter (p.meterLevels, qor::ui::MeterComponent::Mode::output, "OUT")
{
    setLookAndFeel (&lnf);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = std::make_unique<qor::ui::LabeledKnob> (proc.parameters, knobSpecs[i].parameterId, knobSpecs[i].caption);
        addAndMakeVisible (*knobs[i]);
    }

    addAndMakeVisible (presetBox);
    presetBox.clear (juce::dontSendNotification);
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, (int) i + 1);

    // The box sends no change when its menu returns the item it already shows
    // (the item shown at opening, or one a host moved away from), so that
    // choice would never apply. The menu tells each item's callback first.
    for (juce::PopupMenu::MenuItemIterator it (*presetBox.getRootMenu()); it.next();)
        it.getItem().customCallback = new ShownItemChoice (*this, it.getItem().itemID);

    // Shows the current program without applying it again.
    presetBox.setSelectedId (proc.getCurrentProgram() + 1, juce::dontSendNotification);
    presetBox.onChange = [this] { presetChosen(); };

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        proc.parameters, Params::ID::bypass, bypassButton);

    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    // The knobs built their value boxes with the default style before they
    // joined this window; joining does not restyle them, so restyle them here.
    sendLookAndFeelChange();

    setSize (width, height);
}

DirevEditor::~DirevEditor()
{
    // First, so no child is left pointing at lnf while the members go.
    setLookAndFeel (nullptr);
    // JUCE 8 keeps a plain pointer to the active editor, cleared only when the
    // owner says so (JUCE's wrappers do); an editor deleted any other way must
    // not leave it dangling. A second call changes nothing.
    proc.editorBeingDeleted (this);
}

void DirevEditor::presetChosen()
{
    const int id = presetBox.getSelectedId();
    if (id >= 1)
        proc.setCurrentProgram (id - 1);
}

bool DirevEditor::ShownItemChoice::menuItemTriggered()
{
    // Any other item reaches presetChosen through the box's change.
    if (editor != nullptr && editor->presetBox.getSelectedId() == itemId)
        editor->proc.setCurrentProgram (itemId - 1);

    return true;
}

void DirevEditor::paint (juce::Graphics& g)
{
    const auto& t = qor::ui::mutableTheme();
    const auto w = (float) getWidth();

    g.fillAll (t.bg);

    juce::ColourGradient glow (t.accent.withAlpha ((juce::uint8) 0x1f), w * 0.5f, 150.0f,
                               t.bg.withAlpha ((juce::uint8) 0), w * 0.5f, 320.0f, true);
    g.setGradientFill (glow);
    g.fillRect (getLocalBounds());

    g.setColour (t.accent);
    g.setFont (qor::ui::monoFont (t.smallSize + 1.0f, true));
    g.drawText ("QOR", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (t.text);
    g.setFont (qor::ui::sansFont (t.titleSize, true));
    g.drawText ("DIREV", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (t.textFaint);
    g.setFont (qor::ui::sansFont (t.smallSize + 1.0f, false));
    g.drawText ("3-band compressor", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);
}

void DirevEditor::resized()
{
    auto area = getLocalBounds().reduced (18);

    auto header = area.removeFromTop (56);
    header.removeFromLeft (180); // title zone, painted
    bypassButton.setBounds (header.removeFromRight (88).reduced (4, 12));
    presetBox.setBounds (header.removeFromRight (130).reduced (4, 14));

    area.removeFromTop (6);

    auto meters = area.removeFromRight (76).reduced (6, 10);
    inMeter.setBounds (meters.removeFromLeft (meters.getWidth() / 2).reduced (4, 0));
    outMeter.setBounds (meters.reduced (4, 0));

    area.removeFromRight (8);

    const int knobWidth = area.getWidth() / 8;
    for (auto& knob : knobs)
        knob->setBounds (area.removeFromLeft (knobWidth).reduced (8));
}
