#include "Settings.h"

#include "Presets.h"
#include "SavedState.h"

#include <limits>
#include <sstream>

namespace qor::cli
{
namespace
{
    // 10, 2500, 0.5: as short as the number allows.
    juce::String plainNumber (float value)
    {
        std::ostringstream text;
        text << value;
        return text.str();
    }
} // namespace

std::optional<juce::String> parseAssignment (const juce::String& text, std::pair<juce::String, juce::String>& out)
{
    if (! text.containsChar ('='))
        return juce::String ("expected ID=VALUE, got \"" + text + "\"");

    out = { text.upToFirstOccurrenceOf ("=", false, false).trim(), text.fromFirstOccurrenceOf ("=", false, false).trim() };
    return std::nullopt;
}

int resolvePreset (const juce::String& nameOrIndex)
{
    const auto& presets = Presets::getFactoryPresets();

    if (nameOrIndex.trim().containsOnly ("0123456789") && nameOrIndex.trim().isNotEmpty())
    {
        const int index = Params::text::parseCount (nameOrIndex.toStdString()).value_or (-1);
        return juce::isPositiveAndBelow (index, (int) presets.size()) ? index : -1;
    }

    return Presets::findByName (nameOrIndex);
}

juce::String applySettings (DirevProcessor& processor, const Settings& settings, juce::StringArray* notes)
{
    if (settings.stateFile != juce::File())
    {
        if (! settings.stateFile.existsAsFile())
            return "cannot read state file \"" + settings.stateFile.getFullPathName() + "\"";

        juce::MemoryBlock block;
        if (! settings.stateFile.loadFileAsData (block))
            return "cannot read state file \"" + settings.stateFile.getFullPathName() + "\"";

        // The processor quietly ignores a block it cannot use; a user who named
        // a file must hear about it instead. The same reader as the plug-in's,
        // so no file reaches the framework's reader unchecked.
        bool whole = false;
        if (block.getSize() > (size_t) std::numeric_limits<int>::max()
            || ! qor::SavedState::read (block.getData(), block.getSize(), &whole).hasType (DirevProcessor::stateType))
            return "\"" + settings.stateFile.getFullPathName() + "\" is not a saved state";
        if (! whole)
            return "\"" + settings.stateFile.getFullPathName() + "\" is a damaged saved state (cut short)";

        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    if (settings.preset.isNotEmpty())
    {
        const int index = resolvePreset (settings.preset);
        if (index < 0)
            return "unknown preset \"" + settings.preset + "\" (see 'qor-direv presets')";

        processor.setCurrentProgram (index);
    }

    for (const auto& [id, text] : settings.set)
    {
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
            return "unknown parameter \"" + id + "\" (known: " + juce::StringArray (Params::allIds.data(), Params::numParameters).joinIntoString (", ") + ")";

        const auto value = Params::parseValue (id.toStdString(), text.toStdString());
        if (! value.has_value())
            return "\"" + text + "\" is not a value for " + id;

        const auto range = parameter->getNormalisableRange();
        if (notes != nullptr && id != Params::ID::bypass && (*value < range.start || *value > range.end))
            notes->add (id + "=" + text + " is " + (*value < range.start ? "below" : "above") + " the range; using "
                        + plainNumber (*value < range.start ? range.start : range.end));

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
    }

    return {};
}
} // namespace qor::cli
