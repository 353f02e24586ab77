// Damaged or hostile saved states: a project file is outside our control, and
// a bad one must neither take the host down nor drift on every save.
#include "ProcessorFixture.h"

#include "StateBlockCheck.h"

#include <limits>
#include <vector>

namespace qor::test
{
namespace
{
using Bytes = std::vector<uint8_t>;

void add (Bytes& b, std::initializer_list<uint8_t> more) { b.insert (b.end(), more); }
void addString (Bytes& b, const char* s) { while (*s != 0) b.push_back ((uint8_t) *s++); b.push_back (0); }

// A "PARAMETERS" root with no properties, ready for its child count.
Bytes root()
{
    Bytes b;
    addString (b, "PARAMETERS");
    add (b, { 0x00 });
    return b;
}

Bytes savedState (DirevProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto* data = static_cast<const uint8_t*> (state.getData());
    return { data, data + state.getSize() };
}

std::vector<float> values (DirevProcessor& p)
{
    std::vector<float> v;
    for (const auto* id : Params::allIds)
        v.push_back (plain (p, id));
    return v;
}

// A processor whose parameters are all off their defaults.
void edit (DirevProcessor& p)
{
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (0.37f);
}

struct Hostile
{
    const char* what;
    Bytes block;
};

std::vector<Hostile> hostileBlocks()
{
    std::vector<Hostile> list;

    auto b = root();
    add (b, { 0x04, 0xff, 0xff, 0xff, 0x7f }); // 2^31 - 1 children: the reader reserves 16 GB
    list.push_back ({ "huge child count", b });

    b.clear();
    addString (b, "PARAMETERS");
    add (b, { 0x04, 0xff, 0xff, 0xff, 0x7f }); // 2^31 - 1 properties: two billion reads
    list.push_back ({ "huge property count", b });

    b = root();
    add (b, { 0x01, 0x01 });
    addString (b, "PARAM");
    add (b, { 0x01, 0x01 });
    addString (b, "value");
    add (b, { 0x04, 0x00, 0x00, 0x00, 0x7f, 0x08, 0x00 }); // a 2 GB binary value
    list.push_back ({ "huge binary value", b });

    b = root();
    add (b, { 0x01, 0x01 });
    addString (b, "PARAM");
    add (b, { 0x01, 0x01 });
    addString (b, "value");
    add (b, { 0x01, 0x06, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f }); // an array of 2^31 - 1 elements
    list.push_back ({ "huge array", b });

    b.clear();
    for (int depth = 0; depth < 100000; ++depth) // nesting deep enough to overflow the stack
    {
        addString (b, "T");
        add (b, { 0x00, 0x01, 0x01 });
    }
    list.push_back ({ "deep nesting", b });

    b = root();
    add (b, { 0x84, 0x00, 0x00, 0x00, 0x80 }); // -INT_MIN children: undefined behaviour
    list.push_back ({ "INT_MIN count", b });

    b = root();
    add (b, { 0x01, 0x01 });
    addString (b, "PARAM");
    add (b, { 0x01, 0x02 });
    addString (b, "blob");
    add (b, { 0x01, 0x01, 0x08 }); // an empty binary value...
    addString (b, "blob");
    add (b, { 0x01, 0x01, 0x08, 0x00 }); // ...named twice: the reader compares them, undefined
    list.push_back ({ "property named twice", b });

    return list;
}
} // namespace

// Each of these took the framework's reader into gigabyte allocations, endless
// loops, a stack overflow or undefined behaviour. They are now ignored like an
// unreadable block: no parameter changes and the state still saves.
TEST (DamagedState, HostileBlocksAreIgnored)
{
    for (const auto& hostile : hostileBlocks())
    {
        SCOPED_TRACE (hostile.what);
        EXPECT_FALSE (StateBlockCheck::isSafeToRead (hostile.block.data(), hostile.block.size()));

        DirevProcessor p;
        edit (p);
        const auto before = values (p);
        const auto stateBefore = savedState (p);

        p.setStateInformation (hostile.block.data(), (int) hostile.block.size());
        EXPECT_EQ (values (p), before);
        EXPECT_EQ (savedState (p), stateBefore);
    }
}

// The check refuses nothing the reader can take: real states, every truncation
// of one (the reader returns what it got, and that still applies), and a state
// with foreign children and properties of every value type.
TEST (DamagedState, ReadableBlocksStillRestore)
{
    DirevProcessor source;
    edit (source);
    const auto full = savedState (source);

    for (size_t length = 1; length <= full.size(); ++length)
    {
        ASSERT_TRUE (StateBlockCheck::isSafeToRead (full.data(), length)) << "prefix of " << length;
        DirevProcessor p;
        p.setStateInformation (full.data(), (int) length);
        for (float v : values (p))
            ASSERT_TRUE (std::isfinite (v)) << "prefix of " << length;
    }

    juce::ValueTree tree (DirevProcessor::stateType);
    juce::ValueTree foreign ("FOREIGN");
    foreign.setProperty ("text", "some words", nullptr);
    foreign.setProperty ("int", 42, nullptr);
    foreign.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    foreign.setProperty ("bool", true, nullptr);
    foreign.setProperty ("binary", juce::MemoryBlock (100, true), nullptr);
    foreign.setProperty ("empty binary", juce::MemoryBlock(), nullptr);
    foreign.setProperty ("array", juce::Array<juce::var> { 1, "two", 3.0, juce::Array<juce::var> { 4 } }, nullptr);
    foreign.appendChild (juce::ValueTree ("NESTED").setProperty ("x", 1, nullptr), nullptr);
    tree.appendChild (foreign, nullptr);
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "xlo", nullptr).setProperty ("value", 321.0, nullptr), nullptr);

    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    EXPECT_TRUE (StateBlockCheck::isSafeToRead (out.getData(), out.getDataSize()));

    DirevProcessor p;
    p.setStateInformation (out.getData(), (int) out.getDataSize());
    EXPECT_EQ (plain (p, Params::ID::xlo), 321.0f);
    EXPECT_TRUE (p.parameters.copyState().getChildWithName ("FOREIGN").isValid()); // foreign children stay
}

// Malformed UTF-8 in a foreign child's name (a stray continuation byte, say)
// is not read back the way the framework wrote it, so saving misaligned the
// tree and the parameters after that child were lost on the next reopen. Now
// such a tree keeps only its parameter children, and a reopened project has
// the values the first session had.
TEST (DamagedState, MalformedTextDoesNotCostParameterValues)
{
    struct Malformed { const char* what; Bytes bytes; };
    const Malformed cases[] = {
        { "stray continuation byte", { 0x80 } },
        { "0xff", { 0xff, 'M' } },
        { "overlong encoding", { 0xc0, 0xaf } },
        { "surrogate", { 0xed, 0xa0, 0x80 } },
        { "beyond U+10FFFF", { 0xf4, 0x90, 0x80, 0x80 } },
        { "truncated sequence", { 0xe2, 0x82 } },
    };

    for (const auto& malformed : cases)
    {
        SCOPED_TRACE (malformed.what);

        juce::ValueTree tree (DirevProcessor::stateType);
        tree.appendChild (juce::ValueTree ("FOREIGNX").setProperty ("id", "something", nullptr), nullptr);
        tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "thrL", nullptr).setProperty ("value", -42.5, nullptr), nullptr);
        tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "xhi", nullptr).setProperty ("value", 4321.0, nullptr), nullptr);

        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        Bytes block (static_cast<const uint8_t*> (out.getData()), static_cast<const uint8_t*> (out.getData()) + out.getDataSize());
        const auto at = std::string (block.begin(), block.end()).find ("FOREIGNX") + 7;
        block.erase (block.begin() + (long) at);
        block.insert (block.begin() + (long) at, malformed.bytes.begin(), malformed.bytes.end());
        EXPECT_FALSE (StateBlockCheck::hasValidText (block.data(), block.size()));

        DirevProcessor first;
        first.setStateInformation (block.data(), (int) block.size());
        EXPECT_EQ (plain (first, Params::ID::thrL), -42.5f);
        EXPECT_EQ (plain (first, Params::ID::xhi), 4321.0f);

        const auto saved = savedState (first);
        DirevProcessor reopened;
        reopened.setStateInformation (saved.data(), (int) saved.size());
        EXPECT_EQ (values (reopened), values (first));
        EXPECT_EQ (savedState (reopened), saved);
    }
}

// The store reads every child's "id" as text; converting a NaN double to text
// is undefined behaviour in the framework (the sanitizer build aborts on it).
// Ids that are not text mark a damaged state: its parameter children still apply.
TEST (DamagedState, IdsThatAreNotTextAreNeverConverted)
{
    const juce::var oddIds[] = { std::numeric_limits<double>::quiet_NaN(), 7, (juce::int64) 1 << 40, true,
                                 juce::Array<juce::var> { 1 }, juce::MemoryBlock (3, true) };

    for (const auto& oddId : oddIds)
    {
        SCOPED_TRACE (&oddId - oddIds); // not oddId.toString(): that is the conversion at issue
        juce::ValueTree tree (DirevProcessor::stateType);
        tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", oddId, nullptr).setProperty ("value", 1.0, nullptr), nullptr);
        tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "xlo", nullptr).setProperty ("value", 300.0, nullptr), nullptr);

        juce::MemoryOutputStream out;
        tree.writeToStream (out);

        DirevProcessor p;
        p.setStateInformation (out.getData(), (int) out.getDataSize());
        EXPECT_EQ (plain (p, Params::ID::xlo), 300.0f);
        EXPECT_EQ (p.parameters.copyState().getNumChildren(), Params::numParameters);
    }
}

// The store binds a parameter to any child whose "id" names it, whatever the
// child's type, so a foreign child could take "xlo" over from its "PARAM"
// child, and which one won changed between save and reopen. Such a tree keeps
// only its parameter children: the value is the "PARAM" child's, and it stays.
TEST (DamagedState, ForeignChildrenCannotTakeOverParameters)
{
    juce::ValueTree tree (DirevProcessor::stateType);
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "xlo", nullptr).setProperty ("value", 300.0, nullptr), nullptr);
    tree.appendChild (juce::ValueTree ("FOREIGN").setProperty ("id", "xlo", nullptr).setProperty ("value", 400.0, nullptr), nullptr);
    tree.appendChild (juce::ValueTree ("FOREIGN").setProperty ("id", "ratL", nullptr), nullptr); // no value: would reset ratL
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "ratL", nullptr).setProperty ("value", 7.0, nullptr), nullptr);

    juce::MemoryOutputStream out;
    tree.writeToStream (out);

    DirevProcessor first;
    first.setStateInformation (out.getData(), (int) out.getDataSize());
    EXPECT_EQ (plain (first, Params::ID::xlo), 300.0f);
    EXPECT_EQ (plain (first, Params::ID::ratL), 7.0f);

    const auto saved = savedState (first);
    DirevProcessor reopened;
    reopened.setStateInformation (saved.data(), (int) saved.size());
    EXPECT_EQ (values (reopened), values (first));
    EXPECT_EQ (savedState (reopened), saved);
}

// Well-formed text in any script passes and foreign children keep it.
TEST (DamagedState, WellFormedTextIsKept)
{
    const juce::String text (juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"));
    juce::ValueTree tree (DirevProcessor::stateType);
    tree.appendChild (juce::ValueTree ("NOTE").setProperty ("text", text, nullptr), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    EXPECT_TRUE (StateBlockCheck::hasValidText (out.getData(), out.getDataSize()));

    DirevProcessor p;
    p.setStateInformation (out.getData(), (int) out.getDataSize());
    EXPECT_EQ (p.parameters.copyState().getChildWithName ("NOTE").getProperty ("text").toString(), text);
}

// The framework pools names: once it has read a name as malformed UTF-8
// ("qz" and a stray lead byte), it hands that back for the clean "qz" it
// compares equal to, and writes it with the wrong length, cutting the block
// short. A state naming "qz" read afterwards must still save whole.
TEST (DamagedState, NamesPoisonedByAnEarlierDamagedStateDoNotCutSavesShort)
{
    const auto childNamed = [] (const char* name)
    {
        auto b = root();
        add (b, { 0x01, 0x01 }); // one child
        addString (b, name);
        add (b, { 0x00, 0x00 }); // no properties, no children
        return b;
    };

    const auto damaged = childNamed ("qz\xc0");
    const auto clean = childNamed ("qz");

    DirevProcessor first;
    first.setStateInformation (damaged.data(), (int) damaged.size());

    DirevProcessor second;
    second.setStateInformation (clean.data(), (int) clean.size());
    const auto saved = savedState (second);
    EXPECT_TRUE (StateBlockCheck::inspect (saved.data(), saved.size()).whole);

    DirevProcessor reopened;
    reopened.setStateInformation (saved.data(), (int) saved.size());
    EXPECT_EQ (values (reopened), values (second));
    EXPECT_EQ (savedState (reopened), saved);
}
} // namespace qor::test
