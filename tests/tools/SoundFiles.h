#pragma once

// Audio files made and read with libsndfile itself, independently of the
// renderer's reading and writing code: fixtures of every format and depth,
// with metadata, and a byte-level WAV header for damaged ones.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qor::test
{
struct Sound
{
    bool ok = false;
    int format = 0, rate = 0, channels = 0;
    sf_count_t frames = 0;
    std::vector<int> ints;       // interleaved, left-aligned as libsndfile gives them
    std::vector<double> doubles; // interleaved
};

inline Sound readSound (const juce::File& file)
{
    Sound s;
    SF_INFO info {};
    SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
        return s;
    s.ok = true;
    s.format = info.format;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.frames = info.frames;
    s.ints.resize ((size_t) (info.frames * info.channels));
    s.doubles.resize (s.ints.size());
    s.frames = sf_readf_int (f, s.ints.data(), info.frames);
    sf_seek (f, 0, SEEK_SET);
    sf_readf_double (f, s.doubles.data(), info.frames);
    sf_close (f);
    return s;
}

// Random samples at a file's depth: integers left-aligned in 32 bits with
// both full-scale extremes first, or doubles that no float holds exactly.
inline std::vector<int> randomStored (size_t count, int bits, uint32_t seed = 11)
{
    std::mt19937 random (seed);
    std::vector<int> v (count);
    const int shift = 32 - bits;
    for (size_t i = 0; i < count; ++i)
    {
        const auto r = (int32_t) random();
        v[i] = i == 0 ? (int) (0x7fffffffu >> shift << shift) : i == 1 ? INT32_MIN : (int) ((uint32_t) r >> shift << shift);
    }
    return v;
}

inline std::vector<double> randomDoubles (size_t count, uint32_t seed = 12)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> d (-1.2, 1.2);
    std::vector<double> v (count);
    for (auto& x : v)
        x = d (random);
    return v;
}

inline void writeSound (const juce::File& file, int format, int rate, int channels, const std::vector<int>& ints,
                        const std::vector<double>& doubles = {}, const std::function<void (SNDFILE*)>& beforeData = {})
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (f, nullptr) << sf_strerror (nullptr) << " " << file.getFullPathName();
    sf_command (f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    if (beforeData)
        beforeData (f);
    if (! doubles.empty())
        ASSERT_EQ (sf_writef_double (f, doubles.data(), (sf_count_t) doubles.size() / channels), (sf_count_t) doubles.size() / channels);
    else
        ASSERT_EQ (sf_writef_int (f, ints.data(), (sf_count_t) ints.size() / channels), (sf_count_t) ints.size() / channels);
    ASSERT_EQ (sf_close (f), 0);
}

// A RIFF WAV built byte by byte, to say in its header what a real writer never would.
struct WavHeader
{
    uint16_t formatTag = 1, channels = 2, blockAlign = 4, bits = 16;
    uint32_t rate = 48000, byteRate = 192000;
    std::vector<uint8_t> data = std::vector<uint8_t> (400);
    int64_t statedDataSize = -1; // -1: the real size

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b;
        const auto put = [&b] (const void* p, size_t n) { b.insert (b.end(), (const uint8_t*) p, (const uint8_t*) p + n); };
        const auto u32 = [&put] (uint32_t v) { put (&v, 4); };
        const auto u16 = [&put] (uint16_t v) { put (&v, 2); };
        put ("RIFF", 4);
        u32 ((uint32_t) (4 + 8 + 16 + 8 + data.size()));
        put ("WAVEfmt ", 8);
        u32 (16);
        u16 (formatTag); u16 (channels); u32 (rate); u32 (byteRate); u16 (blockAlign); u16 (bits);
        put ("data", 4);
        u32 (statedDataSize >= 0 ? (uint32_t) statedDataSize : (uint32_t) data.size());
        put (data.data(), data.size());
        return b;
    }

    void writeTo (const juce::File& file, size_t cutAt = 0) const
    {
        auto b = bytes();
        if (cutAt > 0)
            b.resize (cutAt);
        file.replaceWithData (b.data(), b.size());
    }
};
} // namespace qor::test
