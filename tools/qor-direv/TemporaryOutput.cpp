#include "TemporaryOutput.h"

#include <cerrno>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <csignal>
 #include <sys/types.h>
 #include <unistd.h>
#endif

namespace qor::cli
{
namespace
{
juce::String prefixFor (const juce::File& target)
{
    return "." + target.getFileNameWithoutExtension() + "_temp-";
}

// The ID of the process that made `name`, a temporary of `target`; 0 when
// `name` is not one.
int ownerOf (const juce::String& name, const juce::File& target)
{
    const auto prefix = prefixFor (target), extension = target.getFileExtension();
    if (! name.startsWith (prefix) || ! name.endsWith (extension))
        return 0;

    const auto middle = name.substring (prefix.length(), name.length() - extension.length());
    const auto pid = middle.upToFirstOccurrenceOf ("-", false, false);
    const auto tag = middle.fromFirstOccurrenceOf ("-", false, false);

    if (pid.isEmpty() || ! pid.containsOnly ("0123456789") || pid.length() > 9
        || tag.length() != 8 || ! tag.containsOnly ("0123456789abcdef"))
        return 0;

    return pid.getIntValue();
}

int thisProcess()
{
   #if JUCE_WINDOWS
    return ::_getpid();
   #else
    return static_cast<int> (::getpid());
   #endif
}

bool isRunning (int pid)
{
   #if JUCE_WINDOWS
    juce::ignoreUnused (pid);
    return true; // no cheap check: leftovers stay
   #else
    return ::kill (static_cast<pid_t> (pid), 0) == 0 || errno != ESRCH;
   #endif
}
} // namespace

TemporaryOutput::TemporaryOutput (const juce::File& targetFile) : target (targetFile)
{
    removeLeftovers (target);

    const auto folder = target.getParentDirectory();
    const auto base = prefixFor (target) + juce::String (thisProcess()) + "-";

    do
        temp = folder.getChildFile (base + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)
                                    + target.getFileExtension());
    while (temp.exists());
}

TemporaryOutput::~TemporaryOutput()
{
    temp.deleteFile();
}

bool TemporaryOutput::overwriteTarget()
{
    return temp.existsAsFile() && temp.replaceFileIn (target);
}

int TemporaryOutput::removeLeftovers (const juce::File& target)
{
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const int pid = ownerOf (file.getFileName(), target);

        if (pid > 0 && pid != thisProcess() && ! isRunning (pid) && file.deleteFile())
            ++removed;
    }

    return removed;
}
} // namespace qor::cli
