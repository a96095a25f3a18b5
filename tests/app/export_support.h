// Test data of the diagram and CSV export tests: a small record with hand-checked times.
#pragma once

#include "core/messdaten.h"
#include "tests/support/windowsupport.h"

namespace testsupport {

// Five barriers passed at 0, 0.25, 0.45, 0.6 and 0.7 s, each dark for 0.02 s; barriers
// 6 to 10 hold times of an older run (9 s and later) that must not be shown.
// Mean speeds: 0.4 m/s at 0.125 s, 0.5 at 0.35, 0.1/0.15 at 0.525, 1 at 0.65.
inline TMessdaten fuenfSchranken()
{
    TMessdaten m;
    const double dunkel[] = {0.0, 0.25, 0.45, 0.6, 0.7, 9.0, 9.1, 9.2, 9.3, 9.4};
    for (int k = 1; k <= kSchranken; ++k) {
        m.ZeitDunkel[k] = dunkel[k - 1];
        m.ZeitHell[k] = dunkel[k - 1] + 0.02;
    }
    m.AnzahlSchranken = 5;
    return m;
}

}  // namespace testsupport
