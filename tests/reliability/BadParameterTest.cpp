// Parameter values no control would send: NaN, infinities, denormals and values
// far out of range, through the parameter store and straight into the engine.
#include "ProcessorFixture.h"

#include "DemoSignal.h"
#include "MultibandComp.h"

#include <cfloat>
#include <limits>

namespace qor::test
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const float abusiveValues[] = { nan, -nan, inf, -inf, FLT_MAX, -FLT_MAX, FLT_TRUE_MIN, -FLT_TRUE_MIN,
                                FLT_MIN, 0.0f, -0.0f, -1.0f, 2.0f, 1.0e6f, -1.0e6f };
} // namespace

// Each of the eight engine settings, one at a time, takes every abusive value
// for a block of loud material: the block stays finite, no filter memory or
// detector turns non-finite, and the meters read finite values.
TEST (BadParameters, EngineSettingsNeverPoisonTheSignalPath)
{
    const float defaults[8] = { 200.0f, 2500.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f };
    const auto material = demo::makeProgramMaterial (44100.0, 2, 0.2);

    for (int which = 0; which < 8; ++which)
        for (float value : abusiveValues)
        {
            SCOPED_TRACE (testing::Message() << "setting " << which << " = " << value);
            MultibandComp engine;
            engine.prepare (44100.0, 512, 2);

            float s[8];
            std::copy (std::begin (defaults), std::end (defaults), s);
            s[which] = value;

            auto block = material;
            for (int start = 0; start < block.getNumSamples(); start += 512)
            {
                juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), 2, start, juce::jmin (512, block.getNumSamples() - start));
                engine.setParameters (s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
                engine.process (piece, 2);
                for (auto* comp : { &engine.low, &engine.mid, &engine.high })
                    ASSERT_TRUE (std::isfinite (comp->lastGainReductionDb));
            }

            EXPECT_TRUE (allFinite (block));
            EXPECT_TRUE (engine.stateIsFinite());
        }
}

// A host may write any float as a parameter's normalised value. The output
// stays finite; and once the host sends sane values again, nothing of the bad
// ones is left: saving and restoring works and the processor keeps running.
TEST (BadParameters, HostValuesNeverMakeTheOutputNonFinite)
{
    const auto material = demo::makeProgramMaterial (48000.0, 2, 0.05);

    for (const auto* id : Params::allIds)
        for (float normalised : abusiveValues)
        {
            SCOPED_TRACE (testing::Message() << id << " <- " << normalised);
            DirevProcessor p;
            prepare (p, 48000.0, 128, 2);

            p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
            auto block = material;
            processInBlocks (p, block, 128);
            EXPECT_TRUE (allFinite (block));
            EXPECT_TRUE (std::isfinite (p.meterLevels.outputPeak.load()));
            EXPECT_TRUE (std::isfinite (p.meterLevels.gainReductionDb.load()));

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            DirevProcessor restored;
            restored.setStateInformation (saved.getData(), (int) saved.getSize());
            prepare (restored, 48000.0, 128, 2);
            block = material;
            processInBlocks (restored, block, 128);
            EXPECT_TRUE (allFinite (block));
        }
}
} // namespace qor::test
