/*
 * Checks audio containers before they are decoded. inspectContainer walks the chunks of a
 * RIFF/WAVE, RF64, AIFF/AIFC, w64 or CAF file through a ByteSource to find a cut or damaged
 * header, unusable channel counts or rates, truncated data, or a data length left unknown by a
 * streaming writer, for which it returns bytes to patch in. headerStatesMoreThanThere scans
 * libsndfile's log for an opened file for a size line that claims more bytes than are present.
 * verifyFlac decodes a whole FLAC stream with MD5 checking and compares the decoded length with
 * the length the stream states.
 */
#include "Containers.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace qor::cli
{
const char* const truncatedText = "is truncated: it ends before the length its header states";

namespace
{
    // Returns the n low bytes of v, lowest first when little. For example, v = 0x0102 with n = 4
    // gives 02 01 00 00 little-endian and 00 00 01 02 big-endian.
    std::vector<unsigned char> bytesOf (juce::uint64 v, int n, bool little)
    {
        std::vector<unsigned char> b ((size_t) n);
        for (int k = 0; k < n; ++k)
            b[(size_t) (little ? k : n - 1 - k)] = (unsigned char) (v >> (8 * k));
        return b;
    }

    // The lengths a writer that cannot go back leaves in the header, as sox and
    // ffmpeg write them to a pipe: the data then runs to the end of the bytes.
    // sox states the largest whole number of frames under a round size.
    bool soxUnknownLength (juce::uint64 stated, juce::uint64 limit, juce::uint64 frameBytes)
    {
        // For example, with frameBytes 6 and limit 100 the test is 100 / 6 * 6 = 96, so a stated
        // 96 counts as unknown. frameBytes 0, before any format chunk has been read, never
        // matches.
        return frameBytes > 0 && stated == limit / frameBytes * frameBytes;
    }

    const char* const cutHeaderText = "is truncated: it ends inside its header";
} // namespace

ContainerLayout inspectContainer (ByteSource& source)
{
    ContainerLayout layout;
    const auto end = source.size();
    unsigned char head[40] {};
    // Reads at most 40 bytes; fewer than 4 leave the source not recognised as any container.
    const auto headBytes = source.readAt (head, 40, 0);
    if (headBytes < 4)
        return layout;

    const std::string_view form (reinterpret_cast<const char*> (head), 4), kind (reinterpret_cast<const char*> (head) + 8, 4);
    // The form kind is tested only when 12 bytes were read, so a file cut inside its first header
    // still counts as that format and is reported as truncated below.
    const bool riff = form == "RIFF" && (headBytes < 12 || kind == "WAVE");
    const bool rf64 = form == "RF64" && (headBytes < 12 || kind == "WAVE");
    const bool aiff = form == "FORM" && (headBytes < 12 || kind == "AIFF" || kind == "AIFC");
    const bool w64 = form == "riff" && (headBytes < 16 || std::memcmp (head + 4, "\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 12) == 0);
    const bool caf = form == "caff";
    if (! (riff || rf64 || aiff || w64 || caf))
        return layout;

    layout.known = true;
    const bool little = riff || rf64 || w64;
    // A chunk header is 4 + 4 = 8 bytes for RIFF, RF64 and AIFF, 16 + 8 = 24 for w64, and 4 + 8 =
    // 12 for CAF.
    const int idBytes = w64 ? 16 : 4, sizeBytes = (w64 || caf) ? 8 : 4;
    const int headerBytes = idBytes + sizeBytes;
    // The offset of the first chunk after the file header for each form.
    const juce::int64 first = w64 ? 40 : caf ? 8 : 12;
    if (end < first)
    {
        layout.problem = cutHeaderText;
        return layout;
    }

    juce::uint64 frameBytes = 0, ds64Data = 0;
    juce::int64 ds64At = -1;
    juce::int64 at = first;
    // The cap bounds the walk on a file made of many tiny chunks; reaching it returns the layout
    // with no problem.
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

        const std::string_view id (reinterpret_cast<const char*> (header), 4);
        const auto size = little ? littleEndian (header + idBytes, sizeBytes) : bigEndian (header + idBytes, sizeBytes);
        const auto payload = at + headerBytes;
        const auto there = (juce::uint64) (end - payload);

        // Only the first 4 id bytes are compared, for w64's 16-byte ids as well.
        if (id == (aiff ? "SSND" : "data"))
        {
            // Bytes the data is stated to fill, or nothing when unknown.
            std::optional<juce::uint64> stated;
            juce::int64 patchAt = -1;
            int patchBytes = 0;
            if (riff)
            {
                // All-ones and the sox pattern both mean unknown, which gives neither a problem
                // nor a patch.
                if (size != 0xffffffffu && ! soxUnknownLength (size, 0x7ffff000u, frameBytes))
                    stated = size;
            }
            else if (rf64)
            {
                // If the chunk has a real size, that size is used; otherwise the ds64 data size is
                // used. If the ds64 field is 0, that field is patched instead.
                if (size != 0xffffffffu)
                    stated = size;
                else if (ds64At >= 0 && ds64Data != 0)
                    stated = ds64Data;
                else if (ds64At >= 0)
                    patchAt = ds64At + 8, patchBytes = 8; // ffmpeg leaves the ds64 sizes 0
            }
            else if (w64)
            {
                // A w64 size counts its own 24-byte header, so the data is size - 24 and anything
                // under 24 cannot be.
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
                // 0 means unknown. The sox test is made on size - 8, while the full size is what
                // is compared with the bytes present.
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

            // A known length beyond what remains is truncation. An unknown length with a place to
            // patch gets the remaining byte count in the file's byte order; for example, a CAF
            // with 1000 bytes after its data header gets 1000 written as 8 big-endian bytes at at
            // + 4.
            if (stated.has_value() && *stated > there)
                layout.problem = truncatedText;
            else if (patchAt >= 0)
                layout.patchAt = patchAt, layout.patch = bytesOf (there, patchBytes, little);

            // What follows a CAF's data must be chunks too: sox streams a
            // CAF through libsndfile as a data chunk of no audio followed
            // by a second header, which would read as an empty file.
            if (! caf || layout.problem.isNotEmpty() || patchAt >= 0)
                return layout;
            // A CAF walk goes on after its data chunk, so a second header after an empty data
            // chunk is walked as well.
            at = payload + (juce::int64) size;
            continue;
        }

        if (w64 && size < 24)
        {
            layout.problem = "is damaged: a chunk states an impossible size";
            return layout;
        }

        // w64 sizes include their 24-byte header, hence the allowance added to the remaining
        // bytes.
        if (size > (juce::uint64) (end - payload) + (w64 ? 24u : 0u))
        {
            juce::String shown;
            // Bytes outside printable ASCII show as "?", so the message never carries control
            // bytes from the file.
            for (const char c : id)
                shown << (c >= 0x20 && c < 0x7f ? juce::String::charToString (c) : juce::String ("?"));
            layout.problem = "is damaged: its \"" + shown + "\" chunk runs past the end of the file";
            return layout;
        }

        unsigned char fields[26] {};
        if ((riff || rf64) && id == "fmt " && size >= 14 && source.readAt (fields, 14, payload) == 14)
        {
            layout.wavCodec = (int) littleEndian (fields, 2);
            // When the codec field is 0xfffe, the codec is read from offset 24 of the chunk
            // instead, if the chunk is long enough.
            if (layout.wavCodec == 0xfffe && size >= 26 && source.readAt (fields, 26, payload) == 26)
                layout.wavCodec = (int) littleEndian (fields + 24, 2);
            const auto channels = littleEndian (fields + 2, 2), rate = littleEndian (fields + 4, 4);
            if (channels == 0)
                layout.problem = "has no channels";
            else if (channels > 2)
                layout.problem = "has " + juce::String ((juce::int64) channels) + " channels; only mono and stereo files can be processed";
            else if (rate < 1000 || rate > 768000)
                layout.problem = "has an unusable sample rate (" + juce::String ((juce::int64) rate) + " Hz)";
            // A problem found in fmt ends the walk before any data chunk is looked at.
            if (layout.problem.isNotEmpty())
                return layout;
            // Bytes per frame, taken from offset 12, which soxUnknownLength uses on a later data
            // chunk.
            frameBytes = littleEndian (fields + 12, 2);
        }
        else if (rf64 && id == "ds64" && size >= 16 && source.readAt (fields, 16, payload) == 16)
        {
            ds64At = payload;
            ds64Data = littleEndian (fields + 8, 8);
        }
        else if (aiff && id == "COMM" && size >= 8 && source.readAt (fields, 8, payload) == 8)
        {
            // Channels times bytes per sample rounded up; for example, 2 channels of 24 bits give
            // 2 * ((24 + 7) / 8) = 6.
            frameBytes = bigEndian (fields, 2) * ((bigEndian (fields + 6, 2) + 7) / 8);
        }

        // w64 chunks are padded to 8 bytes and their size includes the header, so a size of 30
        // moves at by 32 from the chunk's start. Other forms skip a pad byte after an odd size,
        // except CAF.
        if (w64)
            at += (juce::int64) ((size + 7) & ~(juce::uint64) 7);
        else
            at = payload + (juce::int64) size + (caf ? 0 : (juce::int64) (size & 1));
    }
    return layout;
}

bool headerStatesMoreThanThere (SNDFILE* file)
{
    // The log quotes the file's own bytes (names, comments): it is read
    // as bytes, and its numbers with a bounded parser, never as text.
    std::vector<char> log (16384);
    // The log is cut to the buffer size, and the last byte is forced to 0 so the string_view below
    // ends inside the buffer.
    sf_command (file, SFC_GET_LOG_INFO, log.data(), (int) log.size());
    log.back() = 0;
    const std::string_view all (log.data());

    const auto number = [] (std::string_view s)
    {
        while (! s.empty() && s.front() == ' ')
            s.remove_prefix (1);
        uint64_t value = 0;
        const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
        // Text that does not start with digits gives nullopt, so such a line is skipped rather
        // than read as 0.
        return error == std::errc() && end != s.data() ? std::optional<uint64_t> (value) : std::nullopt;
    };

    for (size_t start = 0; start < all.size();)
    {
        const auto end = std::min (all.find ('\n', start), all.size());
        auto line = all.substr (start, end - start);
        start = end + 1;

        while (! line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix (1);

        // Only lines that begin with one of these size-bearing chunk names are looked at.
        const bool sizeLine = line.rfind ("data ", 0) == 0 || line.rfind ("SSND ", 0) == 0 || line.rfind ("RIFF ", 0) == 0
                              || line.rfind ("riff ", 0) == 0 || line.rfind ("FORM ", 0) == 0;
        // The stated number must follow a colon that comes before "(should be "; for example,
        // "data : 5000 (should be 4000)" gives stated 5000 and there 4000, which returns true.
        const auto colon = line.find (':'), should = line.find ("(should be ");
        if (! sizeLine || colon == std::string_view::npos || should == std::string_view::npos || should < colon)
            continue;

        const auto stated = number (line.substr (colon + 1));
        const auto there = number (line.substr (should + 11));
        // Stated values at or above the cap are never counted as claiming too much.
        if (stated && there && *stated > *there && *stated < 0x7fff0000)
            return true;
    }
    return false;
}

juce::String verifyFlac (ByteSource& source, const juce::String& name)
{
    struct State
    {
        ByteSource& source;
        juce::int64 position = 0;
        FLAC__uint64 expected = 0, decoded = 0;
        bool error = false;
    } state { source };

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "out of memory";

    // With MD5 checking on, FLAC__stream_decoder_finish reports a checksum mismatch as false.
    FLAC__stream_decoder_set_md5_checking (decoder, true);

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& s = *static_cast<State*> (data);
        // Reads at most 1 MiB per callback, however much buffer the decoder offers.
        const auto got = s.source.readAt (buffer, (juce::int64) juce::jmin (*bytes, (size_t) 1 << 20), s.position);
        if (got < 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        s.position += got;
        *bytes = (size_t) got;
        // Zero bytes ends the stream; a negative count from the source aborts decoding.
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        // Only the frame's sample count is kept; the decoded samples themselves are dropped.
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

    // Seek, tell, length and end-of-file callbacks are null, so the stream is decoded straight
    // through from the start.
    bool ok = FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, metadata, error, &state)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_decoder_process_until_end_of_stream (decoder);
    const bool checksumOk = FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);

    // Any decoder error, a checksum mismatch, or a decoded length that differs from a stated one
    // gives the same message.
    if (! ok || state.error || ! checksumOk || (state.expected != 0 && state.decoded != state.expected))
        return name + " is a damaged or truncated FLAC file";
    return {};
}
} // namespace qor::cli
