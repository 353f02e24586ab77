// The numeric parameter IDs the framework's Audio Unit and VST3 wrappers give
// hosts: the string hash of each parameter ID with the top bit cleared. Hosts
// store automation and presets under these numbers, so they must stay put.
#include "Params.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using Params::wrapperParameterId;

TEST (ParameterIds, AreTheHashesHostsHaveSaved)
{
    const std::pair<const char*, juce::uint32> pinned[] {
        { "xlo", 118779u },     { "xhi", 118649u },     { "thrL", 3559310u },
        { "ratL", 3493063u },   { "thrM", 3559311u },   { "ratM", 3493064u },
        { "thrH", 3559306u },   { "ratH", 3493059u },   { "bypass", 773352680u },
    };

    ASSERT_EQ (std::size (pinned), Params::allIds.size());

    for (size_t i = 0; i < Params::allIds.size(); ++i)
    {
        EXPECT_STREQ (Params::allIds[i], pinned[i].first);
        EXPECT_EQ (wrapperParameterId (Params::allIds[i]), pinned[i].second) << Params::allIds[i];
    }
}

TEST (ParameterIds, AreDistinctAndNonNegative)
{
    std::set<juce::uint32> seen;

    for (const auto* id : Params::allIds)
    {
        const auto hashed = wrapperParameterId (id);
        EXPECT_EQ (hashed & 0x80000000u, 0u) << id;
        EXPECT_TRUE (seen.insert (hashed).second) << id << " collides";
    }
}
} // namespace
