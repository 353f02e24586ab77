// Any float for every parameter between blocks (NaN, infinities, denormals,
// out-of-range values), through the host's parameter interface and straight
// into the signal path, with programs and blocks of any length in between,
// and hostile audio (silence, denormals, full scale and beyond, NaN and
// infinities here and there): the output is always finite, bypass is always
// exact, and the signal path's compiled forms (the baseline and the best this
// CPU runs) agree bit for bit in output and state.
#include "FuzzSupport.h"

#include "MultibandComp.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
float anyFloat (FuzzedDataProvider& in)
{
    const auto bits = in.ConsumeIntegral<uint32_t>();
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

// Input of any scale, from denormal to the largest float, now and then with
// NaN or infinite samples in it.
void fillInput (FuzzedDataProvider& in, juce::AudioBuffer<float>& block)
{
    constexpr float scales[] = { 0.0f, FLT_TRUE_MIN, 1.0e-30f, 0.001f, 0.5f, 1.0f, 4.0f, 1.0e6f, 1.0e30f, 1.0e37f, FLT_MAX };
    constexpr float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity() };
    const float scale = scales[in.ConsumeIntegralInRange<size_t> (0, std::size (scales) - 1)];
    const uint32_t hostileEvery = in.ConsumeIntegralInRange<uint32_t> (0, 64); // 0: none
    uint32_t seed = in.ConsumeIntegral<uint32_t>();

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            float x = scale * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
            if (hostileEvery > 0 && (seed >> 4) % hostileEvery == 0)
                x = hostile[(seed >> 12) % std::size (hostile)];
            block.setSample (c, i, x);
        }
}

// The same state bit for bit: every filter memory and detector.
bool sameState (const qor::MultibandComp& a, const qor::MultibandComp& b)
{
    const auto same = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof x) == 0; };
    using Pair = qor::MultibandComp::SectionPair;
    for (const auto member : { &qor::MultibandComp::lp1a, &qor::MultibandComp::lp1b, &qor::MultibandComp::hp1a, &qor::MultibandComp::hp1b,
                               &qor::MultibandComp::lp2a, &qor::MultibandComp::lp2b, &qor::MultibandComp::hp2a, &qor::MultibandComp::hp2b })
    {
        const Pair& x = a.*member;
        const Pair& y = b.*member;
        for (size_t c = 0; c < x.size(); ++c)
            if (! same (x[c].z1, y[c].z1) || ! same (x[c].z2, y[c].z2))
                return false;
    }
    return same (a.low.envelope, b.low.envelope) && same (a.mid.envelope, b.mid.envelope) && same (a.high.envelope, b.high.envelope);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qor::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider in (data, size);

    constexpr double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    constexpr int blockSizes[] = { 1, 7, 64, 512 };
    const double rate = rates[in.ConsumeIntegralInRange<size_t> (0, std::size (rates) - 1)];
    const int prepared = blockSizes[in.ConsumeIntegralInRange<size_t> (0, std::size (blockSizes) - 1)];
    const int channels = in.ConsumeBool() ? 2 : 1;

    DirevProcessor processor;
    qor::prepareProcessor (processor, channels, rate, prepared);

    qor::MultibandComp engine, baseline;
    engine.prepare (rate, prepared, (size_t) channels);
    baseline.prepare (rate, prepared, (size_t) channels, qor::vec::Level::baseline);
    float settings[8] = { 200.0f, 2500.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f };

    auto& parameters = processor.getParameters();
    juce::AudioBuffer<float> block (channels, prepared * 3);
    juce::MidiBuffer midi;

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step)
    {
        switch (in.ConsumeIntegralInRange (0, 3))
        {
            case 0: // the host writes any normalised value
            {
                auto* parameter = parameters[in.ConsumeIntegralInRange (0, parameters.size() - 1)];
                parameter->setValueNotifyingHost (anyFloat (in));
                break;
            }
            case 1: // any plain value straight into the signal path
                settings[in.ConsumeIntegralInRange (0, 7)] = anyFloat (in);
                break;
            case 2:
                processor.setCurrentProgram (in.ConsumeIntegralInRange (-1, processor.getNumPrograms()));
                break;
            default:
            {
                // Up to three times the prepared size: hosts may exceed it.
                const int n = in.ConsumeIntegralInRange (0, prepared * 3);
                block.setSize (channels, n, false, false, true);
                fillInput (in, block);
                const juce::AudioBuffer<float> input (block);

                const bool bypassed = ! (processor.parameters.getRawParameterValue (Params::ID::bypass)->load() < 0.5f);
                processor.processBlock (block, midi);

                if (! bypassed && ! qor::test::allFinite (block))
                    qor::fuzz::fail ("processor: non-finite output");

                if (bypassed)
                    for (int c = 0; c < channels; ++c)
                        if (std::memcmp (block.getReadPointer (c), input.getReadPointer (c), sizeof (float) * (size_t) n) != 0)
                            qor::fuzz::fail ("bypassed block changed");

                // The output meter measures what goes out: bypassed, that may
                // be the host's own NaN or infinity (the meter shows those as
                // silence and full scale).
                if (! std::isfinite (processor.meterLevels.gainReductionDb.load())
                    || (qor::test::allFinite (block) && ! std::isfinite (processor.meterLevels.outputPeak.load())))
                    qor::fuzz::fail ("non-finite meter value");

                auto direct = input, plain = input;
                for (auto* path : { &engine, &baseline })
                    path->setParameters (settings[0], settings[1], settings[2], settings[3],
                                         settings[4], settings[5], settings[6], settings[7]);
                engine.process (direct, channels);
                baseline.process (plain, channels);

                if (! qor::test::allFinite (direct) || ! engine.stateIsFinite())
                    qor::fuzz::fail ("signal path: non-finite output or state");

                for (int c = 0; c < channels; ++c)
                    if (std::memcmp (direct.getReadPointer (c), plain.getReadPointer (c), sizeof (float) * (size_t) n) != 0)
                        qor::fuzz::fail ("signal path: the compiled forms' outputs differ");
                if (! sameState (engine, baseline))
                    qor::fuzz::fail ("signal path: the compiled forms' states differ");
                break;
            }
        }
    }

    return 0;
}
