// Analysing a recording with the window's gate timing detector, and the v-t table of a record.
#include "cli/analyse.h"

#include "core/detector.h"
#include "core/eventdetector.h"
#include "cli/recording.h"
#include "common/numfmt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace cli {

namespace {

constexpr std::int32_t kBufferSamples = 4410;  // 0.2 s, as the capture component delivers them
constexpr std::int32_t kBufferBytes = 2 * kBufferSamples;

// The window's grid and status line are not needed here: the table is built from the
// record afterwards. Only the stop matters.
class StopView : public GateDetectorView {
public:
    void writeCell(int, int, const QString&) override {}
    void setStatus(const QString&, std::uint32_t) override {}
    void stopAfterDrain() override { stopped = true; }
    bool stopped = false;
};

// A sample value that neither starts, prolongs nor ends a dark phase: not above the
// threshold and not below HellSchwelle. The last buffer of a recording is filled up with
// it, so the recording's own samples decide everything. Below a threshold of HellSchwelle
// there is no such value; silence is used then.
std::int16_t neutralSample(std::int32_t mindestamplitude)
{
    return mindestamplitude >= GateDetector::HellSchwelle ? static_cast<std::int16_t>(GateDetector::HellSchwelle)
                                                          : std::int16_t{0};
}

QString positionLabel(int row)
{
    return common::formatPattern((row - 1) / 10.0, 1) + QStringLiteral(" m");
}

// Hands the recording to `feed` in the capture component's buffers until `feed` answers
// false or the recording ends. For "Ton bei Dunkel" the last buffer is filled up with a
// neutral sample; the other kinds have none (silence is dark for a tone while bright) and
// get the recording's own samples only, as the checker does.
template <class Feed>
void feedBuffers(Recording& recording, const Schrankenart& art, SignalChecker& checker,
                 const ProgressFunction& progress, Feed feed)
{
    const std::int32_t mindestamplitude = art.mindestamplitude;
    const bool filled = art.art == Schrankenart::Art::Ton;
    checker.start(art);
    std::array<std::int16_t, kBufferSamples> samples{};
    std::array<char, kBufferBytes> buffer{};
    for (;;) {
        const qsizetype got = recording.read(samples.data(), kBufferSamples);
        if (got == 0)
            break;
        std::fill(samples.begin() + got, samples.end(), neutralSample(mindestamplitude));
        // The capture component's buffers hold little-endian samples.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(buffer.data(), samples.data(), buffer.size());
        } else {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto u = static_cast<std::uint16_t>(samples[i]);
                buffer[2 * i] = static_cast<char>(u & 0xFF);
                buffer[2 * i + 1] = static_cast<char>(u >> 8);
            }
        }
        checker.feed(buffer.data(), static_cast<std::int32_t>(2 * got));
        const bool more = feed(buffer.data(), filled ? kBufferBytes : static_cast<std::int32_t>(2 * got));
        if (progress)
            progress(recording.sourceFramesRead(), recording.sourceFrames());
        if (!more || got < kBufferSamples)
            break;
    }
}

}  // namespace

AnalyseResult analyseRecording(Recording& recording, const AnalyseOptions& options, const ProgressFunction& progress)
{
    AnalyseResult result;
    TMessdaten& messdaten = result.messdaten;
    messdaten.Aufloesung = options.aufloesung;
    messdaten.Spaltenzahl = 3;  // "Dunkel und hell"
    const std::int32_t mindestamplitude = options.mindestamplitude;
    const Schrankenart art = options.schrankenart();

    StopView view;
    GateDetector detector(messdaten, mindestamplitude, view);
    SignalChecker checker(mindestamplitude);
    detector.resetForStart(art);
    feedBuffers(recording, art, checker, progress, [&](const char* buffer, std::int32_t size) {
        detector.AudioInBufferFilled(buffer, size);
        return !view.stopped;
    });
    result.endedDark = detector.IstDunkel == 1 && messdaten.AnzahlSchranken < kSchranken;
    if (messdaten.AnzahlSchranken > 0 || detector.IstDunkel == 1)
        result.startNr = static_cast<std::uint32_t>(detector.StartNr);
    result.warnungen = checker.warnings();
    result.befund = detector.kindFindings();
    return result;
}

EventResult analyseEvents(Recording& recording, const Schrankenart& art, int grenze, const ProgressFunction& progress)
{
    const std::int32_t mindestamplitude = art.mindestamplitude;
    EventDetector detector(mindestamplitude);
    SignalChecker checker(mindestamplitude);
    detector.start(grenze, art);
    feedBuffers(recording, art, checker, progress,
                [&](const char* buffer, std::int32_t size) { return detector.feed(buffer, size); });
    return {detector.phasen(), detector.istDunkel() && !detector.fertig(), checker.warnings(),
            detector.kindFindings()};
}

EventResult analyseEvents(Recording& recording, std::int32_t mindestamplitude, int grenze,
                          const ProgressFunction& progress)
{
    Schrankenart art;
    art.mindestamplitude = mindestamplitude;
    return analyseEvents(recording, art, grenze, progress);
}

AnalyseResult analyseRecording(const QString& path, const AnalyseOptions& options, const ProgressFunction& progress)
{
    Recording recording(path);
    return analyseRecording(recording, options, progress);
}

QString vtTable(const TMessdaten& record)
{
    // The pattern is chosen for each cell, as the view does.
    auto decimals = [&record] { return record.Aufloesung == 1 ? 3 : 2; };
    QString text = QStringLiteral("Schranke;Zeit dunkel;Zeit hell\n");
    for (int k = 1; k <= kSchranken; ++k) {
        text += positionLabel(k) + QLatin1Char(';') + common::formatPattern(record.ZeitDunkel[k], decimals())
                + QLatin1Char(';') + common::formatPattern(record.ZeitHell[k], decimals()) + QLatin1Char('\n');
    }
    return text;
}

}  // namespace cli
