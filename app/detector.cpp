// Gate timing detector: finds each barrier's dark start and dark end in the sample stream.
#include "app/detector.h"

#include "common/numfmt.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

constexpr int kMaxSchranken = 10;

// Samples per chunk of the fast scan: quiet chunks are skipped as a whole.
constexpr std::int32_t kChunk = 32;

// One signed 16-bit little-endian sample; the buffer may be unaligned.
inline std::int16_t sampleAt(const unsigned char* bytes, std::size_t index)
{
    const unsigned char* p = bytes + 2 * index;
    if constexpr (std::endian::native == std::endian::little) {
        std::int16_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    }
}

// The chunk's samples in host order (a plain copy on little-endian hosts).
inline void loadChunk(const unsigned char* p, std::int16_t (&values)[kChunk])
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values, p, sizeof values);
    } else {
        for (std::int32_t k = 0; k < kChunk; ++k)
            values[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * k] | (p[2 * k + 1] << 8)));
    }
}

// |s| > threshold, for 0 <= threshold, as a test on the signed sample: s > hi or s < lo,
// with hi = min(threshold, 32767) and lo = -threshold, or -32768 when nothing is below it.
struct Bounds {
    std::int16_t lo;
    std::int16_t hi;
};

inline Bounds boundsFor(std::int32_t threshold)
{
    const std::int16_t hi = static_cast<std::int16_t>(std::min<std::int32_t>(threshold, 32767));
    const std::int16_t lo = static_cast<std::int16_t>(threshold >= 32768 ? -32768 : -threshold);
    return {lo, hi};
}

// True when a sample of the chunk lies above the threshold. Branch-free, so that the
// compiler turns it into a few vector compares.
inline bool anyAbove(const unsigned char* p, Bounds b)
{
    std::int16_t v[kChunk];
    loadChunk(p, v);
    std::int16_t hit = 0;
    for (std::int32_t k = 0; k < kChunk; ++k)
        hit |= static_cast<std::int16_t>((v[k] > b.hi) | (v[k] < b.lo));
    return hit != 0;
}

// True when a sample of the chunk lies above the threshold or below HellSchwelle.
inline bool anyAboveOrBright(const unsigned char* p, Bounds b)
{
    std::int16_t v[kChunk];
    loadChunk(p, v);
    std::int16_t hit = 0;
    for (std::int32_t k = 0; k < kChunk; ++k) {
        const bool bright = (v[k] > -GateDetector::HellSchwelle) & (v[k] < GateDetector::HellSchwelle);
        hit |= static_cast<std::int16_t>((v[k] > b.hi) | (v[k] < b.lo) | bright);
    }
    return hit != 0;
}

// Running numbers and their differences wrap at 32 bits.
inline std::int32_t wrappedDifference(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

GateDetector::GateDetector(TMessdaten& messdaten, const std::int32_t& mindestamplitude, GateDetectorView& view)
    : m_messdaten(messdaten), m_mindestamplitude(mindestamplitude), m_view(view)
{
}

void GateDetector::resetForStart()
{
    IstDunkel = 0;
    m_messdaten.AnzahlSchranken = 0;
    PufferZaehler = 0;
}

bool GateDetector::AudioInBufferFilled(const char* Buffer, std::int32_t& Size)
{
    AnzahlWerte = Size / 2;

    // The first buffer after a start is not examined.
    if (PufferZaehler > 0 && Buffer != nullptr) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(Buffer);
        const std::int32_t count = AnzahlWerte;
        const std::uint32_t base = static_cast<std::uint32_t>(PufferZaehler) * static_cast<std::uint32_t>(count);
        std::int32_t i = 0;
        // A count below 0 never occurs; checking it keeps the record's indices in range.
        auto measuring = [this] {
            return m_messdaten.AnzahlSchranken >= 0 && m_messdaten.AnzahlSchranken < kMaxSchranken;
        };
        while (i < count && measuring()) {
            i = skipQuietChunks(bytes, count, i, base);
            const std::int32_t end = count - i > kChunk ? i + kChunk : count;
            for (; i < end && measuring(); ++i)
                examineSample(static_cast<std::int32_t>(base + static_cast<std::uint32_t>(i)), sampleAt(bytes, i));
        }
        // Skipped chunks were examined too: leave the working values at the last sample.
        if (i > 0) {
            WertNr = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(i - 1));
            Messwert = sampleAt(bytes, static_cast<std::size_t>(i - 1));
        }
    }

    PufferZaehler = static_cast<std::int32_t>(static_cast<std::uint32_t>(PufferZaehler) + 1u);

    const std::int32_t anzahl = m_messdaten.AnzahlSchranken;
    if (anzahl >= kMaxSchranken)
        m_view.setStatus(QStringLiteral("  Messung beendet  "), kRed);
    else if (anzahl >= 1)
        m_view.setStatus(QStringLiteral("  Messung gestartet  "), kGreen);
    else
        m_view.setStatus(QStringLiteral("  Warte auf Start  "), kRed);

    if (m_messdaten.AnzahlSchranken >= kMaxSchranken) {
        m_view.stopAfterDrain();
        m_messdaten.DatenVorhanden = true;
    }
    return true;
}

// Skips whole chunks in which examineSample would change nothing but WertNr and Messwert.
// The threshold is read once per chunk here although the rules read it at every sample:
// this is the same, because nothing can change it while the chunk is scanned. The handler
// runs on the main thread to completion, and no view call happens during a scan.
std::int32_t GateDetector::skipQuietChunks(const unsigned char* bytes, std::int32_t count, std::int32_t i,
                                           std::uint32_t base) const
{
    if (IstDunkel == 0) {
        // Waiting or between barriers: only a sample above the threshold changes anything.
        for (; count - i >= kChunk; i += kChunk) {
            const std::int32_t threshold = m_mindestamplitude;
            if (threshold < 0 || anyAbove(bytes + 2 * static_cast<std::size_t>(i), boundsFor(threshold)))
                break;
        }
    } else if (IstDunkel == 1) {
        // Dark: a sample above the threshold prolongs the phase; a sample below HellSchwelle
        // ends it where the gap to LetzteDunkelNr exceeds HellAbstand. The gap, as an unsigned
        // 32-bit number u, exceeds it for u in [8, 2^31 - 1].
        for (; count - i >= kChunk; i += kChunk) {
            const std::int32_t threshold = m_mindestamplitude;
            if (threshold < 0)
                break;
            const std::uint32_t gap = base + static_cast<std::uint32_t>(i) - static_cast<std::uint32_t>(LetzteDunkelNr);
            const bool gapThroughout = gap > static_cast<std::uint32_t>(HellAbstand) && gap <= 0x7FFFFFFFu - (kChunk - 1);
            const bool gapNowhere = gap - 0x80000000u <= 0x80000000u + HellAbstand + 1 - kChunk;
            const unsigned char* p = bytes + 2 * static_cast<std::size_t>(i);
            if (gapThroughout) {
                if (anyAboveOrBright(p, boundsFor(threshold)))
                    break;
            } else if (gapNowhere) {
                if (anyAbove(p, boundsFor(threshold)))
                    break;
            } else {
                break;  // the gap opens (or wraps) inside this chunk: go sample by sample
            }
        }
    }
    return i;
}

void GateDetector::examineSample(std::int32_t wertNr, std::int32_t messwert)
{
    Messwert = messwert;
    WertNr = wertNr;
    const std::int32_t a = Messwert < 0 ? -Messwert : Messwert;  // 32 bits: -32768 gives 32768

    if (IstDunkel == 0 && a > m_mindestamplitude)
        beginDark();

    if (IstDunkel == 1) {
        if (a > m_mindestamplitude)
            LetzteDunkelNr = WertNr;
        if (wrappedDifference(WertNr, LetzteDunkelNr) > HellAbstand && a < HellSchwelle)
            endDark();
    }
}

void GateDetector::beginDark()
{
    IstDunkel = 1;
    if (m_messdaten.AnzahlSchranken == 0)
        StartNr = WertNr;
    LetzteDunkelNr = WertNr;
    const std::int32_t k = m_messdaten.AnzahlSchranken + 1;
    m_messdaten.ZeitDunkel[k] = wrappedDifference(LetzteDunkelNr, StartNr) / static_cast<double>(AbtastRate);
    m_view.writeCell(1, k, formatTime(m_messdaten.ZeitDunkel[k]));
}

void GateDetector::endDark()
{
    IstDunkel = 0;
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
