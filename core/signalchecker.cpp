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
    // With HellSchwelle at 100, adding 99 maps -99..99 onto 0..198, and values outside it wrap to
    // 199 or more as unsigned numbers. Flipping the top bit turns that unsigned order into a
    // signed one, so a single signed comparison does. For example, -100 becomes 0xFFFF and then
    // 32767, far above the limit.
    constexpr std::int32_t kShift = HellSchwelle - 1;
    constexpr auto kBrightLimit = static_cast<std::int16_t>((2 * HellSchwelle - 1) ^ 0x8000);
    // A full chunk passes its length as the template argument, so the loop has a fixed count.
    // Count 0 stands for the shorter rest of a buffer and takes the length from `count`.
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
    // The smallest shifted value decides for the whole chunk: if it is not below the limit, no
    // sample lay inside the bright range.
    return {lowest, highest, lowestShifted < kBrightLimit, sum};
}

namespace {

// A duration in words: "8,7 ms", from a second on "2,0 s".
QString duration(std::int64_t samples)
{
    // 192 samples / 22050 give 0.0087 s and so "8,7 ms"; 44100 samples give "2,0 s".
    const double seconds = static_cast<double>(samples) / SignalChecker::kRate;
    if (seconds >= 1.0)
        return common::formatPattern(seconds, 1) + QStringLiteral(" s");
    return common::formatPattern(seconds * 1000.0, 1) + QStringLiteral(" ms");
}

}  // namespace

// The rules call back at a dark start and a dark end; `n` is the current sample's full number.
struct SignalChecker::Rules {
    SignalChecker& c;
    std::int32_t threshold;
    std::int64_t n = 0;
    // The rules' own argument is dropped because they count in 32 bits; `n` holds the same
    // sample's number in 64 bits.
    void beginDark(std::int32_t) { c.beginPhase(n); }
    void endDark()
    {
        // m_letzteDunkelNr is a 32-bit number that wraps in long recordings, so only its distance
        // from the current sample is used. At n = 5000000000 the low 32 bits are 705032704; a last
        // dark number of 705032604 lies 100 back, which gives 4999999900. The distance itself must
        // fit in 32 bits.
        const std::int32_t back = gaterules::wrappedDifference(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)),
                                                               c.m_letzteDunkelNr);
        c.endPhase(n - back, threshold);
    }
};

// Only the address is kept, so the variable must outlive the checker and every copy of it.
SignalChecker::SignalChecker(const std::int32_t& mindestamplitude) : m_mindestamplitude(&mindestamplitude) {}

// Resets by assigning a newly built checker, so a field with a default initialiser in the class
// needs no line here. The kind has to be set after the assignment, which would otherwise wipe it.
void SignalChecker::start(const Schrankenart& art)
{
    *this = SignalChecker(*m_mindestamplitude);
    m_art = art;
    m_kind.start(art);
}

namespace {

// The kind's rules as the checker runs them: it never stops them.
struct Watcher final : KindRules::Sink {
    // The checker wants only the findings the kind's rules collect, so the scan is told to go on
    // and the two dark callbacks do nothing.
    bool measuring() const override { return true; }
    void beginDark(std::int64_t) override {}
    void endDark(std::int64_t) override {}
};

}  // namespace

// Makes two passes over a buffer: chunk by chunk for the rest level, clipping and the tone rule,
// then once as a whole for the rules of another kind. The tone rule runs for the other kinds too,
// because warningsFor() reuses some of its findings for them. A null or empty buffer adds no
// samples but still counts as a buffer, so as the first after start() it uses up the unexamined
// one.
void SignalChecker::feed(const char* buffer, std::int32_t sizeBytes)
{
    // A negative size counts as 0 and the division drops an odd last byte: 5 bytes are 2 samples.
    const std::int32_t count = buffer ? std::max(sizeBytes, 0) / 2 : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    // Read once, so that all chunks of this buffer are judged by the same value.
    const std::int32_t threshold = *m_mindestamplitude;
    m_findings.mindestamplitude = threshold;
    // The bounds are built for 0 or more; a negative threshold is handled by the test for `above`
    // below.
    const gaterules::Bounds bounds = gaterules::boundsFor(std::max(threshold, 0));
    // The detectors do not examine the first buffer after a start.
    const bool examined = m_buffers > 0;
    // -1 means that nothing has been examined yet. The number is kept from then on as the
    // reference for "dark at the start".
    if (examined && m_firstExamined < 0)
        m_firstExamined = m_position;

    for (std::int32_t i = 0; i < count; i += kChunk) {
        // Chunks do not reach across buffers: 1000 samples make 15 chunks of 64 and one of 40.
        const std::int32_t n = std::min(kChunk, count - i);
        const unsigned char* p = bytes + 2 * static_cast<std::size_t>(i);
        const ChunkLevels lv = n == kChunk ? levelsOf<kChunk>(p, n) : levelsOf<0>(p, n);
        const std::int64_t chunkStart = m_position + i;
        // A negative threshold is exceeded by any sample, even 0. Otherwise the two extremes
        // suffice to know whether some sample in the chunk lies outside the bounds.
        const bool above = threshold < 0 || lv.highest > bounds.hi || lv.lowest < bounds.lo;

        // The extremes already tell whether the chunk holds a sample at a limit, so the counting
        // loop runs only for chunks that do.
        if (lv.lowest == -32768 || lv.highest == 32767)
            for (std::int32_t k = 0; k < n; ++k) {
                const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
                m_findings.clipped += v == -32768 || v == 32767;
            }

        // Called for the first buffer as well: the rest level does not depend on what the
        // detectors examine.
        restChunk(chunkStart, n, above, lv);

        if (examined) {
            // While bright, only a sample above the threshold can start a phase, so quiet chunks
            // can be skipped without changing the rules' state. While dark, each sample matters,
            // because quiet ones decide where the phase ends.
            if (m_istDunkel == 1 || above)
                examineChunk(p, n, chunkStart, threshold);
        } else if (above) {
            // Accurate to the chunk only: the chunk's last sample stands for the loud one, which
            // may lie up to 63 samples earlier.
            m_loudBeforeExamined = chunkStart + n - 1;
        }
    }
    // For Art::Ton the chunk loop has already run the rules. The scan takes the number of the
    // buffer's first sample, so it must come before m_position moves on.
    if (examined && m_art.art != Schrankenart::Art::Ton && count > 0) {
        Watcher watcher;
        m_kind.scan(bytes, count, m_position, threshold, watcher);
        m_findings.kind = m_kind.findings();
    }
    // Moved only after both passes, since chunkStart and the scan count from the buffer's start.
    m_position += count;
    ++m_buffers;
}

// Sorts a chunk into one of four cases: loud, too soon after a loud one, a single constant value,
// or rest. Only rest enters the queue, and it reaches countRest() when kRestLookahead further
// chunks of rest have followed. Chunks still waiting when the input stops are not counted.
void SignalChecker::restChunk(std::int64_t chunkStart, std::int32_t count, bool above, const ChunkLevels& levels)
{
    if (above) {
        m_lastAbove = chunkStart + count - 1;
        // Drops the up to 8 waiting chunks (512 samples) just before the loud one. m_pendingFirst
        // may stay where it is, because slots are computed relative to it.
        m_pendingCount = 0;  // the rise of this dark phase
        closeRestStretch();
        return;
    }
    // kRestDistance is 6615 samples. With the last loud chunk ending at 6399, the chunk at 12992
    // is 6593 away and skipped; the one at 13056 is 6657 away and counts. Before any loud chunk
    // m_lastAbove is -1, so rest begins with the first sample.
    if (m_lastAbove >= 0 && chunkStart - m_lastAbove < kRestDistance) {
        closeRestStretch();
        return;
    }
    // A chunk of a single value at or above HellSchwelle carries no signal (the filling
    // after a replayed recording's end): any real input has noise. (Digital silence is
    // bright anyway; a few samples alone may well be alike.)
    if (levels.lowest == levels.highest && !levels.bright && count >= 8) {
        // The waiting chunks go too, and the stretch is closed, so that no stretch reaches across
        // the filling.
        m_pendingCount = 0;
        closeRestStretch();
        return;
    }
    // The queue is full, so the oldest chunk has waited long enough. It must be counted before the
    // new chunk is stored, which lands in the very slot this one leaves.
    if (m_pendingCount == kRestLookahead) {
        const PendingRest& oldest = m_pending[static_cast<std::size_t>(m_pendingFirst)];
        countRest(oldest.count, oldest.levels);
        m_pendingFirst = (m_pendingFirst + 1) % kRestLookahead;
        --m_pendingCount;
    }
    // Ring buffer: with the first entry at 7 and 7 entries waiting, the new one goes to slot 14 %
    // 8 = 6.
    m_pending[static_cast<std::size_t>((m_pendingFirst + m_pendingCount) % kRestLookahead)] = {count, levels};
    ++m_pendingCount;
}

void SignalChecker::countRest(std::int32_t count, const ChunkLevels& levels)
{
    // Bright chunks enter the sum and the highest value as well; only the stretch below is limited
    // to chunks without a bright sample.
    m_restSum += static_cast<double>(levels.sum);
    m_restSamples += count;
    m_findings.restMax = std::max(m_findings.restMax, levels.peak());
    // One sample below HellSchwelle is enough to end the stretch, and its whole chunk is left out
    // of it.
    if (levels.bright) {
        closeRestStretch();
    } else {
        m_stretch += count;
        m_stretchPeak = std::max(m_stretchPeak, levels.peak());
        ++m_stretchChunks;
        // Both signs, and nothing below HellSchwelle between them.
        m_stretchSteep += levels.lowest < 0 && levels.highest > 0;
        // Reached with the second full chunk, at 128 samples. From then on the findings are
        // updated with each further chunk.
        if (m_stretch >= kRestStretchMin) {
            // Said while it lasts: a stretch that never ends is the worst case.
            m_findings.restStretch = std::max(m_findings.restStretch, m_stretch);
            m_findings.restPeak = std::max(m_findings.restPeak, m_stretchPeak);
            // The totals hold closed stretches only, so the open one is added here. With 10 closed
            // chunks of which 2 were steep, and 4 open ones of which 3 are, the share is 5 / 14,
            // about 0.36.
            m_findings.restSteepShare = static_cast<double>(m_restSteep + m_stretchSteep) /
                                        static_cast<double>(m_restChunks + m_stretchChunks);
        }
    }
    // The mean is withheld until a long enough stretch has been seen, but then covers all rest
    // counted so far, bright chunks included. The divisor cannot be 0, as this chunk was added
    // above.
    if (m_findings.restStretch > 0)
        m_findings.restMean = m_restSum / static_cast<double>(m_restSamples);
}

void SignalChecker::closeRestStretch()
{
    // Only stretches that were long enough enter the totals; shorter ones leave no trace in the
    // steep share. With no stretch open this adds nothing, so the function may be called
    // repeatedly.
    if (m_stretch >= kRestStretchMin) {
        m_restChunks += m_stretchChunks;
        m_restSteep += m_stretchSteep;
    }
    m_stretch = 0;
    m_stretchPeak = 0;
    m_stretchChunks = 0;
    m_stretchSteep = 0;
}

// Runs the tone rule over one chunk and notes the shape of the phase as it goes. The rules keep
// their state in m_istDunkel and m_letzteDunkelNr, which therefore carries over from chunk to
// chunk and buffer to buffer.
void SignalChecker::examineChunk(const unsigned char* bytes, std::int32_t count, std::int64_t chunkStart,
                                 std::int32_t threshold)
{
    Rules rules{*this, threshold};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int64_t n = chunkStart + k;
        const std::int16_t v = sampleAt(bytes, static_cast<std::size_t>(k));
        // Must be set before the rules see the sample, because their callbacks read it.
        rules.n = n;
        gaterules::examineSample(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)), v, threshold,
                                 {m_istDunkel, m_letzteDunkelNr}, rules);
        // Tested after the rules have seen the sample: the one that starts a phase then belongs to
        // it, after beginPhase() has cleared the fields, and the one that ends it does not.
        if (m_istDunkel == 1)
            phaseSample(n, v, gaterules::exceeds(v, threshold));
    }
}

void SignalChecker::beginPhase(std::int64_t n)
{
    // m_phases counts finished phases, so 0 means that this is the first. It counts as dark at the
    // start if it begins less than 220 samples after the first examined one and the unexamined
    // input was loud at most 220 samples before that.
    if (m_phases == 0) {
        m_findings.darkAtStart = m_findings.darkAtStart ||
                                 (n - m_firstExamined < kStartWindow && m_loudBeforeExamined >= 0 &&
                                  m_firstExamined - m_loudBeforeExamined <= kStartWindow);
    } else {
        // The number of bright samples between the phases: a last dark sample at 1000 and a new
        // start at 1011 leave 10, fewer than the 22 of kShortGap.
        const std::int64_t gap = n - m_lastPhaseEnd - 1;
        if (gap < kShortGap) {
            // The first short gap sets the value, since the initial 0 would win every minimum.
            m_findings.shortGapLength = m_findings.shortGaps == 0 ? gap : std::min(m_findings.shortGapLength, gap);
            ++m_findings.shortGaps;
        }
    }
    // m_segment keeps its old content, but with m_segments at 0 it is not read before being
    // overwritten. The gap range needs no reset either: with -1 here, the phase's first sample
    // above the threshold skips the gap test and then resets it.
    m_lastAboveInPhase = -1;
    m_segments = 0;
    m_longestSolidBefore = 0;
    m_phasePeak = 0;
}

// Builds the phase from samples above the threshold, joining those of one sign into a segment
// whatever gaps lie between them; a change of sign starts the next segment. Samples that are not
// above only widen the range of the current gap.
void SignalChecker::phaseSample(std::int64_t n, std::int16_t value, bool above)
{
    if (!above) {
        m_gapLowest = std::min(m_gapLowest, value);
        m_gapHighest = std::max(m_gapHighest, value);
        return;
    }
    const bool positive = value > 0;
    // Negated as int, because -(-32768) does not fit into 16 bits.
    m_phasePeak = std::max(m_phasePeak, value < 0 ? -static_cast<int>(value) : static_cast<int>(value));
    std::int64_t gap = 0;
    if (m_lastAboveInPhase >= 0) {
        // The phase went on over this gap, so no sample in it fell below HellSchwelle
        // more than HellAbstand after the last dark one. A gap of a single value is no
        // signal (the filling after a replayed recording's end): it is not counted.
        gap = n - m_lastAboveInPhase - 1;
        // Samples above the threshold at 500 and 530 leave a gap of 29, which counts from 22 on.
        // The gap is judged only when the phase goes on after it; the quiet samples before a
        // phase's end are not one.
        if (gap >= kHiddenGap && m_gapLowest != m_gapHighest) {
            ++m_findings.hiddenGaps;
            m_findings.hiddenGapLength = std::max(m_findings.hiddenGapLength, gap);
        }
    }
    m_lastAboveInPhase = n;
    // An empty range, lowest above highest, so that the next quiet sample sets both ends.
    m_gapLowest = 32767;
    m_gapHighest = -32768;
    if (m_segments > 0 && positive == m_segment.positive) {
        m_segment.last = n;
        ++m_segment.above;
        // A gap before this sample means a new pulse. Samples +, +, quiet, + give 2 pulses, 3
        // above and a length of 4, which is solid, since 30 >= 28.
        m_segment.pulses += gap > 0;
        return;
    }
    // Must run before m_segment is overwritten and while m_segments still holds the old segment's
    // number.
    if (m_segments > 0)
        closeSegment();
    m_segment = {n, n, 1, 1, positive};
    ++m_segments;
}

// Called only when another segment follows, so the last segment of a phase does not pass through
// here; endPhase() judges it. That is why m_longestSolidBefore holds only segments before the last
// one.
void SignalChecker::closeSegment()
{
    if (m_segments == 1) {
        m_firstSegment = m_segment;
        // Pulses of one sign with gaps between them: the lower half of the tone is missing.
        if (!m_segment.solid() && m_segment.pulses >= kUnipolarPulses)
            ++m_findings.unipolarStarts;
    }
    if (m_segment.solid())
        m_longestSolidBefore = std::max(m_longestSolidBefore, m_segment.length());
}

void SignalChecker::endPhase(std::int64_t lastDark, std::int32_t threshold)
{
    ++m_phases;
    m_lastPhaseEnd = lastDark;
    // At a threshold of 1000, a peak below 1500 is marginal. The threshold is the one in force
    // when the phase ends.
    if (m_phasePeak < kMarginFactor * threshold) {
        m_findings.marginalPeak =
            m_findings.marginalPhases == 0 ? m_phasePeak : std::min(m_findings.marginalPeak, m_phasePeak);
        ++m_findings.marginalPhases;
    }
    // A phase of one segment never reached closeSegment(), so its pulses are tested here. The two
    // places exclude each other, and a phase counts once at most.
    if (m_segments == 1 && !m_segment.solid() && m_segment.pulses >= kUnipolarPulses)
        ++m_findings.unipolarStarts;
    const Segment& last = m_segment;
    // Two forms of a level step: a phase that is one solid stretch, to be matched with the next
    // phase, or both halves merged into one phase. The merged halves must be 22 samples or longer
    // each, a lone spike only 8.
    const bool spike = m_segments == 1 && last.solid() && last.length() >= kSpikeMin;
    const bool pair = m_segments == 2 && m_firstSegment.solid() && last.solid() &&
                      m_firstSegment.length() >= kPairHalfMin && last.length() >= kPairHalfMin;
    // A tone's half periods are alike; a tail is a solid stretch at the end, half as long
    // again as any solid stretch before it.
    const bool tail = !pair && m_segments >= 2 && last.solid() && last.length() >= kSpikeMin &&
                      2 * last.length() >= 3 * m_longestSolidBefore;

    if (pair) {
        ++m_findings.spikePairs;
    } else if (spike && m_previousSpike && m_previousSpikePositive != last.positive) {
        ++m_findings.spikePairs;
        // A spike is used for one pair only: +, -, +, - makes two pairs, not three.
        m_previousSpike = false;
        return;
    }
    // Any phase that is not a lone spike clears this, so only spikes in neighbouring phases pair
    // up. Of two spikes with the same sign, the later one waits for a partner.
    m_previousSpike = spike;
    m_previousSpikePositive = last.positive;
    if (tail) {
        ++m_findings.tails;
        m_findings.tailLength = std::max(m_findings.tailLength, last.length());
    }
}

// The warnings are added in the order of SignalWarning::Kind, the same order the overload for
// other kinds sorts into.
std::vector<SignalWarning> SignalChecker::warningsFor(const SignalFindings& f)
{
    using Kind = SignalWarning::Kind;
    std::vector<SignalWarning> out;
    const QString hell = QString::number(HellSchwelle);

    if (f.restStretch > 0) {
        // From 4410 samples on, the text says that phases cannot end; below that it gives the
        // stretch as the possible delay.
        const bool stuck = f.restStretch >= kRestStuck;
        const QString folge = stuck ? QStringLiteral("so dass Dunkelphasen nicht enden können")
                                    : QStringLiteral("so dass Dunkelphasen bis zu %1 zu spät enden und kürzere "
                                                     "Lücken zwischen ihnen übersehen werden")
                                          .arg(duration(f.restStretch));
        const long mean = std::lround(f.restMean);
        // One cause is named, tested in this order: an offset if the rounded mean itself reaches
        // HellSchwelle, a signal if more than half of the stretches' chunks were steep, otherwise
        // hum.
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
                                      "Eingang lässt nur deren Sprünge durch. Die Zeiten sind so falsch: Schrankenart "
                                      "„Spannungssprung“ wählen.")});
    if (f.tails > 0)
        out.push_back({Kind::Tail, QStringLiteral("Nachlauf bis %1").arg(duration(f.tailLength)),
                       QStringLiteral("Dunkelphasen enden mit einem Nachlauf von bis zu %1, einseitig über der "
                                      "Mindestamplitude (der Eingang entlädt sich nach dem Ton): Sie enden so zu "
                                      "spät. Für einen Ton zwischen 0 und einer Spannung die Schrankenart „Ton "
                                      "einseitig“ wählen.")
                           .arg(duration(f.tailLength))});
    // Spike pairs say more about one-signed pulses than a unipolar tone would.
    if (f.unipolarStarts > 0 && f.spikePairs == 0)
        out.push_back({Kind::UnipolarTone, QStringLiteral("Einseitiger Ton?"),
                       QStringLiteral("Die Dunkelphasen beginnen mit Pulsen nur einer Richtung: Die Schranke gibt wohl "
                                      "einen Ton zwischen 0 und einer Spannung ab, den der Eingang während jeder "
                                      "Dunkelphase verschiebt; wo sie endet, stimmt so nicht: Schrankenart „Ton "
                                      "einseitig“ wählen.")});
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
    if (f.marginalPhases > 0)
        out.push_back({Kind::Marginal, QStringLiteral("Nur knapp über Mindestamplitude"),
                       QStringLiteral("Eine Dunkelphase lag nur knapp über der Mindestamplitude (Spitze %1): Wo sie "
                                      "beginnt und endet, ist so unsicher. Die Mindestamplitude sollte deutlich unter "
                                      "dem Pegel der Schranke liegen.")
                           .arg(f.marginalPeak)});
    // Exactly half does not warn: at 1000, a rest of 500 passes and 501 is reported. Without the
    // first test, an amplitude of 0 would make any noise a warning.
    if (f.mindestamplitude > 0 && f.restMax > kNoisyRestShare * f.mindestamplitude)
        out.push_back({Kind::NoisyRest, QStringLiteral("Rauschen nahe Mindestamplitude"),
                       QStringLiteral("Der Eingang erreicht in Ruhe bis %1, mehr als die Hälfte der Mindestamplitude "
                                      "%2: Rauschen oder Störungen können Dunkelphasen verlängern oder vortäuschen.")
                           .arg(f.restMax)
                           .arg(f.mindestamplitude)});
    if (f.darkAtStart)
        out.push_back({Kind::DarkAtStart, QStringLiteral("Schon beim Start dunkel"),
                       QStringLiteral("Die Schranke war schon beim Start dunkel: Entweder stand der Wagen schon in ihr, "
                                      "oder die Schranke gibt ihren Ton bei freiem Strahl ab, dann sind hell und "
                                      "dunkel vertauscht (Schrankenart „Ton bei Hell“).")});
    if (f.clipped > 0)
        out.push_back({Kind::Clipping, QStringLiteral("Übersteuert"),
                       QStringLiteral("Der Eingang ist übersteuert (%1 Abtastwerte am Rand des Messbereichs): "
                                      "Aufnahmepegel senken.")
                           .arg(f.clipped)});
    return out;
}

std::vector<SignalWarning> SignalChecker::warningsFor(const SignalFindings& f, const Schrankenart& art)
{
    using Kind = SignalWarning::Kind;
    using Art = Schrankenart::Art;
    // The tone rule's warnings apply unchanged; the rest of the function is for the other kinds.
    if (art.art == Art::Ton)
        return warningsFor(f);

    // Of the tone rule's signatures: for a one-sided tone, which is bright in silence as that
    // rule expects, a level step's spike pairs, a barrier dark at the start, a tone only just
    // above the minimum amplitude and noise near it mean the same (its pulses and its tail
    // are what its own rule times); clipping for every kind.
    std::vector<SignalWarning> out;
    // The temporary list lives until the loop ends, so its entries can be moved out.
    for (SignalWarning& w : warningsFor(f)) {
        // Sprung and Hell keep nothing but clipping from this list. Hell says some of the same
        // findings in its own words in the switch below.
        const bool keep = w.kind == Kind::Clipping ||
                          (art.art == Art::Einseitig && (w.kind == Kind::LevelStep || w.kind == Kind::DarkAtStart ||
                                                         w.kind == Kind::Marginal || w.kind == Kind::NoisyRest));
        if (keep)
            out.push_back(std::move(w));
    }

    const KindFindings& k = f.kind;
    const bool tone = art.art == Art::Einseitig || art.art == Art::Hell;
    // The shortest dark phase or bright gap, where it is shorter than the rule separates
    // reliably: 2 ms for a step, three periods for a tone.
    const double least = tone ? 3.0 * k.period : static_cast<double>(kRate) * 0.002;
    std::int64_t shortest = 0;
    // A length of 0 is skipped as no measurement; of those under the limit, the smaller is
    // reported.
    for (const std::int64_t length : {k.shortestPhase, k.shortestGap})
        if (length > 0 && static_cast<double>(length) < least)
            shortest = shortest == 0 ? length : std::min(shortest, length);
    if (shortest > 0 && least > 0.0) {
        const QString grenze = tone ? QStringLiteral("drei Perioden des Tons (%1)")
                                          .arg(duration(static_cast<std::int64_t>(std::lround(least))))
                                    : QStringLiteral("2 ms");
        out.push_back({Kind::Split, QStringLiteral("Dunkelphase kürzer als %1").arg(tone ? QStringLiteral("3 Perioden")
                                                                                           : QStringLiteral("2 ms")),
                       QStringLiteral("Eine Dunkelphase oder eine Lücke zwischen zwei Dunkelphasen war nur %1 lang, "
                                      "kürzer als %2: So kurze Phasen werden nicht sicher getrennt.")
                           .arg(duration(shortest), grenze)});
    }

    switch (art.art) {
    case Art::Einseitig:
        if (k.longGaps > 0)
            out.push_back({Kind::NotSeparated, QStringLiteral("Dunkelphasen nicht getrennt"),
                           QStringLiteral("In einer Dunkelphase setzte der Ton für %1 aus: Dort wurden wohl zwei "
                                          "Dunkelphasen zu einer.")
                               .arg(duration(k.longestGap))});
        break;
    case Art::Sprung: {
        // At least 1, so that a perfectly still input is not called noisy when the minimum
        // amplitude is 0.
        const double threshold = std::max(k.mindestamplitude, 1);
        // Noise counts if it reaches half the minimum amplitude or a quarter of the smallest step.
        // At 1000 with an excursion of 300, the first test fails, but a smallest step of 1100 is
        // below 1200 and warns. A smallest step of 0 leaves the second test out.
        const bool noisy = k.restExcursion >= threshold / 2.0 ||
                           (k.smallestStep > 0.0 && k.smallestStep < 4.0 * k.restExcursion);
        if (noisy)
            out.push_back({Kind::RestLevel, QStringLiteral("Rauschen: bis %1").arg(std::lround(k.restExcursion)),
                           QStringLiteral("Rauschen und Brummen bewegen den Pegel in Ruhe um bis zu %1, die kleinste "
                                          "Stufe war %2 (Mindestamplitude %3): So nahe am Rauschen werden Flanken "
                                          "nicht sicher erkannt und nicht auf den Abtastwert genau gemessen.")
                               .arg(std::lround(k.restExcursion))
                               .arg(std::lround(k.smallestStep))
                               .arg(k.mindestamplitude)});
        // Independent of the noise test, so a step barrier can get two RestLevel warnings with
        // different texts.
        if (k.slowSteps > 0)
            out.push_back({Kind::RestLevel, QStringLiteral("Pegel driftet"),
                           QStringLiteral("Der Pegel änderte sich %1-mal langsamer, als eine Flanke es tut, um mehr als "
                                          "die Mindestamplitude (eine Drift, etwa durch einen zweiten Hochpass im "
                                          "Wandler nach einem großen Sprung): Dort sind wohl Flanken gezählt, die "
                                          "keine waren. Aufnahmepegel senken oder die Mindestamplitude erhöhen.")
                               .arg(k.slowSteps)});
        if (k.wrongSteps > 0)
            out.push_back({Kind::DarkAtStart, QStringLiteral("Sprung in falscher Richtung"),
                           QStringLiteral("Während die Schranke hell war, sprang der Pegel %1-mal in die Richtung des "
                                          "Hellwerdens: Entweder war die Schranke beim Start schon dunkel, oder das "
                                          "Vorzeichen des Sprungs ist falsch eingestellt, dann sind hell und dunkel "
                                          "vertauscht.")
                               .arg(k.wrongSteps)});
        break;
    }
    case Art::Hell:
        // The tone rule's dark phases are this barrier's tone, its rest is the silence of a
        // dark beam: the same findings, said the other way round.
        if (f.marginalPhases > 0)
            out.push_back({Kind::Marginal, QStringLiteral("Ton knapp über Mindestamplitude"),
                           QStringLiteral("Der Ton lag nur knapp über der Mindestamplitude (Spitze %1): Wo "
                                          "Dunkelphasen beginnen und enden, ist so unsicher. Die Mindestamplitude "
                                          "sollte deutlich unter dem Pegel des Tons liegen.")
                               .arg(f.marginalPeak)});
        // The same test as for the tone rule, with the opposite effect: noise taken for the tone
        // shortens or splits dark phases here.
        if (f.mindestamplitude > 0 && f.restMax > kNoisyRestShare * f.mindestamplitude)
            out.push_back({Kind::NoisyRest, QStringLiteral("Rauschen nahe Mindestamplitude"),
                           QStringLiteral("Der Eingang erreicht ohne Ton bis %1, mehr als die Hälfte der "
                                          "Mindestamplitude %2: Rauschen oder Störungen können Dunkelphasen verkürzen "
                                          "oder zerteilen.")
                               .arg(f.restMax)
                               .arg(f.mindestamplitude)});
        if (k.noToneAtStart)
            out.push_back({Kind::DarkAtStart, QStringLiteral("Zu Beginn kein Ton"),
                           QStringLiteral("Zu Beginn kam kein Ton: Entweder war die Schranke beim Start schon dunkel, "
                                          "oder sie gibt ihren Ton bei Dunkel ab, dann sind hell und dunkel vertauscht "
                                          "(Schrankenart „Ton bei Dunkel“).")});
        break;
    // Already answered by the early return above; listed so that the switch names this kind too.
    case Art::Ton:
        break;
    }
    // Clipping was added first and moves to the end here. The sort is stable, so warnings of equal
    // kind, such as noise and drift, stay in the order they were added.
    std::stable_sort(out.begin(), out.end(),
                     [](const SignalWarning& a, const SignalWarning& b) { return a.kind < b.kind; });
    return out;
}
