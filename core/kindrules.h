// The rules for the kinds of barrier beside "Ton bei Dunkel" (whose rules are gaterules.h):
// they find the same thing, each dark phase's first and last dark sample, in the signals of
// barriers that a sound card's AC-coupled input shows differently.
//
//  - "Ton einseitig": a tone between 0 and a voltage (a 555). The coupling capacitor turns
//    it into a tone around zero and, after the tone, leaves a tail of the low half-period's
//    sign. Dark starts at the first sample above the minimum amplitude with the sign of the
//    tone's high half (learnt from each phase's end; any sign before the first); it ends at
//    the last high sample, once the other sign alone has gone on for longer than the tone
//    allows: HellAbstand + 3 x the longest high half-period seen.
//  - "Spannungssprung": a level. The coupling is step-invariant: y[n] - a*y[n-1] is the
//    level's change x[n] - x[n-1] (a = exp(-1 / (tau * rate))), whose local sums give the
//    level back around each edge without a long integration that would drift with noise,
//    offset and clipping. An edge is a change of the level by at least the minimum
//    amplitude within about 23 ms, of the sign the settings give for the dark edge or, for
//    the bright edge, the other; it is timed at the 50 % point of its own level change, by
//    the crossing of the middle between the levels just before and just after it. The time
//    constant is set or estimated from the spikes' decay after each edge.
//  - "Ton bei Hell": a tone while bright that vanishes while dark. The rule learns the
//    tone's half-period from its first 64 half-waves; dark starts after the last sample
//    above the minimum amplitude once none has followed for a period and HellAbstand, and
//    ends before the next one.
//
// The running numbers are those of the detectors, not wrapped. Per sample only integer
// work; chunks of 64 samples in which nothing can change are passed in a few vector
// instructions, and the results do not depend on how the stream is cut into buffers.
#pragma once

#include "core/schrankenart.h"

#include <cstdint>
#include <memory>

// What the rules saw beyond the phases, for the signal checker's warnings. Lengths in
// samples at 22050 Hz.
struct KindFindings {
    // The minimum amplitude while the rules last looked.
    std::int32_t mindestamplitude = 0;
    // Phases found, and the shortest dark phase and bright gap between two phases (0 when
    // there was none yet).
    int phases = 0;
    std::int64_t shortestPhase = 0;
    std::int64_t shortestGap = 0;
    // The tones: the tone's period as measured (0 while unknown).
    double period = 0.0;
    // "Ton einseitig": a gap between two high half-periods inside a dark phase longer than
    // two periods (two phases that were not separated?), and the longest.
    int longGaps = 0;
    std::int64_t longestGap = 0;
    // "Ton bei Hell": no tone within the first 20 ms examined (the beam dark at the start,
    // or a barrier whose tone sounds while dark).
    bool noToneAtStart = false;
    // "Spannungssprung": steps of the bright edge's sign while bright (the barrier dark at
    // the start, or the sign set wrong), and whether the measurement's first step was one.
    int wrongSteps = 0;
    bool wrongFirst = false;
    // "Spannungssprung": the largest change of the level at rest within the rule's window,
    // noise and hum (only counted from an eighth of the minimum amplitude on), and the
    // smallest step timed.
    double restExcursion = 0.0;
    double smallestStep = 0.0;
    // "Spannungssprung": edges with samples at the limits of the 16-bit format, and changes
    // of the level slower than any flag's edge (over 15 ms: a drift, such as a converter's
    // own high-pass after a large step, taken for an edge).
    int clippedSteps = 0;
    int slowSteps = 0;
    // "Spannungssprung": the coupling's time constant used (s), whether it was estimated,
    // and from how many samples of the spikes' decay.
    double zeitkonstante = 0.0;
    bool geschaetzt = false;
    std::int64_t decaySamples = 0;

    friend bool operator==(const KindFindings&, const KindFindings&) = default;
};

class KindRules {
public:
    static constexpr int kRate = 22050;
    // The time constant assumed for the coupling before the first spike's decay has been
    // seen: short (a corner at 50 Hz), so that a longer real one makes a level seem to go on
    // rising after an edge rather than to fall back.
    static constexpr double kStandardZeitkonstante = 1.0 / (2.0 * 3.14159265358979323846 * 50.0);

    // Where the rules report phases. beginDark(first) comes before the endDark(last) of the
    // same phase, possibly some samples after `first`. measuring() is asked when a buffer
    // begins and after every report: it may change only through a report.
    class Sink {
    public:
        virtual bool measuring() const = 0;
        virtual void beginDark(std::int64_t first) = 0;
        virtual void endDark(std::int64_t last) = 0;

    protected:
        ~Sink() = default;
    };

    // The coupling's factor a for the time constant `zeitkonstante` (s), as the step's rule
    // takes it: y[n] - a y[n-1] is the level's change behind the coupling capacitor.
    static double kopplungsfaktor(double zeitkonstante);

    KindRules();
    ~KindRules();
    KindRules(KindRules&&) noexcept;
    KindRules& operator=(KindRules&&) noexcept;

    // A new measurement with the kind `art` (not Art::Ton); everything seen is forgotten.
    void start(const Schrankenart& art);
    // `count` signed 16-bit little-endian samples, the first with the running number
    // `first`. Numbers that do not follow on from the last call mean samples lost between.
    // `threshold` is the minimum amplitude. Stops as soon as the sink stops measuring.
    void scan(const unsigned char* bytes, std::int32_t count, std::int64_t first, std::int32_t threshold,
              Sink& sink);

    // A dark phase has begun and not ended.
    bool istDunkel() const;
    const KindFindings& findings() const;
    Schrankenart::Art art() const { return m_art; }

    struct Rule;
    class Reporter;

private:
    Schrankenart::Art m_art = Schrankenart::Art::Ton;
    std::unique_ptr<Rule> m_rule;
};
