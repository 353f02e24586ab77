#include "Screenshot.h"

#include "DemoSignal.h"
#include "EditorCompat.h"
#include "Options.h"
#include "PluginEditor.h"
#include "Render.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace qor::cli
{
int runScreenshot (const juce::StringArray& args)
{
    // Its usage errors exit with 1, as they always have.
    ScreenshotOptions options;
    if (auto error = parseScreenshotOptions (args, options); error.isNotEmpty())
        return fail (error, exitFailed);

    if (options.help)
    {
        std::cout << helpText ("screenshot");
        return exitOk;
    }

    const auto& outPath = options.output;
    const bool force = options.force;
    const auto out = fileArgument (outPath);
    if (! out.hasFileExtension ("png"))
        return fail ("screenshot writes PNG files: \"" + outPath + "\" does not end in .png", exitFailed);
    if (out.exists() && ! force)
        return fail ("\"" + out.getFullPathName() + "\" exists (use --force to replace it)", exitFailed);

    // A moment of the demo through the default settings; the last block's
    // peaks are what the meters pick up.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    auto audio = qor::demo::makeProgramMaterial (sampleRate, 2, 0.26);

    DirevProcessor processor;
    if (! prepareProcessor (processor, 2, sampleRate, blockSize))
        return fail ("cannot prepare the processor", exitFailed);
    processBuffer (processor, audio, sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (qor::createActiveEditor (processor));
    auto* direv = dynamic_cast<DirevEditor*> (editor.get());
    if (direv == nullptr)
        return fail ("the processor made no editor", exitFailed);

    direv->getInMeter().tick();
    direv->getOutMeter().tick();

    const auto image = direv->createComponentSnapshot (direv->getLocalBounds(), true, 1.0f);
    editor.reset();

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, png))
        return fail ("cannot encode the PNG", exitFailed);

    juce::TemporaryFile temp (out);
    if (! temp.getFile().replaceWithData (png.getData(), png.getDataSize()) || ! temp.overwriteTargetFileWithTemporary())
        return fail ("cannot write \"" + out.getFullPathName() + "\"", exitFailed);

    std::cout << outPath << ": " << image.getWidth() << " x " << image.getHeight() << " editor, meters at IN "
              << juce::String (juce::Decibels::gainToDecibels (processor.meterLevels.inputPeak.load()), 1) << " dBFS, OUT "
              << juce::String (juce::Decibels::gainToDecibels (processor.meterLevels.outputPeak.load()), 1) << " dBFS"
              << std::endl;
    return exitOk;
}
} // namespace qor::cli
