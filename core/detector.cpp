// Gate timing detector: finds each barrier's dark start and dark end in the sample stream.
#include "core/detector.h"

#include "common/numfmt.h"

#include <cstddef>

using gaterules::sampleAt;
using gaterules::wrappedDifference;

// The shared rules call back into the detector: the working values follow each sample
// examined one by one, and ten barriers end the measurement.
struct GateDetector::Sink {
    GateDetector& d;
    bool measuring() const
    {
        // A count below 0 never occurs; checking it keeps the record's indices in range.
        return d.m_messdaten.AnzahlSchranken >= 0 && d.m_messdaten.AnzahlSchranken < kSchranken;
    }
    void examined(std::int32_t wertNr, std::int32_t messwert)
    {
        d.WertNr = wertNr;
        d.Messwert = messwert;
    }
    void beginDark(std::int32_t) { d.beginDark(); }
    void endDark() { d.endDark(); }
};

// The kinds' rules report phases that may have begun some samples back: WertNr is set to
// the sample each report refers to while it is written.
struct GateDetector::KindSink final : KindRules::Sink {
    explicit KindSink(GateDetector& detector) : d(detector) {}
    GateDetector& d;
    bool measuring() const override
    {
        return d.m_messdaten.AnzahlSchranken >= 0 && d.m_messdaten.AnzahlSchranken < kSchranken;
    }
    void beginDark(std::int64_t first) override
    {
        d.IstDunkel = 1;
        d.WertNr = static_cast<std::int32_t>(static_cast<std::uint32_t>(first));
        d.LetzteDunkelNr = d.WertNr;
        d.beginDark();
    }
    void endDark(std::int64_t last) override
    {
        d.IstDunkel = 0;
        d.LetzteDunkelNr = static_cast<std::int32_t>(static_cast<std::uint32_t>(last));
        d.endDark();
    }
};

GateDetector::GateDetector(TMessdaten& messdaten, const std::int32_t& mindestamplitude, GateDetectorView& view)
    : m_messdaten(messdaten), m_mindestamplitude(mindestamplitude), m_view(view)
{
}

void GateDetector::resetForStart(const Schrankenart& art)
{
    IstDunkel = 0;
    m_messdaten.AnzahlSchranken = 0;
    PufferZaehler = 0;
    m_art = art;
    m_kind.start(art);
    m_kindNext = 0;
    m_luecken.clear();
    m_versatz = 0;
    m_basis = 0;
    m_nullpunkt = false;
}

std::optional<std::int64_t> GateDetector::nullpunkt() const
{
    if (!m_nullpunkt)
        return std::nullopt;
    return m_basis + wrappedDifference(StartNr, static_cast<std::int32_t>(static_cast<std::uint32_t>(m_basis)));
}

bool GateDetector::AudioInBufferFilled(const char* Buffer, std::int32_t& Size)
{
    AnzahlWerte = Size / 2;
    const std::uint32_t base =
        static_cast<std::uint32_t>(PufferZaehler) * static_cast<std::uint32_t>(AnzahlWerte) + m_versatz;
    m_basis += wrappedDifference(static_cast<std::int32_t>(base), static_cast<std::int32_t>(static_cast<std::uint32_t>(m_basis)));

    // The first buffer after a start is not examined; samples lost in it count all the same.
    const bool examine = PufferZaehler > 0 && Buffer != nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Buffer);
    const std::int64_t added = m_luecken.puffer(m_basis, AnzahlWerte, [&](std::int32_t from, std::int32_t to, std::int64_t nummer) {
        if (!examine)
            return;
        const unsigned char* part = bytes + 2 * static_cast<std::size_t>(from);
        m_abschnittVon = from;
        if (m_art.art != Schrankenart::Art::Ton) {
            // The kinds number the samples as the buffers came, the lost ones counted; a
            // number that does not follow on tells them of the loss.
            const std::int64_t erster = m_kindNext + (nummer - m_basis);
            m_abschnittNr = static_cast<std::int32_t>(static_cast<std::uint64_t>(erster));
            KindSink sink(*this);
            m_kind.scan(part, to - from, erster, m_mindestamplitude, sink);
            IstDunkel = m_kind.istDunkel() ? 1 : 0;
            WertNr = static_cast<std::int32_t>(static_cast<std::uint64_t>(erster + (to - from) - 1));
            Messwert = sampleAt(part, static_cast<std::size_t>(to - from - 1));
            return;
        }
        m_abschnittNr = static_cast<std::int32_t>(static_cast<std::uint64_t>(nummer));
        Sink sink{*this};
        const std::int32_t i = gaterules::scanBuffer(part, to - from, static_cast<std::uint32_t>(m_abschnittNr),
                                                     m_mindestamplitude, {IstDunkel, LetzteDunkelNr}, sink);
        // Skipped chunks were examined too: leave the working values at the last sample.
        if (i > 0) {
            WertNr = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_abschnittNr) + static_cast<std::uint32_t>(i - 1));
            Messwert = sampleAt(part, static_cast<std::size_t>(i - 1));
        }
    });
    m_versatz += static_cast<std::uint32_t>(static_cast<std::uint64_t>(added));
    m_kindNext += std::max(AnzahlWerte, 0) + added;

    PufferZaehler = static_cast<std::int32_t>(static_cast<std::uint32_t>(PufferZaehler) + 1u);

    const std::int32_t anzahl = m_messdaten.AnzahlSchranken;
    if (anzahl >= kSchranken)
        m_view.setStatus(QStringLiteral("  Messung beendet  "), kRed);
    else if (anzahl >= 1)
        m_view.setStatus(QStringLiteral("  Messung gestartet  "), kGreen);
    else
        m_view.setStatus(QStringLiteral("  Warte auf Start  "), kRed);

    if (m_messdaten.AnzahlSchranken >= kSchranken) {
        m_view.stopAfterDrain();
        m_messdaten.DatenVorhanden = true;
    }
    return true;
}

// IstDunkel and LetzteDunkelNr have been set by the rules.
void GateDetector::beginDark()
{
    if (m_messdaten.AnzahlSchranken == 0) {
        StartNr = WertNr;
        m_nullpunkt = true;
    }
    const std::int32_t k = m_messdaten.AnzahlSchranken + 1;
    m_messdaten.ZeitDunkel[k] = wrappedDifference(LetzteDunkelNr, StartNr) / static_cast<double>(AbtastRate);
    m_view.writeCell(1, k, formatTime(m_messdaten.ZeitDunkel[k]));
}

// IstDunkel has been cleared by the rules.
void GateDetector::endDark()
{
    const std::int32_t k = m_messdaten.AnzahlSchranken + 1;
    m_messdaten.ZeitHell[k] = wrappedDifference(LetzteDunkelNr, StartNr) / static_cast<double>(AbtastRate);
    // The grid shows the bright time less HellKorrektur; the record keeps the full time.
    m_view.writeCell(2, k, formatTime(m_messdaten.ZeitHell[k] - HellKorrektur));
    m_messdaten.AnzahlSchranken = k;
}

QString GateDetector::formatTime(double seconds) const
{
    // "0.000" at Aufloesung 1, "0.00" otherwise; chosen anew for every cell.
    return common::formatPattern(seconds, m_messdaten.Aufloesung == 1 ? 3 : 2);
}
