/*
 * Turns float audio into files through libsndfile. `OutputFile` opens a file or descriptor,
 * rejects format and encoding combinations libsndfile cannot write, and sets up compression and
 * metadata. It then takes blocks through `write()` (floats it rounds and clips to the file's
 * integer depth, or plain floats) or `writeStored()` (integers already in stored form), and
 * finishes with `close()`. The free functions pick the format from `--format`, standard output or
 * the extension, and check the target path. `writeAudioFile` runs open, write and close inside
 * `writeThroughTemporary`, so the target is replaced only once a complete file exists.
 */
#include "OutputFile.h"
#include "Paths.h"
#include "Sndfile.h"
#include "StandardStreams.h"
#include "TemporaryOutput.h"

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace qor::cli
{
namespace
{
    // The nearest integer, ties to even (as nearbyint in the default
    // rounding mode), for |x| < 2^51, without a library call per sample.
    inline double nearestInteger (double x) noexcept
    {
        // Adding 1.5 * 2^52 leaves no bits below the units, so the sum itself is rounded to an
        // integer, ties to even: 2.5 + magic rounds to magic + 2, giving 2. The sum must be
        // rounded to a double before the subtraction for this to hold.
        constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
        return (x + magic) - magic;
    }

    // Floats as the integers a file of `bits` bits stores, left-aligned in 32
    // bits, written every `step` ints; returns how many were beyond full scale.
    juce::int64 storeIntegers (const float* src, int n, int bits, int* dest, int step) noexcept
    {
        // For 16 bits, full is 32768 and unit is 65536: 1.0 becomes 32768, counts as clipped and
        // is stored as 32767 * 65536, while -1.0 is stored as -32768 * 65536 = -2^31 without
        // clipping.
        const double full = std::ldexp (1.0, bits - 1);
        const juce::int64 unit = (juce::int64) 1 << (32 - bits);
        juce::int64 clipped = 0;

        for (int i = 0; i < n; ++i)
        {
            const float x = src[i];
            const bool finite = std::isfinite (x);
            // Far beyond full scale is as clipped as just beyond it.
            const double v = nearestInteger (finite ? juce::jlimit (-full - 1.0, full, (double) x * full) : 0.0);
            // Infinities are stored as 0 and counted as clipped. NaN is stored as 0 and not
            // counted.
            clipped += (v >= full || v < -full || (! finite && ! std::isnan (x))) ? 1 : 0;
            dest[(size_t) i * (size_t) step] = (int) ((juce::int64) juce::jlimit (-full, full - 1.0, v) * unit);
        }

        return clipped;
    }
} // namespace

// A single-sample form of storeIntegers; its clip count is dropped.
int toStoredInteger (float sample, int bits) noexcept
{
    int stored = 0;
    storeIntegers (&sample, 1, bits, &stored, 1);
    return stored;
}

// Closes without the error checks of close(), for an object left open after a failed step.
OutputFile::~OutputFile()
{
    if (file != nullptr)
        sf_close (file);
}

juce::String OutputFile::failed (const juce::String& what) const
{
    return what + " " + shownName + " failed (is the disk full?)";
}

juce::String OutputFile::open (const juce::File& f, const FileFormat& format, double sampleRate, int numChannels, const Encoding& enc,
                               const Metadata* metadata, juce::StringArray* notes)
{
    // Descriptor -1 makes the other overload open the file by its path.
    return open (-1, f, format, sampleRate, numChannels, enc, metadata, notes);
}

juce::String OutputFile::open (int fd, const juce::File& f, const FileFormat& format, double sampleRate, int numChannels,
                               const Encoding& enc, const Metadata* metadata, juce::StringArray* notes)
{
    // Name, encoding and path are set before anything can fail, so every message names the file.
    shownName = quoted (f);
    encoding = enc;
    channels = numChannels;
    path = f;
    descriptor = fd;
    addedHistory.clear();

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = numChannels;
    info.format = sndfileFormatFor (format, enc);

    // Checked before anything is opened, so an impossible combination creates no file.
    if (! sf_format_check (&info))
        return "cannot write " + (format.lossy() ? juce::String() : enc.describe() + " ") + format.name + " at "
             + juce::String (info.samplerate) + " Hz with " + juce::String (numChannels) + " channel(s)";

    {
        // Opens are serialised under sndfileOpenLock(). With SF_FALSE, sf_close leaves a caller's
        // descriptor open, which close() relies on for the history step.
        const std::lock_guard<std::mutex> lock (sndfileOpenLock());
        file = fd >= 0 ? sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE)
                       : sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (file == nullptr)
            return "cannot write " + shownName + " (" + sndfileReason (sf_strerror (nullptr)) + ")";
    }

    // Clipping and rounding are ours (integers are handed over as stored).
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    // A PEAK chunk records the time of writing: the same render would not
    // give the same bytes twice.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    // A negative quality leaves the library defaults. FLAC maps quality / 8 to a compression level
    // (4 gives 0.5), Vorbis takes quality / 10 as VBR quality (7 gives 0.7), and other lossy
    // formats get 1 - quality / 10 as compression (7 gives 0.3). These commands come before the
    // first write.
    if (enc.quality >= 0)
    {
        double value = enc.quality / 10.0;
        if (format.kind == FileFormat::Kind::flac)
        {
            value = enc.quality / 8.0;
            sf_command (file, SFC_SET_COMPRESSION_LEVEL, &value, sizeof value);
        }
        else if (format.kind == FileFormat::Kind::vorbis)
        {
            sf_command (file, SFC_SET_VBR_ENCODING_QUALITY, &value, sizeof value);
        }
        else
        {
            if (format.kind == FileFormat::Kind::mp3)
            {
                int mode = SF_BITRATE_MODE_VARIABLE;
                sf_command (file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
            }
            double compression = 1.0 - value;
            sf_command (file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression);
        }
    }

    // Metadata goes in before any audio. The history line it reports is kept for close(), which
    // takes it out of the file again.
    if (metadata != nullptr && ! metadata->isEmpty())
        addedHistory = writeMetadata (file, format, sampleRate, numChannels, enc, *metadata, notes);

    // A RIFF or AIFF size field says at most 4 GiB.
    const int bytesPerSample = enc.bits / 8;
    bytesPerFrame = (juce::int64) bytesPerSample * numChannels;
    const bool sized32 = format.kind == FileFormat::Kind::wav || format.kind == FileFormat::Kind::aiff;
    // One MiB is left below 2^32 for headers and chunks. For 24-bit stereo, 6 bytes per frame, the
    // limit is 715653119 frames, about 4.1 hours at 48 kHz. Other formats get -1, meaning no
    // limit.
    maxFrames = sized32 ? (juce::int64) (0xffffffffLL - (1 << 20)) / bytesPerFrame : -1;

    return {};
}

juce::String OutputFile::write (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert (file != nullptr);
    // Checked before anything is written, so a block that would pass the limit adds nothing to the
    // file.
    if (maxFrames >= 0 && framesWritten + numFrames > maxFrames)
        return shownName + " would pass the 4 GiB a WAV or AIFF file can hold (write .rf64, .w64 or .caf)";

    const auto samples = (size_t) numFrames * (size_t) channels;
    sf_count_t done;

    if (encoding.floatingPoint)
    {
        // Both scratch vectors only grow and are reused for later blocks.
        if (interleaved.size() < samples)
            interleaved.resize (samples);
        for (int c = 0; c < channels; ++c)
        {
            const float* src = buffer.getReadPointer (c);
            for (int i = 0; i < numFrames; ++i)
                interleaved[(size_t) (i * channels + c)] = src[i];
        }
        done = sf_writef_float (file, interleaved.data(), numFrames);
    }
    else
    {
        if (integers.size() < samples)
            integers.resize (samples);
        for (int c = 0; c < channels; ++c)
            clipped += storeIntegers (buffer.getReadPointer (c), numFrames, encoding.bits, integers.data() + c, channels);
        done = sf_writef_int (file, integers.data(), numFrames);
    }

    // Only frames libsndfile confirms are counted, so the limit check stays accurate after a short
    // write.
    framesWritten += done > 0 ? done : 0;
    return done == numFrames ? juce::String() : failed ("writing");
}

juce::String OutputFile::writeStored (const int* stored, int numFrames)
{
    jassert (file != nullptr && ! encoding.floatingPoint);
    if (maxFrames >= 0 && framesWritten + numFrames > maxFrames)
        return shownName + " would pass the 4 GiB a WAV or AIFF file can hold (write .rf64, .w64 or .caf)";

    // Bypasses rounding and the clip count: the caller passes interleaved integers of the file's
    // own depth (see storesIntegersOf).
    const auto done = sf_writef_int (file, stored, numFrames);
    framesWritten += done > 0 ? done : 0;
    return done == numFrames ? juce::String() : failed ("writing");
}

juce::String OutputFile::close()
{
    if (file == nullptr)
        return {};

    // The error state is read before sf_close, because the handle is invalid afterwards.
    const bool writeError = sf_error (file) != SF_ERR_NO_ERROR;
    const int closed = sf_close (file);
    // Cleared so a second close() and the destructor do nothing.
    file = nullptr;
    if (writeError || closed != 0)
        return failed ("writing");
    if (addedHistory.empty())
        return {};

    // A caller's descriptor is still open and is reused. Otherwise the finished file is reopened
    // by path, and only that descriptor is closed here.
    const int fd = descriptor >= 0 ? descriptor : ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    const bool dropped = fd >= 0 && dropLibraryHistoryLine (fd, addedHistory);
    if (fd >= 0 && descriptor < 0)
        ::close (fd);
    return dropped ? juce::String() : failed ("writing");
}

//==============================================================================
const FileFormat* outputFormatFor (const juce::File& out, const juce::String& formatName)
{
    // Order of choice: an explicit format name, then WAV for standard output, then the file's
    // extension.
    if (formatName.isNotEmpty())
        return formatForExtension (formatName);
    if (isStandardOutput (out))
        return formatForExtension ("wav");
    return formatForExtension (out.getFileExtension());
}

const FileFormat& formatForLength (const FileFormat& format, juce::int64 frames, int numChannels, const Encoding& encoding)
{
    const auto bytes = (double) frames * numChannels * (encoding.bits / 8);
    // Uses the same 1 MiB margin as OutputFile::open and works in double, so large frame counts
    // cannot overflow. Only WAV is switched; AIFF keeps its limit and write() refuses beyond it.
    // Example: 32-bit float stereo passes the limit after about 536.7 million frames, about 3.1
    // hours at 48 kHz.
    if (format.kind == FileFormat::Kind::wav && bytes > (double) (0xffffffffLL - (1 << 20)))
        return *formatForExtension ("rf64");
    return format;
}

juce::String checkOutputPath (const juce::File& out, bool force, const juce::String& formatName)
{
    // Standard output skips the folder and existing-file checks.
    if (! isStandardOutput (out))
    {
        if (out.isDirectory())
            return quoted (out) + " is a directory";

        if (out.exists() && ! force)
            return quoted (out) + " exists (use --force to replace it)";
    }

    if (outputFormatFor (out, formatName) == nullptr)
        return "unknown output format \"" + (formatName.isNotEmpty() ? formatName : out.getFileExtension())
             + "\" (use " + formatChoicesText() + ")";

    if (isStandardOutput (out))
        return {};

    const auto folder = out.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory() && ! folder.isDirectory()) // another job may have made it
        return "cannot create folder " + quoted (folder);

    return {};
}

juce::String writeAudioFile (const juce::File& out, const juce::AudioBuffer<float>& buffer, double sampleRate, const FileFormat& format,
                             const Encoding& encoding, bool force, juce::int64* clippedSamples)
{
    // For standard output the given format's extension is passed, so the format check covers that
    // format and not the WAV default.
    if (auto error = checkOutputPath (out, force, isStandardOutput (out) ? juce::String (format.primaryExtension()) : juce::String());
        error.isNotEmpty())
        return error;

    // The format is chosen from the whole buffer's length before opening, so a long WAV is written
    // as RF64 from the start.
    const auto& sized = formatForLength (format, buffer.getNumSamples(), buffer.getNumChannels(), encoding);
    // Each step returns at its first error. `output` is destroyed, closing its handle, before
    // writeThroughTemporary deals with the unfinished file. The clip count is reported only after
    // a successful close.
    const auto writeTo = [&] (int fd, const juce::File& file) -> juce::String
    {
        OutputFile output;
        if (auto error = output.open (fd, file, sized, sampleRate, buffer.getNumChannels(), encoding); error.isNotEmpty())
            return error;
        if (auto error = output.write (buffer, buffer.getNumSamples()); error.isNotEmpty())
            return error;
        if (auto error = output.close(); error.isNotEmpty())
            return error;
        if (clippedSamples != nullptr)
            *clippedSamples = output.clippedSamples();
        return {};
    };

    return writeThroughTemporary (out, writeTo);
}

juce::String writeThroughTemporary (const juce::File& out, const std::function<juce::String (int fd, const juce::File&)>& write)
{
    if (isStandardOutput (out))
    {
        // Everything goes to a spool first, and it is copied to standard output only after `write`
        // has succeeded.
        StandardOutputSpool spool;
        if (spool.descriptor() < 0)
            return spool.error();
        if (auto error = write (spool.descriptor(), out); error.isNotEmpty())
            return error;
        return spool.copyToStandardOutput();
    }

    TemporaryOutput temp (out);
    if (auto error = write (-1, temp.getFile()); error.isNotEmpty())
        return error;

    // The target is touched only here, after the temporary file is complete.
    if (! temp.overwriteTarget())
        return "cannot move the result to " + quoted (out);

    return {};
}
} // namespace qor::cli
