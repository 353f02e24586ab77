#include "InputFile.h"
#include "Containers.h"
#include "Paths.h"
#include "Sndfile.h"
#include "StandardStreams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::cli
{
namespace
{
    bool isLossyCodec (int subtype)
    {
        return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I
            || subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
    }

    // Depth of the integers a subtype decodes to; 0 for floats and lossy codecs.
    int integerDepthOf (int subtype)
    {
        switch (subtype)
        {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
            case SF_FORMAT_PCM_16: case SF_FORMAT_ALAC_16: return 16;
            case SF_FORMAT_ALAC_20: return 20;
            case SF_FORMAT_PCM_24: case SF_FORMAT_ALAC_24: return 24;
            case SF_FORMAT_PCM_32: case SF_FORMAT_ALAC_32: return 32;
            case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: return 0;
            default: return isLossyCodec (subtype) ? 0 : 16; // companded and ADPCM codecs decode to 16 bits
        }
    }
} // namespace

// libsndfile's view of an input's ByteSource.
struct VirtualIo
{
    static InputFile& of (void* user) { return *static_cast<InputFile*> (user); }

    static sf_count_t length (void* user) { return of (user).source->size(); }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& in = of (user);
        const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in.position : in.source->size();
        const auto target = base + offset;
        if (target < 0)
            return -1;
        in.position = target;
        return target;
    }

    static sf_count_t read (void* destination, sf_count_t count, void* user)
    {
        auto& in = of (user);
        const auto got = in.source->readAt (destination, count, in.position);
        if (got <= 0)
            return 0;
        in.position += got;
        return got;
    }

    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell (void* user) { return of (user).position; }
};

InputFile::InputFile() = default;
InputFile::~InputFile() { close(); }

void InputFile::close()
{
    if (file != nullptr)
        sf_close (file);
    file = nullptr;
}

juce::int64 InputFile::length() const noexcept
{
    return statedFrames;
}

juce::String InputFile::open (const juce::File& f, bool verify)
{
    juce::String error;
    bool streamed = false;

    if (isStandardInput (f))
    {
        auto input = standardInputSource (streamed, error);
        if (input == nullptr)
            return error;
        return open (std::move (input), "standard input", streamed, verify);
    }

    const auto path = f.getFullPathName();
    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0)
        return quoted (f) + (errno == ENOENT ? " does not exist" : " cannot be opened: " + juce::String (std::strerror (errno)));
    if (S_ISDIR (st.st_mode))
        return quoted (f) + " is a directory, not an audio file";
    if (S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode) || S_ISSOCK (st.st_mode))
        return quoted (f) + " is a device, not an audio file";

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + quoted (f) + ": " + juce::String (std::strerror (errno));

    if (S_ISFIFO (st.st_mode))
    {
        // A named pipe: read whole, as standard input is.
        auto input = pipeSource (fd, true, quoted (f), streamed, error);
        if (input == nullptr)
            return error;
        return open (std::move (input), quoted (f), true, verify);
    }

    return open (descriptorSource (fd, true), quoted (f), false, verify);
}

juce::String InputFile::open (std::unique_ptr<ByteSource> bytes, const juce::String& named, bool streamed, bool verify)
{
    close();
    source = std::move (bytes);
    position = 0;
    shownName = named;
    framesRead = 0;
    info = {};

    if (source->size() == 0)
        return shownName + " is empty";

    auto layout = inspectContainer (*source);
    if (layout.problem.isNotEmpty())
        return shownName + " " + layout.problem;
    if (layout.patchAt >= 0)
        source = patchedSource (std::move (source), layout.patchAt, std::move (layout.patch));

    SF_VIRTUAL_IO io { VirtualIo::length, VirtualIo::seek, VirtualIo::read, VirtualIo::write, VirtualIo::tell };
    {
        const std::lock_guard<std::mutex> lock (sndfileOpenLock());
        file = sf_open_virtual (&io, SFM_READ, &info, this);
        if (file == nullptr && layout.wavCodec > 0 && layout.wavCodec != 1 && layout.wavCodec != 3)
            return shownName + " uses codec 0x" + juce::String::toHexString (layout.wavCodec).paddedLeft ('0', 4) + ", which cannot be read";
        if (file == nullptr)
            return shownName + " is not a readable audio file (" + sndfileReason (sf_strerror (nullptr)) + ")";
    }

    if (info.channels < 1 || info.channels > 2)
        return shownName + " has " + juce::String (info.channels) + " channels; only mono and stereo files can be processed";

    if (! (info.samplerate >= 1000 && info.samplerate <= 768000))
        return shownName + " has an unusable sample rate (" + juce::String (info.samplerate) + " Hz)";

    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int depth = integerDepthOf (subtype);
    isInteger = depth > 0;
    inputEncoding = {};
    inputEncoding.bits = isInteger ? depth : subtype == SF_FORMAT_DOUBLE ? 64 : 32;
    inputEncoding.floatingPoint = ! isInteger;
    inputEncoding.lossy = isLossyCodec (subtype);

    statedFrames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? (juce::int64) info.frames : -1;

    // Lossless data is all there or damaged; lossy streams are decoded as far as they go.
    strictLength = ! inputEncoding.lossy;
    // The containers checked above are checked on every road; for the others,
    // libsndfile's log says what their header states, which a pipe writer
    // cannot have filled in.
    if (strictLength && ! layout.known && ! streamed && headerStatesMoreThanThere (file))
        return shownName + " " + truncatedText;

    inputMetadata = readMetadata (file, *source);

    if (verify && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return verifyFlac (*source, shownName);

    return {};
}

juce::String InputFile::read (juce::AudioBuffer<float>& buffer, int n, int& got)
{
    got = 0;
    jassert (file != nullptr && buffer.getNumChannels() == info.channels && buffer.getNumSamples() >= n);
    const auto samples = (size_t) n * (size_t) info.channels;

    sf_count_t frames;
    if (isInteger)
    {
        if (integers.size() < samples)
            integers.resize (samples);
        frames = sf_readf_int (file, integers.data(), n);
        constexpr float scale = 1.0f / 2147483648.0f;
        for (int c = 0; c < info.channels; ++c)
        {
            auto* dest = buffer.getWritePointer (c);
            for (sf_count_t i = 0; i < frames; ++i)
                dest[i] = (float) integers[(size_t) (i * info.channels + c)] * scale;
        }
    }
    else
    {
        if (interleaved.size() < samples)
            interleaved.resize (samples);
        frames = sf_readf_float (file, interleaved.data(), n);
        for (int c = 0; c < info.channels; ++c)
        {
            auto* dest = buffer.getWritePointer (c);
            for (sf_count_t i = 0; i < frames; ++i)
                dest[i] = interleaved[(size_t) (i * info.channels + c)];
        }
    }

    if (frames < 0 || (frames == 0 && sf_error (file) != SF_ERR_NO_ERROR))
        return "reading " + shownName + " failed (" + sndfileReason (sf_strerror (file)) + ")";

    got = (int) frames;
    framesRead += frames;
    return {};
}

juce::String InputFile::checkComplete() const
{
    if (strictLength && statedFrames >= 0 && framesRead < statedFrames)
        return shownName + " " + truncatedText;
    return {};
}
} // namespace qor::cli
