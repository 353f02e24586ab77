#include "Presets.h"

#include "Params.h"

namespace Presets
{
namespace
{
    Preset make (const char* name, float xlo, float xhi, float thrL, float ratL, float thrM, float ratM, float thrH, float ratH)
    {
        return { name, { { Params::ID::xlo, xlo }, { Params::ID::xhi, xhi },
                         { Params::ID::thrL, thrL }, { Params::ID::ratL, ratL },
                         { Params::ID::thrM, thrM }, { Params::ID::ratM, ratM },
                         { Params::ID::thrH, thrH }, { Params::ID::ratH, ratH } } };
    }
} // namespace

const std::vector<Preset>& getFactoryPresets()
{
    //                                    xlo   xhi     thrL  ratL   thrM  ratM   thrH  ratH
    static const std::vector<Preset> list {
        make ("Master Glue",              180, 3000,    -16,  2,     -14,  2,     -16,  2),
        make ("Punchy",                   150, 2500,    -20,  4,     -18,  3,     -18,  3),
        make ("Tame Highs",               250, 4000,    -40,  1,     -30,  2,     -20,  5),
        make ("Bass Tight",               120, 2500,    -24,  6,     -40,  1,     -40,  1),
        make ("Gentle",                   200, 3000,    -14,  1.5f,  -14,  1.5f,  -14,  1.5f),
    };
    return list;
}

int findByName (const juce::String& name)
{
    const auto& list = getFactoryPresets();

    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name.equalsIgnoreCase (name.trim()))
            return static_cast<int> (i);

    return -1;
}
} // namespace Presets
