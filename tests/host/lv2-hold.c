/*
 * lv2-hold: a plain LV2 host (lilv, no JUCE) that holds instances of any LV2
 * plug-in the way a host holds the plug-ins of a stopped session: made,
 * connected, activated, and then left alone (no run(), no window) until its
 * standard input ends. Then it deactivates and frees them all and exits.
 *
 *   lv2-hold URI [--instances N] [--blocks B]
 *     --instances N   how many instances (default 1)
 *     --blocks B      blocks of silence each instance runs before it is
 *                     left alone (default 0)
 *
 * Prints "holding N (host threads: TID...)" once all are active, naming the
 * threads the process had before the first instance (a sanitizer's own, for
 * one), and "released" once all are freed, so that a caller can measure the
 * plug-in's threads in between.
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv2-host-features.h"

#define BLOCK 256
#define ATOM_CAPACITY 16384

static void die (const char* message, const char* detail)
{
    fprintf (stderr, "lv2-hold: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
    exit (1);
}

static void* nothingToDo (void* unused)
{
    return unused;
}

typedef struct
{
    LilvInstance* instance;
    void** buffers; /* one per port */
} Held;

int main (int argc, char** argv)
{
    if (argc < 2)
        die ("usage: lv2-hold URI [--instances N] [--blocks B]", NULL);

    int instances = 1, blocks = 0;
    for (int i = 2; i < argc; ++i)
    {
        if (i + 1 < argc && strcmp (argv[i], "--instances") == 0) instances = atoi (argv[++i]);
        else if (i + 1 < argc && strcmp (argv[i], "--blocks") == 0) blocks = atoi (argv[++i]);
        else die ("unknown option", argv[i]);
    }
    if (instances < 1 || blocks < 0)
        die ("--instances needs 1 or more, --blocks 0 or more", NULL);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == NULL)
        die ("plug-in not found (check LV2_PATH)", argv[1]);

    static Lv2HostFeatures features;
    lv2HostFeaturesInit (&features, BLOCK, ATOM_CAPACITY, 48000.0f, 0);

    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    float* defaults = calloc (numPorts, sizeof (float));
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);

    /* A thread started and ended first: a runtime that starts a thread of its
       own at the process's first one (ThreadSanitizer's background thread,
       which wakes ten times a second) has done so before the host's threads
       are listed. */
    pthread_t first;
    if (pthread_create (&first, NULL, nothingToDo, NULL) == 0)
        pthread_join (first, NULL);

    char hostThreads[1024] = "";
    DIR* tasks = opendir ("/proc/self/task");
    for (struct dirent* task; tasks != NULL && (task = readdir (tasks)) != NULL;)
        if (task->d_name[0] != '.' && strlen (hostThreads) + strlen (task->d_name) + 2 < sizeof hostThreads)
        {
            if (hostThreads[0] != 0)
                strcat (hostThreads, " ");
            strcat (hostThreads, task->d_name);
        }
    if (tasks != NULL)
        closedir (tasks);

    Held* held = calloc ((size_t) instances, sizeof (Held));
    for (int n = 0; n < instances; ++n)
    {
        held[n].instance = lilv_plugin_instantiate (plugin, 48000.0, features.list);
        if (held[n].instance == NULL)
            die ("instantiation failed", argv[1]);

        held[n].buffers = calloc (numPorts, sizeof (void*));
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            /* Big enough for a block of audio or CV and for an atom sequence. */
            void* buffer = aligned_alloc (16, ATOM_CAPACITY);
            memset (buffer, 0, ATOM_CAPACITY);

            if (lilv_port_is_a (plugin, port, controlClass))
                *(float*) buffer = defaults[p] == defaults[p] ? defaults[p] : 0.0f;
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                LV2_Atom_Sequence* sequence = buffer;
                const int isInput = lilv_port_is_a (plugin, port, inputClass);
                sequence->atom.type = mapUri (NULL, isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                sequence->atom.size = isInput ? sizeof (LV2_Atom_Sequence_Body) : ATOM_CAPACITY - sizeof (LV2_Atom);
            }

            held[n].buffers[p] = buffer;
            lilv_instance_connect_port (held[n].instance, p, buffer);
        }

        lilv_instance_activate (held[n].instance);

        for (int b = 0; b < blocks; ++b)
        {
            for (uint32_t p = 0; p < numPorts; ++p)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
                if (lilv_port_is_a (plugin, port, atomClass) && ! lilv_port_is_a (plugin, port, inputClass))
                {
                    LV2_Atom_Sequence* sequence = held[n].buffers[p];
                    sequence->atom.type = mapUri (NULL, LV2_ATOM__Chunk);
                    sequence->atom.size = ATOM_CAPACITY - sizeof (LV2_Atom);
                }
            }
            lilv_instance_run (held[n].instance, BLOCK);
        }
    }

    printf ("holding %d (host threads: %s)\n", instances, hostThreads);
    fflush (stdout);

    char line[256];
    while (fgets (line, sizeof line, stdin) != NULL)
        ;

    for (int n = 0; n < instances; ++n)
    {
        lilv_instance_deactivate (held[n].instance);
        lilv_instance_free (held[n].instance);
        for (uint32_t p = 0; p < numPorts; ++p)
            free (held[n].buffers[p]);
        free (held[n].buffers);
    }

    printf ("released\n");
    fflush (stdout);

    free (held);
    free (defaults);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);
    lilv_node_free (uri);
    lilv_world_free (world);
    return 0;
}
