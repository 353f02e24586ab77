#include "Sndfile.h"

namespace qor::cli
{
std::mutex& sndfileOpenLock()
{
    static std::mutex lock;
    return lock;
}

juce::String sndfileReason (const char* libraryText)
{
    auto text = juce::String (libraryText).trim().trimCharactersAtEnd (".");
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}
} // namespace qor::cli
