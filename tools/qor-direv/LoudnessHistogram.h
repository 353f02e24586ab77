#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qor::cli
{
// Loudness (LUFS) from a K-weighted mean square summed over channels, and back.
constexpr double loudnessOffset = -0.691;
inline double lufsOf (double meanSquare) { return meanSquare > 0.0 ? loudnessOffset + 10.0 * std::log10 (meanSquare) : -INFINITY; }
inline double meanSquareOf (double lufs) { return std::pow (10.0, (lufs - loudnessOffset) / 10.0); }

// The gated readings of a signal (its 400 ms blocks, or its 3 s short-term
// readings: mean squares as above) counted by loudness, so that a file of any
// length is measured in the same room: bins of 0.01 LU from the absolute gate
// (-70 LUFS) up to +10 LUFS, anything louder in the top bin. Each bin keeps
// the sum of its readings, so a mean over whole bins is exact, and its lowest
// and highest, so that a bin's readings in order are known to within the bin
// (exactly for up to three of them, or any number at one level): a relative
// gate and a percentile are approximate only inside the one bin they fall in.
// Histograms of several signals merge into the one of all their readings.
class LoudnessHistogram
{
public:
    static constexpr double bottom = -70.0, top = 10.0, binWidth = 0.01; // LUFS, LU
    static constexpr int numBins = 8000;                                 // (top - bottom) / binWidth

    // A reading under the absolute gate is not counted.
    void add (double meanSquare);
    LoudnessHistogram& operator+= (const LoudnessHistogram&);

    // The readings counted.
    std::uint64_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

private:
    struct Bin
    {
        double sum = 0.0;                     // of the mean squares
        std::uint64_t count = 0;
        float lowest = 0.0f, highest = 0.0f;  // LU above the bin's lower edge

        void merge (const Bin&) noexcept;
    };
    std::vector<Bin> bins; // numBins of them from the first reading on (192 KB), none before
    std::uint64_t count = 0;

    static int binOf (double lufs);
    static double reading (const Bin&, int index, std::uint64_t k);

    // What a relative gate `belowMean` LU under the mean of all the sets'
    // readings keeps: the bins from `first` up, but the `skipped` lowest
    // readings of the first; their sum and number.
    struct Kept
    {
        int first = numBins;
        std::uint64_t skipped = 0;
        double sum = 0.0;
        std::uint64_t count = 0;
    };
    static Kept gated (const std::vector<const LoudnessHistogram*>&, double belowMean);

    friend double integratedLoudness (const std::vector<const LoudnessHistogram*>&);
    friend double loudnessRange (const LoudnessHistogram&);
};

// The integrated loudness (LUFS) of one or several signals' gated blocks
// taken together, as if they were one signal: the relative gate is 10 LU
// under the mean of all of them. -inf when there is no block.
double integratedLoudness (const std::vector<const LoudnessHistogram*>& blockSets);

// The loudness range (LU, EBU Tech 3342) of a signal's short-term readings:
// from the 10th to the 95th percentile of those above the relative gate, 20 LU
// under their mean. NaN when there is none.
double loudnessRange (const LoudnessHistogram& shortTerms);
} // namespace qor::cli
