/*
 * lv2-block-host: runs one LV2 plug-in over a raw stereo float32 signal in
 * fixed blocks and times each run() call, nothing else.
 *
 *   lv2-block-host URI SIGNAL.f32 [options]
 *     --rate HZ             sample rate of the signal (default 48000)
 *     --block N             frames per run() (default 256)
 *     --warmup SECONDS      untimed run over the start of the signal first (default 1)
 *     --set SYMBOL=VALUE    control input port value (repeatable)
 *     --patch URI=VALUE     parameter set through a patch:Set message on the
 *                           control atom input, the way a host sets a
 *                           plug-in's patch parameters (repeatable)
 *     --report SYMBOL       control output port to average over the timed run (repeatable)
 *     --clock cpu|wall      time run() in thread CPU time (default) or wall time
 *     --blocks FILE         also write each timed block's index and ns, one a line
 *                           (to see which blocks are slow, and whether a round
 *                           repeats them)
 *     --out FILE            also write the timed run's output, interleaved
 *                           stereo float32 (to compare renders bit for bit)
 *
 * Prints one line of key=value pairs: ns_per_frame, x_realtime,
 * worst_0.1pct_ns_per_frame (mean of the slowest 0.1 % of blocks), out_peak,
 * and the mean of each reported port.
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lv2-host-features.h"

#define MAX_ITEMS 64
#define ATOM_CAPACITY 65536

static void die (const char* message, const char* detail)
{
    fprintf (stderr, "lv2-block-host: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
    exit (1);
}

/* Thread CPU time by default: on a shared machine, wall time mostly measures
 * the other processes. --clock wall switches to the monotonic clock. */
static clockid_t timingClock = CLOCK_THREAD_CPUTIME_ID;

static double nowNs (void)
{
    struct timespec ts;
    clock_gettime (timingClock, &ts);
    return (double) ts.tv_sec * 1e9 + (double) ts.tv_nsec;
}

static int compareDouble (const void* a, const void* b)
{
    const double x = *(const double*) a, y = *(const double*) b;
    return x < y ? -1 : x > y ? 1 : 0;
}

typedef struct { const char* key; float value; } Assignment;

static Assignment parseAssignment (char* text)
{
    char* eq = strrchr (text, '=');
    if (eq == NULL)
        die ("expected NAME=VALUE", text);
    *eq = '\0';
    Assignment a = { text, strtof (eq + 1, NULL) };
    return a;
}

int main (int argc, char** argv)
{
    if (argc < 3)
        die ("usage: lv2-block-host URI SIGNAL.f32 [--rate HZ] [--block N] [--warmup S] "
             "[--set SYM=V]... [--patch URI=V]... [--report SYM]... [--clock cpu|wall] [--blocks FILE] [--out FILE]", NULL);

    const char* pluginUri = argv[1];
    const char* signalPath = argv[2];
    double rate = 48000.0;
    int block = 256;
    double warmupSeconds = 1.0;
    Assignment sets[MAX_ITEMS], patches[MAX_ITEMS];
    const char* reports[MAX_ITEMS];
    const char* blocksPath = NULL;
    const char* outPath = NULL;
    int numSets = 0, numPatches = 0, numReports = 0;

    for (int i = 3; i < argc; ++i)
    {
        const char* a = argv[i];
        if (i + 1 >= argc)
            die ("missing value after", a);
        if (strcmp (a, "--rate") == 0) rate = atof (argv[++i]);
        else if (strcmp (a, "--block") == 0) block = atoi (argv[++i]);
        else if (strcmp (a, "--warmup") == 0) warmupSeconds = atof (argv[++i]);
        else if (strcmp (a, "--set") == 0 && numSets < MAX_ITEMS) sets[numSets++] = parseAssignment (argv[++i]);
        else if (strcmp (a, "--patch") == 0 && numPatches < MAX_ITEMS) patches[numPatches++] = parseAssignment (argv[++i]);
        else if (strcmp (a, "--report") == 0 && numReports < MAX_ITEMS) reports[numReports++] = argv[++i];
        else if (strcmp (a, "--blocks") == 0) blocksPath = argv[++i];
        else if (strcmp (a, "--out") == 0) outPath = argv[++i];
        else if (strcmp (a, "--clock") == 0) timingClock = strcmp (argv[++i], "wall") == 0 ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID;
        else die ("unknown option", a);
    }
    if (block <= 0 || rate <= 0)
        die ("bad block size or rate", NULL);

    /* ---- the signal: interleaved stereo float32 ---- */
    FILE* f = fopen (signalPath, "rb");
    if (f == NULL)
        die ("cannot open", signalPath);
    fseek (f, 0, SEEK_END);
    const long bytes = ftell (f);
    fseek (f, 0, SEEK_SET);
    const long frames = bytes / (long) (2 * sizeof (float));
    float* signal = malloc ((size_t) frames * 2 * sizeof (float));
    if (signal == NULL || fread (signal, sizeof (float) * 2, (size_t) frames, f) != (size_t) frames)
        die ("cannot read", signalPath);
    fclose (f);
    const long numBlocks = frames / block;
    if (numBlocks < 1)
        die ("signal shorter than one block", NULL);

    /* ---- find the plug-in ---- */
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (plugin == NULL)
        die ("plug-in not found (check LV2_PATH)", pluginUri);

    /* ---- features: URID map/unmap, options, bounded/fixed block length ---- */
    static Lv2HostFeatures lv2;
    lv2HostFeaturesInit (&lv2, block, 0, (float) rate, 1);
    const LV2_Feature* const* features = lv2.list;

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == NULL)
        die ("instantiation failed", pluginUri);

    /* ---- ports ---- */
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* cvClass = lilv_new_uri (world, LV2_CORE__CVPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* optionalNode = lilv_new_uri (world, LV2_CORE__connectionOptional);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    float* controls = calloc (numPorts, sizeof (float));
    float* defaults = calloc (numPorts, sizeof (float));
    double* reportSums = calloc (MAX_ITEMS, sizeof (double));
    int reportPorts[MAX_ITEMS];
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);

    float* audioIn[2] = { calloc ((size_t) block, sizeof (float)), calloc ((size_t) block, sizeof (float)) };
    float* audioOut[2] = { calloc ((size_t) block, sizeof (float)), calloc ((size_t) block, sizeof (float)) };
    float* scratch = calloc ((size_t) block, sizeof (float));
    int numAudioIn = 0, numAudioOut = 0;
    uint8_t* atomIn = aligned_alloc (8, ATOM_CAPACITY);
    uint8_t* atomOut = aligned_alloc (8, ATOM_CAPACITY);
    int atomInPort = -1, atomOutPort = -1;

    for (int r = 0; r < numReports; ++r)
        reportPorts[r] = -1;

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const char* symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const int isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            float* buffer = scratch;
            if (isInput && numAudioIn < 2) buffer = audioIn[numAudioIn++];
            else if (! isInput && numAudioOut < 2) buffer = audioOut[numAudioOut++];
            lilv_instance_connect_port (instance, p, buffer);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            controls[p] = isnan (defaults[p]) ? 0.0f : defaults[p];
            for (int s = 0; s < numSets; ++s)
                if (strcmp (sets[s].key, symbol) == 0)
                    controls[p] = sets[s].value;
            for (int r = 0; r < numReports; ++r)
                if (strcmp (reports[r], symbol) == 0)
                    reportPorts[r] = (int) p;
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            if (isInput && atomInPort < 0) atomInPort = (int) p;
            else if (! isInput && atomOutPort < 0) atomOutPort = (int) p;
            lilv_instance_connect_port (instance, p, isInput ? atomIn : atomOut);
        }
        else if (lilv_port_is_a (plugin, port, cvClass))
            lilv_instance_connect_port (instance, p, scratch);
        else if (! lilv_port_has_property (plugin, port, optionalNode))
            die ("port of an unsupported type", symbol);
        else
            lilv_instance_connect_port (instance, p, NULL);
    }

    for (int s = 0; s < numSets; ++s)
    {
        int found = 0;
        for (uint32_t p = 0; p < numPorts; ++p)
            found |= strcmp (lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, p))), sets[s].key) == 0;
        if (! found)
            die ("no such port", sets[s].key);
    }
    for (int r = 0; r < numReports; ++r)
        if (reportPorts[r] < 0)
            die ("no such port to report", reports[r]);
    if (numPatches > 0 && atomInPort < 0)
        die ("--patch given but the plug-in has no atom input", NULL);
    if (numAudioIn != 2 || numAudioOut != 2)
        die ("expected a stereo plug-in", pluginUri);

    /* ---- atom sequences ---- */
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &lv2.map);
    const LV2_URID sequenceType = mapUri (NULL, LV2_ATOM__Sequence);
    const LV2_URID chunkType = mapUri (NULL, LV2_ATOM__Chunk);

    /* An empty input sequence, or one holding every patch:Set when `withPatches`. */
    #define FILL_ATOM_IN(withPatches) do { \
        lv2_atom_forge_set_buffer (&forge, atomIn, ATOM_CAPACITY); \
        LV2_Atom_Forge_Frame seqFrame; \
        lv2_atom_forge_sequence_head (&forge, &seqFrame, 0); \
        for (int k = 0; (withPatches) && k < numPatches; ++k) { \
            LV2_Atom_Forge_Frame objFrame; \
            lv2_atom_forge_frame_time (&forge, 0); \
            lv2_atom_forge_object (&forge, &objFrame, 0, mapUri (NULL, LV2_PATCH__Set)); \
            lv2_atom_forge_key (&forge, mapUri (NULL, LV2_PATCH__property)); \
            lv2_atom_forge_urid (&forge, mapUri (NULL, patches[k].key)); \
            lv2_atom_forge_key (&forge, mapUri (NULL, LV2_PATCH__value)); \
            lv2_atom_forge_float (&forge, patches[k].value); \
            lv2_atom_forge_pop (&forge, &objFrame); \
        } \
        lv2_atom_forge_pop (&forge, &seqFrame); \
    } while (0)

    #define RESET_ATOM_OUT() do { \
        LV2_Atom_Sequence* out = (LV2_Atom_Sequence*) atomOut; \
        out->atom.type = chunkType; \
        out->atom.size = ATOM_CAPACITY - sizeof (LV2_Atom); \
    } while (0)

    (void) sequenceType;
    lilv_instance_activate (instance);

    /* ---- warm-up (untimed): parameters go in with the first block ---- */
    const long warmupBlocks = (long) (warmupSeconds * rate / block);
    for (long b = 0; b < warmupBlocks || b == 0; ++b)
    {
        const long start = (b % numBlocks) * block;
        for (int i = 0; i < block; ++i)
        {
            audioIn[0][i] = signal[2 * (start + i)];
            audioIn[1][i] = signal[2 * (start + i) + 1];
        }
        FILL_ATOM_IN (b == 0);
        RESET_ATOM_OUT();
        lilv_instance_run (instance, (uint32_t) block);
    }

    /* ---- timed run over the whole signal ---- */
    double* blockNs = malloc ((size_t) numBlocks * sizeof (double));
    float* rendered = outPath != NULL ? malloc ((size_t) numBlocks * block * 2 * sizeof (float)) : NULL;
    if (outPath != NULL && rendered == NULL)
        die ("out of memory for", outPath);
    float outPeak = 0.0f;
    FILL_ATOM_IN (0);
    for (long b = 0; b < numBlocks; ++b)
    {
        const long start = b * block;
        for (int i = 0; i < block; ++i)
        {
            audioIn[0][i] = signal[2 * (start + i)];
            audioIn[1][i] = signal[2 * (start + i) + 1];
        }
        RESET_ATOM_OUT();

        const double t0 = nowNs();
        lilv_instance_run (instance, (uint32_t) block);
        const double t1 = nowNs();
        blockNs[b] = t1 - t0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                if (fabsf (audioOut[c][i]) > outPeak)
                    outPeak = fabsf (audioOut[c][i]);
                if (rendered != NULL)
                    rendered[2 * (start + i) + c] = audioOut[c][i];
            }
        for (int r = 0; r < numReports; ++r)
            reportSums[r] += controls[reportPorts[r]];
    }

    lilv_instance_deactivate (instance);

    double total = 0.0;
    for (long b = 0; b < numBlocks; ++b)
        total += blockNs[b];

    if (blocksPath != NULL)
    {
        FILE* out = fopen (blocksPath, "w");
        if (out == NULL)
            die ("cannot write", blocksPath);
        for (long b = 0; b < numBlocks; ++b)
            fprintf (out, "%ld %.0f\n", b, blockNs[b]);
        fclose (out);
    }
    if (outPath != NULL)
    {
        FILE* out = fopen (outPath, "wb");
        const size_t count = (size_t) numBlocks * block * 2;
        if (out == NULL || fwrite (rendered, sizeof (float), count, out) != count || fclose (out) != 0)
            die ("cannot write", outPath);
    }
    qsort (blockNs, (size_t) numBlocks, sizeof (double), compareDouble);
    long worstCount = numBlocks / 1000;
    if (worstCount < 1)
        worstCount = 1;
    double worst = 0.0;
    for (long b = numBlocks - worstCount; b < numBlocks; ++b)
        worst += blockNs[b];
    worst /= (double) worstCount;

    const double timedFrames = (double) numBlocks * block;
    printf ("ns_per_frame=%.3f x_realtime=%.1f worst_0.1pct_ns_per_frame=%.3f out_peak=%.4f",
            total / timedFrames, (timedFrames / rate) / (total * 1e-9), worst / block, outPeak);
    for (int r = 0; r < numReports; ++r)
        printf (" %s=%.4f", reports[r], reportSums[r] / (double) numBlocks);
    printf ("\n");

    lilv_instance_free (instance);
    lilv_node_free (uriNode);
    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (cvClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);
    lilv_node_free (optionalNode);
    lilv_world_free (world);
    return 0;
}
