// The checks the format wrappers run on a host's saved bytes: every state the
// wrappers themselves write passes, and the sizes that took a host down fail.
#include "ProcessorFixture.h"
#include "SavedStates.h"

#include "Presets.h"
#include "WrapperGuards.h"

#include <cstring>
#include <string>

namespace qor::test
{
namespace
{
bool fits (const std::string& text) { return wrapperGuards::base64BlockFits (text.c_str(), text.size() + 1); }

TEST (WrapperGuards, LV2StateTextNeedsACountItsCharactersHold)
{
    const std::pair<const char*, bool> cases[] = {
        { "3.AAAA", true },  { "0.", true },             { "2.AA.A", true },
        { "4.AAAA", false }, // more bytes than four characters hold
        { "4294967295.AAAA", false }, { "-2147483648.AAAA", false }, { "1999999999.AAAA", false },
        { "99999999999999999999.AAAA", false }, { "+3.AAAA", false }, { " 3.AAAA", false },
        { ".AAAA", false },  { "3AAAA", false },          { "", false },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (fits (text), expected) << '"' << text << '"';

    EXPECT_FALSE (wrapperGuards::base64BlockFits (nullptr, 0));
    EXPECT_TRUE (wrapperGuards::base64BlockFits ("3.AAAA", 6)); // a text the host did not end with a zero byte
    EXPECT_FALSE (wrapperGuards::base64BlockFits ("3.AAA", 5));
}

// What the LV2 wrapper stores is the framework's encoding of our state: the
// fresh one, one per preset and one with every value moved.
TEST (WrapperGuards, EveryStateTheWrapperWritesFits)
{
    std::vector<Bytes> states;
    {
        DirevProcessor p;
        states.push_back (savedState (p));
        for (int i = 0; i < p.getNumPrograms(); ++i)
        {
            p.setCurrentProgram (i);
            states.push_back (savedState (p));
        }
        moveAll (p);
        states.push_back (savedState (p));
    }

    for (const auto& state : states)
    {
        const auto text = juce::MemoryBlock (state.data(), state.size()).toBase64Encoding().toStdString();
        EXPECT_TRUE (fits (text)) << text;
    }
}

TEST (WrapperGuards, Vst3WrapperDataMustFitItsBlock)
{
    constexpr size_t id = 15; // "JUCEPrivateData"
    const std::tuple<uint64_t, uint64_t, bool> cases[] = {
        { 0, id + 16, true },        { 10, id + 16 + 10, true }, { 10, id + 16 + 400, true },
        { 11, id + 16 + 10, false }, { 0, id + 15, false },      { ~0ull, id + 16 + 10, false },
        { ~0ull - id - 15, 1000, false }, // wraps back into range if added up
    };

    for (const auto& [privateSize, blockSize, expected] : cases)
        EXPECT_EQ (wrapperGuards::privateDataFits (privateSize, blockSize, id), expected) << privateSize << " in " << blockSize;
}
} // namespace
} // namespace qor::test
