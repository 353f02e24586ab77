#include "Paths.h"

#include <filesystem>
#include <sys/stat.h>

namespace qor::cli
{
juce::File standardInput()  { return juce::File ("/dev/stdin"); }
juce::File standardOutput() { return juce::File ("/dev/stdout"); }
bool isStandardInput (const juce::File& f)  { return f == standardInput(); }
bool isStandardOutput (const juce::File& f) { return f == standardOutput(); }

bool isPlainFile (const juce::File& f)
{
    struct stat st {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

juce::String quoted (const juce::File& file)
{
    if (isStandardInput (file))
        return "standard input";
    if (isStandardOutput (file))
        return "standard output";
    return "\"" + file.getFullPathName() + "\"";
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Both pipes of the process: never one file, even where both lead to the same place (/dev/null).
    if ((isStandardInput (a) && isStandardOutput (b)) || (isStandardOutput (a) && isStandardInput (b)))
        return false;
    if (a == b)
        return true;
    std::error_code ec;
    if (std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ec) && ! ec)
        return true;

    // Files still to be written: the same name in the same folder, however
    // the folder is spelt (links, "..").
    if (a.exists() || b.exists() || a.getFileName() != b.getFileName())
        return false;
    const auto folderA = a.getParentDirectory(), folderB = b.getParentDirectory();
    return folderA != a && folderB != b && sameFile (folderA, folderB);
}
} // namespace qor::cli
