// The signal checker: chunk summaries for the rest level and clipping, the dark-phase rules
// followed sample by sample where they can change, and the shapes of their dark phases.
#include "core/signalchecker.h"

#include "core/gaterules.h"
#include "common/numfmt.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

using gaterules::HellSchwelle;
using gaterules::sampleAt;

// Found without branches, so that the loop becomes vector instructions. -100 < s < 100 is
// tested as a signed comparison after a shift, as the rules' fast scan does.
template <std::int32_t Count>
SignalChecker::ChunkLevels SignalChecker::levelsOf(const unsigned char* p, std::int32_t count)
{
    constexpr std::int32_t kShift = HellSchwelle - 1;
    constexpr auto kBrightLimit = static_cast<std::int16_t>((2 * HellSchwelle - 1) ^ 0x8000);
    const std::int32_t n = Count > 0 ? Count : count;
    std::int16_t highest = -32768;
    std::int16_t lowest = 32767;
    std::int16_t lowestShifted = 32767;
    std::int32_t sum = 0;  // 64 samples cannot overflow it
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
        const auto shifted = static_cast<std::int16_t>(static_cast<std::uint16_t>(v + kShift) ^ 0x8000u);
        lowestShifted = std::min(lowestShifted, shifted);
        sum += v;
    }
    return {lowest, highest, lowestShifted < kBrightLimit, sum};
}

namespace {

// A duration in words: "8,7 ms", from a second on "2,0 s".
QString duration(std::int64_t samples)
{
    const double seconds = static_cast<double>(samples) / SignalChecker::kRate;
    if (seconds >= 1.0)
        return common::formatPattern(seconds, 1) + QStringLiteral(" s");
    return common::formatPattern(seconds * 1000.0, 1) + QStringLiteral(" ms");
}

}  // namespace

// The rules call back at a dark start and a dark end; `n` is the current sample's full number.
struct SignalChecker::Rules {
    SignalChecker& c;
    std::int64_t n = 0;
    void beginDark(std::int32_t) { c.beginPhase(n); }
    void endDark()
    {
        const std::int32_t back = gaterules::wrappedDifference(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)),
                                                               c.m_letzteDunkelNr);
        c.endPhase(n - back);
    }
};

SignalChecker::SignalChecker(const std::int32_t& mindestamplitude) : m_mindestamplitude(&mindestamplitude) {}

void SignalChecker::start()
{
    *this = SignalChecker(*m_mindestamplitude);
}

void SignalChecker::feed(const char* buffer, std::int32_t sizeBytes)
{
    const std::int32_t count = buffer ? std::max(sizeBytes, 0) / 2 : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    const std::int32_t threshold = *m_mindestamplitude;
    const gaterules::Bounds bounds = gaterules::boundsFor(std::max(threshold, 0));
    // The detectors do not examine the first buffer after a start.
    const bool examined = m_buffers > 0;
    if (examined && m_firstExamined < 0)
        m_firstExamined = m_position;

    for (std::int32_t i = 0; i < count; i += kChunk) {
        const std::int32_t n = std::min(kChunk, count - i);
        const unsigned char* p = bytes + 2 * static_cast<std::size_t>(i);
        const ChunkLevels lv = n == kChunk ? levelsOf<kChunk>(p, n) : levelsOf<0>(p, n);
        const std::int64_t chunkStart = m_position + i;
        const bool above = threshold < 0 || lv.highest > bounds.hi || lv.lowest < bounds.lo;

        if (lv.lowest == -32768 || lv.highest == 32767)
            for (std::int32_t k = 0; k < n; ++k) {
                const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
                m_findings.clipped += v == -32768 || v == 32767;
            }

        restChunk(chunkStart, n, above, lv);

        if (examined) {
            if (m_istDunkel == 1 || above)
                examineChunk(p, n, chunkStart, threshold);
        } else if (above) {
            m_loudBeforeExamined = chunkStart + n - 1;
        }
    }
    m_position += count;
    ++m_buffers;
}

void SignalChecker::restChunk(std::int64_t chunkStart, std::int32_t count, bool above, const ChunkLevels& levels)
{
    if (above) {
        m_lastAbove = chunkStart + count - 1;
        closeRestStretch();
        return;
    }
    const bool rest = m_lastAbove < 0 || chunkStart - m_lastAbove >= kRestDistance;
    if (!rest || levels.bright) {
        closeRestStretch();
        return;
    }
    m_stretch += count;
    m_stretchSum += levels.sum;
    m_stretchPeak = std::max(m_stretchPeak, levels.peak());
    ++m_stretchChunks;
    // Both signs, and nothing below HellSchwelle between them.
    m_stretchSteep += levels.lowest < 0 && levels.highest > 0;
    if (m_stretch >= kRestStretchMin) {
        // Said while it lasts: a stretch that never ends is the worst case.
        m_findings.restStretch = std::max(m_findings.restStretch, m_stretch);
        m_findings.restMean =
            (m_restSum + static_cast<double>(m_stretchSum)) / static_cast<double>(m_restSamples + m_stretch);
        m_findings.restPeak = std::max(m_findings.restPeak, m_stretchPeak);
        m_findings.restSteepShare =
            static_cast<double>(m_restSteep + m_stretchSteep) / static_cast<double>(m_restChunks + m_stretchChunks);
    }
}

void SignalChecker::closeRestStretch()
{
    if (m_stretch >= kRestStretchMin) {
        m_restSum += static_cast<double>(m_stretchSum);
        m_restSamples += m_stretch;
        m_restChunks += m_stretchChunks;
        m_restSteep += m_stretchSteep;
    }
    m_stretch = 0;
    m_stretchSum = 0;
    m_stretchPeak = 0;
    m_stretchChunks = 0;
    m_stretchSteep = 0;
}

void SignalChecker::examineChunk(const unsigned char* bytes, std::int32_t count, std::int64_t chunkStart,
                                 std::int32_t threshold)
{
    Rules rules{*this};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int64_t n = chunkStart + k;
        const std::int16_t v = sampleAt(bytes, static_cast<std::size_t>(k));
        rules.n = n;
        gaterules::examineSample(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)), v, threshold,
                                 {m_istDunkel, m_letzteDunkelNr}, rules);
        if (m_istDunkel == 1)
            phaseSample(n, v, gaterules::exceeds(v, threshold));
    }
}

void SignalChecker::beginPhase(std::int64_t n)
{
    if (m_phases == 0) {
        m_findings.darkAtStart = m_findings.darkAtStart ||
                                 (n - m_firstExamined < kStartWindow && m_loudBeforeExamined >= 0 &&
                                  m_firstExamined - m_loudBeforeExamined <= kStartWindow);
    } else {
        const std::int64_t gap = n - m_lastPhaseEnd - 1;
        if (gap < kShortGap) {
            m_findings.shortGapLength = m_findings.shortGaps == 0 ? gap : std::min(m_findings.shortGapLength, gap);
            ++m_findings.shortGaps;
        }
    }
    m_lastAboveInPhase = -1;
    m_segments = 0;
    m_longestSolidBefore = 0;
}

void SignalChecker::phaseSample(std::int64_t n, std::int16_t value, bool above)
{
    if (!above)
        return;
    const bool positive = value > 0;
    if (m_lastAboveInPhase >= 0) {
        // The phase went on over this gap, so no sample in it fell below HellSchwelle
        // more than HellAbstand after the last dark one.
        const std::int64_t gap = n - m_lastAboveInPhase - 1;
        if (gap >= kHiddenGap) {
            ++m_findings.hiddenGaps;
            m_findings.hiddenGapLength = std::max(m_findings.hiddenGapLength, gap);
        }
    }
    m_lastAboveInPhase = n;
    if (m_segments > 0 && positive == m_segment.positive) {
        m_segment.last = n;
        ++m_segment.above;
        return;
    }
    if (m_segments == 1)
        m_firstSegment = m_segment;
    if (m_segments > 0 && m_segment.solid())
        m_longestSolidBefore = std::max(m_longestSolidBefore, m_segment.length());
    m_segment = {n, n, 1, positive};
    ++m_segments;
}

void SignalChecker::endPhase(std::int64_t lastDark)
{
    ++m_phases;
    m_lastPhaseEnd = lastDark;
    const Segment& last = m_segment;
    const bool spike = m_segments == 1 && last.solid() && last.length() >= kSpikeMin;
    const bool pair = m_segments == 2 && m_firstSegment.solid() && last.solid() &&
                      m_firstSegment.length() >= kPairHalfMin && last.length() >= kPairHalfMin;
    // A tone's half periods are alike; a tail is a solid stretch at the end, at least twice
    // as long as any solid stretch before it.
    const bool tail = !pair && m_segments >= 2 && last.solid() && last.length() >= kSpikeMin &&
                      last.length() >= 2 * m_longestSolidBefore;

    if (pair) {
        ++m_findings.spikePairs;
    } else if (spike && m_previousSpike && m_previousSpikePositive != last.positive) {
        ++m_findings.spikePairs;
        m_previousSpike = false;
        return;
    }
    m_previousSpike = spike;
    m_previousSpikePositive = last.positive;
    if (tail) {
        ++m_findings.tails;
        m_findings.tailLength = std::max(m_findings.tailLength, last.length());
    }
}

std::vector<SignalWarning> SignalChecker::warningsFor(const SignalFindings& f)
{
    using Kind = SignalWarning::Kind;
    std::vector<SignalWarning> out;
    const QString hell = QString::number(HellSchwelle);

    if (f.restStretch > 0) {
        const bool stuck = f.restStretch >= kRestStuck;
        const QString folge = stuck ? QStringLiteral("so dass Dunkelphasen nicht enden können")
                                    : QStringLiteral("so dass Dunkelphasen bis zu %1 zu spät enden und kürzere "
                                                     "Lücken zwischen ihnen übersehen werden")
                                          .arg(duration(f.restStretch));
        const long mean = std::lround(f.restMean);
        if (std::abs(mean) >= HellSchwelle)
            out.push_back({Kind::RestLevel, QStringLiteral("Ruhepegel: Versatz %1").arg(mean),
                           QStringLiteral("Der Ruhepegel liegt durch einen Gleichspannungsversatz bei %1, dem Betrag "
                                          "nach über der Hellgrenze %2, %3.")
                               .arg(mean)
                               .arg(hell, folge)});
        else if (f.restSteepShare > 0.5)
            out.push_back({Kind::RestLevel, QStringLiteral("Ruhepegel: Signal bis %1").arg(f.restPeak),
                           QStringLiteral("Zwischen den Dunkelphasen liegt ein Signal bis %1 (Rauschen oder ein Ton "
                                          "unter der Mindestamplitude) über der Hellgrenze %2, %3.")
                               .arg(f.restPeak)
                               .arg(hell, folge)});
        else
            out.push_back({Kind::RestLevel, QStringLiteral("Ruhepegel: Brummen bis %1").arg(f.restPeak),
                           QStringLiteral("Der Ruhepegel schwankt durch Brummen bis %1 über die Hellgrenze %2, %3.")
                               .arg(f.restPeak)
                               .arg(hell, folge)});
    }
    if (f.spikePairs > 0)
        out.push_back({Kind::LevelStep, QStringLiteral("Spitzenpaare: Spannungssprung?"),
                       QStringLiteral("Die Dunkelphasen kommen als kurze Spitzen an, je zwei mit umgekehrtem "
                                      "Vorzeichen: Die Schranke schaltet wohl eine Spannung statt eines Tons, und der "
                                      "Eingang lässt nur deren Sprünge durch. Die Zeiten sind so falsch.")});
    if (f.tails > 0)
        out.push_back({Kind::Tail, QStringLiteral("Nachlauf bis %1").arg(duration(f.tailLength)),
                       QStringLiteral("Nach dem Ton bleibt der Pegel bis zu %1 einseitig über der Mindestamplitude "
                                      "(ein Ton zwischen 0 und einer Spannung, den der Eingang entkoppelt): "
                                      "Dunkelphasen enden so zu spät.")
                           .arg(duration(f.tailLength))});
    if (f.hiddenGaps > 0)
        out.push_back({Kind::NotSeparated, QStringLiteral("Dunkelphasen nicht getrennt"),
                       QStringLiteral("In einer Dunkelphase lag eine Lücke von %1, in der der Pegel weder über der "
                                      "Mindestamplitude noch unter der Hellgrenze %2 lag: Dort wurden wohl zwei "
                                      "Dunkelphasen zu einer.")
                           .arg(duration(f.hiddenGapLength), hell)});
    if (f.shortGaps > 0)
        out.push_back({Kind::Split, QStringLiteral("Dunkelphase zerteilt?"),
                       QStringLiteral("Zwei Dunkelphasen lagen nur %1 auseinander: Wohl wurde eine Dunkelphase "
                                      "zerteilt.")
                           .arg(duration(f.shortGapLength))});
    if (f.darkAtStart)
        out.push_back({Kind::DarkAtStart, QStringLiteral("Schon beim Start dunkel"),
                       QStringLiteral("Die Schranke war schon beim Start dunkel: Entweder stand der Wagen schon in ihr, "
                                      "oder die Schranke gibt ihren Ton bei freiem Strahl ab, dann sind hell und "
                                      "dunkel vertauscht.")});
    if (f.clipped > 0)
        out.push_back({Kind::Clipping, QStringLiteral("Übersteuert"),
                       QStringLiteral("Der Eingang ist übersteuert (%1 Abtastwerte am Rand des Messbereichs): "
                                      "Aufnahmepegel senken.")
                           .arg(f.clipped)});
    return out;
}
