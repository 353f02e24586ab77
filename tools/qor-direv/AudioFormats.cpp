/*
 * Holds the table of formats the program writes and derives every choice from it.
 * formatForExtension maps a name to a row, chooseEncoding fills an Encoding from that row, the
 * user's request and the input's encoding, and sndfileFormatFor turns the row and the Encoding
 * into libsndfile's format code. The tables are function-local statics built on first use and kept
 * for the rest of the run, so the row pointers and references handed out stay valid.
 */
#include "AudioFormats.h"

#include <sndfile.h>

namespace qor::cli
{
const std::vector<FileFormat>& fileFormats()
{
    using K = FileFormat::Kind;
    // The four Holds bits together make 15, which only WAV keeps; Wave64 keeps 0, so nothing but
    // its samples is carried over.
    constexpr int all = FileFormat::broadcastInfo | FileFormat::texts | FileFormat::cues | FileFormat::loops;
    // What libsndfile 1.2 writes and reads back in each (checked by the
    // metadata round-trip test): RF64 drops cue points and loops.
    static const std::vector<FileFormat> formats {
        { K::wav,    "WAV",        { "wav", "wave" },         SF_FORMAT_WAV,  { 8, 16, 24, 32 }, true,  {}, all },
        { K::rf64,   "RF64",       { "rf64" },                SF_FORMAT_RF64, { 8, 16, 24, 32 }, true,  {}, FileFormat::broadcastInfo | FileFormat::texts },
        { K::w64,    "Wave64",     { "w64" },                 SF_FORMAT_W64,  { 8, 16, 24, 32 }, true,  {}, 0 },
        { K::aiff,   "AIFF",       { "aiff", "aif", "aifc" }, SF_FORMAT_AIFF, { 8, 16, 24, 32 }, true,  {}, FileFormat::texts },
        { K::caf,    "CAF",        { "caf" },                 SF_FORMAT_CAF,  { 8, 16, 24, 32 }, true,  {}, FileFormat::texts },
        { K::flac,   "FLAC",       { "flac" },                SF_FORMAT_FLAC, { 8, 16, 24 },     false, {}, FileFormat::texts, 5, 8 },
        { K::vorbis, "Ogg Vorbis", { "ogg", "oga" },          SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, false, {}, FileFormat::texts, 6, 10 },
        { K::opus,   "Opus",       { "opus" },                SF_FORMAT_OGG | SF_FORMAT_OPUS,   {}, false,
          { 8000, 12000, 16000, 24000, 48000 }, FileFormat::texts, 6, 10 },
        { K::mp3,    "MP3",        { "mp3" },                 SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, {}, false,
          { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }, FileFormat::texts, 6, 10 },
    };
    // The same static vector on every call, so &format taken by formatForExtension points into it
    // for the whole run.
    return formats;
}

const std::vector<int>& carriedTextKinds()
{
    static const std::vector<int> kinds { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_COMMENT, SF_STR_COPYRIGHT,
                                          SF_STR_DATE, SF_STR_LICENSE, SF_STR_TRACKNUMBER, SF_STR_GENRE };
    return kinds;
}

const std::vector<int>& textKindsOf (const FileFormat& format)
{
    // What libsndfile 1.2 writes and reads back in each (checked by the
    // metadata round-trip test): a RIFF INFO list has no licence, AIFF only
    // its name, author, annotation and copyright chunks, ID3 no copyright.
    static const std::vector<int> none, all = carriedTextKinds();
    static const std::vector<int> riff { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_COMMENT, SF_STR_COPYRIGHT,
                                         SF_STR_DATE, SF_STR_TRACKNUMBER, SF_STR_GENRE };
    static const std::vector<int> aiff { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_COPYRIGHT };
    static const std::vector<int> id3 { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_COMMENT, SF_STR_DATE,
                                        SF_STR_TRACKNUMBER, SF_STR_GENRE };
    // This test comes before the switch, so Wave64 (holds 0) gets the empty list even though its
    // case below would return every kind.
    if ((format.holds & FileFormat::texts) == 0)
        return none;
    switch (format.kind)
    {
        case FileFormat::Kind::wav: case FileFormat::Kind::rf64: return riff;
        case FileFormat::Kind::aiff: return aiff;
        case FileFormat::Kind::mp3: return id3;
        case FileFormat::Kind::w64: case FileFormat::Kind::caf: case FileFormat::Kind::flac:
        case FileFormat::Kind::vorbis: case FileFormat::Kind::opus: return all;
    }
    // Every case above returns, so this is reached only for a Kind value outside the listed
    // enumerators.
    return all;
}

juce::String textKindName (int kind)
{
    switch (kind)
    {
        case SF_STR_TITLE: return "title";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_ALBUM: return "album";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_DATE: return "date";
        case SF_STR_LICENSE: return "licence";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        case SF_STR_SOFTWARE: return "software";
        // Any other SF_STR_* kind is named only as "text".
        default: return "text";
    }
}

const FileFormat* formatForExtension (const juce::String& extension)
{
    // All leading dots go and case is folded, so ".WAV", "wav" and "..Wav" all find WAV. No
    // extension in the table appears in two rows, so the first match is the only one.
    const auto wanted = extension.trimCharactersAtStart (".").toLowerCase();
    for (const auto& format : fileFormats())
        for (const auto* ext : format.extensions)
            if (wanted == ext)
                return &format;
    return nullptr;
}

juce::StringArray formatChoices()
{
    juce::StringArray names;
    // One name per row in table order, the first extension of each, so Ogg Vorbis shows as "ogg".
    for (const auto& format : fileFormats())
        names.add (format.primaryExtension());
    return names;
}

juce::String formatChoicesText (const juce::String& lastJoiner)
{
    const auto names = formatChoices();
    // All names but the last joined by ", ", then the joiner and the last: "wav, rf64, …, opus or
    // mp3". This needs at least two rows, which the table has.
    return juce::StringArray (names.begin(), names.size() - 1).joinIntoString (", ") + " " + lastJoiner + " " + names[names.size() - 1];
}

juce::String Encoding::describe() const
{
    return juce::String (bits) + (floatingPoint ? "-bit float" : "-bit");
}

namespace
{
    juce::String listed (const std::vector<int>& values)
    {
        juce::StringArray names;
        for (auto v : values)
            names.add (juce::String (v));
        return names.joinIntoString (", ");
    }
} // namespace

juce::String checkEncodingRequest (const EncodingRequest& request)
{
    // Bits of 0 means unset, so --float alone passes, as do --float --bits 64 and --bits 32, while
    // --float --bits 24 fails.
    if (request.floatingPoint && request.bits != 0 && request.bits != 32 && request.bits != 64)
        return "--float means 32- or 64-bit float samples; it cannot go with --bits " + juce::String (request.bits);
    return {};
}

juce::String chooseEncoding (const FileFormat& format, const EncodingRequest& request, const Encoding& input, Encoding& chosen)
{
    const juce::String name (format.name);
    chosen = {};

    // A batch may mix formats: --quality means nothing to uncompressed ones,
    // --bits and --float nothing to lossy ones.
    if (format.maxQuality >= 0 && request.quality > format.maxQuality)
        return name + " takes --quality from 0 to " + juce::String (format.maxQuality);
    // Formats with no quality setting get -1 whatever was asked; otherwise a given value wins,
    // else the default. FLAC without --quality gets 5, and --quality 9 for FLAC fails above
    // because 9 > 8. A negative request counts as unset.
    chosen.quality = format.maxQuality < 0 ? -1 : request.quality >= 0 ? request.quality : format.defaultQuality;

    // Vorbis, Opus and MP3 have no depths and no floats; --bits and --float are ignored, and the
    // 32-bit float recorded here makes sndfileFormatFor return the codec code alone.
    if (format.lossy())
    {
        chosen.bits = 32;
        chosen.floatingPoint = true;
        return {};
    }

    // --bits 64 alone already asks for floats, since 64 is only a float width.
    const bool wantsFloat = request.floatingPoint || request.bits == 64;
    if (wantsFloat)
    {
        if (! format.floats)
            return name + " cannot store float samples (use .wav, .w64, .rf64, .aiff or .caf, or --bits)";
        // Run only after the format has accepted floats, so FLAC with --float --bits 24 reports
        // that FLAC cannot store floats rather than the self-contradiction.
        if (auto error = checkEncodingRequest (request); error.isNotEmpty())
            return error;
        // --float without --bits gives 32-bit float.
        chosen.bits = request.bits == 64 ? 64 : 32;
        chosen.floatingPoint = true;
        return {};
    }

    if (request.bits != 0)
    {
        // FLAC with --bits 32 gives "FLAC cannot store 32-bit samples (it takes 8, 16, 24)".
        if (std::find (format.integerDepths.begin(), format.integerDepths.end(), request.bits) == format.integerDepths.end())
            return name + " cannot store " + juce::String (request.bits) + "-bit samples (it takes " + listed (format.integerDepths) + ")";
        chosen.bits = request.bits;
        return {};
    }

    // As the input, or the nearest the format has.
    if (input.floatingPoint)
    {
        chosen.floatingPoint = format.floats;
        // A float input stays float at its own width where the format stores floats; into FLAC it
        // becomes 24-bit, the deepest listed depth.
        chosen.bits = format.floats ? input.bits : format.integerDepths.back();
        return {};
    }

    // Start from the deepest depth and take the first listed one at least as deep as the input.
    // This relies on each lossless row listing depths in rising order. A 12-bit input into FLAC
    // gets 16; a 32-bit one gets 24, as nothing deeper exists.
    chosen.bits = format.integerDepths.back();
    for (auto depth : format.integerDepths)
        if (depth >= input.bits)
        {
            chosen.bits = depth;
            break;
        }
    return {};
}

int sndfileFormatFor (const FileFormat& format, const Encoding& encoding)
{
    // The lossy rows' codes already name the codec, and no sample subtype is added.
    if (format.lossy())
        return format.sndfileFormat;

    if (encoding.floatingPoint)
        return format.sndfileFormat | (encoding.bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);

    // Eight bits are unsigned in the RIFF family, signed elsewhere.
    const bool riff = format.kind == FileFormat::Kind::wav || format.kind == FileFormat::Kind::rf64 || format.kind == FileFormat::Kind::w64;
    switch (encoding.bits)
    {
        case 8:  return format.sndfileFormat | (riff ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8);
        case 16: return format.sndfileFormat | SF_FORMAT_PCM_16;
        case 32: return format.sndfileFormat | SF_FORMAT_PCM_32;
        // 24 bits, and any depth not named above, is written as 24-bit PCM.
        default: return format.sndfileFormat | SF_FORMAT_PCM_24;
    }
}
} // namespace qor::cli
