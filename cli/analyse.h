// Analysing a recording with the window's gate timing detector, and the v-t table of a record.
#pragma once

#include "core/eventdetector.h"
#include "core/kindrules.h"
#include "core/messdaten.h"
#include "core/schrankenart.h"
#include "core/signalchecker.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <vector>

namespace cli {

class Recording;

struct AnalyseOptions {
    std::int32_t mindestamplitude = 5000;
    std::int32_t aufloesung = 1;
    // The kind of barrier; its own minimum amplitude is not used (mindestamplitude is).
    Schrankenart schranke{};

    Schrankenart schrankenart() const
    {
        Schrankenart s = schranke;
        s.mindestamplitude = mindestamplitude;
        return s;
    }
};

struct AnalyseResult {
    // The record as after a measurement in the mode "Dunkel und hell" that started from
    // an empty record: Spaltenzahl 3, the given Aufloesung, DatenVorhanden only when the
    // tenth barrier has become bright again.
    TMessdaten messdaten;
    // Barrier AnzahlSchranken + 1 was still dark when the recording ended.
    bool endedDark = false;
    // The sample at time zero (barrier 1's first dark sample), counted from the recording's
    // first sample at 22050 Hz; 0 when no barrier went dark.
    std::int64_t startNr = 0;
    // What the signal checker, fed the same samples, has to say about the times.
    std::vector<SignalWarning> warnungen;
    // What the kind's rules saw (the coupling's time constant of a step, ...).
    KindFindings befund;
};

// Called after every buffer with the recording's frames read so far and its length
// (-1 when unknown), both at the recording's own rate.
using ProgressFunction = std::function<void(qint64 done, qint64 total)>;

// Feeds the recording to the detector as the window does after "Messung starten": buffers
// of 4410 samples, the first one ignored, until the tenth barrier or the recording's end;
// the signal checker sees the same samples. Throws what Recording throws.
AnalyseResult analyseRecording(Recording& recording, const AnalyseOptions& options,
                               const ProgressFunction& progress = {});
AnalyseResult analyseRecording(const QString& path, const AnalyseOptions& options,
                               const ProgressFunction& progress = {});

struct EventResult {
    std::vector<DunkelPhase> phasen;
    // A further dark phase was still running when the recording ended.
    bool endedDark = false;
    std::vector<SignalWarning> warnungen;
    KindFindings befund;
};

// Feeds the recording to the experiments' event detector in the same buffers, the first
// one ignored, until `grenze` dark phases have ended or the recording's end; the barrier of
// the kind `art` with its minimum amplitude.
EventResult analyseEvents(Recording& recording, const Schrankenart& art, int grenze,
                          const ProgressFunction& progress = {});
EventResult analyseEvents(Recording& recording, std::int32_t mindestamplitude, int grenze,
                          const ProgressFunction& progress = {});

// The v-t view of `record` as text: "Schranke;Zeit dunkel;Zeit hell", then for each barrier
// its position label and the stored dark and bright times as the grid shows them; each
// line ends with "\n".
QString vtTable(const TMessdaten& record);

}  // namespace cli
