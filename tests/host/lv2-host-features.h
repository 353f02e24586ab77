/*
 * What a plain LV2 host hands a plug-in: one URID map for the process (hosts
 * keep one per session, shared by every instance and thread), the block-length
 * and rate options, and the feature list that carries them. Header-only, for
 * the small C hosts of the tests and the benchmark.
 */
#ifndef QOR_LV2_HOST_FEATURES_H
#define QOR_LV2_HOST_FEATURES_H

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <pthread.h>
#include <stdint.h>
#include <string.h>

static char* lv2HostUris[4096];
static uint32_t lv2HostNumUris = 0;
static pthread_mutex_t lv2HostUriLock = PTHREAD_MUTEX_INITIALIZER;

static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    pthread_mutex_lock (&lv2HostUriLock);
    LV2_URID id = 0;
    for (uint32_t i = 0; i < lv2HostNumUris && id == 0; ++i)
        if (strcmp (lv2HostUris[i], uri) == 0)
            id = i + 1;
    if (id == 0 && lv2HostNumUris < sizeof lv2HostUris / sizeof lv2HostUris[0])
    {
        lv2HostUris[lv2HostNumUris] = strdup (uri);
        id = ++lv2HostNumUris;
    }
    pthread_mutex_unlock (&lv2HostUriLock);
    return id;
}

static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void) handle;
    pthread_mutex_lock (&lv2HostUriLock);
    const char* uri = (urid >= 1 && urid <= lv2HostNumUris) ? lv2HostUris[urid - 1] : NULL;
    pthread_mutex_unlock (&lv2HostUriLock);
    return uri;
}

typedef struct
{
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    int32_t blockLength, sequenceSize;
    float sampleRate;
    LV2_Options_Option options[6];
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature, fixedFeature;
    const LV2_Feature* list[6]; /* what lilv_plugin_instantiate takes */
} Lv2HostFeatures;

/* Blocks of at most blockLength frames (of exactly that many when fixed);
 * a sequenceSize of 0 leaves that option out. The struct must stay where it
 * is while any instance uses it: the features point into it. */
static void lv2HostFeaturesInit (Lv2HostFeatures* f, int32_t blockLength, int32_t sequenceSize, float sampleRate, int fixed)
{
    memset (f, 0, sizeof *f);
    f->map = (LV2_URID_Map) { NULL, mapUri };
    f->unmap = (LV2_URID_Unmap) { NULL, unmapUri };
    f->blockLength = blockLength;
    f->sequenceSize = sequenceSize;
    f->sampleRate = sampleRate;

    const LV2_URID atomInt = mapUri (NULL, LV2_ATOM__Int), atomFloat = mapUri (NULL, LV2_ATOM__Float);
    const char* const lengths[] = { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength };
    int n = 0;
    for (int i = 0; i < 3; ++i)
        f->options[n++] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, lengths[i]), sizeof (int32_t), atomInt, &f->blockLength };
    if (sequenceSize > 0)
        f->options[n++] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &f->sequenceSize };
    f->options[n++] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &f->sampleRate };
    f->options[n] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL };

    f->mapFeature = (LV2_Feature) { LV2_URID__map, &f->map };
    f->unmapFeature = (LV2_Feature) { LV2_URID__unmap, &f->unmap };
    f->optionsFeature = (LV2_Feature) { LV2_OPTIONS__options, f->options };
    f->boundedFeature = (LV2_Feature) { LV2_BUF_SIZE__boundedBlockLength, NULL };
    f->fixedFeature = (LV2_Feature) { LV2_BUF_SIZE__fixedBlockLength, NULL };

    n = 0;
    f->list[n++] = &f->mapFeature;
    f->list[n++] = &f->unmapFeature;
    f->list[n++] = &f->optionsFeature;
    f->list[n++] = &f->boundedFeature;
    if (fixed)
        f->list[n++] = &f->fixedFeature;
    f->list[n] = NULL;
}

#endif
