#pragma once

#include <atomic>

// Counters fed by this binary's own malloc family, operator new and
// pthread lock functions, which stand in for the C library's. Only calls made
// on a thread inside a Watch are counted.
namespace qor::rt
{
struct Counts
{
    long allocations = 0;
    long locks = 0;
};

extern thread_local bool watching;
extern thread_local Counts counts;

// Counts what the calling thread does while it lives.
struct Watch
{
    Watch() noexcept  { counts = {}; watching = true; }
    ~Watch() noexcept { watching = false; }
    Watch (const Watch&) = delete;
    Watch& operator= (const Watch&) = delete;
};
} // namespace qor::rt
