/* A stereo LV2 plug-in that copies its input to its output: the block host's
 * floor in the comparison (the cost of run() when the plug-in does nothing).
 * With QOR_FLOOR_SPIN=N in the environment it also spends N dependent integer
 * steps per frame in registers, touching no memory: a plug-in as costly as a
 * real one whose slow blocks can only come from outside it. */
#include <lv2/core/lv2.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define PASSTHROUGH_URI "https://qor.audio/plugins/bench-passthrough"

typedef struct { const float* in[2]; float* out[2]; unsigned spin; uint32_t sink; } Passthrough;

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* f)
{
    (void) d; (void) rate; (void) path; (void) f;
    Passthrough* p = calloc (1, sizeof (Passthrough));
    const char* spin = getenv ("QOR_FLOOR_SPIN");
    if (p != NULL && spin != NULL)
        p->spin = (unsigned) strtoul (spin, NULL, 10);
    return p;
}

static void connect (LV2_Handle h, uint32_t port, void* data)
{
    Passthrough* p = (Passthrough*) h;
    if (port < 2) p->in[port] = (const float*) data;
    else if (port < 4) p->out[port - 2] = (float*) data;
}

static void run (LV2_Handle h, uint32_t n)
{
    Passthrough* p = (Passthrough*) h;
    uint32_t x = p->sink;
    for (uint64_t i = 0; i < (uint64_t) n * p->spin; ++i)
        x = x * 1664525u + 1013904223u;
    p->sink = x;
    for (int c = 0; c < 2; ++c)
        if (p->out[c] != p->in[c])
            memcpy (p->out[c], p->in[c], n * sizeof (float));
}

static void cleanup (LV2_Handle h) { free (h); }

static const LV2_Descriptor descriptor = { PASSTHROUGH_URI, instantiate, connect, NULL, run, NULL, cleanup, NULL };

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
