// The rules of "Ton einseitig", "Spannungssprung" and "Ton bei Hell".
#include "core/kindrules.h"

#include "core/gaterules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The sink as the rules use it: whether it still measures changes only with a report, so it
// is asked when a buffer begins and after every report, not at every sample.
class KindRules::Reporter {
public:
    explicit Reporter(KindRules::Sink& sink) : m_sink(sink), m_measuring(sink.measuring()) {}
    bool measuring() const { return m_measuring; }
    void beginDark(std::int64_t first)
    {
        m_sink.beginDark(first);
        m_measuring = m_sink.measuring();
    }
    void endDark(std::int64_t last)
    {
        m_sink.endDark(last);
        m_measuring = m_sink.measuring();
    }

private:
    KindRules::Sink& m_sink;
    bool m_measuring;
};

struct KindRules::Rule {
    virtual ~Rule() = default;
    virtual void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
                      KindRules::Reporter& sink) = 0;
    bool dunkel = false;  // a phase reported begun and not yet ended
    KindFindings findings;
};

namespace {

// Whether the samples above the threshold (of `sign`, or of either sign for 0) keep coming
// through the chunk at `base` with no gap longer than `bound` between them or at its end, the
// first no later than `limit` after `last` (the latest before the chunk): then the chunk's
// last such sample, else -1. A gap of 15 samples or more holds a whole empty eighth of the
// chunk, one of 23 or more two neighbouring ones: so bound 14 asks for no empty eighth,
// bound 22 for no two in a row. The eighths are found without branches.
// Eight samples as one vector, with GCC's and clang's vector extensions (SSE2 on x86, NEON on
// ARM): a comparison gives a lane of ones where it holds.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using Halves = std::uint64_t __attribute__((vector_size(16)));

// The eight samples at p as one vector.
Lanes loadLanes(const unsigned char* p)
{
    Lanes v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int k = 0; k < 8; ++k)
            v[k] = sampleAt(p, static_cast<std::size_t>(k));
    }
    return v;
}

// Bit j set: the eighth j of the chunk at p holds no sample above the bounds.
unsigned emptyEighths(const unsigned char* p, gaterules::Bounds b)
{
    const Lanes hi = {b.hi, b.hi, b.hi, b.hi, b.hi, b.hi, b.hi, b.hi};
    const Lanes lo = {b.lo, b.lo, b.lo, b.lo, b.lo, b.lo, b.lo, b.lo};
    unsigned empty = 0;
    for (int j = 0; j < kChunk / 8; ++j) {
        const Lanes v = loadLanes(p + 16 * j);
        const Halves above = reinterpret_cast<Halves>((v > hi) | (v < lo));
        empty |= static_cast<unsigned>((above[0] | above[1]) == 0) << j;
    }
    return empty;
}

std::int64_t keepsComing(const unsigned char* p, std::int64_t base, std::int32_t threshold, int sign,
                         std::int64_t last, std::int64_t limit, std::int64_t bound)
{
    constexpr int kSub = 8;
    gaterules::Bounds b = gaterules::boundsFor(threshold);
    if (sign > 0)
        b.lo = -32768;
    else if (sign < 0)
        b.hi = 32767;
    const unsigned empty = emptyEighths(p, b);
    if (bound >= 3 * kSub - 2) {
        if ((empty & (empty >> 1)) != 0)
            return -1;
    } else if (bound < 2 * kSub - 2 || empty != 0) {
        return -1;
    }
    auto isAbove = [&](std::int32_t k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        return v > b.hi || v < b.lo;
    };
    std::int32_t firstAbove = 0;
    while (firstAbove < kChunk && !isAbove(firstAbove))
        ++firstAbove;
    if (firstAbove == kChunk || base + firstAbove - last - 1 > limit)
        return -1;
    std::int32_t lastAbove = kChunk - 1;
    while (!isAbove(lastAbove))
        --lastAbove;
    return base + lastAbove;
}

// The lowest and highest of `length` samples at `p`, their sum and the last; eight at a
// time, each also copied to `copy`.
struct SpanSummary {
    std::int16_t lowest;
    std::int16_t highest;
    std::int32_t sum;
    std::int16_t last;
};

using Words = std::int32_t __attribute__((vector_size(16)));

// The sums of neighbouring pairs of lanes, as 32-bit words (one instruction on SSE2).
Words pairSums(Lanes v)
{
#if defined(__SSE2__)
    return reinterpret_cast<Words>(_mm_madd_epi16(reinterpret_cast<__m128i>(v), _mm_set1_epi16(1)));
#else
    using UWords = std::uint32_t __attribute__((vector_size(16)));
    const auto pairs = reinterpret_cast<Words>(v);
    return (pairs >> 16) + (reinterpret_cast<Words>(reinterpret_cast<UWords>(pairs) << 16) >> 16);
#endif
}

// Lane 0 of each to the extreme of all its lanes: halved three times.
void foldExtremes(Lanes& lowest, Lanes& highest)
{
    auto pick = [&](Lanes lo, Lanes hi) {
        lowest = lo < lowest ? lo : lowest;
        highest = hi > highest ? hi : highest;
    };
    pick(__builtin_shufflevector(lowest, lowest, 4, 5, 6, 7, 0, 1, 2, 3),
         __builtin_shufflevector(highest, highest, 4, 5, 6, 7, 0, 1, 2, 3));
    pick(__builtin_shufflevector(lowest, lowest, 2, 3, 0, 1, 2, 3, 0, 1),
         __builtin_shufflevector(highest, highest, 2, 3, 0, 1, 2, 3, 0, 1));
    pick(__builtin_shufflevector(lowest, lowest, 1, 0, 1, 0, 1, 0, 1, 0),
         __builtin_shufflevector(highest, highest, 1, 0, 1, 0, 1, 0, 1, 0));
}

// The highest of the lanes of v.
std::int16_t highestLane(Lanes v)
{
    Lanes unused = v;
    foldExtremes(unused, v);
    return v[0];
}

SpanSummary summarize(const unsigned char* p, std::int32_t length, std::int16_t* copy)
{
    Lanes lowest = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    Lanes highest = -lowest - 1;
    Words total = {};
    std::int32_t k = 0;
    for (; k + 8 <= length; k += 8) {
        const Lanes v = loadLanes(p + 2 * k);
        std::memcpy(copy + k, &v, sizeof v);
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
        total += pairSums(v);
    }
    foldExtremes(lowest, highest);
    total += __builtin_shufflevector(total, total, 2, 3, 0, 1);
    SpanSummary s{lowest[0], highest[0], total[0] + total[1], 0};
    for (; k < length; ++k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        copy[k] = v;
        s.lowest = std::min(s.lowest, v);
        s.highest = std::max(s.highest, v);
        s.sum += v;
    }
    s.last = copy[length - 1];
    return s;
}

// The blocks of a group: their lowest and highest sample, and each block's sum and last
// sample.
template <int Blocks, int Length>
struct GroupSummary {
    std::int16_t lowest;
    std::int16_t highest;
    std::array<std::int32_t, Blocks> sums;
    std::array<std::int16_t, Blocks> lasts;
};

template <int Length>
GroupSummary<4, Length> summarizeGroup(const unsigned char* p)
{
    Lanes lowest = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    Lanes highest = -lowest - 1;
    std::array<Words, 4> totals{};
    // Block by block (unrolled further, the compiler keeps more vectors than there are
    // registers).
#pragma GCC unroll 1
    for (std::size_t b = 0; b < 4; ++b) {
        Words total = {};
        for (int k = 0; k < Length; k += 8) {
            const Lanes v = loadLanes(p + 2 * (static_cast<int>(b) * Length + k));
            lowest = lowest < v ? lowest : v;
            highest = highest > v ? highest : v;
            total += pairSums(v);
        }
        totals[b] = total;
    }
    foldExtremes(lowest, highest);
    // The four blocks' sums side by side: pairs of lanes added, twice.
    const Words t01 = __builtin_shufflevector(totals[0], totals[1], 0, 4, 1, 5) +
                      __builtin_shufflevector(totals[0], totals[1], 2, 6, 3, 7);
    const Words t23 = __builtin_shufflevector(totals[2], totals[3], 0, 4, 1, 5) +
                      __builtin_shufflevector(totals[2], totals[3], 2, 6, 3, 7);
    const Words sums = __builtin_shufflevector(t01, t23, 0, 1, 4, 5) + __builtin_shufflevector(t01, t23, 2, 3, 6, 7);
    auto lastOf = [&](int b) { return sampleAt(p, static_cast<std::size_t>((b + 1) * Length - 1)); };
    return {lowest[0], highest[0], {sums[0], sums[1], sums[2], sums[3]}, {lastOf(0), lastOf(1), lastOf(2), lastOf(3)}};
}

// Where the chunk to test for the samples from i on starts: at i, or where fewer than a
// chunk are left, the buffer's last chunk (-1 in a buffer shorter than one).
std::int32_t chunkAt(std::int32_t i, std::int32_t count)
{
    if (count - i >= kChunk)
        return i;
    return count >= kChunk ? count - kChunk : -1;
}

// ---- "Ton einseitig" ----

class Einseitig : public KindRules::Rule {
public:
    void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
              KindRules::Reporter& sink) override
    {
        if (threshold < 0)
            threshold = 0;
        std::int32_t i = 0;
        while (i < count && sink.measuring()) {
            // The chunk from i, or at the buffer's end the last chunk of the buffer (the samples
            // before i in it can only make a test fail, and its results stay the same).
            const std::int32_t at = chunkAt(i, count);
            const unsigned char* p = bytes + 2 * static_cast<std::size_t>(std::max(at, 0));
            if (at < 0) {
                // A buffer shorter than a chunk: sample by sample.
            } else if (!dunkel) {
                // Bright: only a sample above the threshold of the high half's sign starts a phase.
                if (!anyAbove(p, threshold, m_high)) {
                    i = at + kChunk;
                    continue;
                }
            } else if (m_learnt && !m_olderRule) {
                // Dark while the tone goes on: only its last high sample counts.
                const std::int64_t last = keepsComing(p, first + at, threshold, m_high, m_lastHigh,
                                                      std::min(m_limit, m_periodSamples), m_bound);
                if (last >= 0) {
                    m_lastHigh = std::max(m_lastHigh, last);
                    i = at + kChunk;
                    continue;
                }
            }
            const std::int32_t end = std::min(count, i + kChunk);
            for (; i < end && sink.measuring(); ++i)
                step(first + i, sampleAt(bytes, static_cast<std::size_t>(i)), threshold, sink);
        }
    }

private:
    // Holes of up to this many samples inside a half-period (noise near the threshold) do
    // not end it.
    static constexpr std::int64_t kBridge = 2;
    // The high half-periods from which the tone's length and period are learnt.
    static constexpr int kLearnRuns = 16;

    void step(std::int64_t n, std::int16_t v, std::int32_t threshold, KindRules::Reporter& sink)
    {
        const bool above = magnitude(v) > threshold;
        const int sign = v > 0 ? 1 : -1;
        if (!dunkel) {
            if (!above || (m_high != 0 && sign != m_high))
                return;
            // Until a phase has shown which sign the tone's high half has, its end is found
            // from both signs.
            m_olderRule = m_high == 0;
            if (m_high == 0)
                m_high = sign;
            begin(n, sink);
        }
        if (above) {
            (sign > 0 ? m_lastPos : m_lastNeg) = n;
            if (sign == m_high) {
                // A whole period without a high sample: no tone's gap.
                if (m_learnt && n - m_lastHigh - 1 > m_periodSamples) {
                    ++findings.longGaps;
                    findings.longestGap = std::max(findings.longestGap, n - m_lastHigh - 1);
                }
                m_lastHigh = n;
            }
        }
        if (!m_learnt)
            learn(n, above, sign);
        if (m_olderRule) {
            // The older of the two signs' last samples: during the tone the other sign came at
            // most a half-period ago; after it only the low sign's tail goes on.
            const std::int64_t older = m_lastPos >= 0 && m_lastNeg >= 0 ? std::min(m_lastPos, m_lastNeg)
                                                                        : std::max(m_lastPos, m_lastNeg);
            if (n - older > limit())
                end(older, older == m_lastPos ? 1 : -1, sink);
        } else if (n - m_lastHigh > limit()) {
            end(m_lastHigh, m_high, sink);
        }
    }

    std::int64_t limit() const { return m_learnt ? m_limit : HellAbstand + 3 * m_longestHigh; }

    void begin(std::int64_t n, KindRules::Reporter& sink)
    {
        dunkel = true;
        if (m_lastPhaseEnd >= 0)
            shorter(findings.shortestGap, n - m_lastPhaseEnd - 1);
        m_phaseFirst = n;
        m_lastPos = m_lastNeg = -1;
        m_lastHigh = n;
        m_runSign = 0;
        m_lastHighStart = -1;
        sink.beginDark(n);
    }

    void end(std::int64_t last, int highSign, KindRules::Reporter& sink)
    {
        dunkel = false;
        // The sign whose run came before the tail is the high half's.
        m_high = highSign;
        m_lastPhaseEnd = last;
        ++findings.phases;
        shorter(findings.shortestPhase, last - m_phaseFirst + 1);
        sink.endDark(last);
    }

    // The longest high half-period and the period, from the tone's first kLearnRuns high
    // half-periods in this measurement; fixed from then on.
    void learn(std::int64_t n, bool above, int sign)
    {
        if (above) {
            if (m_runSign == sign && n - m_runLast <= kBridge + 1) {
                m_runLast = n;
            } else {
                completeRun();
                m_runSign = sign;
                m_runFirst = m_runLast = n;
                if (sign == m_high) {
                    if (m_lastHighStart >= 0 && m_spacings < kLearnRuns - 1)
                        m_spacing[static_cast<std::size_t>(m_spacings++)] = n - m_lastHighStart;
                    m_lastHighStart = n;
                }
            }
        } else if (m_runSign != 0 && n - m_runLast > kBridge) {
            completeRun();
            m_runSign = 0;
        }
        if (m_highRuns >= kLearnRuns && m_spacings > 0) {
            auto middle = m_spacing.begin() + m_spacings / 2;
            std::nth_element(m_spacing.begin(), middle, m_spacing.begin() + m_spacings);
            findings.period = static_cast<double>(*middle);
            m_periodSamples = *middle;
            m_limit = HellAbstand + 3 * m_longestHigh;
            // Chunks may be passed at once where they cannot hold a gap that ends a phase or
            // that counts as a long one.
            const std::int64_t room = std::min(m_limit, m_periodSamples);
            m_bound = room >= 22 ? 22 : room >= 14 ? 14 : 0;
            m_learnt = true;
        }
    }

    void completeRun()
    {
        if (m_runSign != 0 && m_runSign == m_high) {
            m_longestHigh = std::max(m_longestHigh, m_runLast - m_runFirst + 1);
            ++m_highRuns;
        }
    }

    int m_high = 0;            // sign of the tone's high half; 0 until the first phase
    bool m_olderRule = false;  // this phase ends by both signs' last samples
    std::int64_t m_phaseFirst = 0;
    std::int64_t m_lastPos = -1;
    std::int64_t m_lastNeg = -1;
    std::int64_t m_lastHigh = -1;
    std::int64_t m_lastPhaseEnd = -1;
    // Learning the tone.
    bool m_learnt = false;
    int m_runSign = 0;
    std::int64_t m_runFirst = 0;
    std::int64_t m_runLast = 0;
    std::int64_t m_longestHigh = 0;
    int m_highRuns = 0;
    std::int64_t m_lastHighStart = -1;
    std::array<std::int64_t, kLearnRuns - 1> m_spacing{};
    int m_spacings = 0;
    // What was learnt.
    std::int64_t m_periodSamples = 0;
    std::int64_t m_limit = 0;
    std::int64_t m_bound = 0;
};

// ---- "Ton bei Hell" ----

class Hell : public KindRules::Rule {
public:
    void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
              KindRules::Reporter& sink) override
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
            // Chunks as in "Ton einseitig", the buffer's last one ending with it.
            if (m_limit > 0) {
                if (dunkel) {
                    for (std::int32_t at = chunkAt(i, count);
                         at >= 0 && i < count && !anyAbove(bytes + 2 * static_cast<std::size_t>(at), threshold, 0);
                         at = chunkAt(i, count))
                        i = at + kChunk;
                } else {
                    // While the tone sounds, only its last sample above the threshold counts.
                    const std::int64_t bound = m_limit >= 22 ? 22 : m_limit >= 14 ? 14 : 0;
                    for (std::int32_t at = chunkAt(i, count); at >= 0 && i < count; at = chunkAt(i, count)) {
                        const std::int64_t last = keepsComing(bytes + 2 * static_cast<std::size_t>(at), first + at,
                                                              threshold, 0, m_lastAbove, m_limit, bound);
                        if (last < 0)
                            break;
                        m_lastAbove = std::max(m_lastAbove, last);
                        i = at + kChunk;
                    }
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

    void step(std::int64_t n, std::int16_t v, std::int32_t threshold, KindRules::Reporter& sink)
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
              KindRules::Reporter& sink) override
    {
        if (count <= 0)
            return;
        m_threshold = std::max(threshold, 1);
        if (m_next != first)
            discontinuity(first, sampleAt(bytes, 0), sink);
        std::int32_t i = 0;
        std::int64_t plainFailed = -1;  // a block that passRest found beyond the plain bound
        while (i < count && sink.measuring()) {
            const std::int64_t n = first + i;
            const unsigned char* p = bytes + 2 * static_cast<std::size_t>(i);
            const std::int32_t available = count - i;
            const auto toBlockEnd = static_cast<std::int32_t>(kBlock - (n & (kBlock - 1)));
            const auto toGranuleEnd = static_cast<std::int32_t>(kGranule - (n & (kGranule - 1)));
            if (m_pending.sign == 0 && toBlockEnd == kBlock && available >= kBlock && n != plainFailed) {
                const std::int32_t blocks = available / kBlock;
                const std::int32_t passed = passRest(p, n, blocks);
                i += passed * kBlock;
                if (passed < blocks)
                    plainFailed = first + i;
                continue;
            }
            if (m_pending.sign == 0 || m_pending.settled) {
                // The rest of the block at once (up to the buffer's end), else the rest of the
                // granule: at rest, and near an edge up to where it begins.
                const std::int32_t rest = std::min(toBlockEnd, available);
                const bool passed = rest < kBlock ? quietSpan(p, n, rest)
                                    : n == plainFailed ? quietDecay(p, n)
                                                       : quietBlock(p, n);
                if (passed) {
                    i += rest;
                    if (rest == toBlockEnd)
                        blockEnd(n + rest - 1, sink);
                    continue;
                }
                const std::int32_t granule = std::min(toGranuleEnd, available);
                if (granule < rest && quietSpan(p, n, granule)) {
                    i += granule;
                    continue;
                }
            }
            // The granule sample by sample.
            const std::int32_t end = i + std::min(toGranuleEnd, available);
            for (; i < end && sink.measuring(); ++i) {
                const std::int64_t k = first + i;
                step(k, sampleAt(bytes, static_cast<std::size_t>(i)), sink);
                if ((k & (kBlock - 1)) == kBlock - 1)
                    blockEnd(k, sink);
            }
        }
        m_next = first + i;
    }

private:
    static constexpr int kShift = 30;
    static constexpr std::int64_t kOne = std::int64_t{1} << kShift;
    static constexpr std::int64_t kBlock = 64;  // aligned on the running numbers
    // Within a block that cannot be passed at once, the parts of this many samples that can.
    static constexpr std::int64_t kGranule = 16;
    static constexpr int kRefs = 4;             // block ends in the window: 256 samples
    static constexpr std::int64_t kWindow = kBlock * kRefs;
    // The rest's largest change, block by block, held back while the window passes.
    static constexpr int kRestHold = kRefs + 1;
    // The samples kept for timing an edge. Read at most kMaxPending + a block + kWindow back,
    // while the fast paths copy up to four blocks ahead into it before they know whether
    // they pass them.
    static constexpr std::int64_t kRing = 4096;
    // An edge has settled once its level has not grown for kSettle samples; it is timed at
    // the end of the first block in which its spike has decayed (so that the decay counts in
    // the estimate), or kMaxPending samples after it was seen, or when the next one is seen.
    static constexpr std::int64_t kSettle = 16;
    static constexpr std::int64_t kMaxPending = 1024;
    // Samples beside an edge whose mean gives the levels before and after it.
    static constexpr std::int64_t kPlateau = 32;
    // Samples next to an edge that a rate conversion's ringing may reach: not part of the
    // spike's decay.
    static constexpr std::int64_t kRinging = 8;
    // Of each spike's decay, all samples count until this many have been taken, then this
    // many at most: the estimate has settled by then, and the time goes into timing.
    static constexpr std::int64_t kDecayEnough = 1024;
    static constexpr std::int64_t kDecayPerEdge = 64;
    static_assert(kMaxPending + kBlock + kWindow + 4 * kBlock + 8 < kRing);
    // A flag's edge takes up to 10 ms; a change that takes longer than 15 ms is none.
    static constexpr double kSlowestEdge = KindRules::kRate * 0.015;

    // The levels at the window's last kRefs block ends, and the rest's changes held back,
    // each oldest first.
    struct Window {
        // Named one by one, so that a copy of it lives in registers.
        std::int64_t ref0 = 0, ref1 = 0, ref2 = 0, ref3 = 0;
        std::int64_t held0 = 0, held1 = 0, held2 = 0, held3 = 0, held4 = 0;
        void setRefs(std::int64_t level) { ref0 = ref1 = ref2 = ref3 = level; }
        void clearHeld() { held0 = held1 = held2 = held3 = held4 = 0; }
    };

    struct Edge {
        int sign = 0;             // +1 rising, -1 falling
        std::int64_t seen = 0;    // where the change reached the minimum amplitude
        std::int64_t topPos = 0;  // where sign x level was largest since
        std::int64_t top = 0;     // that level, times sign (Q30)
        // Its level has not grown for kSettle samples; from then on only the decay of its
        // spike is waited for, and chunks may be passed at once.
        bool settled = false;
        bool decayed = false;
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
    // |v| as the vector code finds it: -v - 1 for a negative v (so that -32768 fits).
    static std::int16_t spread(std::int16_t v) { return static_cast<std::int16_t>(v ^ (v >> 15)); }
    std::int64_t thresholdQ() const { return static_cast<std::int64_t>(m_threshold) << kShift; }
    // The spike counts for the estimate while it lies above a quarter of the minimum amplitude.
    std::int32_t ylim() const { return std::max<std::int32_t>(m_threshold / 4, 1); }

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
        m_window.setRefs(m_level);
        m_extraValid = false;
        m_refLow = m_refHigh = m_level;
    }

    // A span of a block in which, whatever its samples do, neither edge can reach the
    // minimum amplitude: passed at once, its level at the end computed in closed form (the
    // same integer as sample by sample). Only while no edge is rising. The plain bound, cheap
    // and enough at rest: |level[k] - level[n-1]| <= (highest - lowest) + (1 - a) x length x
    // largest |y|.
    bool quietSpan(const unsigned char* p, std::int64_t n, std::int32_t length)
    {
        // Copied to the ring on the way (which a block never wraps in): where the span is
        // not passed, its samples go there again one by one.
        const SpanSummary span = summarize(p, length, m_ring.data() + (n & (kRing - 1)));
        if (!quiet(span, length, m_level, m_yPrev, m_refLow, m_refHigh))
            return false;
        passSpan(span, std::max<std::int32_t>(span.highest, -1 - static_cast<std::int32_t>(span.lowest)));
        return true;
    }

    bool quiet(const SpanSummary& span, std::int32_t length, std::int64_t level, std::int16_t yPrev,
               std::int64_t refLow, std::int64_t refHigh) const
    {
        const std::int64_t top = std::max(span.highest, yPrev);
        const std::int64_t bottom = std::min(span.lowest, yPrev);
        const std::int64_t change = (top - bottom) * kOne + (kOne - m_aq) * length * std::max(top, -bottom);
        return std::max(level - refLow, refHigh - level) + change < thresholdQ();
    }

    // The level after `span` (in closed form: the same integer as sample by sample): the sum
    // of y[k-1] over it is the previous sample and all but the last.
    std::int64_t levelAfter(const SpanSummary& span, std::int64_t level, std::int16_t yPrev) const
    {
        const std::int64_t shifted = static_cast<std::int64_t>(span.sum) - span.last + yPrev;
        return level + (static_cast<std::int64_t>(span.last) - yPrev) * kOne + (kOne - m_aq) * shifted;
    }

    // A whole block: the plain bound, or the bound from the partial sums of
    // d = y[k] - a y[k-1], which all lie between the sum of its negative and the sum of its
    // positive values: there the level moves little though the samples move much (the
    // decay of a spike, while an edge waits to be timed, where it is tried first). Either
    // holds only where stepping would find nothing, so which is tried first changes nothing
    // but the time.
    bool quietBlock(const unsigned char* p, std::int64_t n)
    {
        if (m_pending.sign != 0)
            return quietDecay(p, n) || quietSpan(p, n, kBlock);
        return quietSpan(p, n, kBlock) || quietDecay(p, n);
    }

    // The bound from d, four samples at a time in floating point, with room for its rounding:
    // the sum of the positive d bounds the rise; the fall is that sum less the level's whole
    // change over the block, which the closed form gives exactly.
    bool quietDecay(const unsigned char* p, std::int64_t n)
    {
        using Floats = float __attribute__((vector_size(16)));
        using Ints = std::int32_t __attribute__((vector_size(16)));
        const auto a = static_cast<float>(static_cast<double>(m_aq) / static_cast<double>(kOne));
        const Floats af = {a, a, a, a};
        auto positive = [](Floats d) {
#if defined(__SSE__)
            return reinterpret_cast<Floats>(_mm_max_ps(reinterpret_cast<__m128>(d), _mm_setzero_ps()));
#else
            const Floats zero = {};
            return d > zero ? d : zero;
#endif
        };
        // Two sums, so that each addition need not wait for the one before.
        Floats upFirst = {};
        Floats upSecond = {};
        // The sum and the largest spread eight samples at a time, as in summarize.
        Words total = {};
        Lanes peak = {};
        // Copied to the ring on the way, as in quietSpan.
        std::int16_t* copy = m_ring.data() + (n & (kRing - 1));
        Floats previous = {0.0f, 0.0f, 0.0f, static_cast<float>(m_yPrev)};
        for (std::int64_t k = 0; k < kBlock; k += 8) {
            const Lanes v = loadLanes(p + 2 * k);
            std::memcpy(copy + k, &v, sizeof v);
            total += pairSums(v);
            const Lanes spread = v ^ (v >> 15);
            peak = spread > peak ? spread : peak;
            const Floats first =
                __builtin_convertvector(__builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Ints), Floats);
            const Floats second =
                __builtin_convertvector(__builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Ints), Floats);
            upFirst += positive(first - af * __builtin_shufflevector(previous, first, 3, 4, 5, 6));
            upSecond += positive(second - af * __builtin_shufflevector(first, second, 3, 4, 5, 6));
            previous = second;
        }
        const Floats up = upFirst + upSecond;
        const double rise = up[0] + up[1] + up[2] + up[3];
        const std::int32_t sum = total[0] + total[1] + total[2] + total[3];
        const SpanSummary span{0, 0, sum, copy[kBlock - 1]};
        const double change = static_cast<double>(levelAfter(span, m_level, m_yPrev) - m_level) / kOne;
        const double fall = rise - change;
        // Room for the rounding of a and of the sums.
        constexpr double margin = 64.0;
        const double towardsHigh = (static_cast<double>(m_level - m_refLow) / kOne) + rise + margin;
        const double towardsLow = (static_cast<double>(m_refHigh - m_level) / kOne) + fall + margin;
        if (std::max(towardsHigh, towardsLow) >= static_cast<double>(m_threshold))
            return false;
        passSpan(span, highestLane(peak));
        return true;
    }

    // A span passed at once, its samples already in the ring.
    void passSpan(const SpanSummary& span, std::int32_t largest)
    {
        m_level = levelAfter(span, m_level, m_yPrev);
        m_yPrev = span.last;
        m_blockPeak = std::max<std::int32_t>(m_blockPeak, largest);
    }

    void step(std::int64_t n, std::int16_t y, KindRules::Reporter& sink)
    {
        m_level += static_cast<std::int64_t>(y) * kOne - m_aq * m_yPrev;
        m_ring[static_cast<std::size_t>(n & (kRing - 1))] = y;
        m_yPrev = y;
        m_blockPeak = std::max<std::int32_t>(m_blockPeak, spread(y));

        if (m_pending.sign != 0)
            follow(n);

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
            m_window.clearHeld();
        }
    }

    // The pending edge's level while it rises.
    void follow(std::int64_t n)
    {
        if (m_pending.settled)
            return;
        // A new top counts where it lies a sixteenth of the minimum amplitude above the last
        // one: the noise on a level that has stopped rising does not keep the edge open.
        const std::int64_t v = m_pending.sign * m_level;
        if (v > m_pending.top + thresholdQ() / 16) {
            m_pending.top = v;
            m_pending.topPos = n;
            m_extraValid = true;
            m_extraLevel = m_level;
            m_extraPos = n;
            m_refLow = std::min(m_refLow, m_level);
            m_refHigh = std::max(m_refHigh, m_level);
        } else if (n - m_pending.topPos >= kSettle) {
            m_pending.settled = true;
        }
    }

    void detected(std::int64_t n, int sign, KindRules::Reporter& sink)
    {
        if (m_pending.sign != 0)
            finish(n, true, sink);
        m_anyEdge = true;
        m_pending = {sign, n, n, sign * m_level, false, false};
        m_dark = sign == m_sign;
        // The next edge goes the other way from this one's top: the levels before it count
        // no more.
        resetRefs();
        m_extraValid = true;
        m_extraLevel = m_level;
        m_extraPos = n;
        m_window.clearHeld();
    }

    void blockEnd(std::int64_t n, KindRules::Reporter& sink)
    {
        refsAndRest(m_window, n, m_level, m_refLow, m_refHigh);
        // A settled edge is timed once its spike has decayed, or when it has waited long enough.
        if (m_pending.sign != 0) {
            if (m_pending.settled && m_blockPeak < ylim())
                m_pending.decayed = true;
            if ((m_pending.settled && (m_pending.decayed || m_fixed)) || n - m_pending.seen >= kMaxPending)
                finish(n, false, sink);
        }
        m_blockPeak = 0;
        recentre();
    }

    // The block ending at `n` with the level `level`: the level joins the window's block
    // ends, the rest is followed, and the references' extremes come out.
    void refsAndRest(Window& w, std::int64_t n, std::int64_t level, std::int64_t& refLow, std::int64_t& refHigh)
    {
        static_assert(kRefs == 4 && kRestHold == 5);
        w.ref0 = w.ref1;
        w.ref1 = w.ref2;
        w.ref2 = w.ref3;
        w.ref3 = level;
        std::int64_t lo = std::min(std::min(w.ref0, w.ref1), std::min(w.ref2, w.ref3));
        std::int64_t hi = std::max(std::max(w.ref0, w.ref1), std::max(w.ref2, w.ref3));
        // The rest: the level's largest change over the window's block ends, counted once
        // the window has passed it without an edge (an edge's start before it was seen is
        // no rest), and only from an eighth of the minimum amplitude on.
        const std::int64_t oldest = w.held0;
        if (oldest > m_restLargest) {
            m_restLargest = oldest;
            findings.restExcursion = std::max(findings.restExcursion, static_cast<double>(oldest) / static_cast<double>(kOne));
        }
        std::int64_t change = 0;
        if (m_pending.sign == 0 && n >= m_restFrom) {
            change = hi - lo;
            if (change < thresholdQ() / 8)
                change = 0;
        }
        w.held0 = w.held1;
        w.held1 = w.held2;
        w.held2 = w.held3;
        w.held3 = w.held4;
        w.held4 = change;
        // The references' extremes: with the pending or latest edge's top while it lies in
        // the window.
        if (m_extraValid && n - m_extraPos <= kWindow) {
            lo = std::min(lo, m_extraLevel);
            hi = std::max(hi, m_extraLevel);
        } else {
            m_extraValid = false;
        }
        refLow = lo;
        refHigh = hi;
    }

    // Only differences of the level matter: keep it far from the integer's limits.
    static constexpr std::int64_t kFar = std::int64_t{1} << 60;
    void recentre()
    {
        if (m_level > kFar || m_level < -kFar) {
            const std::int64_t shift = m_level;
            m_level -= shift;
            for (std::int64_t* r : {&m_window.ref0, &m_window.ref1, &m_window.ref2, &m_window.ref3})
                *r -= shift;
            m_extraLevel -= shift;
            m_refLow -= shift;
            m_refHigh -= shift;
            m_pending.top -= m_pending.sign * shift;
        }
    }

    // Whole blocks at rest, with no edge pending, one after another while each is quiet:
    // the same as quietSpan and blockEnd block by block, in a loop of its own. Four blocks
    // at a time where the bound holds for all four at once (the references that their ends
    // add are levels within them, so the bound covers them too), else one. Returns how many
    // of the `blocks` at `p` were passed.
    std::int32_t passRest(const unsigned char* p, std::int64_t n, std::int32_t blocks)
    {
        // The state that changes from block to block, in locals the compiler keeps in
        // registers.
        std::int64_t level = m_level;
        std::int16_t yPrev = m_yPrev;
        std::int64_t refLow = m_refLow;
        std::int64_t refHigh = m_refHigh;
        Window w = m_window;
        auto blockPassed = [&](std::int32_t sum, std::int16_t last, std::int64_t end) {
            level = levelAfter({0, 0, sum, last}, level, yPrev);
            yPrev = last;
            refsAndRest(w, end, level, refLow, refHigh);
            if (level > kFar || level < -kFar) {
                m_level = level;
                m_window = w;
                m_refLow = refLow;
                m_refHigh = refHigh;
                recentre();
                level = m_level;
                w = m_window;
                refLow = m_refLow;
                refHigh = m_refHigh;
            }
        };
        auto ringAtBlock = [&](std::int64_t k) { return m_ring.data() + (k & (kRing - 1)); };
        constexpr int kGroup = 4;
        std::int32_t b = 0;
        std::int32_t singleUntil = 0;  // after a group that failed, its blocks one by one
        while (b < blocks) {
            if (blocks - b >= kGroup && b >= singleUntil) {
                const auto group = summarizeGroup<kBlock>(p);
                if (quiet({group.lowest, group.highest, 0, 0}, kGroup * kBlock, level, yPrev, refLow, refHigh)) {
                    blockPassed(group.sums[0], group.lasts[0], n + kBlock - 1);
                    blockPassed(group.sums[1], group.lasts[1], n + 2 * kBlock - 1);
                    blockPassed(group.sums[2], group.lasts[2], n + 3 * kBlock - 1);
                    blockPassed(group.sums[3], group.lasts[3], n + 4 * kBlock - 1);
                    b += kGroup;
                    n += kGroup * kBlock;
                    p += 2 * kGroup * kBlock;
                    continue;
                }
                singleUntil = b + kGroup;
            }
            const SpanSummary span = summarize(p, kBlock, ringAtBlock(n));
            if (!quiet(span, kBlock, level, yPrev, refLow, refHigh))
                break;
            blockPassed(span.sum, span.last, n + kBlock - 1);
            ++b;
            n += kBlock;
            p += 2 * kBlock;
        }
        // The groups' samples went nowhere on the way: the ring gets those that an edge seen
        // after them may read back, its window and the sample before.
        for (std::int32_t back = 1; back <= std::min(b, kRefs + 1); ++back)
            std::memcpy(ringAtBlock(n - back * kBlock), p - 2 * back * kBlock, 2 * kBlock);
        m_level = level;
        m_yPrev = yPrev;
        m_refLow = refLow;
        m_refHigh = refHigh;
        m_window = w;
        return b;
    }

    void discontinuity(std::int64_t first, std::int16_t y, KindRules::Reporter& sink)
    {
        if (m_pending.sign != 0 && m_next >= 0)
            finish(m_next - 1, false, sink);
        m_start = first;
        m_yPrev = y;
        resetRefs();
        m_restFrom = first + kWindow;
        m_window.clearHeld();
        m_blockPeak = 0;
    }

    // Times the pending edge with what the ring holds up to sample `last` (where the next
    // edge was seen, if `byNext`) and reports it.
    void finish(std::int64_t last, bool byNext, KindRules::Reporter& sink)
    {
        const Edge e = m_pending;
        m_pending = Edge{};
        const double t = timeEdge(e, last, byNext);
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
        if (!byNext) {
            // The edge is over: from here on the window holds only the level after it.
            resetRefs();
            m_restFrom = last;
        }
    }

    // The 50 % point of edge `e`, in samples (fractional), from the ring up to `last`.
    double timeEdge(const Edge& e, std::int64_t last, bool byNext)
    {
        // Looked at from a little before the edge was seen, or, where its rise began earlier
        // (a slow edge), from a window before.
        const std::int64_t earliest = std::max({e.seen - kWindow, m_start, last - kRing + 8,
                                                static_cast<std::int64_t>(std::floor(m_previousEnd)) + 1});
        std::int64_t lo = std::max(earliest, e.seen - 3 * kPlateau);
        // The edge had risen by its top; its level after it is needed for a plateau beyond.
        const std::int64_t hi = std::min(last, std::max(e.seen, e.topPos) + 2 * kPlateau + 2 * kRinging);
        if (hi - lo < 4)
            return static_cast<double>(e.seen);
        auto at = [&](std::int64_t k) { return m_local[static_cast<std::size_t>(k - lo)]; };
        const std::int64_t seen = std::clamp(e.seen, lo, hi);

        // The edge's shape: the lowest level before it was seen, the highest after, where the
        // level after it ends (the next edge may have begun: where the level has fallen back
        // by a quarter), and where a quarter, half and three quarters of the rough step are
        // passed, each the last time from below before the top.
        std::int64_t top = seen;
        std::int64_t after = seen;
        double low = 0.0;
        double high = 0.0;
        double quarter = 0.0;
        double centre = 0.0;
        double threeQuarters = 0.0;
        double width = 1.0;
        auto shape = [&] {
            // The level, its lowest value up to `seen` and its highest after, in one pass.
            m_local.resize(static_cast<std::size_t>(hi - lo + 1));
            const double a = m_a;
            const double sign = e.sign;
            double* local = m_local.data();
            // The change of the level at k, sign x (y[k] - a y[k-1]), y[k-1] kept from the step before.
            double previous = ringAt(lo);
            auto change = [&](std::int64_t k) {
                const double y = ringAt(k);
                const double d = sign * (y - a * previous);
                previous = y;
                return d;
            };
            // In locals, not in the captured results: a result written back at every sample
            // would chain each sample's work to the memory of the one before.
            double level = 0.0;
            double lowest = 0.0;
            local[0] = 0.0;
            for (std::int64_t k = lo + 1; k <= seen; ++k) {
                level += change(k);
                local[k - lo] = level;
                lowest = std::min(lowest, level);
            }
            std::int64_t highestAt = seen;
            double highest = level;
            for (std::int64_t k = seen + 1; k <= hi; ++k) {
                level += change(k);
                local[k - lo] = level;
                if (level > highest) {
                    highest = level;
                    highestAt = k;
                }
            }
            low = lowest;
            high = highest;
            top = highestAt;
            after = top;
            while (after < hi && at(after + 1) >= high - (high - low) / 4)
                ++after;
            const std::array<double, 3> levels{low + 0.75 * (high - low), low + 0.5 * (high - low),
                                               low + 0.25 * (high - low)};
            std::array<double, 3> passed{};
            std::size_t next = 0;
            for (std::int64_t k = top; next < levels.size(); --k) {
                if (k == lo) {
                    for (; next < levels.size(); ++next)
                        passed[next] = static_cast<double>(lo);
                    break;
                }
                while (next < levels.size() && at(k - 1) < levels[next]) {
                    const double below = at(k - 1);
                    passed[next] = static_cast<double>(k - 1) + (levels[next] - below) / (at(k) - below);
                    ++next;
                }
            }
            threeQuarters = passed[0];
            centre = passed[1];
            quarter = passed[2];
            width = std::max(1.0, 2.0 * (threeQuarters - quarter));
        };
        shape();
        // Room before the edge for its level there; else from further back.
        if (lo > earliest && quarter - static_cast<double>(lo) < width / 2.0 + kPlateau + 2) {
            lo = earliest;
            shape();
        }
        if (high <= low)
            return static_cast<double>(e.seen);

        // The spike's decay behind the edge counts in the estimate of the time constant (up
        // to where the next edge may begin), and the edge is timed with it. The spike's peak
        // in the samples ends the edge's rise.
        if (!m_fixed) {
            Sums local;
            const double rampEnd = centre + width / 2.0;
            std::int64_t peak = std::clamp(static_cast<std::int64_t>(rampEnd - width) - 2, lo, hi);
            const std::int64_t peakTo = std::min(hi, static_cast<std::int64_t>(rampEnd) + kRinging + 2);
            for (std::int64_t k = peak; k <= peakTo; ++k)
                if (e.sign * ringAt(k) > e.sign * ringAt(peak))
                    peak = k;
            const std::int64_t from = std::max(peak + kRinging, lo + 2);
            const std::int64_t to = std::min(byNext ? after - static_cast<std::int64_t>(width / 2.0) - kRinging : last,
                                             from + std::max(kDecayPerEdge, kDecayEnough - m_decay.count));
            // In integers: the products and their sums (of at most kDecayEnough + 1 products
            // of 2^30 at most) are exact, as they are in floating point.
            // The decay counts up to where the spike has decayed (y[k-2] below ylim); a product
            // with a sample at the format's limits does not count. The limits are rare: looked
            // for first, so that the sums run without a test where none is reached.
            const std::int32_t limit = ylim();
            std::int64_t end = from;
            bool clipped = atLimit(ringAt(from - 2)) || atLimit(ringAt(from - 1));
            for (; end <= to && magnitude(ringAt(end - 2)) >= limit; ++end)
                clipped = clipped || atLimit(ringAt(end));
            std::int64_t xy = 0;
            std::int64_t xx = 0;
            for (std::int64_t k = from; k < end; ++k) {
                const std::int16_t y0 = ringAt(k);
                const std::int16_t y1 = ringAt(k - 1);
                const std::int16_t y2 = ringAt(k - 2);
                if (clipped && (atLimit(y0) || atLimit(y1) || atLimit(y2)))
                    continue;
                xy += static_cast<std::int32_t>(y0) * y2;
                xx += static_cast<std::int32_t>(y1) * y2;
                ++local.count;
            }
            local.xy = static_cast<double>(xy);
            local.xx = static_cast<double>(xx);
            if (local.count > 0) {
                const double before = m_a;
                setA(estimate(local));
                m_decay.xy += local.xy;
                m_decay.xx += local.xx;
                m_decay.count += local.count;
                findings.decaySamples = m_decay.count;
                // Looked at again where the time constant moved by more than a percent.
                if (std::abs((1.0 - m_a) - (1.0 - before)) > 0.01 * (1.0 - m_a)) {
                    shape();
                    if (high <= low)
                        return static_cast<double>(e.seen);
                }
            }
        }

        // The levels just before and just after the edge, each the mean over the same number
        // of samples at the same distance from its middle (so that a slope through both, hum
        // or drift, moves the middle with it), and the crossing of their middle.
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
    std::int32_t m_blockPeak = 0;  // the largest spread(y) of the current block
    std::array<std::int16_t, kRing> m_ring{};

    Window m_window;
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
    std::int64_t m_restLargest = 0;  // the largest held change taken into the findings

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
        Reporter reporter(sink);
        m_rule->scan(bytes, count, first, threshold, reporter);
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

double KindRules::kopplungsfaktor(double zeitkonstante)
{
    return std::exp(-1.0 / (zeitkonstante * kRate));
}
