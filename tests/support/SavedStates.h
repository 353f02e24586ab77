#pragma once

#include "PluginProcessor.h"
#include "ProcessorDriving.h"

#include <cstdint>
#include <vector>

// Saved states as raw bytes, the way hosts keep them in their projects.
namespace qor::test
{
using Bytes = std::vector<uint8_t>;

inline Bytes savedState (DirevProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto* data = static_cast<const uint8_t*> (state.getData());
    return { data, data + state.getSize() };
}

inline void restore (DirevProcessor& p, const Bytes& block)
{
    p.setStateInformation (block.data(), (int) block.size());
}

inline Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// The nine plain values in host index order.
inline std::vector<float> allValues (DirevProcessor& p)
{
    std::vector<float> values;
    for (const auto* id : Params::allIds)
        values.push_back (plain (p, id));
    return values;
}

// Moves every parameter away from its default, so that a value a restore
// should leave alone cannot pass by being the default.
inline void moveAll (DirevProcessor& p)
{
    setPlain (p, "xlo", 321.0f);   setPlain (p, "xhi", 5432.0f);
    setPlain (p, "thrL", -7.3f);   setPlain (p, "ratL", 9.1f);
    setPlain (p, "thrM", -44.4f);  setPlain (p, "ratM", 1.2f);
    setPlain (p, "thrH", -0.1f);   setPlain (p, "ratH", 6.6f);
    setPlain (p, "bypass", 1.0f);
}
} // namespace qor::test
