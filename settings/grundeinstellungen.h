// The settings record: chosen mixer device, chosen input, minimum amplitude counted as dark,
// and the kind of barrier with the sign of a step's dark edge.
#pragma once

#include "core/schrankenart.h"

#include <cstdint>

struct TGrundeinstellungen {
    std::int32_t GeraetNr = 0;
    std::int32_t EingangNr = 0;
    std::int32_t Mindestamplitude = 0;
    Schrankenart::Art Art = Schrankenart::Art::Ton;
    std::int32_t Vorzeichen = 1;
};

// The kind of barrier the settings give, for the next measurement.
inline Schrankenart schrankenart(const TGrundeinstellungen& settings)
{
    Schrankenart s;
    s.art = settings.Art;
    s.vorzeichen = settings.Vorzeichen < 0 ? -1 : 1;
    s.mindestamplitude = settings.Mindestamplitude;
    return s;
}
