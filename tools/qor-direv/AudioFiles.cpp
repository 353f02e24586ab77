#include "AudioFiles.h"
#include "TemporaryOutput.h"

#include "AudioWriter.h"

// libFLAC: JUCE's own copy where JUCE has one (a second libFLAC in the same
// binary would collide with its C symbols), the system's where Debian strips it.
#if __has_include(<juce_audio_formats/codecs/flac/stream_decoder.h>)
 #define FLAC__NO_DLL 1
 #include <juce_audio_formats/codecs/flac/stream_decoder.h>
#else
 #include <FLAC/stream_decoder.h>
#endif

#include <cmath>
#include <filesystem>

namespace qor::cli
{
namespace
{
    // Remembers when the reader got fewer bytes than it asked for.
    class ShortReadDetector final : public juce::InputStream
    {
    public:
        explicit ShortReadDetector (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

        bool shortRead = false;

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

        int read (void* dest, int numBytes) override
        {
            const int got = source->read (dest, numBytes);
            if (got < numBytes)
                shortRead = true;
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
    };

    // A file stream that tells, after the writer has deleted it, whether every
    // byte reached the disk (a full disk shows up in the last flush).
    class CheckedFileStream final : public juce::OutputStream
    {
    public:
        CheckedFileStream (std::unique_ptr<juce::FileOutputStream> s, std::shared_ptr<std::atomic<bool>> failedFlag)
            : stream (std::move (s)), failed (std::move (failedFlag)) {}

        ~CheckedFileStream() override
        {
            stream->flush();
            if (stream->getStatus().failed())
                *failed = true;
        }

        void flush() override { stream->flush(); }
        bool setPosition (juce::int64 pos) override { return stream->setPosition (pos); }
        juce::int64 getPosition() override { return stream->getPosition(); }

        bool write (const void* data, size_t numBytes) override
        {
            if (stream->write (data, numBytes) && stream->getStatus().wasOk())
                return true;
            *failed = true;
            return false;
        }

    private:
        std::unique_ptr<juce::FileOutputStream> stream;
        std::shared_ptr<std::atomic<bool>> failed;
    };

    // JUCE's WAV writer stores 32 bits as float; this one stores 32-bit
    // integer PCM, the same plain format chunk JUCE uses for 24 bits.
    class Int32WavWriter final : public juce::AudioFormatWriter
    {
    public:
        Int32WavWriter (juce::OutputStream* out, double rate, int channels)
            : AudioFormatWriter (out, "WAV file", rate, (unsigned int) channels, 32)
        {
            usesFloatingPointData = false;
            headerStart = output->getPosition();
            writeHeader();
        }

        ~Int32WavWriter() override
        {
            if (output != nullptr && output->setPosition (headerStart))
                writeHeader();
            if (output != nullptr)
                output->flush();
        }

        bool write (const int** samples, int numSamples) override
        {
            const size_t frameBytes = (size_t) numChannels * 4;
            const size_t bytes = (size_t) numSamples * frameBytes;
            if (dataBytes + bytes > 0xffffffffu - 36)
                return false; // beyond what a RIFF size field can say

            buffer.ensureSize (bytes);
            auto* dest = static_cast<char*> (buffer.getData());

            for (int i = 0; i < numSamples; ++i)
                for (unsigned int c = 0; c < numChannels; ++c)
                {
                    const auto v = (juce::uint32) (samples[c] != nullptr ? samples[c][i] : 0);
                    dest[0] = (char) (v & 0xff);
                    dest[1] = (char) ((v >> 8) & 0xff);
                    dest[2] = (char) ((v >> 16) & 0xff);
                    dest[3] = (char) ((v >> 24) & 0xff);
                    dest += 4;
                }

            if (! output->write (buffer.getData(), bytes))
                return false;

            dataBytes += bytes;
            return true;
        }

    private:
        juce::int64 headerStart = 0;
        size_t dataBytes = 0;
        juce::MemoryBlock buffer;

        void writeHeader()
        {
            const auto blockAlign = (short) (numChannels * 4);
            output->write ("RIFF", 4);
            output->writeInt ((int) (36 + dataBytes));
            output->write ("WAVEfmt ", 8);
            output->writeInt (16);
            output->writeShort (1); // integer PCM
            output->writeShort ((short) numChannels);
            output->writeInt ((int) sampleRate);
            output->writeInt ((int) sampleRate * blockAlign);
            output->writeShort (blockAlign);
            output->writeShort (32);
            output->write ("data", 4);
            output->writeInt ((int) dataBytes);
        }
    };

    // JUCE's FLAC reader pads a stream that stops early with silence; a pass
    // through the decoder itself tells a damaged or cut file by its sample
    // count and checksum. Decoding is far faster than the processor.
    juce::String verifyFlac (const juce::File& file)
    {
        juce::FileInputStream input (file);
        if (! input.openedOk())
            return "cannot read " + quoted (file);

        struct State
        {
            juce::InputStream& input;
            FLAC__uint64 expected = 0, decoded = 0;
            bool error = false;
        } state { input };

        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return "out of memory";

        FLAC__stream_decoder_set_md5_checking (decoder, true);

        // Read through a stream: JUCE's copy of libFLAC has no file functions.
        const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
        {
            const auto n = static_cast<State*> (data)->input.read (buffer, (int) juce::jmin (*bytes, (size_t) 1 << 20));
            *bytes = (size_t) juce::jmax (0, n);
            return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        };
        const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
        {
            static_cast<State*> (data)->decoded += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data)
        {
            if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
                static_cast<State*> (data)->expected = m->data.stream_info.total_samples;
        };
        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
        { static_cast<State*> (data)->error = true; };

        bool ok = FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, metadata, error, &state)
                  == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        ok = ok && FLAC__stream_decoder_process_until_end_of_stream (decoder);
        const bool checksumOk = FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);

        if (! ok || state.error || ! checksumOk || (state.expected != 0 && state.decoded != state.expected))
            return quoted (file) + " is a damaged or truncated FLAC file";
        return {};
    }

    bool isPcmFormat (const juce::AudioFormat& format)
    {
        return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr
            || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr;
    }

    juce::String formatName (const juce::File& file)
    {
        const auto ext = file.getFileExtension().toLowerCase();
        if (ext == ".wav") return "WAV";
        if (ext == ".aif" || ext == ".aiff") return "AIFF";
        if (ext == ".flac") return "FLAC";
        if (ext == ".ogg") return "Ogg Vorbis";
        return {};
    }
} // namespace

juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

juce::AudioFormatManager& formats()
{
    struct Registered : juce::AudioFormatManager
    {
        Registered() { registerBasicFormats(); }
    };
    static Registered manager;
    return manager;
}

juce::String Encoding::describe() const
{
    return floatingPoint ? juce::String ("32-bit float") : juce::String (bits) + "-bit";
}

//==============================================================================
juce::String InputFile::open (const juce::File& f, bool verify)
{
    file = f;
    if (! file.exists())
        return quoted (file) + " does not exist";
    if (file.isDirectory())
        return quoted (file) + " is a directory, not an audio file";

    auto stream = file.createInputStream();
    if (stream == nullptr)
        return "cannot open " + quoted (file);

    auto detector = std::make_unique<ShortReadDetector> (std::move (stream));
    auto* detectorPtr = detector.get();

    formatReader.reset (formats().createReaderFor (std::move (detector)));
    if (formatReader == nullptr)
        return quoted (file) + " is not a readable audio file (WAV, AIFF, FLAC or Ogg Vorbis)";

    bool pcm = false;
    for (int i = 0; i < formats().getNumKnownFormats(); ++i)
        if (formats().getKnownFormat (i)->getFormatName() == formatReader->getFormatName())
            pcm = isPcmFormat (*formats().getKnownFormat (i));

    // Header parsing may legitimately read to the end; only sample reads count.
    detectorPtr->shortRead = false;
    shortReadFlag = pcm ? &detectorPtr->shortRead : nullptr;

    if (numChannels() < 1 || numChannels() > 2)
        return quoted (file) + " has " + juce::String (numChannels()) + " channels; only mono and stereo files can be processed";

    if (! (sampleRate() >= 1000.0 && sampleRate() <= 768000.0))
        return quoted (file) + " has an unusable sample rate (" + juce::String (sampleRate()) + " Hz)";

    if (length() < 0)
        return quoted (file) + " does not say how long it is";

    if (verify && formatReader->getFormatName() == juce::FlacAudioFormat().getFormatName())
        return verifyFlac (file);

    return {};
}

Encoding InputFile::encoding() const
{
    if (formatReader->usesFloatingPointData)
        return { 32, true, -1 };
    return { (int) formatReader->bitsPerSample, false, -1 };
}

juce::String InputFile::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int n)
{
    if (! formatReader->read (&buffer, 0, n, start, true, true))
        return "reading " + quoted (file) + " failed";

    if (shortReadFlag != nullptr && *shortReadFlag)
        return quoted (file) + " is truncated: it ends before the length its header states";

    return {};
}

//==============================================================================
juce::String chooseEncoding (const juce::File& out, const EncodingRequest& request, const Encoding& input, Encoding& chosen)
{
    const auto name = formatName (out);
    if (name.isEmpty())
        return "unknown output format \"" + out.getFileExtension() + "\" (use .wav, .aif, .aiff, .flac or .ogg)";

    chosen = {};
    chosen.quality = request.quality;

    if (name == "Ogg Vorbis")
    {
        chosen.bits = 32;
        chosen.floatingPoint = true;
        if (chosen.quality < 0)
            chosen.quality = 6;
        return {};
    }

    const bool wav = name == "WAV";
    const juce::Array<int> depths = wav ? juce::Array<int> { 8, 16, 24, 32 }
                                  : name == "AIFF" ? juce::Array<int> { 8, 16, 24 }
                                                   : juce::Array<int> { 16, 24 };

    if (request.floatingPoint)
    {
        if (! wav)
            return name + " cannot store float samples (use .wav, or --bits)";
        if (request.bits != 0 && request.bits != 32)
            return "--float means 32-bit float samples; it cannot go with --bits " + juce::String (request.bits);
        chosen.bits = 32;
        chosen.floatingPoint = true;
        return {};
    }

    if (request.bits != 0)
    {
        if (! depths.contains (request.bits))
        {
            juce::StringArray names;
            for (auto d : depths)
                names.add (juce::String (d));
            return name + " cannot store " + juce::String (request.bits) + "-bit samples (it takes " + names.joinIntoString (", ") + ")";
        }
        chosen.bits = request.bits;
        return {};
    }

    // As the input, or the nearest depth the format has.
    if (input.floatingPoint)
    {
        chosen.bits = wav ? 32 : 24;
        chosen.floatingPoint = wav;
        return {};
    }

    chosen.bits = depths.getLast();
    for (auto d : depths)
        if (d >= input.bits)
        {
            chosen.bits = d;
            break;
        }
    return {};
}

//==============================================================================
int toStoredInteger (float sample, int bits) noexcept
{
    if (! std::isfinite (sample))
        return 0;

    const double full = std::ldexp (1.0, bits - 1);
    const double v = juce::jlimit (-full, full - 1.0, std::nearbyint ((double) sample * full));
    return (int) ((juce::int64) v * ((juce::int64) 1 << (32 - bits)));
}

OutputFile::~OutputFile() = default;

juce::String OutputFile::open (const juce::File& f, double sampleRate, int numChannels, const Encoding& enc, int maxBlockSize)
{
    file = f;
    encoding = enc;

    auto* format = formats().findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        return "unknown output format " + file.getFileExtension();

    auto fileStream = file.createOutputStream();
    if (fileStream == nullptr || fileStream->failedToOpen())
        return "cannot write in " + quoted (file.getParentDirectory());

    writeFailed = std::make_shared<std::atomic<bool>> (false);
    auto stream = std::make_unique<CheckedFileStream> (std::move (fileStream), writeFailed);

    if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr && enc.bits == 32 && ! enc.floatingPoint)
    {
        writer = std::make_unique<Int32WavWriter> (stream.release(), sampleRate, numChannels);
    }
    else
    {
        const int quality = enc.quality >= 0 ? enc.quality : (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr ? 5 : 0);
        writer = createAudioWriter (*format, std::move (stream), sampleRate, numChannels, enc.bits, quality);
        if (writer == nullptr)
            return "cannot write " + enc.describe() + " " + format->getFormatName() + " at " + juce::String (sampleRate) + " Hz with "
                 + juce::String (numChannels) + " channel(s)";
    }

    scratch.assign ((size_t) numChannels, std::vector<int> ((size_t) juce::jmax (1, maxBlockSize)));
    return {};
}

juce::String OutputFile::write (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert (writer != nullptr);
    bool ok;

    if (writer->isFloatingPoint())
    {
        ok = writer->writeFromFloatArrays (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), numFrames);
    }
    else
    {
        const int* channels[3] = { nullptr, nullptr, nullptr };
        ok = true;

        for (int start = 0; ok && start < numFrames;)
        {
            const int n = juce::jmin (numFrames - start, (int) scratch[0].size());
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const float* src = buffer.getReadPointer (c, start);
                int* dest = scratch[(size_t) c].data();
                const double full = std::ldexp (1.0, encoding.bits - 1);
                for (int i = 0; i < n; ++i)
                {
                    dest[i] = toStoredInteger (src[i], encoding.bits);
                    const double v = std::nearbyint ((double) src[i] * full);
                    clipped += (v >= full || v < -full) ? 1 : 0;
                }
                channels[c] = dest;
            }
            ok = writer->write (channels, n);
            start += n;
        }
    }

    return ok ? juce::String() : "writing " + quoted (file) + " failed (is the disk full?)";
}

juce::String OutputFile::close()
{
    if (writer == nullptr)
        return {};

    writer.reset(); // writes the header and closes the file
    return *writeFailed ? "writing " + quoted (file) + " failed (is the disk full?)" : juce::String();
}

//==============================================================================
bool sameFile (const juce::File& a, const juce::File& b)
{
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

juce::String checkOutputPath (const juce::File& out, bool force)
{
    if (out.isDirectory())
        return quoted (out) + " is a directory";

    if (out.exists() && ! force)
        return quoted (out) + " exists (use --force to replace it)";

    if (formatName (out).isEmpty())
        return "unknown output format \"" + out.getFileExtension() + "\" (use .wav, .aif, .aiff, .flac or .ogg)";

    const auto folder = out.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory() && ! folder.isDirectory()) // another job may have made it
        return "cannot create folder " + quoted (folder);

    return {};
}

juce::String writeAudioFile (const juce::File& out, const juce::AudioBuffer<float>& buffer, double sampleRate,
                             const Encoding& encoding, bool force, juce::int64* clippedSamples)
{
    if (auto error = checkOutputPath (out, force); error.isNotEmpty())
        return error;

    TemporaryOutput temp (out);

    {
        OutputFile file;
        if (auto error = file.open (temp.getFile(), sampleRate, buffer.getNumChannels(), encoding, 8192); error.isNotEmpty())
            return error;
        if (auto error = file.write (buffer, buffer.getNumSamples()); error.isNotEmpty())
            return error;
        if (auto error = file.close(); error.isNotEmpty())
            return error;
        if (clippedSamples != nullptr)
            *clippedSamples = file.clippedSamples();
    }

    if (! temp.overwriteTarget())
        return "cannot move the result to " + quoted (out);

    return {};
}
} // namespace qor::cli
