// The settings record: chosen mixer device, chosen input, minimum amplitude counted as dark.
#pragma once

#include <cstdint>

struct TGrundeinstellungen {
    std::int32_t GeraetNr = 0;
    std::int32_t EingangNr = 0;
    std::int32_t Mindestamplitude = 0;
};
