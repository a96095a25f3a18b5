// Gate timing detector: finds each barrier's dark start and dark end in the sample stream.
#include "app/core/detector.h"

#include "common/numfmt.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// Samples per chunk of the fast scan: quiet chunks are skipped as a whole.
constexpr std::int32_t kChunk = 64;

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

// |s| > threshold, the absolute value taken in 32 bits.
inline bool exceeds(std::int16_t sample, std::int32_t threshold)
{
    const std::int32_t a = sample < 0 ? -sample : sample;
    return a > threshold;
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

// What a chunk holds, found without branches: the compiler turns the loop into a few vector
// instructions per eight samples (running minima and maxima).
struct ChunkSummary {
    bool above;   // a sample above the threshold
    bool bright;  // a sample below HellSchwelle
};

// -100 < s < 100 is tested as (s + 99) mod 2^16 < 199, unsigned; flipping the top bit turns
// that into a signed comparison, which has vector instructions.
inline ChunkSummary summarize(const unsigned char* p, Bounds b)
{
    constexpr std::int32_t kShift = GateDetector::HellSchwelle - 1;
    constexpr auto kBrightLimit = static_cast<std::int16_t>((2 * GateDetector::HellSchwelle - 1) ^ 0x8000);
    std::int16_t highest = -32768;
    std::int16_t lowest = 32767;
    std::int16_t lowestShifted = 32767;
    for (std::int32_t k = 0; k < kChunk; ++k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
        const auto shifted = static_cast<std::int16_t>(static_cast<std::uint16_t>(v + kShift) ^ 0x8000u);
        lowestShifted = std::min(lowestShifted, shifted);
    }
    return {highest > b.hi || lowest < b.lo, lowestShifted < kBrightLimit};
}

// Only whether a sample of the chunk lies above the threshold.
inline bool anyAbove(const unsigned char* p, Bounds b)
{
    std::int16_t highest = -32768;
    std::int16_t lowest = 32767;
    for (std::int32_t k = 0; k < kChunk; ++k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
    }
    return highest > b.hi || lowest < b.lo;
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

// Skips whole chunks whose effect is known without going sample by sample: nothing at all,
// or, while dark, only a later LetzteDunkelNr. Stops at a chunk that needs the exact rules.
// The threshold is read once per scan here although the rules read it at every sample:
// this is the same, because nothing can change it during a scan. The handler runs on the
// main thread to completion, and no view call happens while chunks are skipped.
inline std::int32_t GateDetector::skipQuietChunks(const unsigned char* bytes, std::int32_t count, std::int32_t i,
                                                  std::uint32_t base)
{
    const std::int32_t threshold = m_mindestamplitude;
    if (threshold < 0)
        return i;  // every sample is above it
    const Bounds bounds = boundsFor(threshold);

    if (IstDunkel == 0) {
        // Waiting or between barriers: only a sample above the threshold changes anything.
        while (count - i >= kChunk && !anyAbove(bytes + 2 * static_cast<std::size_t>(i), bounds))
            i += kChunk;
    } else if (IstDunkel == 1) {
        // Dark: a sample above the threshold prolongs the phase; only a sample below
        // HellSchwelle can end it, where its gap to LetzteDunkelNr exceeds HellAbstand.
        for (; count - i >= kChunk; i += kChunk) {
            const unsigned char* p = bytes + 2 * static_cast<std::size_t>(i);
            const ChunkSummary summary = summarize(p, bounds);
            if (!summary.bright) {
                // No end possible: LetzteDunkelNr moves to the chunk's last sample above.
                if (summary.above) {
                    std::int32_t k = kChunk - 1;
                    while (!exceeds(sampleAt(p, static_cast<std::size_t>(k)), threshold))
                        --k;
                    LetzteDunkelNr = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(i + k));
                }
                continue;
            }
            // Quiet samples end nothing, if none lies above, while the gap stays at most
            // HellAbstand or negative. As unsigned 32-bit numbers the chunk's gaps run from
            // `gap` to gap + kChunk - 1; all of them must lie in the circular range from 2^31
            // up through 2^32 + HellAbstand.
            const std::uint32_t gap = base + static_cast<std::uint32_t>(i) - static_cast<std::uint32_t>(LetzteDunkelNr);
            const bool gapNowhere = gap - 0x80000000u <= 0x80000000u + HellAbstand + 1 - kChunk;
            if (summary.above || !gapNowhere)
                break;
        }
    }
    return i;
}

inline void GateDetector::examineSample(std::int32_t wertNr, std::int32_t messwert)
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
            return m_messdaten.AnzahlSchranken >= 0 && m_messdaten.AnzahlSchranken < kSchranken;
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
