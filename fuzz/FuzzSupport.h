#pragma once

#include "PluginProcessor.h"
#include "ProcessorSetup.h"
#include "Signals.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qor::fuzz
{
// The parameter store needs a JUCE runtime; one lives for the whole run.
inline void initialiseJuce()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (runtime);
}

// A finding: say what broke and stop, so the fuzzer keeps the input.
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "fuzz finding: %s\n", what);
    std::abort();
}
} // namespace qor::fuzz
