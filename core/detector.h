// Gate timing detector: turns the 16-bit sample stream into the barriers' dark and
// bright times. Free of widgets: it writes through GateDetectorView.
#pragma once

#include "core/gaterules.h"
#include "core/kindrules.h"
#include "core/luecke.h"
#include "core/messdaten.h"
#include "core/schrankenart.h"

#include <QString>
#include <cstdint>
#include <optional>

// What the detector writes to: the grid's cells, the status line, and the capture stop.
class GateDetectorView {
public:
    virtual ~GateDetectorView() = default;
    virtual void writeCell(int column, int row, const QString& text) = 0;
    virtual void setStatus(const QString& text, std::uint32_t rgb) = 0;
    virtual void stopAfterDrain() = 0;
};

class GateDetector {
public:
    static constexpr std::int32_t AbtastRate = 22050;
    static constexpr std::int32_t HellSchwelle = gaterules::HellSchwelle;
    static constexpr std::int32_t HellAbstand = gaterules::HellAbstand;
    static constexpr double HellKorrektur = 0.0002;
    static constexpr std::uint32_t kRed = 0xFF0000;
    static constexpr std::uint32_t kGreen = 0x008000;

    // `mindestamplitude` is read at every sample, so a change takes effect at once.
    GateDetector(TMessdaten& messdaten, const std::int32_t& mindestamplitude, GateDetectorView& view);

    // The capture component's buffer event; always returns true.
    bool AudioInBufferFilled(const char* Buffer, std::int32_t& Size);

    // "Messung starten": IstDunkel, AnzahlSchranken and PufferZaehler to 0, and the kind of
    // barrier for this measurement. "Ton bei Dunkel" runs the rules above exactly; the other
    // kinds run theirs (kindrules.h) on the same buffers, the first one ignored as well,
    // with the minimum amplitude read at every buffer and the samples numbered as the
    // buffers came; the times keep their meaning (first and last dark sample). No samples
    // are lost yet.
    void resetForStart(const Schrankenart& art = Schrankenart{});
    const Schrankenart& schrankenart() const { return m_art; }
    // What the kind's rules saw (empty for "Ton bei Dunkel").
    const KindFindings& kindFindings() const { return m_kind.findings(); }

    // Samples the recording lost before sample `f.vor` of the next buffer: the running
    // numbers from there on count them, so that the times after the loss stay right (the
    // first buffer after a start counts them too). Without losses the numbers are those the
    // buffers give: PufferZaehler × AnzahlWerte + the position in the buffer.
    void fehlendeWerte(const FehlendeWerte& f) { m_luecken.melde(f); }
    // Where samples are missing in this measurement, in running numbers that do not wrap.
    const std::vector<Luecke>& luecken() const { return m_luecken.liste(); }
    // The running number of time zero (barrier 1's dark start), not wrapped, once known.
    std::optional<std::int64_t> nullpunkt() const;
    // Position in the buffer being examined of the sample WertNr.
    std::int32_t positionImPuffer() const { return m_abschnittVon + gaterules::wrappedDifference(WertNr, m_abschnittNr); }

    // Detector state, readable for tests.
    std::int32_t WertNr = 0;
    std::int32_t PufferZaehler = 0;
    std::int32_t Messwert = 0;
    std::int32_t AnzahlWerte = 0;
    std::int32_t IstDunkel = 0;
    std::int32_t LetzteDunkelNr = 0;
    std::int32_t StartNr = 0;

private:
    // What the shared rules call back: the record, the grid and the working values.
    struct Sink;
    struct KindSink;
    void beginDark();
    void endDark();
    QString formatTime(double seconds) const;

    TMessdaten& m_messdaten;
    const std::int32_t& m_mindestamplitude;
    GateDetectorView& m_view;
    Schrankenart m_art;
    KindRules m_kind;
    std::int64_t m_kindNext = 0;  // running number of the next buffer's first sample, for the kinds
    Luecken m_luecken;
    std::uint32_t m_versatz = 0;   // samples lost since the start, added to every running number
    std::int64_t m_basis = 0;      // running number of the current buffer's first sample, not wrapped
    bool m_nullpunkt = false;      // StartNr belongs to this measurement
    // The stretch of the buffer being examined: its first position and that sample's number.
    std::int32_t m_abschnittVon = 0;
    std::int32_t m_abschnittNr = 0;
};
