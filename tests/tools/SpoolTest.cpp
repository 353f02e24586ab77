// The spool between the two passes of a loudness target: what goes in comes
// back, and it is never a file anyone can see, not even while it is written
// or after the renderer is killed outright.
#include "CliSupport.h"
#include "Spool.h"

#include <csignal>
#include <thread>

using namespace qor::test;

TEST (Spool, GivesBackWhatWentInBlockByBlock)
{
    qor::cli::Spool spool (2);
    ASSERT_TRUE (spool.error().isEmpty()) << spool.error();

    juce::AudioBuffer<float> block (2, 300);
    juce::Random random (9);
    std::vector<float> written;
    for (int b = 0; b < 7; ++b)
    {
        const int n = b == 6 ? 123 : 300; // a short last block
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                block.setSample (c, i, random.nextFloat() - 0.5f);
                written.push_back (block.getSample (c, i));
            }
        ASSERT_TRUE (spool.write (block, n).isEmpty());
    }
    EXPECT_EQ (spool.frames(), 6 * 300 + 123);

    // Read back twice, in blocks of another size.
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_TRUE (spool.rewind().isEmpty());
        juce::AudioBuffer<float> out (2, 512);
        std::vector<float> read;
        for (int got = -1; got != 0;)
        {
            ASSERT_TRUE (spool.read (out, got).isEmpty());
            for (int i = 0; i < got; ++i)
                for (int c = 0; c < 2; ++c)
                    read.push_back (out.getSample (c, i));
        }
        EXPECT_EQ (read, written) << "pass " << pass;
    }
}

// The renderer holds the spool open in TMPDIR while measuring, yet the folder
// stays empty; killed with SIGKILL there, it leaves nothing in it.
TEST (Spool, NothingIsLeftInTheTemporaryFolderAfterKill)
{
    ScratchFolder folder;
    const auto tmp = folder["tmp"];
    ASSERT_TRUE (tmp.createDirectory());
    ASSERT_EQ (runProcess (folder.dir, { "/usr/bin/sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", "in.wav", "synth", "180", "pinknoise", "gain", "-20" }).exitCode, 0);

    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    const pid_t pid = startTool (folder.dir, { "render", "in.wav", "out.wav", "--loudness", "-23" }, folder["out.txt"], folder["err.txt"]);
    ::unsetenv ("TMPDIR");
    ASSERT_GT (pid, 0);

    // Wait for the spool: a descriptor on a file in TMPDIR that has no name.
    const auto fds = juce::File ("/proc/" + juce::String (pid) + "/fd");
    bool seen = false;
    while (! seen && ::kill (pid, 0) == 0 && ! folder["out.wav"].exists())
    {
        for (const auto& fd : fds.findChildFiles (juce::File::findFiles, false, "*"))
        {
            const auto target = fd.getLinkedTarget().getFullPathName();
            if (target.startsWith (tmp.getFullPathName()) && target.endsWith ("(deleted)"))
                seen = true;
        }
        if (! seen)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (seen) << "the render ended before its spool was seen";
    EXPECT_TRUE (tmp.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty()) << "hidden ones included";

    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    waitForExit (pid);
    EXPECT_TRUE (tmp.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
    EXPECT_FALSE (folder["out.wav"].exists());
}
