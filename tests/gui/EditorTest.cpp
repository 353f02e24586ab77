// The plug-in window: layout, drawing, controls bound to the processor, and
// its life beside a running audio thread.
#include "EditorCompat.h"
#include "GuiSupport.h"
#include "Palette.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "ProcessorFixture.h"
#include "Theme.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{
using qor::test::pixelNear;
using qor::test::plain;
using qor::test::setPlain;

// The window is a fixed 1060 x 400. Knob n sits at x = 26 + 117 n, which is its 101 px width plus
// a 16 px gap. Knob 7 therefore spans 845..946, and the two meters start to its right at 976.
TEST (EditorLayout, ChildrenHaveTheirBoundsAtTheWindowSize)
{
    DirevProcessor processor;
    DirevEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), 1060);
    EXPECT_EQ (editor.getHeight(), 400);
    EXPECT_FALSE (editor.isResizable());

    // The bypass button spans x 958..1038, leaving 22 px to the right edge. The meters are 24 px
    // wide, 8 px apart, and run from y 90 to 372.
    EXPECT_EQ (editor.getBypassButton().getBounds(), juce::Rectangle<int> (958, 30, 80, 32));
    EXPECT_EQ (editor.getPresetBox().getBounds(), juce::Rectangle<int> (828, 32, 122, 28));
    EXPECT_EQ (editor.getInMeter().getBounds(), juce::Rectangle<int> (976, 90, 24, 282));
    EXPECT_EQ (editor.getOutMeter().getBounds(), juce::Rectangle<int> (1008, 90, 24, 282));

    const char* captions[] { "X-LO", "LO THR", "LO RAT", "MD THR", "MD RAT", "HI THR", "HI RAT", "X-HI" };
    for (int n = 0; n < 8; ++n)
    {
        auto& knob = editor.getKnob (n);
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (26 + 117 * n, 88, 101, 286)) << n;
        EXPECT_EQ (knob.getLabel().getText(), captions[n]) << n;
    }

    // Children in the order they were added: knobs, box, button, meters.
    ASSERT_EQ (editor.getNumChildComponents(), 12);
    // Only indices 8 to 11 are checked by identity. The knobs are reached through getKnob instead.
    EXPECT_EQ (editor.getChildComponent (8), &editor.getPresetBox());
    EXPECT_EQ (editor.getChildComponent (9), &editor.getBypassButton());
    EXPECT_EQ (editor.getChildComponent (10), &editor.getInMeter());
    EXPECT_EQ (editor.getChildComponent (11), &editor.getOutMeter());
    EXPECT_EQ (editor.getBypassButton().getButtonText(), "BYPASS");
    EXPECT_EQ (editor.getBypassButton().getName(), "BYPASS");
}

// The parameters are set before the editor exists, so each slider must read the current value when
// its binding is made, not only follow later changes. The rows are in knob order, so cases[n]
// pairs with getKnob (n).
TEST (EditorLayout, KnobsAreBoundToTheirParameters)
{
    DirevProcessor processor;
    const struct { const char* id; float value; } cases[] {
        { "xlo", 321.0f }, { "thrL", -31.0f }, { "ratL", 2.2f }, { "thrM", -32.0f },
        { "ratM", 3.3f }, { "thrH", -33.0f }, { "ratH", 4.4f }, { "xhi", 4321.0f },
    };
    for (const auto& c : cases)
        setPlain (processor, c.id, c.value);

    DirevEditor editor (processor);
    for (int n = 0; n < 8; ++n)
        EXPECT_NEAR (editor.getKnob (n).getSlider().getValue(), cases[n].value, 1e-3) << cases[n].id;

    // Only these three formats are pinned. Below 1 kHz a frequency shows two decimals and "Hz"
    // (200 gives "200.00 Hz"). From 1 kHz it is divided by 1000 and shows "kHz" (2500 gives "2.50
    // kHz"). A threshold shows one decimal and "dB".
    EXPECT_EQ (editor.getKnob (0).getSlider().getTextFromValue (200.0), "200.00 Hz");
    EXPECT_EQ (editor.getKnob (7).getSlider().getTextFromValue (2500.0), "2.50 kHz");
    EXPECT_EQ (editor.getKnob (1).getSlider().getTextFromValue (-18.0), "-18.0 dB");
}

// The caption takes the top 16 px, or the whole height when that is less, and the slider gets what
// is left, never below zero. At 286 that is 16 + 270, at 16 it is 16 + 0, and at 10 it is 10 + 0.
TEST (LabeledKnobLayout, CaptionOnTopSliderBelow)
{
    DirevProcessor processor;
    const struct { int height; juce::Rectangle<int> label, slider; } cases[] {
        { 286, { 0, 0, 101, 16 }, { 0, 16, 101, 270 } },
        { 16, { 0, 0, 101, 16 }, { 0, 16, 101, 0 } },
        { 10, { 0, 0, 101, 10 }, { 0, 10, 101, 0 } },
    };

    for (const auto& c : cases)
    {
        // Each row builds a fresh knob, so a layout from one height cannot leak into the next.
        qor::ui::LabeledKnob knob (processor.parameters, "thrL", "LO THR");
        knob.setSize (101, c.height);
        EXPECT_EQ (knob.getLabel().getBounds(), c.label) << c.height;
        EXPECT_EQ (knob.getSlider().getBounds(), c.slider) << c.height;
    }

    // The value box: 72 x 16 at the bottom of the slider's area.
    qor::ui::LabeledKnob knob (processor.parameters, "thrL", "LO THR");
    knob.setSize (101, 286);
    auto& slider = knob.getSlider();
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (slider.isTextBoxEditable());
    // The value box is found as a Label child of the slider. If there were several, the last one
    // found would be kept.
    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            box = l;
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getWidth(), 72);
    EXPECT_EQ (box->getHeight(), 16);
    // The box's bottom edge equals the slider's height, so the box sits flush with the bottom of
    // the slider's area.
    EXPECT_EQ (box->getBottom(), slider.getHeight());
    EXPECT_TRUE (slider.getLocalBounds().contains (box->getBounds()));
}

TEST (EditorPaint, BackgroundGlowAndTexts)
{
    namespace t = qor::test::palette;
    DirevProcessor processor;
    DirevEditor editor (processor);
    // The snapshot renders the editor and all its children at scale 1, so every pixel coordinate
    // below is in window pixels.
    const auto image = qor::test::snapshot (editor);

    // Far from the glow: plain background.
    for (const auto& p : { juce::Point<int> (3, 3), juce::Point<int> (3, 396), juce::Point<int> (700, 396), juce::Point<int> (1056, 396) })
        EXPECT_TRUE (pixelNear (image, p.x, p.y, t::bg, 1)) << p.toString();

    // Glow centre (530, 150), above knob 4's circle: the accent at alpha 0x1f over bg.
    const auto centre = t::bg.overlaidWith (t::accent.withAlpha ((juce::uint8) 0x1f));
    // The tolerance of 3 per channel allows for rounding in the gradient's blend at its centre.
    EXPECT_TRUE (pixelNear (image, 530, 150, centre, 3));
    // It fades out by 170 px: halfway it is in between, past the radius it is gone.
    const auto halfway = image.getPixelAt (530 - 85, 150);
    EXPECT_GT (halfway.getRed(), t::bg.getRed() + 3);
    EXPECT_LT (halfway.getRed(), centre.getRed() - 3);
    // At 200 px from the centre, 30 px past the 170 px radius, only the background may remain.
    EXPECT_TRUE (pixelNear (image, 530 - 200, 150, t::bg, 1));

    // Brand tag in the accent, title in the text colour, subtitle in textFaint.
    EXPECT_GT (qor::test::countNear (image, { 20, 16, 60, 14 }, t::accent, 30), 15);
    EXPECT_GT (qor::test::countNear (image, { 20, 28, 360, 30 }, t::text, 30), 60);
    EXPECT_GT (qor::test::countNear (image, { 20, 58, 360, 16 }, t::textFaint, 20), 15);
    // Nothing else painted in the title zone's empty right part.
    EXPECT_EQ (qor::test::countNear (image, { 200, 16, 180, 60 }, t::text, 60), 0);
}

// Value boxes are made before the knobs join the window; they must still wear
// the window's style: theme text on no outline.
TEST (EditorPaint, ValueBoxesUseTheWindowStyle)
{
    DirevProcessor processor;
    DirevEditor editor (processor);
    namespace theme = qor::test::palette;

    for (int n = 0; n < 8; ++n)
    {
        juce::Label* valueBox = nullptr;
        for (auto* child : editor.getKnob (n).getSlider().getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                valueBox = label;

        ASSERT_NE (valueBox, nullptr) << n;
        // findColour checks the label's own colour first and otherwise falls back to the
        // look-and-feel found up the parent chain. The test therefore checks what the box actually
        // draws with, wherever that colour is set.
        EXPECT_EQ (valueBox->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack) << n;
        EXPECT_EQ (valueBox->findColour (juce::Label::textColourId), theme::text) << n;
    }
}

// The glow is centred at half the window width: 530 at 1060 px and 400 at 800 px. The texts are
// anchored to the left edge.
TEST (EditorPaint, GlowFollowsTheWidthWhileTextsStayPut)
{
    namespace t = qor::test::palette;
    DirevProcessor processor;
    DirevEditor editor (processor);
    const auto wide = qor::test::snapshot (editor);
    // The size is set directly here; isResizable being false does not stop that.
    editor.setSize (800, 400);
    const auto narrow = qor::test::snapshot (editor);

    const auto centre = t::bg.overlaidWith (t::accent.withAlpha ((juce::uint8) 0x1f));
    EXPECT_TRUE (pixelNear (narrow, 400, 150, centre, 3));
    // At 800 px wide, x 530 is 130 px from the glow's centre, so it must be dimmer than the centre
    // colour.
    EXPECT_FALSE (pixelNear (narrow, 530, 150, centre, 3));

    // Brand tag, title and subtitle: the same pixels at both widths.
    for (int y = 16; y < 74; ++y)
        for (int x = 20; x < 150; ++x)
            ASSERT_TRUE (pixelNear (narrow, x, y, wide.getPixelAt (x, y), 2));
}

TEST (EditorPaint, CaptionsKeepTheirStyleAfterLookAndFeelChanges)
{
    namespace t = qor::test::palette;
    DirevProcessor processor;
    DirevEditor editor (processor);
    // Knob 3 is the "MD THR" knob. It sits at x 377, so its caption fills (377, 88, 101, 16).
    auto& label = editor.getKnob (3).getLabel();

    auto expectCaptionStyle = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), t::textDim);
        const auto font = label.getFont();
        EXPECT_TRUE (font.isBold());
        EXPECT_FLOAT_EQ (font.getHeight(), t::labelSize);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    };

    expectCaptionStyle ("as built");
    // This foreign look-and-feel sets label text to red. A caption that took its colour from the
    // look-and-feel would turn red.
    juce::LookAndFeel_V2 other;
    other.setColour (juce::Label::textColourId, juce::Colours::red);
    // The editor's children look up the look-and-feel through their parents, so this reaches every
    // caption.
    editor.setLookAndFeel (&other);
    expectCaptionStyle ("under another look-and-feel");
    // Clearing the look-and-feel before `other` goes out of scope keeps the editor from holding a
    // look-and-feel that is destroyed. It also tests the default look-and-feel.
    editor.setLookAndFeel (nullptr);
    expectCaptionStyle ("with none");

    // The caption is drawn in textDim while value boxes use the text colour.
    const auto image = qor::test::snapshot (editor);
    // The top 16 px of the knob are its caption, as the LabeledKnob layout test pins.
    const auto captionArea = editor.getKnob (3).getBounds().withHeight (16);
    EXPECT_GT (qor::test::countNear (image, captionArea, t::textDim, 20), 10);
    EXPECT_EQ (qor::test::countNear (image, captionArea, juce::Colours::red, 60), 0);
}

TEST (EditorPresets, BoxShowsTheCurrentProgramWithoutApplyingIt)
{
    const auto& presets = Presets::getFactoryPresets();
    DirevProcessor processor;
    // Choosing program 2 applies its values, and the edit that follows overrides one of them.
    processor.setCurrentProgram (2);
    setPlain (processor, "thrL", -51.0f); // edited after the program was chosen

    DirevEditor editor (processor);
    auto& box = editor.getPresetBox();

    ASSERT_EQ (box.getNumItems(), (int) presets.size());
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), presets[(size_t) i].name);
    }
    // Item ids are the program index plus one, since a ComboBox reserves id 0 for "nothing
    // selected". Program 2 therefore shows as id 3.
    EXPECT_EQ (box.getSelectedId(), 3);
    // The messages are pumped so any notification posted while the box was built has run. The
    // unchanged program and the kept -51 then show that opening the editor did not reload the
    // program.
    qor::test::pumpMessages();
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ (plain (processor, "thrL"), -51.0f);
}

TEST (EditorPresets, ChoosingAnItemSelectsThatProgram)
{
    const auto& presets = Presets::getFactoryPresets();
    DirevProcessor processor;
    DirevEditor editor (processor);
    auto& box = editor.getPresetBox();

    // The order never repeats an id, so each setSelectedId changes the shown item and posts a
    // change.
    for (const int id : { 4, 1, 5, 2 })
    {
        SCOPED_TRACE (id);
        // The change notification is asynchronous, so nothing happens until the pump.
        box.setSelectedId (id); // as the popup does: notification posted
        qor::test::pumpMessages();
        EXPECT_EQ (processor.getCurrentProgram(), id - 1);
        for (const auto& [paramId, value] : presets[(size_t) id - 1].values)
            EXPECT_NEAR (plain (processor, paramId.toRawUTF8()), value, 1e-4f) << paramId;

        // The knobs follow through their attachments.
        EXPECT_NEAR (editor.getKnob (1).getSlider().getValue(), plain (processor, "thrL"), 1e-4);
    }

    // Clearing the selection (id 0) changes nothing.
    setPlain (processor, "ratM", 7.0f);
    // Clearing the selection leaves the processor on program 1 (from id 2) and keeps the hand-set
    // ratM of 7.
    box.setSelectedId (0);
    qor::test::pumpMessages();
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (plain (processor, "ratM"), 7.0f);
}

// What the box's menu does when the user clicks item `id`: it tells the item's
// callback, then hands the id to the box, which sends a change only when the
// id differs from the one shown.
void chooseFromMenu (juce::ComboBox& box, int id)
{
    // The box's copy of the menu is iterated so that each item's callback is reached, as a click
    // would reach it.
    const auto menu = *box.getRootMenu(); // the box shows a copy of it
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().itemID == id && it.getItem().customCallback != nullptr)
        {
            // A failed ASSERT here leaves only this helper, not the test. The test's later checks
            // still run.
            ASSERT_TRUE (it.getItem().customCallback->menuItemTriggered());
        }
    }

    // If the id already shows, for example id 1 on a fresh editor, the box sends nothing. The
    // item's callback is then the only path that applies the program.
    box.setSelectedId (id);
    qor::test::pumpMessages();
}

// Counts writes to one parameter: each applied program writes it once.
struct WriteCounter : juce::AudioProcessorParameter::Listener
{
    // The counter registers on construction and unregisters on destruction, so it must not outlive
    // the parameter.
    explicit WriteCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~WriteCounter() override { param.removeListener (this); }
    // Every value-change call for the parameter is counted, whatever the new value is.
    void parameterValueChanged (int, float) override { ++writes; }
    void parameterGestureChanged (int, bool) override {}
    juce::AudioProcessorParameter& param;
    int writes = 0;
};

TEST (EditorPresets, EveryMenuChoiceAppliesItsProgramOnce)
{
    const auto& presets = Presets::getFactoryPresets();

    struct Case
    {
        const char* what;
        // For example, 2 makes the processor apply program 2 before any editor exists.
        int hostProgram;     // chosen by the host before the editor opens (-1: none)
        int hostAfterOpen;   // chosen by the host while the editor is open (-1: none)
        int chosenId;
    };
    const Case cases[] {
        { "fresh instance, the shown item", -1, -1, 1 },
        { "fresh instance, another item", -1, -1, 4 },
        { "the shown item after a host chose another program", -1, 3, 1 },
        { "the shown item after editing a chosen program", 2, -1, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DirevProcessor processor;
        if (c.hostProgram >= 0)
            processor.setCurrentProgram (c.hostProgram);
        // Every parameter the chosen preset sets is moved to the start of its range before the
        // editor opens.
        for (const auto& [id, value] : presets[(size_t) c.chosenId - 1].values)
            setPlain (processor, id.toRawUTF8(), processor.parameters.getParameter (id)->getNormalisableRange().start);

        DirevEditor editor (processor);
        if (c.hostAfterOpen >= 0)
            processor.setCurrentProgram (c.hostAfterOpen);
        // The host's change is pumped through before the counter attaches, so only writes caused
        // by the menu choice are counted.
        qor::test::pumpMessages();

        WriteCounter counter (*processor.parameters.getParameter ("xlo"));
        chooseFromMenu (editor.getPresetBox(), c.chosenId);

        // Exactly one write means the item callback and the box's own notification must not both
        // apply the program. A path that misses the choice would give zero writes.
        EXPECT_EQ (counter.writes, 1);
        EXPECT_EQ (processor.getCurrentProgram(), c.chosenId - 1);
        EXPECT_EQ (editor.getPresetBox().getSelectedId(), c.chosenId);
        for (const auto& [paramId, value] : presets[(size_t) c.chosenId - 1].values)
            EXPECT_NEAR (plain (processor, paramId.toRawUTF8()), value, 1e-4f) << paramId;
        // The knob must follow the preset's first value.
        EXPECT_NEAR (editor.getKnob (0).getSlider().getValue(), presets[(size_t) c.chosenId - 1].values[0].second, 1e-3);
    }
}

TEST (EditorPresets, HostProgramChangeMovesKnobsButNotTheBox)
{
    const auto& presets = Presets::getFactoryPresets();
    DirevProcessor processor;
    DirevEditor editor (processor);
    // A fresh editor shows id 1, for program 0.
    ASSERT_EQ (editor.getPresetBox().getSelectedId(), 1);

    // The host moves to program 3. The knobs follow through their attachments, while the box keeps
    // id 1.
    processor.setCurrentProgram (3);
    qor::test::pumpMessages();
    EXPECT_EQ (editor.getPresetBox().getSelectedId(), 1);
    EXPECT_NEAR (editor.getKnob (0).getSlider().getValue(), presets[3].values[0].second, 1e-3);
}

TEST (EditorBypass, ClickTogglesTheParameterAndHostMovesTheButton)
{
    DirevProcessor processor;
    DirevEditor editor (processor);
    auto& button = editor.getBypassButton();
    EXPECT_FALSE (button.getToggleState());

    for (const bool expected : { true, false, true })
    {
        // triggerClick posts the click as a message, so the toggle and the parameter change only
        // appear after pumping.
        button.triggerClick();
        qor::test::pumpMessages();
        // The parameter counts as on when its plain value is above 0.5.
        EXPECT_EQ (plain (processor, "bypass") > 0.5f, expected);
        EXPECT_EQ (button.getToggleState(), expected);
    }

    // Host automation, from the message thread and from another thread.
    setPlain (processor, "bypass", 0.0f);
    // This is checked without pumping, so a change made on the message thread must reach the
    // button at once.
    EXPECT_FALSE (button.getToggleState());
    // A change made on another thread can only reach the button through the message queue.
    // pumpUntil waits for it, up to its 5 s bound.
    std::thread host ([&] { processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f); });
    host.join();
    EXPECT_TRUE (qor::test::pumpUntil ([&] { return button.getToggleState(); }));
}

// The slider's value box: the label that shows and takes typed values.
juce::Label& valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    // If no value box is found, the exception fails the current test instead of handing back a
    // dangling reference.
    throw std::runtime_error ("no value box");
}

// Typed text is parsed with an optional unit, and "k" multiplies by 1000: "3.5 kHz" gives 3500 and
// "2.5k" gives 2500. Values are then snapped to the parameter's step: thresholds to whole dB,
// ratios to 0.1, crossovers to 1 Hz. They are also clamped to the range, so "12" becomes 0, "-99"
// becomes -60 and "9000" becomes 500.
TEST (EditorKnobs, TypedValuesAreSnappedAndClamped)
{
    DirevProcessor processor;
    DirevEditor editor (processor);

    const struct { int knob; const char* id; const char* typed; float expected; } cases[] {
        { 1, "thrL", "-17.96", -18.0f },
        { 1, "thrL", "-24.04 dB", -24.0f },
        { 1, "thrL", "12", 0.0f },
        { 1, "thrL", "-99", -60.0f },
        { 2, "ratL", "4.44", 4.4f },
        { 2, "ratL", "0.5", 1.0f },
        { 0, "xlo", "123.4 Hz", 123.0f },
        { 0, "xlo", "9000", 500.0f },
        { 7, "xhi", "3.5 kHz", 3500.0f },
        { 7, "xhi", "2.5k", 2500.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.typed);
        auto& box = valueBoxOf (editor.getKnob (c.knob).getSlider());
        // showEditor creates the label's TextEditor. The text is set on it directly, without
        // sending change messages.
        box.showEditor();
        auto* textEditor = box.getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        textEditor->setText (c.typed, false);
        // Passing false keeps the typed contents, so they are committed to the slider.
        box.hideEditor (false); // as pressing return or leaving the box does
        qor::test::pumpMessages();
        EXPECT_NEAR (plain (processor, c.id), c.expected, 1e-4f);
    }
}

TEST (EditorKnobs, DoubleClickReturnsToTheDefault)
{
    DirevProcessor processor;
    DirevEditor editor (processor);

    const struct { int knob; const char* id; float moved, fallback; } cases[] {
        { 1, "thrL", -40.0f, -18.0f },
        { 5, "thrH", -2.0f, -18.0f },
        { 0, "xlo", 420.0f, 200.0f },
        { 7, "xhi", 7000.0f, 2500.0f },
        { 4, "ratM", 9.0f, 3.0f },
    };

    for (const auto& c : cases)
    {
        setPlain (processor, c.id, c.moved);
        auto& slider = editor.getKnob (c.knob).getSlider();
        ASSERT_NEAR (slider.getValue(), c.moved, 1e-3) << c.id;
        // The synthetic double-click is delivered straight to the slider. There is no pump before
        // the check, so the reset to the default must happen synchronously.
        slider.mouseDoubleClick (qor::test::doubleClickOn (slider));
        EXPECT_NEAR (plain (processor, c.id), c.fallback, 1e-4f) << c.id;
    }
}

TEST (EditorKnobs, UnknownParameterLeavesTheKnobUnbound)
{
    DirevProcessor processor;
    qor::ui::LabeledKnob knob (processor.parameters, "noSuchId", "NONE");
    // An unknown id leaves the slider at the Slider's default range of 0 to 10.
    EXPECT_EQ (knob.getSlider().getMinimum(), 0.0);
    EXPECT_EQ (knob.getSlider().getMaximum(), 10.0);
    knob.getSlider().setValue (7.0);
    // Each parameter's normalised value must still equal its default exactly, so moving the
    // unbound slider wrote nowhere.
    for (const auto* id : Params::allIds)
        EXPECT_EQ (processor.parameters.getParameter (id)->getValue(),
                   processor.parameters.getParameter (id)->getDefaultValue()) << id;
}

TEST (EditorLifecycle, ManyEditorsWhileAudioRuns)
{
    DirevProcessor processor;
    // The processor is prepared for 48 kHz, 256-sample stereo blocks before the audio thread
    // starts.
    qor::test::prepare (processor, 48000.0, 256, 2);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto* threshold = processor.parameters.getParameter ("thrM");
        int n = 0;
        while (! stop)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.8f * std::sin (0.05f * (float) (i + 256 * n)));
            processor.processBlock (buffer, midi);
            // Host automation arriving from this thread too.
            threshold->setValueNotifyingHost ((float) (n % 100) / 100.0f);
            ++n;
            // The count is published so the main thread can confirm at the end that blocks were
            // processed.
            blocks = n;
        }
    });

    for (int i = 0; i < 100; ++i)
    {
        // Each round opens a fresh editor that the processor tracks as its active one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (qor::createActiveEditor (processor));
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        auto& direv = dynamic_cast<DirevEditor&> (*editor);
        // The meter reads its levels here while the audio thread writes them.
        direv.getInMeter().tick();
        // Painting every tenth editor exercises drawing without making the loop slow.
        if (i % 10 == 0)
            qor::test::snapshot (*editor);
        qor::test::pumpMessages();
        // Destroying the editor must clear the processor's pointer to it, as the next line checks.
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    // Async updates posted for editors that are gone must find nothing to touch.
    qor::test::pumpMessages();
    stop = true;
    audio.join();
    // The loop must have processed at least one block, or the test would not have overlapped audio
    // with the editors.
    EXPECT_GT (blocks.load(), 0);
}
} // namespace
