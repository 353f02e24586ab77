// Saving and restoring the parameters; damaged and hostile blocks are in
// HostileStatesTest.cpp.
#include "ProcessorFixture.h"
#include "SavedStates.h"

using namespace qor::test;

namespace
{
juce::MemoryBlock save (DirevProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restoreTree (DirevProcessor& p, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    p.setStateInformation (out.getData(), (int) out.getDataSize());
}

juce::ValueTree param (const char* id)
{
    return juce::ValueTree ("PARAM").setProperty ("id", id, nullptr);
}

juce::ValueTree param (const char* id, double value)
{
    return param (id).setProperty ("value", value, nullptr);
}

juce::ValueTree tree (const char* type, std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree t (type);
    for (const auto& child : children)
        t.appendChild (child.createCopy(), nullptr);
    return t;
}

std::vector<juce::String> childIds (const juce::MemoryBlock& block)
{
    std::vector<juce::String> ids;
    for (const auto& child : juce::ValueTree::readFromData (block.getData(), block.getSize()))
        ids.push_back (child["id"].toString());
    return ids;
}

} // namespace

TEST (State, FreshInstanceSaves347BytesInIdOrder)
{
    DirevProcessor p;
    const auto block = save (p);
    EXPECT_EQ (block.getSize(), 347u);

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    EXPECT_EQ (tree.getType().toString(), "PARAMETERS");
    EXPECT_EQ (tree.getNumProperties(), 0);
    ASSERT_EQ (tree.getNumChildren(), 9);

    const char* ids[] = { "bypass", "ratH", "ratL", "ratM", "thrH", "thrL", "thrM", "xhi", "xlo" };
    const double values[] = { 0, 3, 3, 3, -18, -18, -18, 2500, 200 };
    for (int i = 0; i < 9; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_EQ (child.getPropertyName (0).toString(), "id");
        EXPECT_EQ (child.getPropertyName (1).toString(), "value");
        EXPECT_EQ (child["id"].toString(), ids[i]);
        EXPECT_TRUE (child["value"].isDouble());
        EXPECT_EQ ((double) child["value"], values[i]);
    }
}

TEST (State, RoundTripRestoresAllNineValuesExactly)
{
    DirevProcessor source;
    source.setCurrentProgram (3);
    moveAll (source);
    setPlain (source, "thrL", -12.3f);
    const auto block = save (source);

    DirevProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (save (target), block);
}

TEST (State, SaveReplacesWhatTheBlockHeld)
{
    DirevProcessor p;
    juce::MemoryBlock block (5000, true);
    p.getStateInformation (block);
    EXPECT_EQ (block.getSize(), 347u);
}

TEST (State, PartialTreeKeepsTheOtherValuesThroughSaveAndReload)
{
    DirevProcessor p;
    moveAll (p);
    const auto before = allValues (p);

    restoreTree (p, tree ("PARAMETERS", { param ("xlo", 300.0) }));

    auto expected = before;
    expected[0] = 300.0f; // xlo
    EXPECT_EQ (allValues (p), expected);

    const auto block = save (p);
    const std::vector<juce::String> order { "xlo", "bypass", "ratH", "ratL", "ratM", "thrH", "thrL", "thrM", "xhi" };
    EXPECT_EQ (childIds (block), order);

    // Every child carries its value, so a reload into a fresh instance loses nothing.
    for (const auto& child : juce::ValueTree::readFromData (block.getData(), block.getSize()))
        EXPECT_TRUE (child.hasProperty ("value")) << child["id"].toString();

    DirevProcessor reloaded;
    reloaded.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (allValues (reloaded), expected);
}

struct RestoreCase
{
    const char* what;
    juce::ValueTree child;
    const char* id;
    float expected;

    friend void PrintTo (const RestoreCase& c, std::ostream* os) { *os << c.what; }
};

class RestoreValues : public ::testing::TestWithParam<RestoreCase> {};

TEST_P (RestoreValues, ClampedSnappedOrDefaulted)
{
    const auto& c = GetParam();
    DirevProcessor p;
    setPlain (p, c.id, -33.0f); // away from the default, so a default shows
    restoreTree (p, tree ("PARAMETERS", { c.child }));
    EXPECT_FLOAT_EQ (plain (p, c.id), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Table, RestoreValues, ::testing::Values (
    RestoreCase { "a child without a value sets the default", param ("thrM"),        "thrM", -18.0f },
    RestoreCase { "above the range is clamped",               param ("xlo", 1000.0), "xlo",  500.0f },
    RestoreCase { "off the step is snapped",                  param ("ratL", 2.34),  "ratL", 2.3f },
    RestoreCase { "below the range is clamped",               param ("thrH", -99.0), "thrH", -60.0f },
    RestoreCase { "the switch reads 1 as on",                 param ("bypass", 1.0), "bypass", 1.0f }));

TEST (State, ForeignRootTypeIsAcceptedAndSavedBack)
{
    DirevProcessor p;
    restoreTree (p, tree ("SOMETHING_ELSE", { param ("ratH", 5.0) }));
    EXPECT_EQ (plain (p, "ratH"), 5.0f);

    const auto block = save (p);
    EXPECT_EQ (juce::ValueTree::readFromData (block.getData(), block.getSize()).getType().toString(), "SOMETHING_ELSE");
}

TEST (State, UnknownChildrenStayAndChangeNothing)
{
    DirevProcessor p;
    moveAll (p);
    const auto before = allValues (p);

    restoreTree (p, tree ("PARAMETERS", { param ("nonsense", 1.0), juce::ValueTree ("EXTRA").setProperty ("note", "kept", nullptr) }));

    EXPECT_EQ (allValues (p), before);
    const auto block = save (p);
    const auto saved = juce::ValueTree::readFromData (block.getData(), block.getSize());
    EXPECT_TRUE (saved.getChildWithName ("EXTRA").isValid());
    EXPECT_EQ (saved.getNumChildren(), 11);
}

TEST (State, RestoreLeavesTheProgramIndex)
{
    DirevProcessor source;
    const auto block = save (source);

    DirevProcessor p;
    p.setCurrentProgram (2);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (plain (p, "xlo"), 200.0f);
}

// No data, or a negative size, is no state at all.
TEST (State, NoDataOrANegativeSizeChangesNothing)
{
    DirevProcessor source;
    moveAll (source);
    const auto good = save (source);

    DirevProcessor p;
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (good.getData(), -5);
    EXPECT_EQ (plain (p, "xlo"), 200.0f);
    EXPECT_EQ (plain (p, "bypass"), 0.0f);
}

TEST (State, EveryValidSaveIsAccepted)
{
    DirevProcessor source;
    moveAll (source);
    restoreTree (source, tree ("PARAMETERS", { param ("xlo", 300.0),
                                           juce::ValueTree ("EXTRA").setProperty ("list", juce::Array<juce::var> { 1, "two", 3.0 }, nullptr)
                                                                    .setProperty ("blob", juce::var (juce::MemoryBlock (100, true)), nullptr) }));
    const auto block = save (source);

    DirevProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (save (target), block);
}
