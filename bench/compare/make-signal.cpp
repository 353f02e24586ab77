// Writes the demo program material as raw interleaved float32 for the LV2
// comparison: make-signal OUT.f32 [SECONDS] [RATE] (stereo).
#include "DemoSignal.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: qor-direv-make-signal OUT.f32 [SECONDS=60] [RATE=48000]\n");
        return 1;
    }

    const double seconds = argc > 2 ? std::atof (argv[2]) : 60.0;
    const double rate = argc > 3 ? std::atof (argv[3]) : 48000.0;
    const auto material = qor::demo::makeProgramMaterial (rate, 2, seconds);

    std::vector<float> interleaved ((size_t) material.getNumSamples() * 2);
    for (int i = 0; i < material.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(size_t) i * 2 + (size_t) c] = material.getSample (c, i);

    FILE* f = std::fopen (argv[1], "wb");
    if (f == nullptr || std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), f) != interleaved.size())
    {
        std::fprintf (stderr, "qor-direv-make-signal: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fclose (f);
    return 0;
}
