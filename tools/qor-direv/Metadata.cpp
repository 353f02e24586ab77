/*
 * Carries a file's metadata from an input to an output through libsndfile. readMetadata gathers
 * the broadcast extension, string texts, cue points and instrument loops from an open input, and
 * adds AIFF COMT comments that it scans from the raw bytes itself. writeMetadata writes back each
 * kind the output format holds, appends one coding-history line for this run and returns it, and
 * adds notes naming what was left out. kinds() and describeMetadataKinds turn what a Metadata
 * holds into FileFormat bits and into words for those notes. dropLibraryHistoryLine then edits a
 * RIFF file's bext chunk in place by file descriptor, zeroing whatever follows the last copy of a
 * given history line.
 */
#include "Metadata.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::cli
{
namespace
{
    using BroadcastInfo = SF_BROADCAST_INFO_VAR (16384);

    // The texts of an AIFF file's comments chunk (COMT, where sox writes its
    // comment), one a line: libsndfile reads the name, author, annotation
    // and copyright chunks, but not this one.
    std::string aiffComments (ByteSource& source)
    {
        // The container header must be "FORM" with a form type of AIFF or AIFC at offset 8;
        // anything else yields no comments.
        unsigned char head[12];
        if (source.readAt (head, 12, 0) != 12 || std::memcmp (head, "FORM", 4) != 0
            || (std::memcmp (head + 8, "AIFF", 4) != 0 && std::memcmp (head + 8, "AIFC", 4) != 0))
            return {};

        std::string all;
        const auto end = source.size();
        juce::int64 at = 12;
        // Each chunk is a 4-byte id and a 4-byte big-endian size, then the payload. The 100000 cap
        // bounds the walk over a file of many tiny chunks.
        for (int chunks = 0; chunks < 100000 && at + 8 <= end; ++chunks)
        {
            unsigned char header[8];
            if (source.readAt (header, 8, at) != 8)
                break;
            const auto size = (juce::int64) bigEndian (header + 4, 4);
            const auto payload = at + 8;
            // Comparing against end - payload rather than payload + size keeps a huge declared
            // size from overflowing; a chunk running past the file's end stops the walk.
            if (size > end - payload)
                break;
            if (std::memcmp (header, "COMT", 4) == 0 && size >= 2)
            {
                std::vector<char> bytes ((size_t) size);
                if (source.readAt (bytes.data(), size, payload) != size)
                    break;
                const auto* b = reinterpret_cast<const unsigned char*> (bytes.data());
                // The payload starts with a 2-byte comment count. Each comment then has 8 header
                // bytes, with its text length in the last two, and then the text.
                const auto count = bigEndian (b, 2);
                juce::int64 k = 2;
                for (juce::uint64 c = 0; c < count && k + 8 <= size; ++c)
                {
                    const auto length = (juce::int64) bigEndian (b + k + 6, 2); // after a time stamp and a marker
                    k += 8;
                    if (k + length > size)
                        break;
                    // strnlen stops at an embedded NUL, so padding bytes never enter the text.
                    // Empty texts are dropped, and the others are joined one per line.
                    const std::string text (bytes.data() + k, strnlen (bytes.data() + k, (size_t) length));
                    if (! text.empty())
                        all += (all.empty() ? "" : "\n") + text;
                    // Odd lengths are padded to even: a 5-byte text advances k by 6.
                    k += length + (length & 1);
                }
            }
            // Chunks are padded the same way: a 13-byte chunk at offset 12 puts the next header at
            // 12 + 8 + 13 + 1 = 34.
            at = payload + size + (size & 1);
        }
        return all;
    }

    // One line of the BWF coding history for what this run wrote.
    std::string codingHistoryLine (double rate, int channels, const Encoding& encoding)
    {
        // For example, 48 kHz 24-bit integer stereo gives "A=PCM,F=48000,W=24,M=stereo,T=qor-direv
        // " and the version, ending in CR LF. Any channel count but 1 is written as stereo.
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

            // ASCII bytes pass through unchanged.
            if (c < 0x80)
            {
                out += (char) c;
                ++i;
            }
            else if ((c == 0xc2 || c == 0xc3) && (next & 0xc0) == 0x80)
            {
                // A lead byte of C2 or C3 with a continuation byte decodes to U+0080 to U+00FF: C3
                // A9 gives (3 << 6) | 0x29 = 0xE9.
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
        // Built the same way readMetadata reads it: a count, then the points at offsetof's
        // alignment, sized for exactly cues.size() points.
        struct Cues { uint32_t count; SF_CUE_POINT points[1]; };
        const auto offset = offsetof (Cues, points);
        const auto bytes = offset + cues.size() * sizeof (SF_CUE_POINT);
        std::vector<char> block (bytes);
        const auto count = (uint32_t) cues.size();
        std::memcpy (block.data(), &count, sizeof count);
        std::memcpy (block.data() + offset, cues.data(), cues.size() * sizeof (SF_CUE_POINT));
        sf_command (file, SFC_SET_CUE, block.data(), (int) bytes);
    }
} // namespace

int Metadata::kinds() const noexcept
{
    // One FileFormat bit per kind present; an instrument counts only when it has at least one
    // loop.
    return (broadcast != nullptr ? FileFormat::broadcastInfo : 0) | (! texts.empty() ? FileFormat::texts : 0)
         | (! cues.empty() ? FileFormat::cues : 0)
         | (instrument.has_value() && instrument->loop_count > 0 ? FileFormat::loops : 0);
}

// "a", "a and b", "a, b and c".
juce::String joinedNames (const juce::StringArray& parts)
{
    if (parts.size() <= 1)
        return parts.joinIntoString ({});
    // For {"a", "b", "c"} the first two are joined with ", ", then " and c" is appended.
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

Metadata readMetadata (SNDFILE* file, ByteSource& source)
{
    Metadata m;

    // The buffer is shared, so every copy of the Metadata points at the same bytes. It is sized
    // for a coding history of up to 16384 bytes.
    auto bytes = std::make_shared<std::vector<char>> (sizeof (BroadcastInfo));
    auto* broadcast = reinterpret_cast<BroadcastInfo*> (bytes->data());
    if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast, (int) sizeof (BroadcastInfo)) == SF_TRUE)
    {
        // The size libsndfile reports is first held to the array, then cut at the first NUL.
        broadcast->coding_history_size = juce::jmin (broadcast->coding_history_size, (uint32_t) sizeof (broadcast->coding_history));
        // The history is text: a writer may pad it with NULs (ffmpeg
        // does), after which no reader looks.
        broadcast->coding_history_size = (uint32_t) strnlen (broadcast->coding_history, broadcast->coding_history_size);
        m.broadcast = bytes;
    }

    // Every string kind from first to last is asked for; null and empty strings are skipped.
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char* text = sf_get_string (file, kind); text != nullptr && *text != 0)
            m.texts.emplace_back (kind, text);

    uint32_t numCues = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &numCues, sizeof numCues) == SF_TRUE && numCues > 0)
    {
        // libsndfile's struct: a count, then the points at their alignment.
        struct Cues { uint32_t count; SF_CUE_POINT points[1]; };
        const auto offset = offsetof (Cues, points);
        // At most 10000 points are read, and the block is sized for that many.
        numCues = juce::jmin (numCues, 10000u);
        const auto blockSize = offset + numCues * sizeof (SF_CUE_POINT);
        std::vector<char> block (blockSize);
        if (sf_command (file, SFC_GET_CUE, block.data(), (int) blockSize) == SF_TRUE)
        {
            uint32_t count = 0;
            std::memcpy (&count, block.data(), sizeof count);
            // Neither count is trusted beyond what the block holds. Each name is then forced to
            // end in a NUL.
            count = juce::jmin (count, numCues);
            m.cues.resize (count);
            std::memcpy (m.cues.data(), block.data() + offset, (size_t) count * sizeof (SF_CUE_POINT));
            for (auto& cue : m.cues)
                cue.name[sizeof (cue.name) - 1] = 0;
        }
    }

    SF_INSTRUMENT instrument {};
    if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
    {
        // A negative loop count becomes 0, which kinds() treats as no loops.
        instrument.loop_count = juce::jlimit (0, 16, instrument.loop_count);
        m.instrument = instrument;
    }

    if (const auto comments = aiffComments (source); ! comments.empty())
    {
        // Comments from COMT go after an existing comment text, or become the comment text when
        // there is none.
        auto comment = std::find_if (m.texts.begin(), m.texts.end(), [] (const auto& text) { return text.first == SF_STR_COMMENT; });
        if (comment == m.texts.end())
            m.texts.emplace_back (SF_STR_COMMENT, comments);
        else
            comment->second += "\n" + comments; // the annotation first
    }

    return m;
}

std::string writeMetadata (SNDFILE* file, const FileFormat& format, double sampleRate, int numChannels, const Encoding& enc,
                           const Metadata& metadata, juce::StringArray* notes)
{
    std::string added;
    const int holds = format.holds;

    if (metadata.broadcast != nullptr && (holds & FileFormat::broadcastInfo) != 0)
    {
        // The copy goes on the heap and leaves the input's buffer untouched, since the shared
        // bytes may serve other writes.
        auto chunk = std::make_unique<BroadcastInfo>();
        std::memcpy (chunk.get(), metadata.broadcast->data(), sizeof (BroadcastInfo));
        auto line = codingHistoryLine (sampleRate, numChannels, enc);
        const auto used = chunk->coding_history_size;
        if (used > 0 && chunk->coding_history[used - 1] != '\n')
            line = "\r\n" + line; // the last line of the input's text ends first
        // The line is appended only if it leaves at least one byte free. Otherwise the history is
        // written unchanged and the function returns an empty string.
        if (used + line.size() < sizeof (chunk->coding_history))
        {
            std::memcpy (chunk->coding_history + used, line.data(), line.size());
            chunk->coding_history_size += (uint32_t) line.size();
            // The returned line begins at "A=", without the CR LF that may have been put before
            // it.
            added = line.substr (line.find ('A'));
        }
        // libsndfile wants the size the coding history fills, not the struct's.
        const auto size = offsetof (BroadcastInfo, coding_history) + chunk->coding_history_size;
        sf_command (file, SFC_SET_BROADCAST_INFO, chunk.get(), (int) size);
    }

    if ((holds & FileFormat::texts) != 0)
    {
        // Texts of a kind the format holds are written, converted to Latin-1 for MP3. The rest are
        // noted as lost, except software texts, which go unreported.
        const auto& held = textKindsOf (format);
        juce::StringArray lost;
        for (const auto& [kind, text] : metadata.texts)
        {
            if (std::find (held.begin(), held.end(), kind) != held.end())
                sf_set_string (file, kind, (format.kind == FileFormat::Kind::mp3 ? latin1 (text) : text).c_str());
            else if (kind != SF_STR_SOFTWARE)
                lost.add (textKindName (kind));
        }
        if (! lost.isEmpty() && notes != nullptr)
            notes->add (juce::String (format.name) + " cannot hold the " + joinedNames (lost)
                        + (lost.size() == 1 ? " text" : " texts") + " of the input; not carried over");
    }

    if (! metadata.cues.empty() && (holds & FileFormat::cues) != 0)
        setCues (file, metadata.cues);

    if (metadata.instrument.has_value() && (holds & FileFormat::loops) != 0)
    {
        auto instrument = *metadata.instrument;
        sf_command (file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
    }

    // Kinds present but not held at all get a single note. A format that holds texts, but not
    // every kind of them, was already noted above.
    if (const int lost = metadata.kinds() & ~holds; lost != 0 && notes != nullptr)
        notes->add (juce::String (format.name) + " cannot hold the " + describeMetadataKinds (lost) + " of the input; not carried over");

    return added;
}

bool dropLibraryHistoryLine (int fd, const std::string& ourLine)
{
    unsigned char head[12];
    // true means nothing needed doing: not a RIFF file, no bext before the data chunk, or no bytes
    // after our line. false means a read, layout or write failure, or our line was not found.
    if (::pread (fd, head, 12, 0) != 12 || (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0))
        return true; // not a RIFF file: no broadcast chunk
    struct stat st {};
    if (::fstat (fd, &st) != 0)
        return false;

    for (off_t at = 12; at + 8 <= st.st_size;)
    {
        unsigned char chunk[8];
        if (::pread (fd, chunk, 8, at) != 8)
            return false;
        // RIFF sizes are little-endian, and chunks are padded to even length as in AIFF.
        const auto size = (off_t) littleEndian (chunk + 4, 4);
        if (std::memcmp (chunk, "data", 4) == 0)
            return true;
        if (std::memcmp (chunk, "bext", 4) == 0)
        {
            constexpr off_t historyAt = (off_t) offsetof (BroadcastInfo, coding_history);
            // The bext chunk must reach past its fixed fields and lie wholly inside the file.
            if (size <= historyAt || at + 8 + size > st.st_size)
                return false;
            std::string history ((size_t) (size - historyAt), '\0');
            if (::pread (fd, history.data(), history.size(), at + 8 + historyAt) != (ssize_t) history.size())
                return false;
            history.resize (strnlen (history.data(), history.size()));
            // rfind takes the last copy. Everything after it, up to the end of the NUL-trimmed
            // text, is overwritten with NULs in place, so the chunk's size never changes.
            const auto ours = history.rfind (ourLine);
            if (ours == std::string::npos)
                return false;
            const auto end = ours + ourLine.size();
            const std::string blank (history.size() - end, '\0');
            return blank.empty() || ::pwrite (fd, blank.data(), blank.size(), at + 8 + historyAt + (off_t) end) == (ssize_t) blank.size();
        }
        at += 8 + size + (size & 1);
    }
    return true;
}
} // namespace qor::cli
