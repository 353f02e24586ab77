/*
 * Reads and writes audio files through libsndfile, with checks of its own around it. An InputFile
 * takes a path, standard input or any ByteSource and walks RIFF, RF64, Wave64, AIFF and CAF chunks
 * itself. That walk catches damage and truncation and patches in lengths a pipe writer left
 * unknown, before libsndfile reads the bytes through VirtualIo. An OutputFile writes integers with
 * its own rounding and clip count and carries over what metadata the format holds. It trims
 * libsndfile's extra coding-history line on close. writeAudioFile joins these with a temporary
 * file or a spool for standard output; every libsndfile open shares one mutex.
 */
#include "AudioFiles.h"
#include "StandardStreams.h"
#include "TemporaryOutput.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::cli
{
namespace
{
    using BroadcastInfo = SF_BROADCAST_INFO_VAR (16384);

    class MemorySource final : public ByteSource
    {
    public:
        // The bytes are not copied or owned: the caller keeps them alive while the source is read.
        MemorySource (const void* d, size_t n) : data (static_cast<const char*> (d)), length ((juce::int64) n) {}

        juce::int64 size() const override { return length; }

        juce::int64 readAt (void* destination, juce::int64 n, juce::int64 position) override
        {
            // A read before the start, at or past the end, or of no bytes gives 0. A read that
            // crosses the end is cut short: with length 10, position 8 and n 5 it gives 2.
            if (position < 0 || position >= length || n <= 0)
                return 0;
            const auto count = juce::jmin (n, length - position);
            std::memcpy (destination, data + position, (size_t) count);
            return count;
        }

    private:
        const char* data;
        juce::int64 length;
    };

    // libsndfile keeps the reason an open failed in one global: opens go one
    // at a time, so that each job reads its own reason.
    std::mutex& openLock()
    {
        static std::mutex lock;
        return lock;
    }

    juce::String reasonText (const char* libraryText)
    {
        // Makes the library's message fit inside a sentence: surrounding space and final dots go,
        // and the first letter is lowered.
        auto text = juce::String (libraryText).trim().trimCharactersAtEnd (".");
        return text.substring (0, 1).toLowerCase() + text.substring (1);
    }

    // A header that states more data than the file holds: libsndfile reads
    // what there is and notes "data : 1000000 (should be 400)" in its log. A
    // writer that could not go back (a pipe) leaves a size near 2 or 4 GiB
    // there, which says "unknown", not "cut short".
    bool headerStatesMoreThanThere (SNDFILE* file)
    {
        // The log quotes the file's own bytes (names, comments): it is read
        // as bytes, and its numbers with a bounded parser, never as text.
        std::vector<char> log (16384);
        // The log comes into a fixed 16384-byte buffer. The last byte is forced to NUL so the
        // string_view ends inside it even when libsndfile filled it.
        sf_command (file, SFC_GET_LOG_INFO, log.data(), (int) log.size());
        log.back() = 0;
        const std::string_view all (log.data());

        const auto number = [] (std::string_view s)
        {
            while (! s.empty() && s.front() == ' ')
                s.remove_prefix (1);
            uint64_t value = 0;
            const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
            // Only digits that start the text, after spaces, count: " 1000000 (should be 400)"
            // gives 1000000, and text without leading digits gives nothing.
            return error == std::errc() && end != s.data() ? std::optional<uint64_t> (value) : std::nullopt;
        };

        for (size_t start = 0; start < all.size();)
        {
            // A last line without a newline runs to the end of the log.
            const auto end = std::min (all.find ('\n', start), all.size());
            auto line = all.substr (start, end - start);
            start = end + 1;

            while (! line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix (1);

            const bool sizeLine = line.rfind ("data ", 0) == 0 || line.rfind ("SSND ", 0) == 0 || line.rfind ("RIFF ", 0) == 0
                                  || line.rfind ("riff ", 0) == 0 || line.rfind ("FORM ", 0) == 0;
            const auto colon = line.find (':'), should = line.find ("(should be ");
            // Only lines that start with a size chunk's name and hold a colon followed later by
            // "(should be " are looked at.
            if (! sizeLine || colon == std::string_view::npos || should == std::string_view::npos || should < colon)
                continue;

            const auto stated = number (line.substr (colon + 1));
            // 11 is the length of "(should be ", so the number read starts right after it.
            const auto there = number (line.substr (should + 11));
            // With "data : 1000000 (should be 400)", 1000000 > 400, so the file is short. A stated
            // size at or above the limit is taken as "unknown" and ignored.
            if (stated && there && *stated > *there && *stated < 0x7fff0000)
                return true;
        }
        return false;
    }

    // A few bytes laid over a source: the length a pipe writer left unknown,
    // set to what the bytes hold, so that libsndfile reads to the end.
    class PatchedSource final : public ByteSource
    {
    public:
        PatchedSource (std::unique_ptr<ByteSource> inner, juce::int64 at, std::vector<unsigned char> bytes)
            : source (std::move (inner)), offset (at), patch (std::move (bytes)) {}

        juce::int64 size() const override { return source->size(); }

        juce::int64 readAt (void* destination, juce::int64 n, juce::int64 position) override
        {
            // Reads through the inner source, then overwrites whatever part of the patch falls
            // inside the bytes read. For a 12-byte read at 0 with an 8-byte patch at 8, only patch
            // bytes 0 to 3 land, at destination 8 to 11.
            const auto got = source->readAt (destination, n, position);
            for (juce::int64 i = 0; i < (juce::int64) patch.size(); ++i)
                if (const auto k = offset + i - position; k >= 0 && k < got)
                    static_cast<unsigned char*> (destination)[k] = patch[(size_t) i];
            return got;
        }

    private:
        std::unique_ptr<ByteSource> source;
        juce::int64 offset;
        std::vector<unsigned char> patch;
    };

    // What a container's chunks say about it, before libsndfile reads it.
    struct Layout
    {
        juce::String problem;          // said after the file's name; empty when none
        // True for any of the five containers walked here; a known container skips the libsndfile
        // log check in open.
        bool known = false;            // a container whose data length is checked here
        // -1 when nothing is patched; otherwise the offset of the size field in the source.
        juce::int64 patchAt = -1;      // where the unknown length is set
        // The size to set, in the container's byte order, as long as the size field it replaces.
        std::vector<unsigned char> patch;
        int wavCodec = -1;             // a WAV's format tag (that of its sub-format when extensible)
    };

    juce::uint64 littleEndian (const unsigned char* b, int n)
    {
        juce::uint64 v = 0;
        // Byte 0 is least significant: {0x10, 0x27, 0, 0} gives 10000.
        for (int k = n - 1; k >= 0; --k)
            v = v << 8 | b[k];
        return v;
    }

    juce::uint64 bigEndian (const unsigned char* b, int n)
    {
        juce::uint64 v = 0;
        // Byte 0 is most significant: {0, 0, 0x27, 0x10} gives 10000.
        for (int k = 0; k < n; ++k)
            v = v << 8 | b[k];
        return v;
    }

    std::vector<unsigned char> bytesOf (juce::uint64 v, int n, bool little)
    {
        std::vector<unsigned char> b ((size_t) n);
        // The inverse of the two readers: 10000 in 4 little-endian bytes is {0x10, 0x27, 0, 0}.
        for (int k = 0; k < n; ++k)
            b[(size_t) (little ? k : n - 1 - k)] = (unsigned char) (v >> (8 * k));
        return b;
    }

    // The lengths a writer that cannot go back leaves in the header, as sox and
    // ffmpeg write them to a pipe: the data then runs to the end of the bytes.
    // sox states the largest whole number of frames under a round size.
    bool soxUnknownLength (juce::uint64 stated, juce::uint64 limit, juce::uint64 frameBytes)
    {
        // The stated size must equal the limit rounded down to whole frames. With 6-byte frames
        // and limit 0x7ffff000 only 2147479548 matches. A frame size of 0, when no format chunk
        // was seen, never matches.
        return frameBytes > 0 && stated == limit / frameBytes * frameBytes;
    }

    const char* const truncatedText = "is truncated: it ends before the length its header states";
    const char* const cutHeaderText = "is truncated: it ends inside its header";

    // Walks the chunks of a WAV, RF64, Wave64, AIFF/AIFF-C or CAF file up to
    // its audio data and checks the length stated for it against the bytes
    // there are, whatever road the bytes came by. A chunk other than the data
    // that runs past the end is damage (Debian's libsndfile 1.2 can loop for
    // good over such a LIST chunk). A WAV's channel count and rate are named
    // as they are, where libsndfile would only say its header is bad.
    Layout inspectContainer (ByteSource& source)
    {
        Layout layout;
        const auto end = source.size();
        unsigned char head[40] {};
        // Up to 40 bytes, enough for a Wave64 file header; a shorter file leaves the rest zero.
        const auto headBytes = source.readAt (head, 40, 0);
        if (headBytes < 4)
            return layout;

        const std::string_view form (reinterpret_cast<const char*> (head), 4), kind (reinterpret_cast<const char*> (head) + 8, 4);
        // With fewer than 12 bytes the form type cannot be checked, so the leading tag alone is
        // enough, and the short header is reported below.
        const bool riff = form == "RIFF" && (headBytes < 12 || kind == "WAVE");
        const bool rf64 = form == "RF64" && (headBytes < 12 || kind == "WAVE");
        const bool aiff = form == "FORM" && (headBytes < 12 || kind == "AIFF" || kind == "AIFC");
        // Wave64 is recognised by its 16-byte identifier: the "riff" already matched plus 12 more
        // fixed bytes.
        const bool w64 = form == "riff" && (headBytes < 16 || std::memcmp (head + 4, "\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 12) == 0);
        const bool caf = form == "caff";
        if (! (riff || rf64 || aiff || w64 || caf))
            return layout;

        layout.known = true;
        const bool little = riff || rf64 || w64;
        // Wave64 uses 16-byte chunk IDs and 8-byte sizes, CAF 4-byte IDs and 8-byte sizes, and the
        // others 4 and 4.
        const int idBytes = w64 ? 16 : 4, sizeBytes = (w64 || caf) ? 8 : 4;
        const int headerBytes = idBytes + sizeBytes;
        // Chunks start after the file header: 40 bytes for Wave64, 8 for CAF and 12 for RIFF, RF64
        // and FORM.
        const juce::int64 first = w64 ? 40 : caf ? 8 : 12;
        if (end < first)
        {
            layout.problem = cutHeaderText;
            return layout;
        }

        juce::uint64 frameBytes = 0, ds64Data = 0;
        juce::int64 ds64At = -1;
        juce::int64 at = first;
        // Bounded at 100000 chunks so that a file of many tiny chunks cannot keep the walk going
        // without end.
        for (int chunks = 0; chunks < 100000; ++chunks)
        {
            if (at >= end)
                return layout; // no audio data: libsndfile names that
            unsigned char header[24] {};
            if (at + headerBytes > end || source.readAt (header, headerBytes, at) != headerBytes)
            {
                layout.problem = cutHeaderText;
                return layout;
            }

            // Only the first 4 bytes name the chunk here, for Wave64 too.
            const std::string_view id (reinterpret_cast<const char*> (header), 4);
            const auto size = little ? littleEndian (header + idBytes, sizeBytes) : bigEndian (header + idBytes, sizeBytes);
            const auto payload = at + headerBytes;
            // The bytes left after this chunk's header, against which the data length is checked.
            const auto there = (juce::uint64) (end - payload);

            if (id == (aiff ? "SSND" : "data"))
            {
                // Bytes the data is stated to fill, or nothing when unknown.
                std::optional<juce::uint64> stated;
                juce::int64 patchAt = -1;
                int patchBytes = 0;
                if (riff)
                {
                    // Both 0xffffffff and the rounded size a pipe writer leaves count as unknown;
                    // the data then runs to the end of the bytes.
                    if (size != 0xffffffffu && ! soxUnknownLength (size, 0x7ffff000u, frameBytes))
                        stated = size;
                }
                else if (rf64)
                {
                    // In RF64 the real size lives in ds64 when the data chunk says 0xffffffff.
                    // When ds64 holds 0 as well, its data-size field, 8 bytes into its payload, is
                    // patched to the bytes there are.
                    if (size != 0xffffffffu)
                        stated = size;
                    else if (ds64At >= 0 && ds64Data != 0)
                        stated = ds64Data;
                    else if (ds64At >= 0)
                        patchAt = ds64At + 8, patchBytes = 8; // ffmpeg leaves the ds64 sizes 0
                }
                else if (w64)
                {
                    // A Wave64 size counts its own 24-byte header, so less than 24 is impossible
                    // and the payload is size - 24.
                    if (size < 24)
                    {
                        layout.problem = "is damaged: its data chunk states an impossible size";
                        return layout;
                    }
                    if (size != 0x7fffffffffffffffull)
                        stated = size - 24;
                }
                else if (aiff)
                {
                    // An SSND size counts an 8-byte offset and block size before the samples,
                    // hence size - 8 in the pipe-writer test; a size of 0 means unknown.
                    if (size != 0 && ! soxUnknownLength (size - 8, 0x7f000000u, frameBytes))
                        stated = size;
                }
                else if (caf)
                {
                    if (size == 0xffffffffffffffffull) // the format's own "unknown"
                        patchAt = at + 4, patchBytes = 8;
                    else
                        stated = size;
                }

                // For example, a WAV stating 40000 data bytes with 30000 left after the header is
                // truncated. With an unknown RF64 or CAF length, 30000 goes into the patch
                // instead.
                if (stated.has_value() && *stated > there)
                    layout.problem = truncatedText;
                else if (patchAt >= 0)
                    layout.patchAt = patchAt, layout.patch = bytesOf (there, patchBytes, little);

                // What follows a CAF's data must be chunks too: sox streams a
                // CAF through libsndfile as a data chunk of no audio followed
                // by a second header, which would read as an empty file.
                if (! caf || layout.problem.isNotEmpty() || patchAt >= 0)
                    return layout;
                // Steps over the CAF data, whose size has no padding, and goes on reading chunks.
                at = payload + (juce::int64) size;
                continue;
            }

            if (w64 && size < 24)
            {
                layout.problem = "is damaged: a chunk states an impossible size";
                return layout;
            }

            // A chunk longer than what is left is damage; Wave64 sizes include their 24-byte
            // header, so up to 24 more is allowed there.
            if (size > (juce::uint64) (end - payload) + (w64 ? 24u : 0u))
            {
                juce::String shown;
                for (const char c : id)
                    shown << (c >= 0x20 && c < 0x7f ? juce::String::charToString (c) : juce::String ("?"));
                layout.problem = "is damaged: its \"" + shown + "\" chunk runs past the end of the file";
                return layout;
            }

            unsigned char fields[26] {};
            // A WAV fmt chunk holds the format tag at 0, channels at 2, rate at 4 and block align
            // at 12. For tag 0xfffe the sub-format's tag is read at 24 instead.
            if ((riff || rf64) && id == "fmt " && size >= 14 && source.readAt (fields, 14, payload) == 14)
            {
                layout.wavCodec = (int) littleEndian (fields, 2);
                if (layout.wavCodec == 0xfffe && size >= 26 && source.readAt (fields, 26, payload) == 26)
                    layout.wavCodec = (int) littleEndian (fields + 24, 2);
                const auto channels = littleEndian (fields + 2, 2), rate = littleEndian (fields + 4, 4);
                if (channels == 0)
                    layout.problem = "has no channels";
                else if (channels > 2)
                    layout.problem = "has " + juce::String ((juce::int64) channels) + " channels; only mono and stereo files can be processed";
                else if (rate < 1000 || rate > 768000)
                    layout.problem = "has an unusable sample rate (" + juce::String ((juce::int64) rate) + " Hz)";
                // A bad channel count or rate ends the walk here, so the message names the value.
                if (layout.problem.isNotEmpty())
                    return layout;
                // Block align, the bytes of one frame, is used by the pipe-writer length test of a
                // later data chunk.
                frameBytes = littleEndian (fields + 12, 2);
            }
            else if (rf64 && id == "ds64" && size >= 16 && source.readAt (fields, 16, payload) == 16)
            {
                // Kept so that an RF64 data chunk met later can use the ds64 data size or patch
                // it.
                ds64At = payload;
                ds64Data = littleEndian (fields + 8, 8);
            }
            else if (aiff && id == "COMM" && size >= 8 && source.readAt (fields, 8, payload) == 8)
            {
                // Channels at 0 times the bytes per sample, from the bit size at 6 rounded up to
                // whole bytes; stereo 20-bit gives 2 × 3 = 6.
                frameBytes = bigEndian (fields, 2) * ((bigEndian (fields + 6, 2) + 7) / 8);
            }

            // Wave64 chunks are padded to 8 bytes and their sizes include the header, so the next
            // one starts at size rounded up to 8. RIFF and AIFF pad odd sizes by one byte; CAF has
            // no padding.
            if (w64)
                at += (juce::int64) ((size + 7) & ~(juce::uint64) 7);
            else
                at = payload + (juce::int64) size + (caf ? 0 : (juce::int64) (size & 1));
        }
        // Reached only after 100000 chunks, with no problem recorded.
        return layout;
    }

    // The texts of an AIFF file's comments chunk (COMT, where sox writes its
    // comment), one a line: libsndfile reads the name, author, annotation
    // and copyright chunks, but not this one.
    std::string aiffComments (ByteSource& source)
    {
        unsigned char head[12];
        if (source.readAt (head, 12, 0) != 12 || std::memcmp (head, "FORM", 4) != 0
            || (std::memcmp (head + 8, "AIFF", 4) != 0 && std::memcmp (head + 8, "AIFC", 4) != 0))
            return {};

        std::string all;
        const auto end = source.size();
        juce::int64 at = 12;
        for (int chunks = 0; chunks < 100000 && at + 8 <= end; ++chunks)
        {
            unsigned char header[8];
            if (source.readAt (header, 8, at) != 8)
                break;
            const auto size = (juce::int64) bigEndian (header + 4, 4);
            const auto payload = at + 8;
            if (size > end - payload)
                break;
            // COMT holds a 2-byte count, then for each comment a 4-byte time stamp, a 2-byte
            // marker and a 2-byte length before the text.
            if (std::memcmp (header, "COMT", 4) == 0 && size >= 2)
            {
                std::vector<char> bytes ((size_t) size);
                if (source.readAt (bytes.data(), size, payload) != size)
                    break;
                const auto* b = reinterpret_cast<const unsigned char*> (bytes.data());
                const auto count = bigEndian (b, 2);
                juce::int64 k = 2;
                for (juce::uint64 c = 0; c < count && k + 8 <= size; ++c)
                {
                    const auto length = (juce::int64) bigEndian (b + k + 6, 2); // after a time stamp and a marker
                    k += 8;
                    if (k + length > size)
                        break;
                    // A text stops at its stated length or at a NUL before it, whichever comes
                    // first.
                    const std::string text (bytes.data() + k, strnlen (bytes.data() + k, (size_t) length));
                    if (! text.empty())
                        all += (all.empty() ? "" : "\n") + text;
                    // Texts are padded to an even length.
                    k += length + (length & 1);
                }
            }
            // A chunk that runs past the end, or a short read, ends the scan with whatever
            // comments were found so far.
            at = payload + size + (size & 1);
        }
        return all;
    }

    // libFLAC's own decoder over the input, with its checksum: a damaged
    // frame is told by its CRC, a cut stream by its sample count.
    juce::String verifyFlac (ByteSource& source, const juce::String& name)
    {
        struct State
        {
            ByteSource& source;
            juce::int64 position = 0;
            FLAC__uint64 expected = 0, decoded = 0;
            // The state the callbacks share through the client-data pointer: the read position,
            // the expected and decoded sample counts and an error flag.
            bool error = false;
        } state { source };

        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return "out of memory";

        // libFLAC compares the decoded audio with the stream's MD5, and finish returns false on a
        // mismatch.
        FLAC__stream_decoder_set_md5_checking (decoder, true);

        const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
        {
            auto& s = *static_cast<State*> (data);
            // At most 1 MiB per call, from this decoder's own position; a negative result aborts,
            // and 0 ends the stream.
            const auto got = s.source.readAt (buffer, (juce::int64) juce::jmin (*bytes, (size_t) 1 << 20), s.position);
            if (got < 0)
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            s.position += got;
            *bytes = (size_t) got;
            return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        };
        const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
        {
            // Only the samples per channel are counted; the audio itself is not kept.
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

        // The seek, tell, length and eof callbacks are null, so the stream is decoded once from
        // its start.
        bool ok = FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, metadata, error, &state)
                  == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        ok = ok && FLAC__stream_decoder_process_until_end_of_stream (decoder);
        const bool checksumOk = FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);

        // A decoder error, a checksum mismatch or a sample count other than the stream info's
        // fails. A total of 0 in the stream info skips the count test.
        if (! ok || state.error || ! checksumOk || (state.expected != 0 && state.decoded != state.expected))
            return name + " is a damaged or truncated FLAC file";
        return {};
    }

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

    Metadata readMetadata (SNDFILE* file)
    {
        Metadata m;

        // The chunk is read into a shared buffer sized for the struct with its 16384-byte coding
        // history.
        auto bytes = std::make_shared<std::vector<char>> (sizeof (BroadcastInfo));
        auto* broadcast = reinterpret_cast<BroadcastInfo*> (bytes->data());
        if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast, (int) sizeof (BroadcastInfo)) == SF_TRUE)
        {
            // The stated history size is first bounded by the buffer, then cut at its first NUL.
            broadcast->coding_history_size = juce::jmin (broadcast->coding_history_size, (uint32_t) sizeof (broadcast->coding_history));
            // The history is text: a writer may pad it with NULs (ffmpeg
            // does), after which no reader looks.
            broadcast->coding_history_size = (uint32_t) strnlen (broadcast->coding_history, broadcast->coding_history_size);
            m.broadcast = bytes;
        }

        // Every string kind from SF_STR_FIRST to SF_STR_LAST is asked for; empty ones are skipped.
        for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
            if (const char* text = sf_get_string (file, kind); text != nullptr && *text != 0)
                m.texts.emplace_back (kind, text);

        uint32_t numCues = 0;
        if (sf_command (file, SFC_GET_CUE_COUNT, &numCues, sizeof numCues) == SF_TRUE && numCues > 0)
        {
            // libsndfile's struct: a count, then the points at their alignment.
            struct Cues { uint32_t count; SF_CUE_POINT points[1]; };
            // The points begin at their alignment after the count, so their offset is taken from a
            // struct of the same shape.
            const auto offset = offsetof (Cues, points);
            // At most 10000 points are read.
            numCues = juce::jmin (numCues, 10000u);
            const auto blockSize = offset + numCues * sizeof (SF_CUE_POINT);
            std::vector<char> block (blockSize);
            if (sf_command (file, SFC_GET_CUE, block.data(), (int) blockSize) == SF_TRUE)
            {
                uint32_t count = 0;
                std::memcpy (&count, block.data(), sizeof count);
                // The count libsndfile wrote is bounded by the space given for points.
                count = juce::jmin (count, numCues);
                m.cues.resize (count);
                std::memcpy (m.cues.data(), block.data() + offset, (size_t) count * sizeof (SF_CUE_POINT));
                // Each name gets a NUL in its last byte, so it always ends inside its array.
                for (auto& cue : m.cues)
                    cue.name[sizeof (cue.name) - 1] = 0;
            }
        }

        SF_INSTRUMENT instrument {};
        if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        {
            // Loop counts are held to 0..16, the number of loops SF_INSTRUMENT has room for.
            instrument.loop_count = juce::jlimit (0, 16, instrument.loop_count);
            m.instrument = instrument;
        }

        return m;
    }

    // One line of the BWF coding history for what this run wrote.
    std::string codingHistoryLine (double rate, int channels, const Encoding& encoding)
    {
        // For 48000 Hz stereo 24-bit integers it gives "A=PCM,F=48000,W=24,M=stereo,T=qor-direv ",
        // then the version and CRLF. Any channel count other than 1 reads as stereo.
        return "A=" + std::string (encoding.floatingPoint ? "PCM_FLOAT" : "PCM") + ",F=" + std::to_string ((int) rate)
             + ",W=" + std::to_string (encoding.bits) + ",M=" + (channels == 1 ? "mono" : "stereo")
             + ",T=qor-direv " JucePlugin_VersionString "\r\n";
    }

    // libsndfile's MP3 writer marks its ID3 texts as Latin-1 and stores the
    // bytes it is given: hand it Latin-1, with '?' for what Latin-1 lacks.
    // The text comes from the input file: its bytes are taken as they come.
    std::string latin1 (const std::string& utf8)
    {
        std::string out;
        for (size_t i = 0; i < utf8.size();)
        {
            const auto c = (unsigned char) utf8[i];
            const auto next = i + 1 < utf8.size() ? (unsigned char) utf8[i + 1] : 0;

            if (c < 0x80)
            {
                out += (char) c;
                ++i;
            }
            else if ((c == 0xc2 || c == 0xc3) && (next & 0xc0) == 0x80)
            {
                // A two-byte sequence led by 0xc2 or 0xc3 covers U+0080 to U+00FF; for example
                // 0xc3 0xa9 becomes the single byte 0xe9.
                out += (char) (((c & 0x03) << 6) | (next & 0x3f));
                i += 2;
            }
            else
            {
                // Beyond Latin-1, or not UTF-8: one '?' for the lead byte and its continuation bytes.
                out += '?';
                ++i;
                while (i < utf8.size() && ((unsigned char) utf8[i] & 0xc0) == 0x80)
                    ++i;
            }
        }
        return out;
    }

    void setCues (SNDFILE* file, const std::vector<SF_CUE_POINT>& cues)
    {
        struct Cues { uint32_t count; SF_CUE_POINT points[1]; };
        const auto offset = offsetof (Cues, points);
        // The same layout as reading uses: the count, then the points at their offset.
        const auto bytes = offset + cues.size() * sizeof (SF_CUE_POINT);
        std::vector<char> block (bytes);
        const auto count = (uint32_t) cues.size();
        std::memcpy (block.data(), &count, sizeof count);
        std::memcpy (block.data() + offset, cues.data(), cues.size() * sizeof (SF_CUE_POINT));
        sf_command (file, SFC_SET_CUE, block.data(), (int) bytes);
    }
} // namespace

std::unique_ptr<ByteSource> memorySource (const void* data, size_t size)
{
    return std::make_unique<MemorySource> (data, size);
}

juce::File standardInput()  { return juce::File ("/dev/stdin"); }
juce::File standardOutput() { return juce::File ("/dev/stdout"); }
// The standard streams are named by their /dev paths and recognised by the path alone.
bool isStandardInput (const juce::File& f)  { return f == standardInput(); }
bool isStandardOutput (const juce::File& f) { return f == standardOutput(); }

bool isPlainFile (const juce::File& f)
{
    struct stat st {};
    // A missing path, or anything but a regular file (a pipe, device or directory), gives false.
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

int Metadata::kinds() const noexcept
{
    // Loops count only when the instrument holds at least one loop.
    return (broadcast != nullptr ? FileFormat::broadcastInfo : 0) | (! texts.empty() ? FileFormat::texts : 0)
         | (! cues.empty() ? FileFormat::cues : 0)
         | (instrument.has_value() && instrument->loop_count > 0 ? FileFormat::loops : 0);
}

// "a", "a and b", "a, b and c".
juce::String joinedNames (const juce::StringArray& parts)
{
    // {"texts"} gives "texts"; {"a", "b", "c"} gives "a, b and c"; an empty list gives "".
    if (parts.size() <= 1)
        return parts.joinIntoString ({});
    return juce::StringArray (parts.begin(), parts.size() - 1).joinIntoString (", ") + " and " + parts[parts.size() - 1];
}

juce::String describeMetadataKinds (int kinds)
{
    juce::StringArray parts;
    if ((kinds & FileFormat::broadcastInfo) != 0) parts.add ("broadcast extension (time reference)");
    if ((kinds & FileFormat::texts) != 0)         parts.add ("texts");
    if ((kinds & FileFormat::cues) != 0)          parts.add ("cue points");
    if ((kinds & FileFormat::loops) != 0)         parts.add ("loops");
    return joinedNames (parts);
}

//==============================================================================
// libsndfile's view of an input's ByteSource.
struct VirtualIo
{
    // The user pointer libsndfile passes back is the InputFile being opened.
    static InputFile& of (void* user) { return *static_cast<InputFile*> (user); }

    static sf_count_t length (void* user) { return of (user).source->size(); }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& in = of (user);
        // SEEK_END is measured from the source's size. A seek past the end is allowed, and reads
        // there get nothing.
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
        // A failed read is reported to libsndfile as 0 bytes, like the end of the data.
        if (got <= 0)
            return 0;
        in.position += got;
        return got;
    }

    // Inputs are read-only; a write stores nothing.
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
    // The frame count the header states, or -1 when libsndfile does not know it.
    return statedFrames;
}

juce::String InputFile::open (const juce::File& f, bool verify)
{
    juce::String error;
    bool streamed = false;

    if (isStandardInput (f))
    {
        // Standard input comes through standardInputSource, which also says whether it was
        // streamed.
        auto input = standardInputSource (streamed, error);
        if (input == nullptr)
            return error;
        return open (std::move (input), "standard input", streamed, verify);
    }

    const auto path = f.getFullPathName();
    struct stat st {};
    // A missing path is named as such; any other stat failure carries the system's reason.
    if (::stat (path.toRawUTF8(), &st) != 0)
        return quoted (f) + (errno == ENOENT ? " does not exist" : " cannot be opened: " + juce::String (std::strerror (errno)));
    if (S_ISDIR (st.st_mode))
        return quoted (f) + " is a directory, not an audio file";
    if (S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode) || S_ISSOCK (st.st_mode))
        return quoted (f) + " is a device, not an audio file";

    // O_CLOEXEC keeps the descriptor out of any child process.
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

    // A regular file is read through its descriptor and is not marked as streamed, so the log
    // check below can apply.
    return open (descriptorSource (fd, true), quoted (f), false, verify);
}

juce::String InputFile::open (std::unique_ptr<ByteSource> bytes, const juce::String& named, bool streamed, bool verify)
{
    // Closes any earlier file and resets the per-input state, so one InputFile can open several
    // inputs in turn.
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
    // Only RF64 and CAF with unknown lengths set patchAt; the patch then lies over the source's
    // bytes for everything read after this.
    if (layout.patchAt >= 0)
        source = std::make_unique<PatchedSource> (std::move (source), layout.patchAt, std::move (layout.patch));

    SF_VIRTUAL_IO io { VirtualIo::length, VirtualIo::seek, VirtualIo::read, VirtualIo::write, VirtualIo::tell };
    {
        // Held across the open and the reading of sf_strerror (nullptr), which gives the reason
        // the last open failed.
        const std::lock_guard<std::mutex> lock (openLock());
        file = sf_open_virtual (&io, SFM_READ, &info, this);
        // A WAV whose tag is neither 1 nor 3 is named by its tag in four hex digits, so a tag of
        // 0x55 reads "0x0055".
        if (file == nullptr && layout.wavCodec > 0 && layout.wavCodec != 1 && layout.wavCodec != 3)
            return shownName + " uses codec 0x" + juce::String::toHexString (layout.wavCodec).paddedLeft ('0', 4) + ", which cannot be read";
        if (file == nullptr)
            return shownName + " is not a readable audio file (" + reasonText (sf_strerror (nullptr)) + ")";
    }

    // Checked again after libsndfile, for the containers the walk above does not inspect.
    if (info.channels < 1 || info.channels > 2)
        return shownName + " has " + juce::String (info.channels) + " channels; only mono and stereo files can be processed";

    // Written as a negated range so that any rate outside 1000..768000 Hz is refused.
    if (! (info.samplerate >= 1000 && info.samplerate <= 768000))
        return shownName + " has an unusable sample rate (" + juce::String (info.samplerate) + " Hz)";

    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int depth = integerDepthOf (subtype);
    isInteger = depth > 0;
    inputEncoding = {};
    // PCM_24 gives 24-bit integers, DOUBLE 64-bit float, and Vorbis 32-bit float marked lossy.
    inputEncoding.bits = isInteger ? depth : subtype == SF_FORMAT_DOUBLE ? 64 : 32;
    inputEncoding.floatingPoint = ! isInteger;
    inputEncoding.lossy = isLossyCodec (subtype);

    // Negative counts and SF_COUNT_MAX mean unknown and become -1, which checkComplete skips.
    statedFrames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? (juce::int64) info.frames : -1;

    // Lossless data is all there or damaged; lossy streams are decoded as far as they go.
    strictLength = ! inputEncoding.lossy;
    // The containers checked above are checked on every road; for the others,
    // libsndfile's log says what their header states, which a pipe writer
    // cannot have filled in.
    if (strictLength && ! layout.known && ! streamed && headerStatesMoreThanThere (file))
        return shownName + " " + truncatedText;

    inputMetadata = readMetadata (file);
    // Comments from an AIFF COMT chunk join the single comment text, after any annotation
    // libsndfile already read.
    if (const auto comments = aiffComments (*source); ! comments.empty())
    {
        auto comment = std::find_if (inputMetadata.texts.begin(), inputMetadata.texts.end(),
                                     [] (const auto& text) { return text.first == SF_STR_COMMENT; });
        if (comment == inputMetadata.texts.end())
            inputMetadata.texts.emplace_back (SF_STR_COMMENT, comments);
        else
            comment->second += "\n" + comments; // the annotation first
    }

    // FLAC is decoded once more by libFLAC from the start of the source, before any audio is read,
    // and its verdict becomes the open's result.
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
        // libsndfile hands integers left-aligned in 32 bits, so one scale fits every depth: a
        // 16-bit 16384 arrives as 2^30 and becomes 0.5.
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

    // A negative count, or none read with an error set, is a failure; none read without an error
    // is the end of the data.
    if (frames < 0 || (frames == 0 && sf_error (file) != SF_ERR_NO_ERROR))
        return "reading " + shownName + " failed (" + reasonText (sf_strerror (file)) + ")";

    got = (int) frames;
    framesRead += frames;
    return {};
}

juce::String InputFile::checkComplete() const
{
    // Only a lossless input with a known length is checked; fewer frames read than stated means
    // the file was cut short.
    if (strictLength && statedFrames >= 0 && framesRead < statedFrames)
        return shownName + " " + truncatedText;
    return {};
}

//==============================================================================
namespace
{
    // The nearest integer, ties to even (as nearbyint in the default
    // rounding mode), for |x| < 2^51, without a library call per sample.
    inline double nearestInteger (double x) noexcept
    {
        constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
        // Adding and then removing 1.5 × 2^52 drops the fraction with the current rounding: 2.5
        // gives 2 and 3.5 gives 4.
        return (x + magic) - magic;
    }

    // Floats as the integers a file of `bits` bits stores, left-aligned in 32
    // bits, written every `step` ints; returns how many were beyond full scale.
    juce::int64 storeIntegers (const float* src, int n, int bits, int* dest, int step) noexcept
    {
        // For 16 bits, full is 32768 and unit 65536, so 0.5 becomes 16384, stored as 16384 ×
        // 65536.
        const double full = std::ldexp (1.0, bits - 1);
        const juce::int64 unit = (juce::int64) 1 << (32 - bits);
        juce::int64 clipped = 0;

        for (int i = 0; i < n; ++i)
        {
            const float x = src[i];
            const bool finite = std::isfinite (x);
            // Far beyond full scale is as clipped as just beyond it.
            const double v = nearestInteger (finite ? juce::jlimit (-full - 1.0, full, (double) x * full) : 0.0);
            // Counts as clipped a value that rounds to full or more, one below -full, or an
            // infinity; NaN is stored as 0 but not counted. At 16 bits, 1.0 gives 32768, counted,
            // and is stored as 32767.
            clipped += (v >= full || v < -full || (! finite && ! std::isnan (x))) ? 1 : 0;
            dest[(size_t) i * (size_t) step] = (int) ((juce::int64) juce::jlimit (-full, full - 1.0, v) * unit);
        }

        return clipped;
    }
} // namespace

// One sample through the same path a whole block takes.
int toStoredInteger (float sample, int bits) noexcept
{
    int stored = 0;
    storeIntegers (&sample, 1, bits, &stored, 1);
    return stored;
}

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
    // -1 as the descriptor: libsndfile opens the path itself.
    return open (-1, f, format, sampleRate, numChannels, enc, metadata, notes);
}

juce::String OutputFile::open (int fd, const juce::File& f, const FileFormat& format, double sampleRate, int numChannels,
                               const Encoding& enc, const Metadata* metadata, juce::StringArray* notes)
{
    shownName = quoted (f);
    encoding = enc;
    channels = numChannels;
    path = f;
    descriptor = fd;
    // Cleared so that close only trims a history line that this open added.
    addedHistory.clear();

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = numChannels;
    info.format = sndfileFormatFor (format, enc);

    // libsndfile is asked first whether format, encoding, rate and channels go together; the
    // encoding is left out of the message for lossy formats.
    if (! sf_format_check (&info))
        return "cannot write " + (format.lossy() ? juce::String() : enc.describe() + " ") + format.name + " at "
             + juce::String (info.samplerate) + " Hz with " + juce::String (numChannels) + " channel(s)";

    {
        const std::lock_guard<std::mutex> lock (openLock());
        // SF_FALSE: libsndfile does not close a descriptor it was given.
        file = fd >= 0 ? sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE)
                       : sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (file == nullptr)
            return "cannot write " + shownName + " (" + reasonText (sf_strerror (nullptr)) + ")";
    }

    // Clipping and rounding are ours (integers are handed over as stored).
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    // A PEAK chunk records the time of writing: the same render would not
    // give the same bytes twice.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    // Quality 0..10 maps onto libsndfile's 0..1 scale, except FLAC, which maps 0..8. For the other
    // codecs, higher quality means a lower compression level. Quality 8 gives FLAC level 1.0,
    // Vorbis quality 0.8 and compression 0.2 elsewhere.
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

    if (metadata != nullptr && ! metadata->isEmpty())
    {
        const int holds = format.holds;

        if (metadata->broadcast != nullptr && (holds & FileFormat::broadcastInfo) != 0)
        {
            auto chunk = std::make_unique<BroadcastInfo>();
            // Copies the input's chunk whole, then appends this run's history line after what it
            // already holds.
            std::memcpy (chunk.get(), metadata->broadcast->data(), sizeof (BroadcastInfo));
            auto line = codingHistoryLine (sampleRate, numChannels, enc);
            const auto used = chunk->coding_history_size;
            if (used > 0 && chunk->coding_history[used - 1] != '\n')
                line = "\r\n" + line; // the last line of the input's text ends first
            // The line is added only when it fits in the history; otherwise the input's history
            // goes over unchanged and nothing is trimmed at close.
            if (used + line.size() < sizeof (chunk->coding_history))
            {
                std::memcpy (chunk->coding_history + used, line.data(), line.size());
                chunk->coding_history_size += (uint32_t) line.size();
                // Kept from "A=" on, without any leading CRLF, so that close can find it again in
                // the written chunk.
                addedHistory = line.substr (line.find ('A'));
            }
            // libsndfile wants the size the coding history fills, not the struct's.
            const auto size = offsetof (BroadcastInfo, coding_history) + chunk->coding_history_size;
            sf_command (file, SFC_SET_BROADCAST_INFO, chunk.get(), (int) size);
        }

        if ((holds & FileFormat::texts) != 0)
        {
            const auto& held = textKindsOf (format);
            juce::StringArray lost;
            for (const auto& [kind, text] : metadata->texts)
            {
                // A text kind the format holds is written. Any other kind, except the software
                // name, is listed in one note.
                if (std::find (held.begin(), held.end(), kind) != held.end())
                    sf_set_string (file, kind, (format.kind == FileFormat::Kind::mp3 ? latin1 (text) : text).c_str());
                else if (kind != SF_STR_SOFTWARE)
                    lost.add (textKindName (kind));
            }
            if (! lost.isEmpty() && notes != nullptr)
                notes->add (juce::String (format.name) + " cannot hold the " + joinedNames (lost)
                            + (lost.size() == 1 ? " text" : " texts") + " of the input; not carried over");
        }

        if (! metadata->cues.empty() && (holds & FileFormat::cues) != 0)
            setCues (file, metadata->cues);

        if (metadata->instrument.has_value() && (holds & FileFormat::loops) != 0)
        {
            auto instrument = *metadata->instrument;
            sf_command (file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
        }

        // Kinds the format cannot hold at all get one note; texts appear here only when the format
        // holds no texts.
        if (const int lost = metadata->kinds() & ~holds; lost != 0 && notes != nullptr)
            notes->add (juce::String (format.name) + " cannot hold the " + describeMetadataKinds (lost) + " of the input; not carried over");
    }

    // A RIFF or AIFF size field says at most 4 GiB.
    const int bytesPerSample = enc.bits / 8;
    bytesPerFrame = (juce::int64) bytesPerSample * numChannels;
    const bool sized32 = format.kind == FileFormat::Kind::wav || format.kind == FileFormat::Kind::aiff;
    // 1 MiB short of what a 32-bit size field can say, in whole frames. 16-bit stereo, at 4 bytes
    // a frame, allows 1073479679 frames.
    maxFrames = sized32 ? (juce::int64) (0xffffffffLL - (1 << 20)) / bytesPerFrame : -1;

    return {};
}

juce::String OutputFile::write (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert (file != nullptr);
    // Checked before writing, so no part of a block that would pass the limit is written.
    if (maxFrames >= 0 && framesWritten + numFrames > maxFrames)
        return shownName + " would pass the 4 GiB a WAV or AIFF file can hold (write .rf64, .w64 or .caf)";

    const auto samples = (size_t) numFrames * (size_t) channels;
    sf_count_t done;

    if (encoding.floatingPoint)
    {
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

    // A short or failed write counts only the frames libsndfile reports.
    framesWritten += done > 0 ? done : 0;
    return done == numFrames ? juce::String() : failed ("writing");
}

juce::String OutputFile::writeStored (const int* stored, int numFrames)
{
    jassert (file != nullptr && ! encoding.floatingPoint);
    if (maxFrames >= 0 && framesWritten + numFrames > maxFrames)
        return shownName + " would pass the 4 GiB a WAV or AIFF file can hold (write .rf64, .w64 or .caf)";

    // The values are passed as already stored: no conversion and no clip count.
    const auto done = sf_writef_int (file, stored, numFrames);
    framesWritten += done > 0 ? done : 0;
    return done == numFrames ? juce::String() : failed ("writing");
}

juce::String OutputFile::close()
{
    if (file == nullptr)
        return {};

    // Read before sf_close, since the handle is gone after it.
    const bool writeError = sf_error (file) != SF_ERR_NO_ERROR;
    const int closed = sf_close (file);
    file = nullptr;
    if (writeError || closed != 0)
        return failed ("writing");
    // The history trim runs only once the file is closed and complete.
    return addedHistory.empty() || dropLibraryHistoryLine() ? juce::String() : failed ("writing");
}

// libsndfile adds a coding-history line of its own to every broadcast chunk it
// writes (so a file rendered five times would carry five): what follows our
// line in the written chunk is blanked with NULs, where readers stop.
bool OutputFile::dropLibraryHistoryLine()
{
    // A descriptor given to open is reused and left open; otherwise the written path is opened
    // here and closed on return.
    const int fd = descriptor >= 0 ? descriptor : ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct Closer { int fd; bool owned; ~Closer() { if (owned) ::close (fd); } } closer { fd, descriptor < 0 };

    unsigned char head[12];
    if (::pread (fd, head, 12, 0) != 12 || (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0))
        return true; // not a RIFF file: no broadcast chunk
    struct stat st {};
    if (::fstat (fd, &st) != 0)
        return false;

    // Walks the RIFF chunks until bext. Reaching data first means there is no broadcast chunk to
    // trim.
    for (off_t at = 12; at + 8 <= st.st_size;)
    {
        unsigned char chunk[8];
        if (::pread (fd, chunk, 8, at) != 8)
            return false;
        const auto size = (off_t) littleEndian (chunk + 4, 4);
        if (std::memcmp (chunk, "data", 4) == 0)
            return true;
        if (std::memcmp (chunk, "bext", 4) == 0)
        {
            constexpr off_t historyAt = (off_t) offsetof (BroadcastInfo, coding_history);
            if (size <= historyAt || at + 8 + size > st.st_size)
                return false;
            std::string history ((size_t) (size - historyAt), '\0');
            if (::pread (fd, history.data(), history.size(), at + 8 + historyAt) != (ssize_t) history.size())
                return false;
            history.resize (strnlen (history.data(), history.size()));
            // The last occurrence is ours, since this run's line was appended after the input's
            // history.
            const auto ours = history.rfind (addedHistory);
            if (ours == std::string::npos)
                return false;
            const auto end = ours + addedHistory.size();
            const std::string blank (history.size() - end, '\0');
            // Only the text after our line, up to the first NUL, is overwritten. A 200-byte
            // history whose line ends at 150 gets bytes 150 to 199 set to NUL.
            return blank.empty() || ::pwrite (fd, blank.data(), blank.size(), at + 8 + historyAt + (off_t) end) == (ssize_t) blank.size();
        }
        at += 8 + size + (size & 1);
    }
    return true;
}

//==============================================================================
const FileFormat* outputFormatFor (const juce::File& out, const juce::String& formatName)
{
    // An explicit format name wins over the extension; standard output with none defaults to WAV.
    if (formatName.isNotEmpty())
        return formatForExtension (formatName);
    if (isStandardOutput (out))
        return formatForExtension ("wav");
    return formatForExtension (out.getFileExtension());
}

const FileFormat& formatForLength (const FileFormat& format, juce::int64 frames, int numChannels, const Encoding& encoding)
{
    // Computed in double; 600 million stereo 32-bit frames is 4.8 GB, past the limit, so a WAV
    // becomes RF64.
    const auto bytes = (double) frames * numChannels * (encoding.bits / 8);
    if (format.kind == FileFormat::Kind::wav && bytes > (double) (0xffffffffLL - (1 << 20)))
        return *formatForExtension ("rf64");
    return format;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Both pipes of the process: never one file, even where both lead to the same place (/dev/null).
    if ((isStandardInput (a) && isStandardOutput (b)) || (isStandardOutput (a) && isStandardInput (b)))
        return false;
    if (a == b)
        return true;
    std::error_code ec;
    // True when both paths lead to one existing file; any error, as for a missing file, counts as
    // different.
    if (std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ec) && ! ec)
        return true;

    // Files still to be written: the same name in the same folder, however
    // the folder is spelt (links, "..").
    if (a.exists() || b.exists() || a.getFileName() != b.getFileName())
        return false;
    const auto folderA = a.getParentDirectory(), folderB = b.getParentDirectory();
    // Recurses up the folders; at the root the parent is the folder itself, which ends the
    // recursion.
    return folderA != a && folderB != b && sameFile (folderA, folderB);
}

juce::String checkOutputPath (const juce::File& out, bool force, const juce::String& formatName)
{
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
    // For standard output, the format's own extension is passed as the format name, since the path
    // has none.
    if (auto error = checkOutputPath (out, force, isStandardOutput (out) ? juce::String (format.primaryExtension()) : juce::String());
        error.isNotEmpty())
        return error;

    // A WAV too long for its 32-bit size fields is written as RF64 instead.
    const auto& sized = formatForLength (format, buffer.getNumSamples(), buffer.getNumChannels(), encoding);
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

    if (isStandardOutput (out))
    {
        // Standard output is written to a spool first, where the writer can seek, and the finished
        // bytes are then copied out.
        StandardOutputSpool spool;
        if (spool.descriptor() < 0)
            return spool.error();
        if (auto error = writeTo (spool.descriptor(), out); error.isNotEmpty())
            return error;
        return spool.copyToStandardOutput();
    }

    // Written to a temporary file and moved over the target only after open, write and close have
    // all succeeded.
    TemporaryOutput temp (out);
    if (auto error = writeTo (-1, temp.getFile()); error.isNotEmpty())
        return error;

    if (! temp.overwriteTarget())
        return "cannot move the result to " + quoted (out);

    return {};
}
} // namespace qor::cli
