// A plain per-sample implementation of the gate timing detector's rules, for checking the
// optimised detector.
#pragma once

#include "core/detector.h"
#include "common/numfmt.h"

#include <QString>
#include <cstdint>

namespace testsupport {

// The detector's rules written out plainly, one sample at a time, with 32-bit wrap-around:
// the reference the optimised detector is checked against in the tests and the fuzzer.
struct ReferenceDetector {
    ReferenceDetector(TMessdaten& m, const std::int32_t& threshold, GateDetectorView& v)
        : md(m), mindestamplitude(threshold), view(v)
    {
    }

    TMessdaten& md;
    // Held by reference, so a changed threshold applies from the next sample examined; the
    // referenced object must outlive the detector.
    const std::int32_t& mindestamplitude;
    GateDetectorView& view;
    std::int32_t WertNr = 0, PufferZaehler = 0, Messwert = 0, AnzahlWerte = 0, IstDunkel = 0, LetzteDunkelNr = 0,
                 StartNr = 0;

    // Unsigned subtraction keeps distances right across the wrap: INT32_MIN minus INT32_MAX gives
    // 1, where signed arithmetic would overflow.
    static std::int32_t diff(std::int32_t a, std::int32_t b)
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    }
    QString format(double v) const { return common::formatPattern(v, md.Aufloesung == 1 ? 3 : 2); }

    void reset()
    {
        // StartNr and LetzteDunkelNr may stay stale, because the first loud sample after a reset
        // sets both before they are read.
        IstDunkel = 0;
        md.AnzahlSchranken = 0;
        PufferZaehler = 0;
    }
    void buffer(const char* data, std::int32_t size)
    {
        AnzahlWerte = size / 2;
        // The first buffer after a reset is only counted, never examined.
        if (PufferZaehler > 0) {
            for (std::int32_t i = 0; i < AnzahlWerte && md.AnzahlSchranken < 10; ++i) {
                const auto* b = reinterpret_cast<const unsigned char*>(data) + 2 * i;
                Messwert = static_cast<std::int16_t>(b[0] | (b[1] << 8));
                // Numbers run on across buffers only while all have the same size: with 1000
                // samples each, i = 5 of the second buffer is 1005.
                WertNr = static_cast<std::int32_t>(static_cast<std::uint32_t>(PufferZaehler)
                                                       * static_cast<std::uint32_t>(AnzahlWerte)
                                                   + static_cast<std::uint32_t>(i));
                const std::int32_t a = Messwert < 0 ? -Messwert : Messwert;
                if (IstDunkel == 0 && a > mindestamplitude) {
                    IstDunkel = 1;
                    // Only the first gate sets the zero point, so its dark time is 0 and later
                    // times count from it.
                    if (md.AnzahlSchranken == 0)
                        StartNr = WertNr;
                    LetzteDunkelNr = WertNr;
                    const int k = md.AnzahlSchranken + 1;
                    md.ZeitDunkel[k] = diff(LetzteDunkelNr, StartNr) / 22050.0;
                    view.writeCell(1, k, format(md.ZeitDunkel[k]));
                }
                if (IstDunkel == 1) {
                    if (a > mindestamplitude)
                        LetzteDunkelNr = WertNr;
                    // A gate ends at the eighth sample after the last loud one at the earliest
                    // (loud at 1005, end at 1013), and only on a sample below 100. Values from 100
                    // up to the threshold neither prolong nor end it.
                    if (diff(WertNr, LetzteDunkelNr) > 7 && a < 100) {
                        IstDunkel = 0;
                        const int k = md.AnzahlSchranken + 1;
                        md.ZeitHell[k] = diff(LetzteDunkelNr, StartNr) / 22050.0;
                        // The 0.0002 s is taken off the displayed text only; ZeitHell keeps the
                        // full value.
                        view.writeCell(2, k, format(md.ZeitHell[k] - 0.0002));
                        md.AnzahlSchranken = k;
                    }
                }
            }
        }
        PufferZaehler = static_cast<std::int32_t>(static_cast<std::uint32_t>(PufferZaehler) + 1u);
        if (md.AnzahlSchranken >= 10)
            view.setStatus(QStringLiteral("  Messung beendet  "), 0xFF0000);
        else if (md.AnzahlSchranken >= 1)
            view.setStatus(QStringLiteral("  Messung gestartet  "), 0x008000);
        else
            view.setStatus(QStringLiteral("  Warte auf Start  "), 0xFF0000);
        // Runs again for each further buffer until a reset, since the count stays at 10.
        if (md.AnzahlSchranken >= 10) {
            view.stopAfterDrain();
            md.DatenVorhanden = true;
        }
    }
};

}  // namespace testsupport
