#include "SavedState.h"

#include "Params.h"
#include "StateBlockCheck.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qor::SavedState
{
namespace
{
// The names a reduced tree is built from, made before any block is read and
// held for good. The framework pools names and compares malformed UTF-8 as
// equal to the clean name it starts with: were "PARAMETERS" not held, a block
// whose root is "PARAMETERS" and a stray byte would put that in the pool, and
// the clean tree built from it would be written with the stray byte's length.
const juce::Identifier rootId (rootType), paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

// A damaged block can hold text the framework does not read back the way it
// wrote it (malformed UTF-8 in a name), so saving such a tree can misalign
// everything after it and lose parameter values on reopening.
bool survivesSaving (const juce::ValueTree& tree)
{
    // Compared as bytes: comparing values would need the framework's var
    // equality, which is undefined for an empty binary value.
    juce::MemoryOutputStream once, twice;
    tree.writeToStream (once);

    // What the framework writes for a damaged tree need not be safe to read
    // either, nor whole: its string pool can hand back a name it once read as
    // malformed UTF-8 for an equal-comparing clean one, and writes such a name
    // with a wrong length.
    const auto written = StateBlockCheck::inspect (once.getData(), once.getDataSize());
    if (! written.safeToRead || ! written.whole)
        return false;

    juce::ValueTree::readFromData (once.getData(), once.getDataSize()).writeToStream (twice);
    return once.getDataSize() == twice.getDataSize()
        && std::memcmp (once.getData(), twice.getData(), once.getDataSize()) == 0;
}

bool namesParameter (const juce::String& id)
{
    return std::find_if (Params::allIds.begin(), Params::allIds.end(),
                         [&id] (const char* known) { return id == known; }) != Params::allIds.end();
}

// The store reads every child's "id" as text (converting a NaN double to text
// is undefined behaviour in the framework) and binds a parameter to any child
// naming it, whatever the child's type, so a foreign child could take a
// parameter over. Our own states hold only text ids, on "PARAM" children.
bool idsAreSound (const juce::ValueTree& tree)
{

    for (const auto& child : tree)
    {
        if (! child.hasProperty (idProperty))
            continue;

        const auto& id = child.getProperty (idProperty);

        if (! id.isString() || (! child.hasType (paramType) && namesParameter (id.toString())))
            return false;
    }

    return true;
}

// A value as a number. Text is read by our own bounded parser: the
// framework's overflows its exponent on hostile text. Anything else that is
// no number (arrays, binary, objects) has no value to give.
std::optional<double> numberIn (const juce::var& value)
{
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        return static_cast<double> (value);

    if (value.isString())
        return Params::text::parseNumber (value.toString().toStdString());

    return std::nullopt;
}

bool isParameterChild (const juce::ValueTree& child)
{
    const auto& id = child.getProperty (idProperty);
    return child.hasType (paramType) && id.isString() && namesParameter (id.toString());
}

// The store reads each parameter child's "value" as a number, through the
// framework's conversions: only stored numbers may reach it.
bool valuesAreNumbers (const juce::ValueTree& tree)
{

    for (const auto& child : tree)
    {
        if (! isParameterChild (child) || ! child.hasProperty (valueProperty))
            continue;

        const auto& value = child.getProperty (valueProperty);
        if (! (value.isDouble() || value.isInt() || value.isInt64() || value.isBool()))
            return false;
    }

    return true;
}

// The usable part of a damaged tree: its parameter children, as plain
// id/value pairs. A child whose value is no number is left out, so its
// parameter keeps its value.
juce::ValueTree parameterChildrenOf (const juce::ValueTree& tree)
{
    juce::ValueTree clean (rootId);

    for (const auto& child : tree)
    {
        if (! isParameterChild (child))
            continue;

        juce::ValueTree param (paramType);
        param.setProperty (idProperty, child.getProperty (idProperty).toString(), nullptr);

        if (child.hasProperty (valueProperty))
        {
            const auto number = numberIn (child.getProperty (valueProperty));
            if (! number.has_value())
                continue;
            param.setProperty (valueProperty, *number, nullptr);
        }

        clean.appendChild (param, nullptr);
    }

    return clean;
}
} // namespace


juce::ValueTree read (const void* data, size_t size, bool* whole)
{
    if (whole != nullptr)
        *whole = false;

    if (data == nullptr || size == 0)
        return {};

    const auto verdict = StateBlockCheck::inspect (data, size);

    if (whole != nullptr)
        *whole = verdict.whole;

    if (! verdict.safeToRead)
        return {};

    auto tree = juce::ValueTree::readFromData (data, size);

    if (! tree.isValid())
        return {};

    if (! verdict.validText || ! idsAreSound (tree) || ! valuesAreNumbers (tree) || ! survivesSaving (tree))
        tree = parameterChildrenOf (tree);

    return tree;
}
} // namespace qor::SavedState
