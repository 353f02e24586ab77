#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace qor::cli
{
// libsndfile keeps the reason an open failed in one global: opens go one at
// a time under this lock, so that each job reads its own reason.
std::mutex& sndfileOpenLock();

// libsndfile's reason as it reads after a name: "unknown format".
juce::String sndfileReason (const char* libraryText);
} // namespace qor::cli
