// The rules of "Ton einseitig", "Spannungssprung" and "Ton bei Hell".
#include "core/kindrules.h"

#include "core/gaterules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

using gaterules::HellAbstand;
using gaterules::kChunk;
using gaterules::sampleAt;

namespace {

std::int32_t magnitude(std::int16_t v)
{
    return v < 0 ? -static_cast<std::int32_t>(v) : v;
}

// Whether a chunk holds a sample above the threshold, of either sign (sign 0) or of `sign`:
// the shared fast scan with the other side's bound out of reach.
bool anyAbove(const unsigned char* p, std::int32_t threshold, int sign)
{
    gaterules::Bounds b = gaterules::boundsFor(threshold);
    if (sign > 0)
        b.lo = -32768;
    else if (sign < 0)
        b.hi = 32767;
    return gaterules::anyAbove(p, b);
}

void shorter(std::int64_t& shortest, std::int64_t length)
{
    shortest = shortest == 0 ? length : std::min(shortest, length);
}

}  // namespace

struct KindRules::Rule {
    virtual ~Rule() = default;
    virtual void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
                      Sink& sink) = 0;
    bool dunkel = false;  // a phase reported begun and not yet ended
    KindFindings findings;
};

namespace {

// ---- "Ton einseitig" ----

class Einseitig : public KindRules::Rule {
public:
    void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
              KindRules::Sink& sink) override
    {
        if (threshold < 0)
            threshold = 0;
        std::int32_t i = 0;
        while (i < count && sink.measuring()) {
            // Bright: only a sample above the threshold of the high half's sign starts a phase.
            if (!dunkel)
                while (count - i >= kChunk && !anyAbove(bytes + 2 * static_cast<std::size_t>(i), threshold, m_high))
                    i += kChunk;
            const std::int32_t end = std::min(count, i + kChunk);
            for (; i < end && sink.measuring(); ++i)
                step(first + i, sampleAt(bytes, static_cast<std::size_t>(i)), threshold, sink);
        }
    }

private:
    // Holes of up to this many samples inside a half-period (noise near the threshold) do
    // not end it.
    static constexpr std::int64_t kBridge = 2;

    void step(std::int64_t n, std::int16_t v, std::int32_t threshold, KindRules::Sink& sink)
    {
        const bool above = magnitude(v) > threshold;
        const int sign = v > 0 ? 1 : -1;
        if (!dunkel) {
            if (!above || (m_high != 0 && sign != m_high))
                return;
            if (m_high == 0)
                m_high = sign;
            begin(n, sink);
        }
        if (above) {
            (sign > 0 ? m_lastPos : m_lastNeg) = n;
            if (m_runSign == sign && n - m_runLast <= kBridge + 1) {
                m_runLast = n;
            } else {
                completeRun();
                m_runSign = sign;
                m_runFirst = m_runLast = n;
                if (sign == m_high)
                    highRunStarts(n);
            }
        } else if (m_runSign != 0 && n - m_runLast > kBridge) {
            completeRun();
            m_runSign = 0;
        }
        // The older of the two signs' last samples: during the tone the other sign came
        // at most a half-period ago; after it only the low sign's tail goes on.
        const std::int64_t older = m_lastPos >= 0 && m_lastNeg >= 0 ? std::min(m_lastPos, m_lastNeg)
                                                                    : std::max(m_lastPos, m_lastNeg);
        if (n - older > HellAbstand + 3 * m_longestHigh)
            end(older, older == m_lastPos ? 1 : -1, sink);
    }

    void begin(std::int64_t n, KindRules::Sink& sink)
    {
        dunkel = true;
        if (m_lastPhaseEnd >= 0)
            shorter(findings.shortestGap, n - m_lastPhaseEnd - 1);
        m_phaseFirst = n;
        m_lastPos = m_lastNeg = -1;
        m_runSign = 0;
        m_lastHighStart = -1;
        sink.beginDark(n);
    }

    void end(std::int64_t last, int highSign, KindRules::Sink& sink)
    {
        dunkel = false;
        // The sign whose run came before the tail is the high half's.
        m_high = highSign;
        m_lastPhaseEnd = last;
        ++findings.phases;
        shorter(findings.shortestPhase, last - m_phaseFirst + 1);
        sink.endDark(last);
    }

    void completeRun()
    {
        if (m_runSign != 0 && m_runSign == m_high)
            m_longestHigh = std::max(m_longestHigh, m_runLast - m_runFirst + 1);
    }

    // A high half-period began at n: a period after the previous one, or a gap in the tone.
    void highRunStarts(std::int64_t n)
    {
        if (m_lastHighStart >= 0) {
            const std::int64_t spacing = n - m_lastHighStart;
            if (m_shortestSpacing == 0 || spacing < m_shortestSpacing)
                m_shortestSpacing = spacing;
            if (spacing > 2 * m_shortestSpacing) {
                ++findings.longGaps;
                findings.longestGap = std::max(findings.longestGap, spacing);
            } else {
                m_spacingSum += static_cast<double>(spacing);
                ++m_spacings;
                findings.period = m_spacingSum / m_spacings;
            }
        }
        m_lastHighStart = n;
    }

    int m_high = 0;  // sign of the tone's high half; 0 until the first phase
    std::int64_t m_phaseFirst = 0;
    std::int64_t m_lastPos = -1;
    std::int64_t m_lastNeg = -1;
    int m_runSign = 0;
    std::int64_t m_runFirst = 0;
    std::int64_t m_runLast = 0;
    std::int64_t m_longestHigh = 0;
    std::int64_t m_lastPhaseEnd = -1;
    std::int64_t m_lastHighStart = -1;
    std::int64_t m_shortestSpacing = 0;
    double m_spacingSum = 0.0;
    int m_spacings = 0;
};

// ---- "Ton bei Hell" ----

class Hell : public KindRules::Rule {
public:
    void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
              KindRules::Sink& sink) override
    {
        if (threshold < 0)
            threshold = 0;
        if (m_next >= 0 && first != m_next && !dunkel && m_lastAbove >= 0)
            m_lastAbove = first - 1;  // lost samples are no silence of the tone
        if (m_firstExamined < 0)
            m_firstExamined = first;
        m_next = first + count;
        std::int32_t i = 0;
        while (i < count && sink.measuring()) {
            if (m_limit > 0) {
                if (dunkel) {
                    while (count - i >= kChunk && !anyAbove(bytes + 2 * static_cast<std::size_t>(i), threshold, 0))
                        i += kChunk;
                } else {
                    while (count - i >= kChunk && toneGoesOn(bytes + 2 * static_cast<std::size_t>(i), first + i,
                                                             threshold))
                        i += kChunk;
                }
            }
            const std::int32_t end = std::min(count, i + kChunk);
            for (; i < end && sink.measuring(); ++i)
                step(first + i, sampleAt(bytes, static_cast<std::size_t>(i)), threshold, sink);
        }
    }

private:
    static constexpr int kLearnRuns = 64;
    static constexpr std::int64_t kStartWindow = KindRules::kRate / 50;  // 20 ms
    static constexpr int kSub = 8;

    void step(std::int64_t n, std::int16_t v, std::int32_t threshold, KindRules::Sink& sink)
    {
        const bool above = magnitude(v) > threshold;
        if (m_limit == 0) {
            learn(n, above);
            return;
        }
        if (!dunkel) {
            if (above) {
                m_lastAbove = n;
            } else if (n - m_lastAbove > m_limit) {
                dunkel = true;
                m_phaseFirst = m_lastAbove + 1;
                if (m_lastPhaseEnd >= 0)
                    shorter(findings.shortestGap, m_phaseFirst - m_lastPhaseEnd - 1);
                sink.beginDark(m_phaseFirst);
            }
        } else if (above) {
            dunkel = false;
            m_lastAbove = n;
            m_lastPhaseEnd = n - 1;
            ++findings.phases;
            shorter(findings.shortestPhase, n - m_phaseFirst);
            sink.endDark(n - 1);
        }
    }

    // The tone's half-period from the spacing of its first half-waves (the median, so that a
    // pause or a split half-wave does not count).
    void learn(std::int64_t n, bool above)
    {
        if (above) {
            if (!m_inRun) {
                if (m_lastRunStart >= 0)
                    m_spacings[static_cast<std::size_t>(m_runs - 1)] = n - m_lastRunStart;
                m_lastRunStart = n;
                ++m_runs;
            }
            m_lastAbove = n;
        } else if (m_runs == 0 && n - m_firstExamined >= kStartWindow) {
            findings.noToneAtStart = true;
        }
        m_inRun = above;
        if (m_runs == kLearnRuns) {
            auto middle = m_spacings.begin() + (kLearnRuns - 1) / 2;
            std::nth_element(m_spacings.begin(), middle, m_spacings.begin() + (kLearnRuns - 1));
            const double half = static_cast<double>(*middle);
            findings.period = 2.0 * half;
            m_limit = HellAbstand + static_cast<std::int64_t>(std::ceil(2.0 * half));
        }
    }

    // While the tone sounds, whether the chunk at `base` keeps it going without a gap longer
    // than the limit; then only the last sample above counts. A gap of 24 or more samples
    // holds two whole empty eighths of a chunk, so from a limit of 23 on it is enough to
    // check that no two neighbouring eighths are empty and that the gap before the chunk's
    // first sample above is short enough.
    bool toneGoesOn(const unsigned char* p, std::int64_t base, std::int32_t threshold)
    {
        if (m_limit < 3 * kSub - 1)
            return false;
        const gaterules::Bounds b = gaterules::boundsFor(threshold);
        std::array<bool, kChunk / kSub> empty{};
        for (int j = 0; j < kChunk / kSub; ++j) {
            std::int16_t highest = -32768;
            std::int16_t lowest = 32767;
            for (int k = 0; k < kSub; ++k) {
                const std::int16_t v = sampleAt(p, static_cast<std::size_t>(j * kSub + k));
                highest = std::max(highest, v);
                lowest = std::min(lowest, v);
            }
            empty[static_cast<std::size_t>(j)] = !(highest > b.hi || lowest < b.lo);
        }
        for (std::size_t j = 0; j + 1 < empty.size(); ++j)
            if (empty[j] && empty[j + 1])
                return false;
        std::int32_t firstAbove = 0;
        while (firstAbove < kChunk && magnitude(sampleAt(p, static_cast<std::size_t>(firstAbove))) <= threshold)
            ++firstAbove;
        if (firstAbove == kChunk || base + firstAbove - m_lastAbove - 1 > m_limit)
            return false;
        std::int32_t lastAbove = kChunk - 1;
        while (magnitude(sampleAt(p, static_cast<std::size_t>(lastAbove))) <= threshold)
            --lastAbove;
        m_lastAbove = base + lastAbove;
        return true;
    }

    std::int64_t m_next = -1;
    std::int64_t m_firstExamined = -1;
    std::int64_t m_limit = 0;  // 0 while the tone is being learnt
    int m_runs = 0;
    bool m_inRun = false;
    std::int64_t m_lastRunStart = -1;
    std::array<std::int64_t, kLearnRuns - 1> m_spacings{};
    std::int64_t m_lastAbove = -1;
    std::int64_t m_phaseFirst = 0;
    std::int64_t m_lastPhaseEnd = -1;
};

// ---- "Spannungssprung" ----

class Sprung : public KindRules::Rule {
public:
    explicit Sprung(const Schrankenart& art)
        : m_sign(art.vorzeichen < 0 ? -1 : 1), m_fixed(art.zeitkonstante > 0.0)
    {
        const double tau = m_fixed ? art.zeitkonstante : KindRules::kStandardZeitkonstante;
        m_priorA = std::exp(-1.0 / (tau * KindRules::kRate));
        setA(m_priorA);
        findings.zeitkonstante = tau;
        findings.geschaetzt = !m_fixed;
    }

    void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
              KindRules::Sink& sink) override
    {
        if (count <= 0)
            return;
        m_threshold = std::max(threshold, 1);
        if (m_next != first)
            discontinuity(first, sampleAt(bytes, 0), sink);
        std::int32_t i = 0;
        while (i < count && sink.measuring()) {
            const std::int64_t n = first + i;
            if ((n & (kBlock - 1)) == 0 && count - i >= kBlock && quietBlock(bytes + 2 * static_cast<std::size_t>(i), n)) {
                i += kBlock;
                continue;
            }
            step(n, sampleAt(bytes, static_cast<std::size_t>(i)), sink);
            ++i;
        }
        m_next = first + i;
    }

private:
    static constexpr int kShift = 30;
    static constexpr std::int64_t kOne = std::int64_t{1} << kShift;
    static constexpr std::int64_t kBlock = 64;  // aligned on the running numbers
    static constexpr int kRefs = 4;             // block ends in the window: 256 samples
    static constexpr std::int64_t kWindow = kBlock * kRefs;
    static constexpr std::int64_t kRing = 4096;
    // An edge is timed once its level has not grown for kSettle samples and its spike has
    // decayed (so that the decay counts in the estimate), at most kMaxPending samples after
    // it was seen.
    static constexpr std::int64_t kSettle = 64;
    static constexpr std::int64_t kMaxPending = 1024;
    // Samples beside an edge whose mean gives the levels before and after it.
    static constexpr std::int64_t kPlateau = 32;
    // Samples next to an edge that a rate conversion's ringing may reach: not part of the
    // spike's decay.
    static constexpr std::int64_t kRinging = 8;
    // A flag's edge takes up to 10 ms; a change that takes longer than 15 ms is none.
    static constexpr double kSlowestEdge = KindRules::kRate * 0.015;

    struct Edge {
        int sign = 0;             // +1 rising, -1 falling
        std::int64_t seen = 0;    // where the change reached the minimum amplitude
        std::int64_t topPos = 0;  // where sign x level was largest since
        std::int64_t top = 0;     // that level, times sign (Q30)
        // The spike in the samples themselves: its peak (sign x y largest), where the edge's
        // rise ends whatever the time constant, and where it had decayed below the level
        // that counts for the estimate.
        std::int64_t peakPos = 0;
        std::int32_t peak = 0;
        std::int64_t decayed = -1;
    };
    // The spikes' decay, y[k] = a y[k-1]: sums of y[k] z and y[k-1] z with the instrumental
    // variable z = y[k-2], which keeps the noise of y[k-1] out of the estimate.
    struct Sums {
        double xy = 0.0;
        double xx = 0.0;
        std::int64_t count = 0;
    };

    std::int16_t ringAt(std::int64_t n) const { return m_ring[static_cast<std::size_t>(n & (kRing - 1))]; }
    static bool atLimit(std::int16_t v) { return v == 32767 || v == -32768; }
    std::int64_t thresholdQ() const { return static_cast<std::int64_t>(m_threshold) << kShift; }
    // The spike counts for the estimate while it lies above a quarter of the minimum amplitude.
    std::int64_t ylim() const { return std::max<std::int64_t>(m_threshold / 4, 1); }

    void setA(double a)
    {
        m_a = a;
        m_aq = std::llround(a * static_cast<double>(kOne));
        if (!m_fixed)
            findings.zeitkonstante = -1.0 / (std::log(a) * KindRules::kRate);
    }

    // The time constant's estimate from all decays so far and `more`.
    double estimate(const Sums& more) const
    {
        // The assumed time constant counts like one sample at the minimum amplitude: it only
        // bridges the time until the first spike's decay.
        const double weight = static_cast<double>(m_threshold) * static_cast<double>(m_threshold);
        const double a = (weight * m_priorA + m_decay.xy + more.xy) / (weight + m_decay.xx + more.xx);
        // Corners from 0.3 Hz to 300 Hz.
        constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
        return std::clamp(a, std::exp(-kTwoPi * 300.0 / KindRules::kRate), std::exp(-kTwoPi * 0.3 / KindRules::kRate));
    }

    // All references afresh at the current level: the window holds nothing before it.
    void resetRefs()
    {
        m_refs.fill(m_level);
        m_extraValid = false;
        m_refLow = m_refHigh = m_level;
    }

    // The references' extremes: the level at the last kRefs block ends and at the pending or
    // latest edge's top while it lies in the window.
    void updateRefs(std::int64_t n)
    {
        std::int64_t lo = m_refs[0];
        std::int64_t hi = m_refs[0];
        for (const std::int64_t r : m_refs) {
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        if (m_extraValid && n - m_extraPos <= kWindow) {
            lo = std::min(lo, m_extraLevel);
            hi = std::max(hi, m_extraLevel);
        } else {
            m_extraValid = false;
        }
        m_refLow = lo;
        m_refHigh = hi;
    }

    // A chunk in which, whatever its samples do, the level cannot move an eighth of the
    // minimum amplitude away from the references: passed at once, its level at the end
    // computed in closed form (the same integer as sample by sample).
    bool quietBlock(const unsigned char* p, std::int64_t n)
    {
        if (m_pending.sign != 0)
            return false;
        std::int16_t highest = m_yPrev;
        std::int16_t lowest = m_yPrev;
        std::int32_t sum = 0;
        for (std::int64_t k = 0; k < kBlock; ++k) {
            const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
            highest = std::max(highest, v);
            lowest = std::min(lowest, v);
            sum += v;
        }
        const std::int64_t largest = std::max<std::int64_t>(highest, -static_cast<std::int64_t>(lowest));
        // |level[k] - level[n-1]| <= (highest - lowest) + (1 - a) x 64 x largest.
        const std::int64_t change =
            (static_cast<std::int64_t>(highest) - lowest) * kOne + (kOne - m_aq) * kBlock * largest;
        if (std::max(m_level - m_refLow, m_refHigh - m_level) + change >= thresholdQ() / 8)
            return false;
        const std::int16_t last = sampleAt(p, static_cast<std::size_t>(kBlock - 1));
        // The sum of y[k-1] over the block: the previous sample and all but the last.
        const std::int64_t shifted = static_cast<std::int64_t>(sum) - last + m_yPrev;
        m_level += (static_cast<std::int64_t>(last) - m_yPrev) * kOne + (kOne - m_aq) * shifted;
        m_yPrev = last;
        for (std::int64_t k = 0; k < kBlock; ++k)
            m_ring[static_cast<std::size_t>((n + k) & (kRing - 1))] = sampleAt(p, static_cast<std::size_t>(k));
        blockEnd(n + kBlock - 1);
        return true;
    }

    void step(std::int64_t n, std::int16_t y, KindRules::Sink& sink)
    {
        m_level += static_cast<std::int64_t>(y) * kOne - m_aq * m_yPrev;
        m_ring[static_cast<std::size_t>(n & (kRing - 1))] = y;
        m_yPrev = y;

        if (m_pending.sign != 0)
            follow(n, y);

        const int expected = m_dark ? -m_sign : m_sign;
        const std::int64_t rise = m_level - m_refLow;
        const std::int64_t fall = m_refHigh - m_level;
        const std::int64_t towards = expected > 0 ? rise : fall;
        const std::int64_t against = expected > 0 ? fall : rise;
        if (towards >= thresholdQ()) {
            detected(n, expected, sink);
        } else if (!m_dark && m_pending.sign == 0 && n >= m_wrongHold && against >= thresholdQ()) {
            // A step of the bright edge's sign while bright.
            ++findings.wrongSteps;
            if (!m_anyEdge)
                findings.wrongFirst = true;
            m_anyEdge = true;
            m_wrongHold = n + kWindow + kBlock;
            m_restFrom = m_wrongHold;
            m_restHeld.fill(0);
            m_restBlock = 0;
        } else if (m_pending.sign == 0 && n >= m_restFrom) {
            // Held back until the window has passed: the start of an edge before it was
            // seen is no rest.
            const std::int64_t change = std::max(rise, fall);
            if (change >= thresholdQ() / 8)
                m_restBlock = std::max(m_restBlock, change);
        }

        if (m_pending.sign != 0 && sink.measuring()) {
            const bool settled = n - m_pending.topPos >= kSettle;
            const bool decayed = m_fixed || m_pending.decayed >= 0;
            if ((settled && decayed) || n - m_pending.seen >= kMaxPending)
                finish(n, sink);
        }
        if ((n & (kBlock - 1)) == kBlock - 1)
            blockEnd(n);
    }

    // The pending edge: its level's top, its spike's peak and decay.
    void follow(std::int64_t n, std::int16_t y)
    {
        const std::int64_t v = m_pending.sign * m_level;
        if (v > m_pending.top) {
            m_pending.top = v;
            m_pending.topPos = n;
            m_extraValid = true;
            m_extraLevel = m_level;
            m_extraPos = n;
            m_refLow = std::min(m_refLow, m_level);
            m_refHigh = std::max(m_refHigh, m_level);
        }
        const std::int32_t spike = m_pending.sign * static_cast<std::int32_t>(y);
        if (spike > m_pending.peak) {
            m_pending.peak = spike;
            m_pending.peakPos = n;
            m_pending.decayed = -1;
        } else if (m_pending.decayed < 0 && n > m_pending.peakPos + kRinging && spike < ylim()) {
            m_pending.decayed = n;
        }
    }

    void detected(std::int64_t n, int sign, KindRules::Sink& sink)
    {
        if (m_pending.sign != 0)
            finish(n, sink);
        m_anyEdge = true;
        const std::int32_t spike = sign * static_cast<std::int32_t>(m_yPrev);
        m_pending = {sign, n, n, sign * m_level, n, spike, -1};
        m_dark = sign == m_sign;
        // The next edge goes the other way from this one's top: the levels before it count
        // no more.
        resetRefs();
        m_extraValid = true;
        m_extraLevel = m_level;
        m_extraPos = n;
        m_restHeld.fill(0);
        m_restBlock = 0;
    }

    void blockEnd(std::int64_t n)
    {
        m_refs[static_cast<std::size_t>(m_refNext)] = m_level;
        m_refNext = (m_refNext + 1) % kRefs;
        // The rest's largest change counts once the window has passed it without an edge.
        const std::int64_t oldest = m_restHeld[static_cast<std::size_t>(m_restNext)];
        findings.restExcursion = std::max(findings.restExcursion, static_cast<double>(oldest) / static_cast<double>(kOne));
        m_restHeld[static_cast<std::size_t>(m_restNext)] = m_restBlock;
        m_restNext = (m_restNext + 1) % kRestHold;
        m_restBlock = 0;
        // Only differences of the level matter: keep it far from the integer's limits.
        constexpr std::int64_t kFar = std::int64_t{1} << 60;
        if (m_level > kFar || m_level < -kFar) {
            const std::int64_t shift = m_level;
            m_level -= shift;
            for (auto& r : m_refs)
                r -= shift;
            m_extraLevel -= shift;
            m_pending.top -= m_pending.sign * shift;
        }
        updateRefs(n);
    }

    void discontinuity(std::int64_t first, std::int16_t y, KindRules::Sink& sink)
    {
        if (m_pending.sign != 0 && m_next >= 0)
            finish(m_next - 1, sink);
        m_start = first;
        m_yPrev = y;
        resetRefs();
        m_restFrom = first + kWindow;
        m_restHeld.fill(0);
        m_restBlock = 0;
    }

    // Times the pending edge with what the ring holds up to sample `last` and reports it.
    void finish(std::int64_t last, KindRules::Sink& sink)
    {
        const Edge e = m_pending;
        m_pending = Edge{};
        const double t = timeEdge(e, last);
        if (e.sign == m_sign) {
            // A phase begins after the last one ended, however odd the signal.
            const std::int64_t firstDark = std::max(static_cast<std::int64_t>(std::ceil(t)), m_lastPhaseEnd + 1);
            if (m_lastPhaseEnd >= 0)
                shorter(findings.shortestGap, firstDark - m_lastPhaseEnd - 1);
            m_phaseFirst = firstDark;
            dunkel = true;
            sink.beginDark(firstDark);
        } else if (dunkel) {
            const std::int64_t lastDark = std::max(m_phaseFirst, static_cast<std::int64_t>(std::floor(t)));
            dunkel = false;
            m_lastPhaseEnd = lastDark;
            ++findings.phases;
            shorter(findings.shortestPhase, lastDark - m_phaseFirst + 1);
            sink.endDark(lastDark);
        }
        // The edge is over: from here on the window holds only the level after it.
        resetRefs();
        m_restFrom = last;
    }

    // The level times `sign` from `lo` to `hi`, with the time constant of `a`, into m_local.
    void localLevel(std::int64_t lo, std::int64_t hi, int sign, double a)
    {
        m_local.assign(static_cast<std::size_t>(hi - lo + 1), 0.0);
        for (std::int64_t k = lo + 1; k <= hi; ++k) {
            const double d = ringAt(k) - a * ringAt(k - 1);
            m_local[static_cast<std::size_t>(k - lo)] = m_local[static_cast<std::size_t>(k - lo - 1)] + sign * d;
        }
    }

    // The 50 % point of edge `e`, in samples (fractional), from the ring up to `last`.
    double timeEdge(const Edge& e, std::int64_t last)
    {
        const std::int64_t lo = std::max({e.seen - kWindow - kBlock, m_start, last - kRing + 8,
                                          static_cast<std::int64_t>(std::floor(m_previousEnd)) + 1});
        const std::int64_t hi = last;
        if (hi - lo < 4)
            return static_cast<double>(e.seen);
        auto at = [&](std::int64_t k) { return m_local[static_cast<std::size_t>(k - lo)]; };
        const std::int64_t seen = std::clamp(e.seen, lo, hi);

        // The edge's shape: the lowest level before it was seen, the highest after, and
        // where the level after it ends (the next edge may have begun: where the level has
        // fallen back by a quarter).
        std::int64_t bottom = lo;
        std::int64_t top = seen;
        std::int64_t after = seen;
        double low = 0.0;
        double high = 0.0;
        auto shape = [&] {
            bottom = lo;
            for (std::int64_t k = lo; k <= seen; ++k)
                if (at(k) < at(bottom))
                    bottom = k;
            top = seen;
            for (std::int64_t k = seen; k <= hi; ++k)
                if (at(k) > at(top))
                    top = k;
            low = at(bottom);
            high = at(top);
            after = top;
            while (after < hi && at(after + 1) >= high - (high - low) / 4)
                ++after;
        };
        localLevel(lo, hi, e.sign, m_a);
        shape();
        if (high <= low)
            return static_cast<double>(e.seen);

        // Where a fraction of the rough step is passed, last from below, between bottom and top.
        auto passes = [&](double fraction) {
            const double level = low + fraction * (high - low);
            std::int64_t k = top;
            while (k > bottom && at(k - 1) >= level)
                --k;
            if (k == bottom)
                return static_cast<double>(k);
            const double below = at(k - 1);
            return static_cast<double>(k - 1) + (level - below) / (at(k) - below);
        };
        double width = std::max(1.0, 2.0 * (passes(0.75) - passes(0.25)));

        // The spike's decay behind the edge, up to where the next edge may begin, counts in
        // the estimate of the time constant; the edge is timed with it.
        if (!m_fixed) {
            Sums local;
            std::int64_t peak = std::max(lo, e.seen - kWindow);
            for (std::int64_t k = peak; k <= after; ++k)
                if (e.sign * ringAt(k) > e.sign * ringAt(peak))
                    peak = k;
            const std::int64_t to = after - static_cast<std::int64_t>(width / 2.0) - kRinging;
            for (std::int64_t k = std::max(peak + kRinging, lo + 2); k <= to; ++k) {
                const std::int16_t y0 = ringAt(k);
                const std::int16_t y1 = ringAt(k - 1);
                const std::int16_t y2 = ringAt(k - 2);
                if (std::abs(static_cast<std::int32_t>(y2)) < ylim() || atLimit(y0) || atLimit(y1) || atLimit(y2))
                    continue;
                local.xy += static_cast<double>(y0) * y2;
                local.xx += static_cast<double>(y1) * y2;
                ++local.count;
            }
            if (local.count > 0) {
                setA(estimate(local));
                m_decay.xy += local.xy;
                m_decay.xx += local.xx;
                m_decay.count += local.count;
                findings.decaySamples = m_decay.count;
                localLevel(lo, hi, e.sign, m_a);
                shape();
                if (high <= low)
                    return static_cast<double>(e.seen);
                width = std::max(1.0, 2.0 * (passes(0.75) - passes(0.25)));
            }
        }

        // The levels just before and just after the edge, each the mean over the same number
        // of samples at the same distance from its middle (so that a slope through both, hum
        // or drift, moves the middle with it), and the crossing of their middle.
        const double centre = passes(0.5);
        if (width > kSlowestEdge)
            ++findings.slowSteps;
        const auto half = static_cast<std::int64_t>(std::ceil(width / 2.0)) + 2;
        const auto middle = static_cast<std::int64_t>(std::llround(centre));
        const std::int64_t preEnd = std::max(lo, middle - half);
        const std::int64_t postBegin = std::min(after, middle + half);
        const std::int64_t plateau =
            std::max<std::int64_t>(1, std::min({kPlateau, preEnd - lo + 1, after - postBegin + 1}));
        double before = 0.0;
        double behind = 0.0;
        for (std::int64_t k = 0; k < plateau; ++k) {
            before += at(preEnd - k);
            behind += at(postBegin + k);
        }
        before /= static_cast<double>(plateau);
        behind /= static_cast<double>(plateau);
        const double mid = (before + behind) / 2.0;
        const double step = behind - before;
        findings.smallestStep = findings.smallestStep == 0.0 ? step : std::min(findings.smallestStep, step);
        for (std::int64_t k = preEnd - plateau + 1; k < postBegin + plateau; ++k)
            if (atLimit(ringAt(k))) {
                ++findings.clippedSteps;
                break;
            }

        // On the level smoothed over about half the edge's width; the crossing nearest the
        // rough middle.
        const auto radius = static_cast<std::int64_t>(std::clamp(width / 4.0, 0.0, 16.0));
        auto smooth = [&](std::int64_t k) {
            const std::int64_t from = std::max(lo, k - radius);
            const std::int64_t to = std::min(after, k + radius);
            double sum = 0.0;
            for (std::int64_t j = from; j <= to; ++j)
                sum += at(j);
            return sum / static_cast<double>(to - from + 1);
        };
        double best = centre;
        double bestDistance = std::numeric_limits<double>::max();
        double previous = smooth(preEnd);
        for (std::int64_t k = preEnd; k < postBegin; ++k) {
            const double next = smooth(k + 1);
            if (previous < mid && next >= mid) {
                const double t = static_cast<double>(k) + (mid - previous) / (next - previous);
                if (std::abs(t - centre) < bestDistance) {
                    bestDistance = std::abs(t - centre);
                    best = t;
                }
            }
            previous = next;
        }
        m_previousEnd = std::max(best, static_cast<double>(middle + half));
        return best;
    }

    const int m_sign;
    const bool m_fixed;
    double m_priorA = 0.0;
    double m_a = 0.0;
    std::int64_t m_aq = 0;
    std::int32_t m_threshold = 1;

    std::int64_t m_next = -1;  // the number the next sample should have
    std::int64_t m_start = 0;  // first sample after the latest discontinuity
    std::int16_t m_yPrev = 0;
    std::int64_t m_level = 0;  // the level, sum of y[n] - a y[n-1], Q30
    std::array<std::int16_t, kRing> m_ring{};

    std::array<std::int64_t, kRefs> m_refs{};
    int m_refNext = 0;
    bool m_extraValid = false;
    std::int64_t m_extraLevel = 0;
    std::int64_t m_extraPos = 0;
    std::int64_t m_refLow = 0;
    std::int64_t m_refHigh = 0;

    bool m_dark = false;  // the last edge seen was a dark one
    bool m_anyEdge = false;
    std::int64_t m_wrongHold = 0;
    Edge m_pending;
    double m_previousEnd = -1.0;
    std::int64_t m_phaseFirst = 0;
    std::int64_t m_lastPhaseEnd = -1;
    Sums m_decay;

    std::int64_t m_restFrom = 0;  // the window holds no edge from here on
    // The largest change at rest of the current block and of the blocks held back.
    static constexpr int kRestHold = kRefs + 1;
    std::int64_t m_restBlock = 0;
    std::array<std::int64_t, kRestHold> m_restHeld{};
    int m_restNext = 0;

    std::vector<double> m_local;
};

}  // namespace

KindRules::KindRules() = default;
KindRules::~KindRules() = default;
KindRules::KindRules(KindRules&&) noexcept = default;
KindRules& KindRules::operator=(KindRules&&) noexcept = default;

void KindRules::start(const Schrankenart& art)
{
    m_art = art.art;
    switch (art.art) {
    case Schrankenart::Art::Einseitig:
        m_rule = std::make_unique<Einseitig>();
        break;
    case Schrankenart::Art::Sprung:
        m_rule = std::make_unique<Sprung>(art);
        break;
    case Schrankenart::Art::Hell:
        m_rule = std::make_unique<Hell>();
        break;
    case Schrankenart::Art::Ton:
        m_rule.reset();
        break;
    }
}

void KindRules::scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
                     Sink& sink)
{
    if (m_rule && bytes && count > 0) {
        m_rule->findings.mindestamplitude = threshold;
        m_rule->scan(bytes, count, first, threshold, sink);
    }
}

bool KindRules::istDunkel() const
{
    return m_rule && m_rule->dunkel;
}

const KindFindings& KindRules::findings() const
{
    static const KindFindings none;
    return m_rule ? m_rule->findings : none;
}
