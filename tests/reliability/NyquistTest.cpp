// Crossover frequencies at and above half the sample rate.
#include "ProcessorFixture.h"

#include "DemoSignal.h"
#include "MultibandComp.h"

#include <limits>

namespace qor::test
{
namespace
{
// A second-order section with these feedback coefficients has both poles
// strictly inside the unit circle.
bool stable (const SectionCoefficients& s)
{
    return std::abs (s.a2) < 1.0 && std::abs (s.a1) < 1.0 + s.a2;
}

bool finite (const SectionCoefficients& s)
{
    return std::isfinite (s.b0) && std::isfinite (s.b1) && std::isfinite (s.b2) && std::isfinite (s.a1) && std::isfinite (s.a2);
}
} // namespace

TEST (Nyquist, EverySectionDesignIsStable)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case { float frequency; double rate; };
    const Case cases[] = {
        { 8000.0f, 8000.0 }, { 8000.0f, 11025.0 }, { 8000.0f, 16000.0 }, { 500.0f, 8000.0 },
        { 4000.0f, 8000.0 }, { 3999.0f, 8000.0 }, { 50.0f, 384000.0 }, { 8000.0f, 384000.0 },
        { 192000.0f, 384000.0 }, { 1.0e9f, 44100.0 }, { 0.0f, 44100.0 }, { -200.0f, 44100.0 },
        { std::numeric_limits<float>::quiet_NaN(), 48000.0 }, { inf, 48000.0 }, { -inf, 48000.0 },
        { std::numeric_limits<float>::denorm_min(), 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz at " << c.rate);
        const auto d = CrossoverDesign::at (c.frequency, c.rate);
        for (const auto* s : { &d.lowPass, &d.highPass })
        {
            EXPECT_TRUE (finite (*s));
            EXPECT_TRUE (stable (*s));
        }
    }
}

// At low rates the upper crossover's range reaches and passes half the sample
// rate. Loud noise and a tone right under Nyquist stay finite and bounded
// there, at every setting of the crossovers' ranges, and at 384 kHz too.
TEST (Nyquist, LowAndHighRatesStayBounded)
{
    for (double rate : { 8000.0, 11025.0, 16000.0, 384000.0 })
        for (float xlo : { 50.0f, 500.0f })
            for (float xhi : { 1000.0f, 8000.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, xlo " << xlo << ", xhi " << xhi);
                DirevProcessor p;
                prepare (p, rate, 256, 2);
                setPlain (p, Params::ID::xlo, xlo);
                setPlain (p, Params::ID::xhi, xhi);

                const int length = (int) (rate * 0.5);
                auto signal = noise (length, 2, 1.0f, 9);
                signal.addFrom (0, 0, sine (rate * 0.499, rate, length, 1.0f), 0, 0, length);
                processInBlocks (p, signal, 256);

                ASSERT_TRUE (allFinite (signal));
                EXPECT_LT (signal.getMagnitude (0, length), 8.0f);
            }
}

// At the highest rate the split still adds up: with every ratio at 1 a tone
// in each band comes out at close to its input level.
TEST (Nyquist, BandsStillSumAt384kHz)
{
    constexpr double rate = 384000.0;
    for (double frequency : { 30.0, 1000.0, 20000.0 })
    {
        SCOPED_TRACE (frequency);
        DirevProcessor p;
        prepare (p, rate, 512, 1);
        for (auto* id : { Params::ID::ratL, Params::ID::ratM, Params::ID::ratH })
            setPlain (p, id, 1.0f);

        const int length = (int) rate;
        auto signal = sine (frequency, rate, length, 0.5f);
        processInBlocks (p, signal, 512);
        const float out = signal.getMagnitude (0, length / 2, length / 2);
        EXPECT_NEAR (gainToDb (out / 0.5), 0.0, 4.0);
    }
}
} // namespace qor::test
