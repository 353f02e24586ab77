/*
 * Collects per-block levels during a render and turns them into a report, either a JSON document
 * or a PNG chart. collector() gives the BlockCallback that appends each block to report.blocks,
 * and takeSettings() records the processor's parameter values. reportJson() lays these out as one
 * column per quantity with a table of units. drawReport() paints three panels (peak level,
 * short-term loudness and gain reduction) on a shared time axis, folding the blocks into one
 * column per pixel. writeReport() picks the form from the file's extension and writes through a
 * TemporaryOutput, so the target is replaced only once the whole report has been written.
 */
#include "Report.h"
#include "JsonText.h"
#include "TemporaryOutput.h"

#include "FontCompat.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace qor::cli
{
namespace
{
    // The bottom of the level panel, and the level given to zero and very small peaks.
    constexpr float floorDb = -60.0f;

    float toDb (float linear)
    {
        // A peak of 0.5 gives about -6 dB; 0.0001 (-80 dB) and 0 both give -60.
        return linear > 0.0f ? juce::jmax (floorDb, juce::Decibels::gainToDecibels (linear)) : floorDb;
    }

    // One value per block (jsonText writes each double exactly, and
    // non-finite ones as null).
    template <typename Get>
    juce::var column (const std::vector<BlockLevels>& blocks, Get get)
    {
        // Every column has one entry per block, in block order, so the columns line up by index.
        juce::Array<juce::var> values;
        values.ensureStorageAllocated ((int) blocks.size());
        for (const auto& block : blocks)
            values.add (get (block));
        return values;
    }

    // Figures that cannot be measured are written as null; "silence" tells
    // digital silence from sound that stayed below the gate.
    juce::var loudnessObject (const LoudnessFigures& f)
    {
        // The var wrapping this object holds a reference to it, so the object is released along
        // with the var.
        auto* o = new juce::DynamicObject();
        // Silence is read from a non-finite true peak, which stands for digital silence here.
        o->setProperty ("silence", ! std::isfinite (f.truePeak));
        o->setProperty ("integrated", f.integrated);
        o->setProperty ("range", f.range);
        o->setProperty ("truePeak", f.truePeak);
        o->setProperty ("maxShortTerm", f.maxShortTerm);
        return juce::var (o);
    }

    // The largest value of each quantity among the blocks that fall in pixel column x.
    struct ColumnPeaks
    {
        float in = 0, out = 0, gr = 0;
        float inLoudness = -INFINITY, outLoudness = -INFINITY;
    };

    ColumnPeaks peaksForColumn (const std::vector<BlockLevels>& blocks, int x, int width)
    {
        const auto nb = (juce::int64) blocks.size();
        // Pixel x takes blocks from x*nb/width up to (x+1)*nb/width, at least one: 1000 blocks
        // over 400 pixels give blocks 0 to 1 for x=0 and 2 to 4 for x=1. With fewer blocks than
        // pixels, 3 blocks over 6 pixels give block 0 to both x=0 and x=1.
        auto b0 = (juce::int64) x * nb / width;
        auto b1 = juce::jmax (b0 + 1, (juce::int64) (x + 1) * nb / width);
        ColumnPeaks p;
        // The bound by nb keeps the loop inside the list; with no blocks the column keeps its
        // starting values.
        for (auto b = b0; b < juce::jmin (b1, nb); ++b)
        {
            p.in = juce::jmax (p.in, blocks[(size_t) b].inputPeak);
            p.out = juce::jmax (p.out, blocks[(size_t) b].outputPeak);
            p.gr = juce::jmax (p.gr, blocks[(size_t) b].gainReductionDb);
            // Loudness starts at -infinity, so silence (-infinity readings) stays at -infinity and
            // jmax still picks any real reading.
            p.inLoudness = juce::jmax (p.inLoudness, blocks[(size_t) b].inputShortTerm);
            p.outLoudness = juce::jmax (p.outLoudness, blocks[(size_t) b].outputShortTerm);
        }
        return p;
    }

    juce::String timeText (double seconds)
    {
        // 125.7 s gives "2:05"; under a minute, 7.4 gives "7.4 s" (one decimal under 10 s) and 42
        // gives "42 s".
        if (seconds >= 60.0)
            return juce::String ((int) seconds / 60) + ":" + juce::String ((int) seconds % 60).paddedLeft ('0', 2);
        return juce::String (seconds, seconds < 10.0 ? 1 : 0) + " s";
    }

    double niceStep (double range, int maxTicks)
    {
        // The first step whose tick count fits: 95 s with at most 10 ticks skips 5 (19 ticks) and
        // takes 10 (9.5 ticks).
        for (double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0 })
            if (range / step <= maxTicks)
                return step;
        // Only reached beyond 3600 s per allowed tick.
        return 7200.0;
    }

    const juce::Colour background (0xff16181d), panel (0xff1f232a), grid (0xff2e333c), textMain (0xffd8dce3),
        textFaint (0xff8a919c), inputColour (0xff5b8fd9), outputColour (0xffe8a33d), reductionColour (0xffe0604a);
} // namespace

BlockCallback Report::collector()
{
    // Captures `this`, so the Report must outlive every call of the returned callback.
    return [this] (const BlockLevels& levels) { blocks.push_back (levels); };
}

void Report::takeSettings (DirevProcessor& processor)
{
    // Cleared first, so calling this again does not list the parameters twice.
    settings.clear();
    for (const auto* id : Params::allIds)
        if (const auto* value = processor.parameters.getRawParameterValue (id))
            settings.emplace_back (id, value->load());
}

bool isReportFile (const juce::File& file)
{
    return file.hasFileExtension (".png") || file.hasFileExtension (".json");
}

juce::String reportJson (const Report& report)
{
    // A rate of 0 or less is replaced by 1 so the time column never divides by zero; times are
    // then frame counts.
    const double rate = report.sampleRate > 0 ? report.sampleRate : 1.0;

    auto* settings = new juce::DynamicObject();
    for (const auto& [id, value] : report.settings)
        settings->setProperty (id, (double) value);

    auto* units = new juce::DynamicObject();
    units->setProperty ("time", "s");
    units->setProperty ("inputPeak", "linear, 1 = full scale");
    units->setProperty ("outputPeak", "linear, 1 = full scale");
    units->setProperty ("gainReductionDb", "dB, largest of the three bands");
    units->setProperty ("inputShortTerm", "LUFS, the highest short-term (3 s) loudness read during the block, "
                                          "one reading every 100 ms; null: silence, or before the first reading");
    units->setProperty ("outputShortTerm", "LUFS, as inputShortTerm");
    units->setProperty ("loudness", "EBU R 128: integrated and maxShortTerm in LUFS, range in LU, "
                                    "truePeak in dBTP; silence: true for digital silence (every figure null); "
                                    "null with silence false: nothing reached the -70 LUFS gate (range: no 3 s passed its gates)");

    auto* blocks = new juce::DynamicObject();
    // Frame counts are written as integers, the other columns as doubles.
    blocks->setProperty ("startFrame", column (report.blocks, [] (auto& b) { return juce::var (b.startFrame); }));
    blocks->setProperty ("frames", column (report.blocks, [] (auto& b) { return juce::var (b.numFrames); }));
    blocks->setProperty ("time", column (report.blocks, [rate] (auto& b) { return juce::var ((double) b.startFrame / rate); }));
    blocks->setProperty ("inputPeak", column (report.blocks, [] (auto& b) { return juce::var ((double) b.inputPeak); }));
    blocks->setProperty ("outputPeak", column (report.blocks, [] (auto& b) { return juce::var ((double) b.outputPeak); }));
    blocks->setProperty ("gainReductionDb", column (report.blocks, [] (auto& b) { return juce::var ((double) b.gainReductionDb); }));
    blocks->setProperty ("inputShortTerm", column (report.blocks, [] (auto& b) { return juce::var ((double) b.inputShortTerm); }));
    blocks->setProperty ("outputShortTerm", column (report.blocks, [] (auto& b) { return juce::var ((double) b.outputShortTerm); }));

    auto* loudness = new juce::DynamicObject();
    loudness->setProperty ("input", loudnessObject (report.loudness.input));
    loudness->setProperty ("output", loudnessObject (report.loudness.output));

    // The gain after processing: asked (a target loudness) or given (--gain).
    auto* delivery = new juce::DynamicObject();
    delivery->setProperty ("gainDb", report.gain.gainDb);
    // Target and ceiling are null when no loudness target was asked for, as the units text says.
    delivery->setProperty ("loudnessTarget", report.gain.askedLufs.has_value() ? juce::var (*report.gain.askedLufs) : juce::var());
    delivery->setProperty ("truePeakCeiling", report.gain.askedLufs.has_value() ? juce::var (report.gain.ceilingDbtp) : juce::var());
    delivery->setProperty ("heldByCeiling", report.gain.heldByCeiling);
    delivery->setProperty ("album", report.gain.album);
    delivery->setProperty ("clippedSamples", report.clippedSamples);
    units->setProperty ("delivery", "gainDb in dB, loudnessTarget in LUFS, truePeakCeiling in dBTP (null without a target); "
                                    "heldByCeiling: the ceiling kept the gain below the target's; "
                                    "album: one gain for every file of the render, from their loudness taken together "
                                    "and held by the ceiling for each of them (--loudness-album)");

    auto* root = new juce::DynamicObject();
    root->setProperty ("input", report.input);
    root->setProperty ("output", report.output);
    root->setProperty ("sampleRate", report.sampleRate);
    root->setProperty ("channels", report.numChannels);
    root->setProperty ("blockSize", report.blockSize);
    root->setProperty ("loudness", juce::var (loudness));
    root->setProperty ("delivery", juce::var (delivery));
    root->setProperty ("settings", juce::var (settings));
    root->setProperty ("units", juce::var (units));
    root->setProperty ("blocks", juce::var (blocks));

    // Ends with a newline, so the file ends with one.
    return jsonText (juce::var (root)) + "\n";
}

juce::Image drawReport (const Report& report, int width, int height)
{
    // Cleared to transparent before the background fill covers it.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const auto font = [] (float size, bool bold = false) { return ui::fontcompat::sans (size, bold); };

    // Three panels: levels, loudness, gain reduction.
    const int left = 56, right = 16, top = 58, bottom = 28, gap = 26;
    // The minimums keep the panel sizes positive for very small images.
    const int plotW = juce::jmax (1, width - left - right);
    const int plotH = juce::jmax (3, height - top - bottom - 2 * gap);
    // The levels panel takes 44% of the plot height, loudness 30%, and gain reduction the rest, so
    // rounding loses no pixels: a plot height of 500 gives 220, 150 and 130.
    const juce::Rectangle<int> levels (left, top, plotW, plotH * 44 / 100);
    const juce::Rectangle<int> loudness (left, levels.getBottom() + gap, plotW, plotH * 30 / 100);
    const juce::Rectangle<int> reduction (left, loudness.getBottom() + gap, plotW, plotH - levels.getHeight() - loudness.getHeight());

    juce::int64 frames = 0;
    float maxReduction = 0.0f;
    for (const auto& b : report.blocks)
    {
        // The duration comes from the furthest block end, not from the block count times a block
        // size.
        frames = juce::jmax (frames, b.startFrame + b.numFrames);
        maxReduction = juce::jmax (maxReduction, b.gainReductionDb);
    }
    const double duration = report.sampleRate > 0 ? (double) frames / report.sampleRate : 0.0;
    // Rounded up to a multiple of 3 dB, at least 6: a largest reduction of 7.2 dB gives a 9 dB
    // scale.
    const float reductionRange = juce::jmax (6.0f, std::ceil (maxReduction / 3.0f) * 3.0f);

    // The loudness panel shows 36 LU, its top the 6 LU step above the loudest reading.
    const double loudest = juce::jmax (report.loudness.input.maxShortTerm, report.loudness.output.maxShortTerm);
    // The top leaves at least 1 LU above the loudest reading: -14.5 LUFS gives ceil(-13.5 / 6) x 6
    // = -12, showing -12 to -48, while -12.5 gives -6. With no finite reading the top is 0.
    const float loudnessTop = std::isfinite (loudest) ? (float) juce::jlimit (-60.0, 0.0, std::ceil ((loudest + 1.0) / 6.0) * 6.0) : 0.0f;
    constexpr float loudnessSpan = 36.0f;

    // Title and legend.
    g.setColour (textMain);
    g.setFont (font (16.0f, true));
    g.drawText (report.title, left, 8, plotW / 2, 24, juce::Justification::centredLeft, true);

    g.setFont (font (13.0f));
    // The legend is laid out right to left from the right edge: each name, then its 12 px swatch,
    // so "input" ends leftmost.
    int lx = width - right;
    for (auto [name, colour] : { std::pair { juce::String ("gain reduction"), reductionColour },
                                 std::pair { juce::String ("output"), outputColour },
                                 std::pair { juce::String ("input"), inputColour } })
    {
        const int w = (int) std::ceil (ui::fontcompat::stringWidth (font (13.0f), name)) + 8;
        lx -= w;
        g.setColour (textFaint);
        g.drawText (name, lx, 8, w, 24, juce::Justification::centredLeft);
        lx -= 16;
        g.setColour (colour);
        g.fillRect (lx, 15, 12, 10);
        lx -= 14;
    }

    for (auto area : { levels, loudness, reduction })
    {
        g.setColour (panel);
        g.fillRect (area);
    }

    // Horizontal grids with their labels.
    g.setFont (font (12.0f));
    const auto gridLine = [&] (const juce::Rectangle<int>& area, float fraction, const juce::String& label)
    {
        // Fraction 0 is the panel's top row and 1 its bottom row.
        const int y = area.getY() + (int) std::round (fraction * (float) (area.getHeight() - 1));
        g.setColour (grid);
        g.drawHorizontalLine (y, (float) area.getX(), (float) area.getRight());
        g.setColour (textFaint);
        g.drawText (label, 0, y - 8, left - 6, 16, juce::Justification::centredRight);
    };

    // One line every 12 dB from 0 down to -60: six lines.
    for (int db = 0; db >= (int) floorDb; db -= 12)
        gridLine (levels, (float) -db / -floorDb, juce::String (db) + " dB");

    // Lines at 0, 12, 24 and 36 LU below the top, labelled with their LUFS value.
    for (float lu = 0.0f; lu <= loudnessSpan; lu += 12.0f)
        gridLine (loudness, lu / loudnessSpan, juce::String ((int) (loudnessTop - lu)));

    // A 9 dB scale gets 3 dB steps: lines at 0, 3, 6 and 9.
    const float grStep = reductionRange <= 6.0f ? 2.0f : reductionRange <= 12.0f ? 3.0f : 6.0f;
    // The 0.01 lets the line at the full range be drawn despite float rounding in the steps.
    for (float db = 0.0f; db <= reductionRange + 0.01f; db += grStep)
        gridLine (reduction, db / reductionRange, (db > 0 ? "-" : "") + juce::String ((int) db) + " dB");

    const auto& in = report.loudness.input;
    const auto& out = report.loudness.output;
    const auto both = [&] (Figure figure) { return describeFigure (in, figure) + " -> " + describeFigure (out, figure); };

    g.setColour (textFaint);
    g.drawText ("level: peak per block, dBFS", levels.getX(), levels.getY() - 19, 400, 16, juce::Justification::centredLeft);
    g.drawText ("loudness: short-term (3 s), LUFS; dashed: integrated", loudness.getX(), loudness.getY() - 19, 400, 16, juce::Justification::centredLeft);
    // Right-aligned in a 700 px box ending at the panel's right edge.
    g.drawText ("integrated " + both (Figure::integrated) + " LUFS, range " + both (Figure::range)
                    + " LU, true peak " + both (Figure::truePeak) + " dBTP",
                loudness.getRight() - 700, loudness.getY() - 19, 700, 16, juce::Justification::centredRight);
    g.drawText ("gain reduction: largest of the three bands, max " + juce::String (maxReduction, 1) + " dB",
                reduction.getX(), reduction.getY() - 19, 500, 16, juce::Justification::centredLeft);
    if (report.sampleRate > 0)
        g.drawText (timeText (duration) + ", " + juce::String (report.sampleRate / 1000.0, 1) + " kHz, "
                        + (report.numChannels == 1 ? "mono" : "stereo") + ", blocks of " + juce::String (report.blockSize),
                    levels.getRight() - 400, levels.getY() - 19, 400, 16, juce::Justification::centredRight);

    // Time axis.
    if (duration > 0.0)
    {
        // About one tick per 90 px of plot width, never fewer than 2.
        const double step = niceStep (duration, juce::jmax (2, plotW / 90));
        // The 1e-9 lets a tick that falls exactly on the end still be drawn.
        for (double t = 0.0; t <= duration + 1e-9; t += step)
        {
            // Maps 0 to the first plot column and the duration to the last.
            const int x = left + (int) std::round (t / duration * (plotW - 1));
            g.setColour (grid);
            for (auto area : { levels, loudness, reduction })
                g.drawVerticalLine (x, (float) area.getY(), (float) area.getBottom());
            g.setColour (textFaint);
            g.drawText (timeText (t), x - 40, height - bottom + 4, 80, 18, juce::Justification::centred);
        }
    }

    if (! report.blocks.empty())
    {
        const auto levelY = [&] (float linear)
        { return (float) levels.getY() + (-toDb (linear) / -floorDb) * (float) levels.getHeight(); };
        // Silence and readings below the panel sit on its floor.
        const auto loudnessY = [&] (float lufs)
        {
            // Louder than the top is held at the top; quieter than the span, or not finite, sits
            // on the floor.
            const float below = std::isfinite (lufs) ? juce::jlimit (0.0f, loudnessSpan, loudnessTop - lufs) : loudnessSpan;
            return (float) loudness.getY() + below / loudnessSpan * (float) loudness.getHeight();
        };

        juce::Path inputFill, outputLine, inputLoudnessFill, outputLoudnessLine;
        // The fill runs from the bottom-left corner along the top of each 1 px column and is
        // closed at the bottom-right, which gives a stepped outline.
        inputFill.startNewSubPath ((float) levels.getX(), (float) levels.getBottom());
        inputLoudnessFill.startNewSubPath ((float) loudness.getX(), (float) loudness.getBottom());
        for (int x = 0; x < plotW; ++x)
        {
            const auto p = peaksForColumn (report.blocks, x, plotW);
            const float px = (float) (left + x);
            inputFill.lineTo (px, levelY (p.in));
            inputFill.lineTo (px + 1.0f, levelY (p.in));
            inputLoudnessFill.lineTo (px, loudnessY (p.inLoudness));
            inputLoudnessFill.lineTo (px + 1.0f, loudnessY (p.inLoudness));
            // The output lines start at the first column's height; after that each column only
            // extends them.
            if (x == 0)
            {
                outputLine.startNewSubPath (px, levelY (p.out));
                outputLoudnessLine.startNewSubPath (px, loudnessY (p.outLoudness));
            }
            outputLine.lineTo (px + 1.0f, levelY (p.out));
            outputLoudnessLine.lineTo (px + 1.0f, loudnessY (p.outLoudness));

            // Bar height in proportion to the scale, cut to the panel's height.
            const float h = p.gr / reductionRange * (float) reduction.getHeight();
            g.setColour (reductionColour);
            g.fillRect (px, (float) reduction.getY(), 1.0f, juce::jmin (h, (float) reduction.getHeight()));
        }
        inputFill.lineTo ((float) levels.getRight(), (float) levels.getBottom());
        inputFill.closeSubPath();
        inputLoudnessFill.lineTo ((float) loudness.getRight(), (float) loudness.getBottom());
        inputLoudnessFill.closeSubPath();

        // The input is a half-transparent fill; the output lines are stroked later, on top.
        g.setColour (inputColour.withAlpha (0.55f));
        g.fillPath (inputFill);
        g.fillPath (inputLoudnessFill);

        // The integrated loudness of each, dashed, across the panel.
        for (auto [value, colour] : { std::pair { in.integrated, inputColour }, std::pair { out.integrated, outputColour } })
            if (std::isfinite (value) && loudnessTop - value <= loudnessSpan)
            {
                const float y = loudnessY ((float) value);
                g.setColour (colour);
                for (int x = loudness.getX(); x < loudness.getRight(); x += 12)
                    g.drawHorizontalLine ((int) y, (float) x, (float) juce::jmin (x + 6, loudness.getRight()));
            }

        g.setColour (outputColour);
        g.strokePath (outputLine, juce::PathStrokeType (1.5f));
        g.strokePath (outputLoudnessLine, juce::PathStrokeType (1.5f));
    }

    return image;
}

juce::String writeReport (const Report& report, const juce::File& file, int width, int height)
{
    // The report is written to a temporary file and moved over `file` only after everything has
    // succeeded.
    TemporaryOutput temp (file);

    {
        // This inner scope destroys the stream, which closes the file before overwriteTarget()
        // moves it.
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
            return "cannot write the report " + quoted (file);

        bool ok;
        if (file.hasFileExtension (".png"))
            ok = juce::PNGImageFormat().writeImageToStream (drawReport (report, width, height), *stream);
        else
            ok = stream->writeText (reportJson (report), false, false, "\n");

        // Flushed before the status check, so a failed write on the flush is also caught.
        stream->flush();
        if (! ok || stream->getStatus().failed())
            return "writing the report " + quoted (file) + " failed";
    }

    if (! temp.overwriteTarget())
        return "cannot move the report to " + quoted (file);

    return {};
}
} // namespace qor::cli
