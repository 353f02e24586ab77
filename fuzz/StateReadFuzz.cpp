// Any bytes given to the one reader of saved states (hosts' blocks through
// setStateInformation, files through qor-direv --state): no crash, no
// undefined behaviour, no runaway time or memory, and whatever it accepts
// it accepts again, whole, once written out (a save is never cut short).
// Foreign names may still change between saves (the framework pools names
// and rewrites malformed text); parameter values may not, which the
// processor-level state target checks.
// Cheap per input, so it runs millions of blocks where the processor-level
// state target runs thousands.
#include "FuzzSupport.h"

#include "SavedState.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qor::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    bool whole = false;
    const auto tree = qor::SavedState::read (data, size, &whole);
    if (! tree.isValid())
        return 0;

    juce::MemoryOutputStream once;
    tree.writeToStream (once);

    bool onceWhole = false;
    const auto again = qor::SavedState::read (once.getData(), once.getDataSize(), &onceWhole);
    if (! again.isValid() || ! onceWhole)
        qor::fuzz::fail ("an accepted state does not read back whole once written again");

    // The framework pools every name it reads, for the life of the process:
    // random names would grow the pool, and every later insert with it.
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
