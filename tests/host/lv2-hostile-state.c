/*
 * Saved LV2 states that a damaged or hostile project file can hold, restored
 * in a plain lilv host: the plug-in keeps its state and the host keeps
 * running. The framework's LV2 wrapper keeps a state as "<byte count>.<base64>"
 * text and sized its buffer from the count unchecked: "4294967295." made it
 * throw std::bad_alloc through the host, "-2147483648." overflowed an int.
 * A sound state saved by one instance must still restore in another.
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv2-host-features.h"

static int failures = 0;

static void check (int ok, const char* what, const char* detail)
{
    if (! ok)
    {
        fprintf (stderr, "lv2-hostile-state: FAILED: %s: %s\n", what, detail);
        ++failures;
    }
}

typedef struct
{
    LilvWorld* world;
    const LilvPlugin* plugin;
    Lv2HostFeatures lv2;
    const char* uri;
} Host;

static LilvState* saved (Host* host, LilvInstance* instance)
{
    return lilv_state_new_from_instance (host->plugin, instance, &host->lv2.map, NULL, NULL, NULL, NULL,
                                         NULL, NULL, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host->lv2.list);
}

/* A state holding only the wrapper's state text. */
static LilvState* stateWithText (Host* host, const char* text)
{
    char ttl[8192];
    snprintf (ttl, sizeof ttl,
              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
              "<urn:qor:hostile> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
              "  <http://lv2plug.in/ns/lv2core#appliesTo> <%s> ;\n"
              "  state:state [ <%s:StateString> \"%s\" ] .\n",
              host->uri, host->uri, text);
    return lilv_state_new_from_string (host->world, &host->lv2.map, ttl);
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: lv2-hostile-state URI\n");
        return 2;
    }

    Host host;
    host.uri = argv[1];
    host.world = lilv_world_new();
    lilv_world_load_all (host.world);
    LilvNode* uriNode = lilv_new_uri (host.world, host.uri);
    host.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (host.world), uriNode);
    if (host.plugin == NULL)
    {
        fprintf (stderr, "lv2-hostile-state: plug-in not found (check LV2_PATH): %s\n", host.uri);
        return 1;
    }

    lv2HostFeaturesInit (&host.lv2, 256, 16384, 48000.0f, 0);
    const float sampleRate = host.lv2.sampleRate;
    const LV2_Feature* const* features = host.lv2.list;

    /* A sound state that differs from the defaults: the third factory preset's. */
    LilvInstance* source = lilv_plugin_instantiate (host.plugin, sampleRate, features);
    check (source != NULL, "instantiate", host.uri);
    if (source == NULL)
        return 1;

    LilvNode* presetClass = lilv_new_uri (host.world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related (host.plugin, presetClass);
    LilvState* preset = NULL;
    int index = 0;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* node = lilv_nodes_get (presets, i);
        if (index++ == 2)
        {
            lilv_world_load_resource (host.world, node);
            preset = lilv_state_new_from_world (host.world, &host.lv2.map, node);
        }
    }
    check (preset != NULL, "factory preset", "no third preset");
    if (preset == NULL)
        return 1;

    LilvState* fresh = saved (&host, source);
    lilv_state_restore (preset, source, NULL, NULL, 0, features);
    LilvState* sound = saved (&host, source);
    check (! lilv_state_equals (sound, fresh), "preset", "the preset's state is the fresh one");

    const char* hostile[] = {
        "4294967295.AAAA",         /* wraps to -1: a size no allocation meets */
        "-2147483648.AAAA",        /* negating INT_MIN */
        "99999999999999999999.AAAA",
        "1999999999.AAAA",         /* 2 GB for four characters */
        "12.AAAA",                 /* more bytes than four characters hold */
        ".AAAA",
        "+3.AAAA",
        "",
    };

    for (size_t k = 0; k < sizeof hostile / sizeof hostile[0]; ++k)
    {
        LilvInstance* instance = lilv_plugin_instantiate (host.plugin, sampleRate, features);
        check (instance != NULL, "instantiate", host.uri);
        if (instance == NULL)
            continue;

        lilv_state_restore (sound, instance, NULL, NULL, 0, features);

        LilvState* damaged = stateWithText (&host, hostile[k]);
        check (damaged != NULL, "state from text", hostile[k]);
        if (damaged != NULL)
        {
            lilv_state_restore (damaged, instance, NULL, NULL, 0, features);
            LilvState* after = saved (&host, instance);
            check (after != NULL && lilv_state_equals (after, sound), "a damaged state changed the plug-in's", hostile[k]);
            lilv_state_free (after);
            lilv_state_free (damaged);
        }

        lilv_instance_free (instance);
    }

    /* The guard lets sound states through: one saved here restores elsewhere. */
    LilvInstance* other = lilv_plugin_instantiate (host.plugin, sampleRate, features);
    lilv_state_restore (sound, other, NULL, NULL, 0, features);
    LilvState* restored = saved (&host, other);
    check (restored != NULL && lilv_state_equals (restored, sound), "a sound state", "did not restore");
    lilv_state_free (restored);
    lilv_instance_free (other);

    lilv_state_free (sound);
    lilv_state_free (fresh);
    lilv_state_free (preset);
    lilv_instance_free (source);
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
    lilv_node_free (uriNode);
    lilv_world_free (host.world);

    if (failures == 0)
        printf ("lv2-hostile-state: %zu damaged states ignored, a sound one restored\n", sizeof hostile / sizeof hostile[0]);
    return failures == 0 ? 0 : 1;
}
