// What the recording shows about whether the dark-phase rules can time this barrier, said in
// words. Fed the same buffers as the detectors; it changes no time. Free of widgets.
//
// The rules expect a barrier that drives the input far from zero while dark (a symmetric
// tone) and leaves it below HellSchwelle while bright. Real inputs are AC-coupled, hum and
// have offsets; barriers that switch a level or a unipolar tone leave signatures that the
// rules time wrong without noticing. The checker looks for them:
//  - the rest level: a quiet input that stays at or above HellSchwelle for a while (an
//    offset, or hum), so that dark phases end late or never;
//  - spikes of one sign, in pairs of opposite sign: a level step through the coupling
//    capacitor, the step into the dark and the step back;
//  - a tail: a dark phase that ends in a long stretch of one sign, the coupling capacitor
//    discharging after the tone;
//  - a unipolar tone: dark phases that begin with pulses of one sign only (a tone between 0
//    and a voltage, which the coupling capacitor shifts while it sounds);
//  - dark phases that exceed the minimum amplitude only just, so that their ends are
//    uncertain; a rest whose noise reaches more than half of it, so that noise can prolong
//    or feign dark phases;
//  - a gap inside a dark phase, 1 ms or longer, in which nothing lay above the threshold
//    and nothing below HellSchwelle: two dark phases that the rules could not separate;
//  - two dark phases less than 1 ms apart: a phase cut in two;
//  - a barrier that was already dark before the first sample examined: a cart in the
//    barrier at the start, or a tone that sounds while the beam is free (dark and bright
//    swapped);
//  - clipping.
// What was seen (SignalFindings) does not depend on the barrier; which of it is a warning
// does: warnings() answers for the kind of barrier given at start(). For "Ton bei Dunkel"
// every signature above is a fault, and a warning names the kind ("Schrankenart") whose
// rules would time such a barrier. For the other kinds the checker runs their rules too
// (kindrules.h) and warns where those saw what they cannot time: phases too short to
// separate, a step of the wrong sign, noise that reaches the steps, a tone missing at the
// start; of the signatures above only those count that mean the same for the kind (to a
// step, spike pairs are the signal; to a one-sided tone, its pulses and its tail).
//
// Samples of a single value, for a chunk or a gap, carry no signal (digital silence, or the
// filling after a replayed recording's end) and say nothing about the rest level or gaps.
//
// Cost: per chunk of 64 samples a branch-free summary (lowest, highest, a sample below
// HellSchwelle, sum); sample by sample only while the rules are dark or a chunk holds a
// sample above the threshold.
#pragma once

#include "core/kindrules.h"
#include "core/schrankenart.h"

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

struct SignalFindings {
    // Rest: samples at least kRestDistance after the last sample above the threshold.
    // The longest stretch of rest without a sample below HellSchwelle (whole chunks counted);
    // the mean level of all rest so far (its offset; hum averages out), once such a stretch
    // of at least kRestStretchMin was seen; the highest |sample| of those stretches.
    std::int64_t restStretch = 0;
    double restMean = 0.0;
    int restPeak = 0;
    // The share of their chunks in which the sign changed without passing below
    // HellSchwelle: steep, like a tone or noise; hum and offsets are slow.
    double restSteepShare = 0.0;
    // The highest |sample| of all rest, and the minimum amplitude it is compared with (the
    // one of the last buffer).
    int restMax = 0;
    std::int32_t mindestamplitude = 0;

    // Spikes of opposite sign in pairs (two neighbouring one-signed phases, or one phase of
    // two one-signed stretches).
    int spikePairs = 0;
    // Dark phases that ended in a tail, and the longest tail in samples.
    int tails = 0;
    std::int64_t tailLength = 0;
    // Dark phases that began with at least kUnipolarPulses pulses of one sign.
    int unipolarStarts = 0;
    // Dark phases whose highest |sample| stayed below kMarginFactor times the threshold,
    // and the lowest such peak.
    int marginalPhases = 0;
    int marginalPeak = 0;
    // Gaps inside dark phases that the rules did not see, and the longest in samples.
    int hiddenGaps = 0;
    std::int64_t hiddenGapLength = 0;
    // Bright gaps shorter than kShortGap between two dark phases, and the shortest.
    int shortGaps = 0;
    std::int64_t shortGapLength = 0;
    // The first dark phase began right at the start, the signal loud before it.
    bool darkAtStart = false;
    // Samples at the limits of the 16-bit format.
    std::int64_t clipped = 0;
    // What the kind's own rules saw (empty for "Ton bei Dunkel").
    KindFindings kind;

    friend bool operator==(const SignalFindings&, const SignalFindings&) = default;
};

struct SignalWarning {
    enum class Kind {
        RestLevel,
        LevelStep,
        Tail,
        UnipolarTone,
        NotSeparated,
        Split,
        Marginal,
        NoisyRest,
        DarkAtStart,
        Clipping
    };
    Kind kind;
    QString shortText;  // a few words, for the signal view
    QString text;       // one or two sentences, for the warning line and trilvan-analyse
};

class SignalChecker {
public:
    static constexpr int kRate = 22050;
    static constexpr std::int32_t kChunk = 64;
    // Rest begins this long after the last sample above the threshold, when a coupling
    // capacitor's tail has died away, and ends kRestLookahead chunks (23 ms) before the next
    // one: the edge of a flag or a hand rises below the threshold first and is no rest.
    static constexpr std::int64_t kRestDistance = kRate * 3 / 10;
    static constexpr int kRestLookahead = 8;
    // A rest stretch without a sample below HellSchwelle counts from two whole chunks on
    // (5.8 ms): white noise, however loud, does not stay above it that long; an offset or
    // hum does.
    static constexpr std::int64_t kRestStretchMin = 2 * kChunk;
    // From 0.2 s on, dark phases cannot end in practice.
    static constexpr std::int64_t kRestStuck = kRate / 5;
    // Gaps inside a dark phase from 1 ms on are no tone's half period (tones of 500 Hz and
    // above); bright gaps below 1 ms are no flag's.
    static constexpr std::int64_t kHiddenGap = kRate / 1000;
    static constexpr std::int64_t kShortGap = kRate / 1000;
    // A one-signed stretch counts as a spike from 8 samples on; as half of a merged pair,
    // from 1 ms on (longer than a tone's half period).
    static constexpr std::int64_t kSpikeMin = 8;
    static constexpr std::int64_t kPairHalfMin = kRate / 1000;
    // A tone shows both signs from its first period on; a unipolar one (with a threshold
    // above its swing less the coupling's shift) one sign for several pulses.
    static constexpr int kUnipolarPulses = 3;
    // A dark level less than half as much again as the threshold is too close to it: the
    // coupling's droop and the edges decide where a phase begins and ends.
    static constexpr double kMarginFactor = 1.5;
    // Rest that reaches half the threshold leaves noise too little room below it.
    static constexpr double kNoisyRestShare = 0.5;
    // The first dark phase counts as dark at the start when it begins within 10 ms of the
    // first sample examined and the ignored samples were loud within 10 ms before it.
    static constexpr std::int64_t kStartWindow = kRate / 100;

    // `mindestamplitude` is read at every buffer.
    explicit SignalChecker(const std::int32_t& mindestamplitude);

    // A measurement starts with a barrier of the kind `art`: everything seen is forgotten;
    // the next buffer is the one the detectors do not examine (it still shows the rest level).
    void start(const Schrankenart& art = Schrankenart{});
    // A buffer of signed 16-bit little-endian samples, a last odd byte ignored.
    void feed(const char* buffer, std::int32_t sizeBytes);

    const SignalFindings& findings() const { return m_findings; }
    // The warnings for the kind of barrier, in a fixed order.
    std::vector<SignalWarning> warnings() const { return warningsFor(m_findings, m_art); }
    // The warnings for "Ton bei Dunkel", and for any kind.
    static std::vector<SignalWarning> warningsFor(const SignalFindings& findings);
    static std::vector<SignalWarning> warningsFor(const SignalFindings& findings, const Schrankenart& art);

private:
    // A stretch of samples above the threshold that keep one sign.
    struct Segment {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t above = 0;  // samples above the threshold in it
        int pulses = 0;          // runs of consecutive samples above the threshold in it
        bool positive = false;
        std::int64_t length() const { return last - first + 1; }
        // Mostly above the threshold: a spike or a tail, not a tone's half periods.
        bool solid() const { return above * 10 >= length() * 7; }
    };
    struct Rules;

    // What a chunk of samples holds.
    struct ChunkLevels {
        std::int16_t lowest;
        std::int16_t highest;
        bool bright;  // a sample below HellSchwelle
        std::int32_t sum;
        int peak() const { return highest > -static_cast<int>(lowest) ? highest : -static_cast<int>(lowest); }
    };
    template <std::int32_t Count>
    static ChunkLevels levelsOf(const unsigned char* bytes, std::int32_t count);
    void restChunk(std::int64_t chunkStart, std::int32_t count, bool above, const ChunkLevels& levels);
    // A chunk of rest, kRestLookahead chunks after it arrived.
    void countRest(std::int32_t count, const ChunkLevels& levels);
    void closeRestStretch();
    void examineChunk(const unsigned char* bytes, std::int32_t count, std::int64_t chunkStart, std::int32_t threshold);
    void phaseSample(std::int64_t n, std::int16_t value, bool above);
    void closeSegment();
    void beginPhase(std::int64_t n);
    void endPhase(std::int64_t lastDark, std::int32_t threshold);

    const std::int32_t* m_mindestamplitude;  // a pointer, so that start() can assign afresh
    SignalFindings m_findings;
    Schrankenart m_art;
    KindRules m_kind;
    std::int64_t m_buffers = 0;
    std::int64_t m_position = 0;  // running number of the next sample

    // Rest level.
    std::int64_t m_lastAbove = -1;  // chunk end of the latest chunk with a sample above
    // Chunks of rest that have not yet waited kRestLookahead chunks, oldest first.
    struct PendingRest {
        std::int32_t count = 0;
        ChunkLevels levels{};
    };
    std::array<PendingRest, kRestLookahead> m_pending{};
    int m_pendingFirst = 0;
    int m_pendingCount = 0;
    std::int64_t m_stretch = 0;
    int m_stretchPeak = 0;
    std::int64_t m_stretchChunks = 0;
    std::int64_t m_stretchSteep = 0;
    // Over all rest, and over all counted stretches.
    std::int64_t m_restSamples = 0;
    double m_restSum = 0.0;
    std::int64_t m_restChunks = 0;
    std::int64_t m_restSteep = 0;

    // The rules' own state, as the detectors keep it.
    std::int32_t m_istDunkel = 0;
    std::int32_t m_letzteDunkelNr = 0;
    std::int64_t m_firstExamined = -1;
    std::int64_t m_loudBeforeExamined = -1;  // last sample above in the ignored buffer
    int m_phases = 0;
    std::int64_t m_lastPhaseEnd = -1;

    // The current dark phase.
    std::int64_t m_lastAboveInPhase = -1;
    std::int16_t m_gapLowest = 32767;  // range of the samples since the last one above
    std::int16_t m_gapHighest = -32768;
    int m_segments = 0;
    Segment m_segment;
    Segment m_firstSegment;
    std::int64_t m_longestSolidBefore = 0;  // longest solid segment before the current one
    int m_phasePeak = 0;                    // highest |sample| of the phase
    // The previous phase was a single spike of this sign.
    bool m_previousSpike = false;
    bool m_previousSpikePositive = false;
};
