#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

//==============================================================================
namespace Params
{
juce::NormalisableRange<float> rangeOf (const FloatSpec& spec)
{
    return { spec.start, spec.end, spec.step, spec.skew };
}

juce::String frequencyText (float value, int)
{
    if (value >= 1000.0f)
        return juce::String (value / 1000.0f, 2) + " kHz";

    return juce::String (value, 2) + " Hz";
}

juce::String decibelText (float value, int)
{
    return juce::String (value, 1) + " dB";
}

float frequencyFromText (const juce::String& text)
{
    return static_cast<float> (text::readFrequency (text.toStdString()));
}

// The framework's own readers overflow on hostile text ("1e99999999999"):
// every parameter reads typed text through ours, which read as they do.
float numberFromText (const juce::String& text)
{
    return static_cast<float> (text::readLeadingNumber (text.toStdString()));
}

bool switchFromText (const juce::String& text)
{
    const auto typed = text.toStdString();
    if (const auto on = text::parseSwitch (typed))
        return *on;
    // On when the number's whole part is not zero (readLeadingNumber is finite).
    return std::abs (text::readLeadingNumber (typed)) >= 1.0;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;

    for (const auto& spec : floats)
    {
        auto attributes = juce::AudioParameterFloatAttributes();

        if (spec.text == TextStyle::frequency)
            attributes = attributes.withStringFromValueFunction (frequencyText)
                                   .withValueFromStringFunction (frequencyFromText);
        else if (spec.text == TextStyle::decibels)
            attributes = attributes.withStringFromValueFunction (decibelText)
                                   .withValueFromStringFunction (numberFromText);
        else
            attributes = attributes.withValueFromStringFunction (numberFromText);

        list.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, versionHint },
                                                                     spec.name,
                                                                     rangeOf (spec),
                                                                     spec.defaultValue,
                                                                     attributes));
    }

    list.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ID::bypass, versionHint },
                                                                bypassName,
                                                                false,
                                                                juce::AudioParameterBoolAttributes().withValueFromStringFunction (switchFromText)));

    return { list.begin(), list.end() };
}
} // namespace Params

//==============================================================================
DirevProcessor::DirevProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, Params::createLayout())
{
    // Each value starts at the default as its parameter rounds it (200 Hz, not
    // 199.99998), in the raw values and in the saved state. JUCE 7 gets there
    // while it builds the store; JUCE 8 skips that step as "approximately
    // equal", which would change the sound and the saved bytes. On JUCE 7 both
    // loops find nothing to change.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
    for (auto child : parameters.state)
        child.setProperty ("value", (double) parameters.getRawParameterValue (child["id"].toString())->load(), nullptr);

    for (size_t k = 0; k < Params::allIds.size(); ++k)
        rawValues[k] = parameters.getRawParameterValue (Params::allIds[k]);

    // The store's timer is a private base of it; it restarts itself only from
    // its own callback, so stopped here it stays stopped.
    ((juce::Timer&) parameters).stopTimer();

    for (auto* parameter : getParameters())
        parameter->addListener (&storeFlusher);
}

DirevProcessor::StoreFlusher::~StoreFlusher()
{
    for (auto* parameter : owner.getParameters())
        parameter->removeListener (this);

    stopTimer();
}

void DirevProcessor::StoreFlusher::parameterValueChanged (int, float)
{
    changed.store (true, std::memory_order_release);

    if (juce::MessageManager::existsAndIsCurrentThread() && ! isTimerRunning())
        startTimer (20);
}

void DirevProcessor::StoreFlusher::timerCallback()
{
    stopTimer();

    // copyState() writes whatever changed; the copy itself is not needed.
    if (changed.exchange (false, std::memory_order_acq_rel))
        owner.parameters.copyState();
}

DirevProcessor::~DirevProcessor()
{
    // JUCE's LV2 wrapper deletes us on the host's thread while its own message
    // thread runs on, and with it the parameter store's timer, which could be
    // half-way through writing into the store. Hold that thread still until
    // the members are gone. Not needed on the message thread itself, and
    // never asked of a loop told to stop: it would not grant the lock.
    if (wrapperType != wrapperType_LV2)
        return;

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        mm != nullptr && ! mm->isThisTheMessageThread() && ! mm->hasStopMessageBeenSent())
        teardownLock.tryEnter();
}

const juce::String DirevProcessor::getName() const { return "QOR DIREV"; }

void DirevProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = static_cast<size_t> (juce::jmin (getTotalNumOutputChannels(), 2));
    multiband.prepare (sampleRate, samplesPerBlock, numChannels);
}

void DirevProcessor::releaseResources() {}

float DirevProcessor::plainValue (const char* id) const noexcept
{
    return parameters.getRawParameterValue (id)->load (std::memory_order_relaxed);
}

namespace
{
// Position of a parameter ID in Params::allIds, worked out while compiling.
constexpr size_t indexOf (std::string_view id) noexcept
{
    for (size_t k = 0; k < Params::allIds.size(); ++k)
        if (std::string_view (Params::allIds[k]) == id)
            return k;
    return Params::allIds.size();
}

namespace At
{
    constexpr size_t xlo = indexOf (Params::ID::xlo), xhi = indexOf (Params::ID::xhi);
    constexpr size_t thrL = indexOf (Params::ID::thrL), ratL = indexOf (Params::ID::ratL);
    constexpr size_t thrM = indexOf (Params::ID::thrM), ratM = indexOf (Params::ID::ratM);
    constexpr size_t thrH = indexOf (Params::ID::thrH), ratH = indexOf (Params::ID::ratH);
    constexpr size_t bypass = indexOf (Params::ID::bypass);
    static_assert (bypass < Params::numParameters && ratH < Params::numParameters);
} // namespace At
} // namespace

void DirevProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, n);

    meterLevels.inputPeak.store (buffer.getMagnitude (0, n), std::memory_order_relaxed);

    if (plainValueAt (At::bypass) < 0.5f)
    {
        multiband.setParameters (plainValueAt (At::xlo), plainValueAt (At::xhi),
                                 plainValueAt (At::thrL), plainValueAt (At::ratL),
                                 plainValueAt (At::thrM), plainValueAt (At::ratM),
                                 plainValueAt (At::thrH), plainValueAt (At::ratH));

        multiband.process (buffer, getTotalNumOutputChannels());

        const float reduction = juce::jmax (0.0f,
                                            multiband.low.lastGainReductionDb,
                                            multiband.mid.lastGainReductionDb,
                                            multiband.high.lastGainReductionDb);
        meterLevels.gainReductionDb.store (reduction, std::memory_order_relaxed);
    }

    meterLevels.outputPeak.store (buffer.getMagnitude (0, n), std::memory_order_relaxed);
}

double DirevProcessor::getTailLengthSeconds() const { return 0.0; }
bool DirevProcessor::acceptsMidi() const { return false; }
bool DirevProcessor::producesMidi() const { return false; }
bool DirevProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* DirevProcessor::createEditor() { return new DirevEditor (*this); }
bool DirevProcessor::hasEditor() const { return true; }

bool DirevProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
int DirevProcessor::getNumPrograms()
{
    return static_cast<int> (Presets::getFactoryPresets().size());
}

int DirevProcessor::getCurrentProgram() { return currentProgram; }

void DirevProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t) index].values)
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    // Only the VST3 wrapper loses these changes. Elsewhere (LV2 runs its own
    // message thread) a late announcement could race the instance's teardown.
    if (wrapperType == wrapperType_VST3)
        programAnnouncer.startTimer (20);
}

void DirevProcessor::ProgramAnnouncer::timerCallback()
{
    // A thread JUCE started in this plug-in is never the host's.
    if (juce::Thread::getCurrentThread() != nullptr)
        return;

    stopTimer();

    for (const auto& spec : Params::floats)
        if (auto* parameter = owner.parameters.getParameter (spec.id))
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

const juce::String DirevProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    return juce::isPositiveAndBelow (index, (int) presets.size()) ? presets[(size_t) index].name : juce::String();
}

void DirevProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void DirevProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (state.isValid())
    {
        juce::MemoryOutputStream stream (destData, false);
        state.writeToStream (stream);
    }
}

void DirevProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block that cannot be read safely is ignored like an unreadable one.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = qor::SavedState::read (data, static_cast<size_t> (sizeInBytes));

    if (! tree.isValid())
        return;

    // The store gives every parameter the tree leaves out a child without a
    // value, which resets it to its default and saves it valueless. Give those
    // children the current value instead, in the order the store would add them.
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

    auto ids = Params::allIds;
    std::sort (ids.begin(), ids.end(), [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });

    for (const auto* id : ids)
    {
        bool named = false;

        for (const auto& child : tree)
            named = named || (child.hasType (paramType) && child.getProperty (idProperty).toString() == id);

        if (! named)
        {
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, juce::String (id), nullptr);
            child.setProperty (valueProperty, static_cast<double> (plainValue (id)), nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    parameters.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DirevProcessor();
}
