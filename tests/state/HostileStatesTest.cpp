// Damaged and hostile saved states: a project file is outside our control, and
// a bad one must neither take the host down nor drift on every save. One row
// per kind of block, with what must come of restoring it.
#include "ProcessorFixture.h"
#include "SavedStates.h"

#include "StateBlockCheck.h"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qor::test
{
namespace
{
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

// A root holding one child of this name, with no properties or children.
Bytes childNamed (const char* name)
{
    auto b = root();
    add (b, { 0x01, 0x01 });
    addString (b, name);
    add (b, { 0x00, 0x00 });
    return b;
}

juce::ValueTree param (const juce::var& id, double value)
{
    return juce::ValueTree ("PARAM").setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
}

// The state of a processor with every value moved off its default.
Bytes movedState()
{
    DirevProcessor p;
    moveAll (p);
    return savedState (p);
}

Bytes withFirstByteZero (Bytes b) { b[0] = 0; return b; }
Bytes firstBytes (const Bytes& b, size_t n) { return { b.begin(), b.begin() + (long) n }; }

// n random blocks of 1 to maxSize bytes; with an unparsable root name when asked.
std::vector<Bytes> randomBlocks (int seed, int n, int maxSize, bool unparsable)
{
    juce::Random random (seed);
    std::vector<Bytes> blocks;
    for (int i = 0; i < n; ++i)
    {
        Bytes b ((size_t) random.nextInt ({ 1, maxSize }));
        random.fillBitsRandomly (b.data(), b.size());
        if (unparsable)
            b[0] = 0;
        blocks.push_back (b);
    }
    return blocks;
}

// A state with a foreign child whose name carries the given bytes in place of
// its last letter, then two parameter children.
Bytes withMalformedName (const Bytes& malformed)
{
    juce::ValueTree tree (DirevProcessor::stateType);
    tree.appendChild (juce::ValueTree ("FOREIGNX").setProperty ("id", "something", nullptr), nullptr);
    tree.appendChild (param ("thrL", -42.5), nullptr);
    tree.appendChild (param ("xhi", 4321.0), nullptr);
    auto block = bytesOf (tree);
    const auto at = std::string (block.begin(), block.end()).find ("FOREIGNX") + 7;
    block.erase (block.begin() + (long) at);
    block.insert (block.begin() + (long) at, malformed.begin(), malformed.end());
    return block;
}

// A parameter child whose id is not text, then a good one.
Bytes withOddId (const juce::var& oddId)
{
    juce::ValueTree tree (DirevProcessor::stateType);
    tree.appendChild (param (oddId, 1.0), nullptr);
    tree.appendChild (param ("xlo", 300.0), nullptr);
    return bytesOf (tree);
}

const juce::String wellFormedText (juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"));

enum class Outcome
{
    changesNothing, // values and the saved state stay as they were
    keepsValues,    // values stay (the part of the block read back holds the same ones)
    applies,        // the listed values are set, and a save reopens to the same values and bytes
    harmless        // whatever it sets is finite, and audio after it stays finite
};

struct HostileCase
{
    const char* name;
    std::function<std::vector<Bytes>()> blocks;
    Outcome outcome;
    std::vector<std::pair<const char*, float>> values = {}; // for `applies`
    std::optional<bool> safeToRead = {};                     // the block check's verdict
    std::optional<bool> validText = {};
    std::function<void (DirevProcessor&)> alsoCheck = {};    // on the restored processor
    Bytes restoredEarlier = {};                              // into another instance, first

    friend void PrintTo (const HostileCase& c, std::ostream* os) { *os << c.name; }
};

std::function<std::vector<Bytes>()> one (std::function<Bytes()> make)
{
    return [make] { return std::vector<Bytes> { make() }; };
}

std::function<std::vector<Bytes>()> one (Bytes block)
{
    return [block] { return std::vector<Bytes> { block }; };
}

Bytes hugeChildCount()        { auto b = root(); add (b, { 0x04, 0xff, 0xff, 0xff, 0x7f }); return b; }
Bytes intMinChildCount()      { auto b = root(); add (b, { 0x84, 0x00, 0x00, 0x00, 0x80 }); return b; }
Bytes hugePropertyCount()     { Bytes b; addString (b, "PARAMETERS"); add (b, { 0x04, 0xff, 0xff, 0xff, 0x7f }); return b; }

Bytes paramWithValueBytes (std::initializer_list<uint8_t> valueBytes)
{
    auto b = root();
    add (b, { 0x01, 0x01 });
    addString (b, "PARAM");
    add (b, { 0x01, 0x01 });
    addString (b, "value");
    add (b, valueBytes);
    return b;
}

Bytes deepNesting()
{
    Bytes b;
    for (int depth = 0; depth < 100000; ++depth)
    {
        addString (b, "T");
        add (b, { 0x00, 0x01, 0x01 });
    }
    return b;
}

// Two empty binary values under names the reader takes for one: it compares them.
Bytes propertyNamedTwice (const char* first, const char* second)
{
    auto b = root();
    add (b, { 0x01, 0x01 });
    addString (b, "PARAM");
    add (b, { 0x01, 0x02 });
    addString (b, first);
    add (b, { 0x01, 0x01, 0x08 });
    addString (b, second);
    add (b, { 0x01, 0x01, 0x08, 0x00 });
    return b;
}

Bytes fromBase64 (const char* text)
{
    juce::MemoryOutputStream bytes;
    juce::Base64::convertFromBase64 (bytes, text);
    return { static_cast<const uint8_t*> (bytes.getData()), static_cast<const uint8_t*> (bytes.getData()) + bytes.getDataSize() };
}

// Found by fuzzing: a node naming a property twice in malformed UTF-8 that
// differs as bytes and reads as one name.
Bytes malformedNamesReadAsOne()
{
    return fromBase64 ("UEFSAAABUEFNAAH/b0FSQU0AgICAgP//4+Pj4+MA4+Pj4+MAAf8HgICA4+PjAAEBCIAB/weAgIDj4+MAAQEIgID/+///////MQAB/wdzAUVS/3I=");
}

Bytes rootThen (std::initializer_list<uint8_t> tail)
{
    Bytes b;
    addString (b, "PARAMETERS");
    add (b, tail);
    return b;
}

Bytes foreignChildrenOfEveryValueType()
{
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
    tree.appendChild (param ("xlo", 321.0), nullptr);
    return bytesOf (tree);
}

// The store binds a parameter to any child whose "id" names it, whatever the
// child's type: foreign children naming parameters must not take them over.
Bytes foreignChildrenNamingParameters()
{
    juce::ValueTree tree (DirevProcessor::stateType);
    tree.appendChild (param ("xlo", 300.0), nullptr);
    tree.appendChild (juce::ValueTree ("FOREIGN").setProperty ("id", "xlo", nullptr).setProperty ("value", 400.0, nullptr), nullptr);
    tree.appendChild (juce::ValueTree ("FOREIGN").setProperty ("id", "ratL", nullptr), nullptr); // no value: would reset ratL
    tree.appendChild (param ("ratL", 7.0), nullptr);
    return bytesOf (tree);
}

Bytes noteWithWellFormedText()
{
    juce::ValueTree tree (DirevProcessor::stateType);
    tree.appendChild (juce::ValueTree ("NOTE").setProperty ("text", wellFormedText, nullptr), nullptr);
    return bytesOf (tree);
}

// Parameter children whose values are stored as something other than a number.
Bytes paramsWithValues (std::initializer_list<std::pair<const char*, juce::var>> values)
{
    juce::ValueTree tree (DirevProcessor::stateType);
    for (const auto& [id, value] : values)
        tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", id, nullptr).setProperty ("value", value, nullptr), nullptr);
    return bytesOf (tree);
}

// Found by fuzzing: a damaged tree (its root name is malformed UTF-8) whose
// "bypass" value is text with an exponent past the range of int. The
// framework's number reader overflowed on it.
Bytes valueTextWithAHugeExponent()
{
    return fromBase64 ("UEGuuu5NRVBNRVBFStEAAAEJUEFSQU0AAQJpZAABCAVieXBhc3MAdmFsdWUAASEFMDAwMDAwMDAwMDAwMDAwMDBFMDY0MjY3NTczMjA1NzAxMDI2NzAA");
}

const std::vector<std::pair<const char*, float>> malformedNameValues { { "thrL", -42.5f }, { "xhi", 4321.0f } };

void keepsOnlyParameterChildren (DirevProcessor& p)
{
    EXPECT_EQ (p.parameters.copyState().getNumChildren(), Params::numParameters);
}

const HostileCase hostileCases[] = {
    // Unreadable or cut short.
    { "empty", one (Bytes {}), Outcome::changesNothing },
    { "first_byte_zero", one ([] { return withFirstByteZero (movedState()); }), Outcome::changesNothing },
    { "cut_to_20_bytes", one ([] { return firstBytes (movedState(), 20); }), Outcome::keepsValues },
    { "cut_in_half", one ([] { auto s = movedState(); return firstBytes (s, s.size() / 2); }), Outcome::keepsValues },
    { "random_bytes_with_an_unparsable_root", [] { return randomBlocks (42, 50, 400, true); }, Outcome::changesNothing },

    // Counts that promise more than the block holds: the framework's reader
    // would reserve room for them or loop over them for minutes.
    { "no_properties_and_2G_children", one (rootThen ({ 0x00, 0x04, 0xff, 0xff, 0xff, 0x7f })), Outcome::keepsValues },
    { "2G_properties_short", one (rootThen ({ 0x04, 0xff, 0xff, 0xff, 0x7f })), Outcome::keepsValues },
    { "1G_binary_value", one (rootThen ({ 0x01, 'x', 0x00, 0x04, 0x00, 0x00, 0x00, 0x40, 0x08 })), Outcome::keepsValues },
    { "2G_array_items", one (rootThen ({ 0x01, 'x', 0x00, 0x03, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f, 0x00 })), Outcome::keepsValues },
    { "one_child_missing", one (rootThen ({ 0x00, 0x01, 0x01 })), Outcome::keepsValues },

    // Each of these took the framework's reader into gigabyte allocations,
    // endless loops, a stack overflow or undefined behaviour: the block check
    // turns them away like an unreadable block, and the state still saves.
    { "huge_child_count", one (hugeChildCount()), Outcome::changesNothing, {}, false },
    { "huge_property_count", one (hugePropertyCount()), Outcome::changesNothing, {}, false },
    { "huge_binary_value", one (paramWithValueBytes ({ 0x04, 0x00, 0x00, 0x00, 0x7f, 0x08, 0x00 })), Outcome::changesNothing, {}, false },
    { "huge_array", one (paramWithValueBytes ({ 0x01, 0x06, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f })), Outcome::changesNothing, {}, false },
    { "deep_nesting", one (deepNesting()), Outcome::changesNothing, {}, false },
    { "INT_MIN_child_count", one (intMinChildCount()), Outcome::changesNothing, {}, false },
    { "property_named_twice", one (propertyNamedTwice ("blob", "blob")), Outcome::changesNothing, {}, false },
    // The reader compares names by the characters it decodes, up to one that decodes to zero.
    { "property_named_twice_once_with_a_stray_byte", one (propertyNamedTwice ("blob", "blob\x80x")), Outcome::changesNothing, {}, false },
    { "property_named_twice_once_overlong_zero", one (propertyNamedTwice ("blob\xc0\x80", "blob")), Outcome::changesNothing, {}, false },
    { "property_named_twice_once_with_a_cut_sequence", one (propertyNamedTwice ("\xe3" "A", "\x03" "A")), Outcome::changesNothing, {}, false },
    // JUCE 9.0.4 reads each malformed sequence as U+FFFD instead.
    { "property_named_twice_as_juce_9_reads_stray_bytes", one (propertyNamedTwice ("blob\x80", "blob\x81")), Outcome::changesNothing, {}, false },
    { "property_named_twice_as_juce_9_reads_an_overlong_form", one (propertyNamedTwice ("blob\xc1\x81", "blob\xbf")), Outcome::changesNothing, {}, false },
    { "property_named_twice_as_juce_9_reads_a_cut_sequence", one (propertyNamedTwice ("\xe3" "A", "\x80" "A")), Outcome::changesNothing, {}, false },
    { "malformed_names_read_as_one", one (malformedNamesReadAsOne()), Outcome::changesNothing, {}, false },
    { "names_alike_only_as_bytes_up_to_a_point", one (propertyNamedTwice ("blob", "blobs")), Outcome::harmless, {}, true },

    // Readable blocks the check must not refuse: every cut of a real state
    // (the reader returns what it got, and that applies), and random bytes.
    { "every_prefix_of_a_saved_state", []
      {
          DirevProcessor source;
          for (auto* parameter : source.getParameters())
              parameter->setValueNotifyingHost (0.37f);
          const auto full = savedState (source);
          std::vector<Bytes> prefixes;
          for (size_t length = 1; length <= full.size(); ++length)
              prefixes.push_back (firstBytes (full, length));
          return prefixes;
      }, Outcome::harmless, {}, true },
    { "random_bytes", [] { return randomBlocks (7, 500, 600, false); }, Outcome::harmless },
    { "foreign_children_of_every_value_type", one (foreignChildrenOfEveryValueType()), Outcome::applies, { { "xlo", 321.0f } }, true, true,
      [] (DirevProcessor& p) { EXPECT_TRUE (p.parameters.copyState().getChildWithName ("FOREIGN").isValid()); } },

    // Malformed UTF-8 in a foreign child's name is not read back the way the
    // framework wrote it, so saving misaligned the tree and the parameters
    // after that child were lost on the next reopen.
    { "stray_continuation_byte", one (withMalformedName ({ 0x80 })), Outcome::applies, malformedNameValues, {}, false },
    { "byte_0xff", one (withMalformedName ({ 0xff, 'M' })), Outcome::applies, malformedNameValues, {}, false },
    { "overlong_encoding", one (withMalformedName ({ 0xc0, 0xaf })), Outcome::applies, malformedNameValues, {}, false },
    { "surrogate", one (withMalformedName ({ 0xed, 0xa0, 0x80 })), Outcome::applies, malformedNameValues, {}, false },
    { "beyond_U_10FFFF", one (withMalformedName ({ 0xf4, 0x90, 0x80, 0x80 })), Outcome::applies, malformedNameValues, {}, false },
    { "truncated_sequence", one (withMalformedName ({ 0xe2, 0x82 })), Outcome::applies, malformedNameValues, {}, false },
    { "well_formed_text_in_any_script", one (noteWithWellFormedText()), Outcome::applies, {}, true, true,
      [] (DirevProcessor& p) { EXPECT_EQ (p.parameters.copyState().getChildWithName ("NOTE").getProperty ("text").toString(), wellFormedText); } },

    // The store reads every child's "id" as text; converting a NaN double to
    // text is undefined behaviour in the framework. Such ids are never converted.
    { "id_NaN", one (withOddId (std::numeric_limits<double>::quiet_NaN())), Outcome::applies, { { "xlo", 300.0f } }, {}, {}, keepsOnlyParameterChildren },
    { "id_int", one (withOddId (7)), Outcome::applies, { { "xlo", 300.0f } }, {}, {}, keepsOnlyParameterChildren },
    { "id_int64", one (withOddId ((juce::int64) 1 << 40)), Outcome::applies, { { "xlo", 300.0f } }, {}, {}, keepsOnlyParameterChildren },
    { "id_bool", one (withOddId (true)), Outcome::applies, { { "xlo", 300.0f } }, {}, {}, keepsOnlyParameterChildren },
    { "id_array", one (withOddId (juce::Array<juce::var> { 1 })), Outcome::applies, { { "xlo", 300.0f } }, {}, {}, keepsOnlyParameterChildren },
    { "id_binary", one (withOddId (juce::MemoryBlock (3, true))), Outcome::applies, { { "xlo", 300.0f } }, {}, {}, keepsOnlyParameterChildren },

    // The store reads a value through the framework's text-to-number
    // conversion, which overflows on hostile text. Values stored as text are
    // read by a bounded parser of our own: plain numbers apply, anything else
    // leaves its parameter as it was.
    { "value_text_with_a_huge_exponent", one (valueTextWithAHugeExponent()), Outcome::applies, { { "bypass", 0.0f } }, true, false },
    { "values_as_number_text", one (paramsWithValues ({ { "xlo", "300" }, { "thrL", " -24.5 " }, { "ratH", "2.5e0" }, { "xhi", 4000.0 } })),
      Outcome::applies, { { "xlo", 300.0f }, { "thrL", -24.5f }, { "ratH", 2.5f }, { "xhi", 4000.0f } } },
    { "values_that_are_no_number", one (paramsWithValues ({ { "xlo", "abc" }, { "xhi", "1e999" }, { "thrL", "nan" }, { "ratL", "0x10" },
                                                             { "thrM", "-" }, { "ratM", juce::String::repeatedString ("1", 65) },
                                                             { "thrH", juce::Array<juce::var> { 1.0 } }, { "ratH", juce::MemoryBlock (8, true) },
                                                             { "bypass", "1 dB" } })),
      Outcome::keepsValues },

    { "foreign_children_naming_parameters", one (foreignChildrenNamingParameters()), Outcome::applies, { { "xlo", 300.0f }, { "ratL", 7.0f } } },

    // The framework pools names: once it has read "qz" and a stray lead byte,
    // it hands that back for a clean "qz" and writes it with the wrong length,
    // cutting the block short. A state naming "qz" read afterwards saves whole.
    { "name_poisoned_by_an_earlier_damaged_state", one (childNamed ("qz")), Outcome::applies, {}, {}, {},
      [] (DirevProcessor& p)
      {
          const auto saved = savedState (p);
          EXPECT_TRUE (StateBlockCheck::inspect (saved.data(), saved.size()).whole);
      },
      childNamed ("qz\xc0") },
};

class HostileStates : public ::testing::TestWithParam<HostileCase> {};

TEST_P (HostileStates, HaveTheirOutcome)
{
    const auto& c = GetParam();

    if (! c.restoredEarlier.empty())
    {
        DirevProcessor earlier;
        restore (earlier, c.restoredEarlier);
    }

    DirevProcessor prepared; // for `harmless`: one instance through every block, with audio between
    if (c.outcome == Outcome::harmless)
        prepare (prepared, 48000.0, 64, 2);

    int index = 0;
    for (const auto& block : c.blocks())
    {
        SCOPED_TRACE ("block " + std::to_string (index++) + " of " + std::to_string (block.size()) + " bytes");

        if (c.safeToRead.has_value())
        {
            ASSERT_EQ (StateBlockCheck::isSafeToRead (block.data(), block.size()), *c.safeToRead);
        }
        if (c.validText.has_value())
        {
            EXPECT_EQ (StateBlockCheck::hasValidText (block.data(), block.size()), *c.validText);
        }

        switch (c.outcome)
        {
            case Outcome::changesNothing:
            case Outcome::keepsValues:
            {
                DirevProcessor p;
                moveAll (p);
                const auto values = allValues (p);
                const auto state = savedState (p);
                restore (p, block);
                EXPECT_EQ (allValues (p), values);
                if (c.outcome == Outcome::changesNothing)
                {
                    EXPECT_EQ (savedState (p), state);
                }
                break;
            }

            case Outcome::applies:
            {
                DirevProcessor p;
                restore (p, block);
                for (const auto& [id, value] : c.values)
                    EXPECT_EQ (plain (p, id), value) << id;

                const auto saved = savedState (p);
                DirevProcessor reopened;
                restore (reopened, saved);
                EXPECT_EQ (allValues (reopened), allValues (p));
                EXPECT_EQ (savedState (reopened), saved);
                break;
            }

            case Outcome::harmless:
            {
                restore (prepared, block);
                for (const float v : allValues (prepared))
                    ASSERT_TRUE (std::isfinite (v));

                auto audio = noise (64, 2, 0.5f, (uint32_t) index);
                juce::MidiBuffer midi;
                prepared.processBlock (audio, midi);
                ASSERT_TRUE (allFinite (audio));
                break;
            }
        }

        if (c.alsoCheck)
        {
            DirevProcessor p;
            restore (p, block);
            c.alsoCheck (p);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, HostileStates, ::testing::ValuesIn (hostileCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace qor::test
