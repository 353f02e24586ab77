#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qor
{
// A writer that owns the stream, or nullptr (and the stream is closed). JUCE
// 8.0.9 on takes the settings as AudioFormatWriterOptions and deprecates the
// argument list that JUCE 7 and 8.0.6 have; both give the same file.
inline std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (juce::AudioFormat& format,
                                                                   std::unique_ptr<juce::OutputStream> stream,
                                                                   double sampleRate, int numChannels,
                                                                   int bitsPerSample, int qualityOptionIndex)
{
    if (stream == nullptr)
        return nullptr;
#if JUCE_VERSION >= 0x080009
    return format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                               .withSampleRate (sampleRate)
                                               .withNumChannels (numChannels)
                                               .withBitsPerSample (bitsPerSample)
                                               .withQualityOptionIndex (qualityOptionIndex));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, qualityOptionIndex));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
#endif
}
} // namespace qor
