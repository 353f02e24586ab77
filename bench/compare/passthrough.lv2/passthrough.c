/* A stereo LV2 plug-in that copies its input to its output: the block host's
 * floor in the comparison (the cost of run() when the plug-in does nothing). */
#include <lv2/core/lv2.h>

#include <stdlib.h>
#include <string.h>

#define PASSTHROUGH_URI "https://qor.audio/plugins/bench-passthrough"

typedef struct { const float* in[2]; float* out[2]; } Passthrough;

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* f)
{
    (void) d; (void) rate; (void) path; (void) f;
    return calloc (1, sizeof (Passthrough));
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
