#include "LoudnessHistogram.h"
#include "ExactCompare.h"

#include <algorithm>
#include <limits>

namespace qor::cli
{
int LoudnessHistogram::binOf (double lufs)
{
    const double at = (lufs - bottom) / binWidth;
    return at >= (double) (numBins - 1) ? numBins - 1 : at > 0.0 ? (int) at : 0;
}

void LoudnessHistogram::add (double meanSquare)
{
    static const double gate = meanSquareOf (bottom);
    if (! (meanSquare >= gate))
        return;
    if (bins.empty())
        bins.resize ((size_t) numBins);

    const double lufs = lufsOf (meanSquare);
    const int index = binOf (lufs);
    const auto offset = (float) (lufs - (bottom + index * binWidth));
    bins[(size_t) index].merge ({ meanSquare, 1, offset, offset });
    ++count;
}

void LoudnessHistogram::Bin::merge (const Bin& other) noexcept
{
    if (other.count == 0)
        return;
    lowest = count == 0 ? other.lowest : std::min (lowest, other.lowest);
    highest = count == 0 ? other.highest : std::max (highest, other.highest);
    sum += other.sum;
    count += other.count;
}

LoudnessHistogram& LoudnessHistogram::operator+= (const LoudnessHistogram& other)
{
    if (other.empty())
        return *this;
    if (bins.empty())
        bins.resize ((size_t) numBins);
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i].merge (other.bins[i]);
    count += other.count;
    return *this;
}

// The k-th lowest of a bin's readings, as far as the bin tells: its lowest and
// highest at the ends, the others spread evenly about their own mean (known
// from the sum) as far as the two allow. Exact for up to three readings and
// for any number at one level; within the bin always.
double LoudnessHistogram::reading (const Bin& b, int index, std::uint64_t k)
{
    if (b.count == 1 || qor::exactlyEqual (b.lowest, b.highest))
        return b.sum / (double) b.count;
    const double edge = bottom + index * binWidth;
    const double low = meanSquareOf (edge + b.lowest), high = meanSquareOf (edge + b.highest);
    if (k == 0)
        return low;
    if (k + 1 == b.count)
        return high;
    const auto inner = b.count - 2;
    const double mean = std::clamp ((b.sum - low - high) / (double) inner, low, high);
    if (inner == 1)
        return mean;
    // Evenly spread between the ends they would lie (r - 1) / (r + 1) of the way out.
    const double r = (double) inner;
    const double half = std::min ({ mean - low, high - mean, (high - low) / 2.0 * (r - 1.0) / (r + 1.0) });
    return mean + half * (2.0 * (double) (k - 1) - (r - 1.0)) / (r - 1.0);
}

// Every bin but the gate's lies wholly on one side of it (the bins follow the
// readings' order), and so does the gate's own bin unless the gate passes
// between its lowest and highest reading: what they keep is exact. Only then
// are the bin's readings taken as reading() has them, which is exact for up
// to three; any error is in readings within 0.01 LU of the gate, which lies
// 10 LU or more under the mean they join (20 for the range).
LoudnessHistogram::Kept LoudnessHistogram::gated (const std::vector<const LoudnessHistogram*>& sets, double belowMean)
{
    double total = 0.0;
    std::uint64_t count = 0;
    for (const auto* set : sets)
        if (set != nullptr && ! set->empty())
        {
            for (const auto& bin : set->bins)
                total += bin.sum;
            count += set->count;
        }
    if (count == 0)
        return {};

    const double gate = total / (double) count * std::pow (10.0, -belowMean / 10.0);
    const int g = binOf (lufsOf (gate));
    Kept kept;
    kept.first = g + 1;
    Bin e; // the gate's bin of every set
    for (const auto* set : sets)
        if (set != nullptr && ! set->empty())
        {
            e.merge (set->bins[(size_t) g]);
            for (size_t i = (size_t) g + 1; i < set->bins.size(); ++i)
            {
                kept.sum += set->bins[i].sum;
                kept.count += set->bins[i].count;
            }
        }

    if (e.count == 0)
        return kept;
    const double low = reading (e, g, 0), high = reading (e, g, e.count - 1);
    if (high < gate)
        return kept;
    kept.first = g;
    if (low >= gate)
    {
        kept.sum += e.sum;
        kept.count += e.count;
        return kept;
    }
    // The gate passes through the bin: its readings from the first at or above it.
    std::uint64_t lo = 0, hi = e.count - 1; // reading (hi) >= gate
    while (lo < hi)
    {
        const auto mid = lo + (hi - lo) / 2;
        if (reading (e, g, mid) >= gate)
            hi = mid;
        else
            lo = mid + 1;
    }
    kept.skipped = lo;
    for (auto k = lo; k < e.count; ++k)
        kept.sum += reading (e, g, k);
    kept.count += e.count - lo;
    return kept;
}

double integratedLoudness (const std::vector<const LoudnessHistogram*>& blockSets)
{
    const auto kept = LoudnessHistogram::gated (blockSets, 10.0);
    return kept.count > 0 ? lufsOf (kept.sum / (double) kept.count) : -INFINITY;
}

double loudnessRange (const LoudnessHistogram& shortTerms)
{
    const auto kept = LoudnessHistogram::gated ({ &shortTerms }, 20.0);
    if (kept.count == 0)
        return std::numeric_limits<double>::quiet_NaN();

    // The kept reading a fraction of the way through them in order.
    const auto at = [&] (double fraction)
    {
        auto rank = (std::uint64_t) ((double) (kept.count - 1) * fraction + 0.5) + kept.skipped;
        for (int i = kept.first; i < LoudnessHistogram::numBins; ++i)
        {
            const auto& bin = shortTerms.bins[(size_t) i];
            if (rank < bin.count)
                return lufsOf (LoudnessHistogram::reading (bin, i, rank));
            rank -= bin.count;
        }
        return (double) -INFINITY;
    };
    const double range = at (0.95) - at (0.10);
    // Equal readings may differ in their last bits: no range is 0, not 1e-14.
    return range < 1e-9 ? 0.0 : range;
}
} // namespace qor::cli
