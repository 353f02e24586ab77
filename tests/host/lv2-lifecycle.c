/*
 * lv2-lifecycle: a plain LV2 host (lilv, no JUCE) that takes one plug-in
 * through whole lifetimes again and again, the way a host does when a user
 * adds, edits and removes it: instantiate, connect, activate, run blocks with
 * parameter changes (patch:Set), apply presets and saved states through the
 * state interface, deactivate, cleanup. Random pauses between the steps let
 * the plug-in's own threads run at every point of the lifetime, teardown
 * included.
 *
 *   lv2-lifecycle URI [--cycles N] [--seed S] [--keep-one]
 *     --cycles N   lifetimes to run (default 200)
 *     --seed S     random seed (default 1)
 *     --keep-one   keep a second instance alive throughout, so the plug-in's
 *                  shared threads outlive each lifetime (by default every
 *                  lifetime starts and ends them)
 *
 * Exit 0 after the last lifetime; a crash, a hang (ctest's time-out) or a
 * plug-in that cannot be made or restored fails.
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lv2-host-features.h"

#define BLOCK 256
#define ATOM_CAPACITY 16384
#define MAX_PRESETS 16

static const char* const parameterIds[] = { "xlo", "xhi", "thrL", "ratL", "thrM", "ratM", "thrH", "ratH" };
#define NUM_PARAMETERS (sizeof parameterIds / sizeof parameterIds[0])

static void die (const char* message, const char* detail)
{
    fprintf (stderr, "lv2-lifecycle: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
    exit (1);
}

/* Up to two milliseconds, sometimes none: the plug-in's threads get to run
 * at a different point of each step. */
static void randomPause (unsigned* seed)
{
    const int microseconds = rand_r (seed) % 2001;
    if (microseconds < 200)
        return;
    struct timespec ts = { 0, (long) microseconds * 1000L };
    nanosleep (&ts, NULL);
}

typedef struct
{
    LilvInstance* instance;
    float audioIn[2][BLOCK], audioOut[2][BLOCK], scratch[BLOCK];
    float controls[64];
    uint8_t* atomIn;
    uint8_t* atomOut;
} Slot;

typedef struct
{
    LilvWorld* world;
    const LilvPlugin* plugin;
    Lv2HostFeatures lv2;
    LilvState* presets[MAX_PRESETS];
    int numPresets;
    char pluginUri[512];
    LV2_Atom_Forge forge;
} Host;

static void openSlot (Host* host, Slot* slot)
{
    memset (slot, 0, sizeof *slot);
    slot->atomIn = aligned_alloc (8, ATOM_CAPACITY);
    slot->atomOut = aligned_alloc (8, ATOM_CAPACITY);
    slot->instance = lilv_plugin_instantiate (host->plugin, 48000.0, host->lv2.list);
    if (slot->instance == NULL)
        die ("instantiation failed", host->pluginUri);

    LilvNode* audioClass = lilv_new_uri (host->world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri (host->world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (host->world, LV2_CORE__InputPort);
    int numIn = 0, numOut = 0;
    const uint32_t numPorts = lilv_plugin_get_num_ports (host->plugin);
    if (numPorts > sizeof slot->controls / sizeof slot->controls[0])
        die ("too many ports", NULL);

    float defaults[sizeof slot->controls / sizeof slot->controls[0]];
    lilv_plugin_get_port_ranges_float (host->plugin, NULL, NULL, defaults);
    for (uint32_t p = 0; p < numPorts; ++p)
        slot->controls[p] = defaults[p] == defaults[p] ? defaults[p] : 0.0f;

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (host->plugin, p);
        const int isInput = lilv_port_is_a (host->plugin, port, inputClass);
        void* buffer = &slot->controls[p];

        if (lilv_port_is_a (host->plugin, port, audioClass))
            buffer = isInput ? (numIn < 2 ? slot->audioIn[numIn++] : slot->scratch)
                             : (numOut < 2 ? slot->audioOut[numOut++] : slot->scratch);
        else if (lilv_port_is_a (host->plugin, port, atomClass))
            buffer = isInput ? slot->atomIn : slot->atomOut;

        lilv_instance_connect_port (slot->instance, p, buffer);
    }

    lilv_node_free (audioClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);
}

static void closeSlot (Slot* slot)
{
    lilv_instance_free (slot->instance); /* the plug-in's cleanup */
    free (slot->atomIn);
    free (slot->atomOut);
    slot->instance = NULL;
}

/* One block; with `changes`, a patch:Set for a few parameters goes first. */
static void runBlock (Host* host, Slot* slot, int changes, unsigned* seed)
{
    lv2_atom_forge_set_buffer (&host->forge, slot->atomIn, ATOM_CAPACITY);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&host->forge, &sequence, 0);

    for (int k = 0; k < changes; ++k)
    {
        char property[600];
        snprintf (property, sizeof property, "%s:%s", host->pluginUri, parameterIds[rand_r (seed) % NUM_PARAMETERS]);

        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&host->forge, 0);
        lv2_atom_forge_object (&host->forge, &object, 0, mapUri (NULL, LV2_PATCH__Set));
        lv2_atom_forge_key (&host->forge, mapUri (NULL, LV2_PATCH__property));
        lv2_atom_forge_urid (&host->forge, mapUri (NULL, property));
        lv2_atom_forge_key (&host->forge, mapUri (NULL, LV2_PATCH__value));
        /* Anything from the bottom to the top of a range, and a little beyond. */
        lv2_atom_forge_float (&host->forge, (float) (rand_r (seed) % 9000) - 100.0f);
        lv2_atom_forge_pop (&host->forge, &object);
    }
    lv2_atom_forge_pop (&host->forge, &sequence);

    LV2_Atom_Sequence* out = (LV2_Atom_Sequence*) slot->atomOut;
    out->atom.type = mapUri (NULL, LV2_ATOM__Chunk);
    out->atom.size = ATOM_CAPACITY - sizeof (LV2_Atom);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < BLOCK; ++i)
            slot->audioIn[c][i] = (float) ((rand_r (seed) % 2001) - 1000) / 1000.0f;

    lilv_instance_run (slot->instance, BLOCK);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < BLOCK; ++i)
            if (! (slot->audioOut[c][i] == slot->audioOut[c][i]))
                die ("non-finite output", NULL);
}

/* A lifetime, from instantiate to cleanup. */
static void lifetime (Host* host, unsigned* seed)
{
    Slot slot;
    openSlot (host, &slot);
    randomPause (seed);
    lilv_instance_activate (slot.instance);

    const int steps = 2 + rand_r (seed) % 6;
    for (int step = 0; step < steps; ++step)
    {
        randomPause (seed);
        switch (rand_r (seed) % 4)
        {
            case 0: /* a factory preset, as a host's preset menu applies it */
                lilv_state_restore (host->presets[rand_r (seed) % host->numPresets], slot.instance, NULL, NULL, 0, host->lv2.list);
                break;
            case 1: /* the instance's own state, saved and given back (undo, project reload) */
            {
                LilvState* state = lilv_state_new_from_instance (host->plugin, slot.instance, &host->lv2.map, NULL, NULL, NULL, NULL,
                                                                 NULL, NULL, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host->lv2.list);
                if (state == NULL)
                    die ("the plug-in saved no state", NULL);
                lilv_state_restore (state, slot.instance, NULL, NULL, 0, host->lv2.list);
                lilv_state_free (state);
                break;
            }
            default: /* audio with automation */
            {
                const int blocks = 1 + rand_r (seed) % 8;
                for (int b = 0; b < blocks; ++b)
                    runBlock (host, &slot, rand_r (seed) % 3, seed);
                break;
            }
        }
    }

    randomPause (seed);
    lilv_instance_deactivate (slot.instance);
    randomPause (seed);
    closeSlot (&slot);
}

int main (int argc, char** argv)
{
    if (argc < 2)
        die ("usage: lv2-lifecycle URI [--cycles N] [--seed S] [--keep-one]", NULL);

    Host host;
    memset (&host, 0, sizeof host);
    snprintf (host.pluginUri, sizeof host.pluginUri, "%s", argv[1]);
    int cycles = 200, keepOne = 0;
    unsigned seed = 1;

    for (int i = 2; i < argc; ++i)
    {
        if (strcmp (argv[i], "--keep-one") == 0) keepOne = 1;
        else if (i + 1 < argc && strcmp (argv[i], "--cycles") == 0) cycles = atoi (argv[++i]);
        else if (i + 1 < argc && strcmp (argv[i], "--seed") == 0) seed = (unsigned) strtoul (argv[++i], NULL, 10);
        else die ("unknown option", argv[i]);
    }

    host.world = lilv_world_new();
    lilv_world_load_all (host.world);
    LilvNode* uriNode = lilv_new_uri (host.world, host.pluginUri);
    host.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (host.world), uriNode);
    if (host.plugin == NULL)
        die ("plug-in not found (check LV2_PATH)", host.pluginUri);

    lv2HostFeaturesInit (&host.lv2, BLOCK, ATOM_CAPACITY, 48000.0f, 0);
    lv2_atom_forge_init (&host.forge, &host.lv2.map);

    /* The factory presets, as a host's preset menu lists them. */
    LilvNode* presetClass = lilv_new_uri (host.world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related (host.plugin, presetClass);
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (host.world, preset);
        if (host.numPresets < MAX_PRESETS)
        {
            host.presets[host.numPresets] = lilv_state_new_from_world (host.world, &host.lv2.map, preset);
            if (host.presets[host.numPresets] == NULL)
                die ("cannot read preset", lilv_node_as_uri (preset));
            ++host.numPresets;
        }
    }
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
    if (host.numPresets == 0)
        die ("the plug-in lists no presets", NULL);

    Slot keeper;
    if (keepOne)
    {
        openSlot (&host, &keeper);
        lilv_instance_activate (keeper.instance);
    }

    for (int cycle = 0; cycle < cycles; ++cycle)
        lifetime (&host, &seed);

    if (keepOne)
    {
        lilv_instance_deactivate (keeper.instance);
        closeSlot (&keeper);
    }

    printf ("lv2-lifecycle: %d lifetimes, %d presets, %s\n", cycles, host.numPresets, keepOne ? "one instance kept" : "no instance kept");

    for (int i = 0; i < host.numPresets; ++i)
        lilv_state_free (host.presets[i]);
    lilv_node_free (uriNode);
    lilv_world_free (host.world);
    return 0;
}
