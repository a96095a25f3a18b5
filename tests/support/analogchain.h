// A model of real light barriers on a sound card's analog input, for the tests: what a
// barrier puts out while its beam is covered, and what the input makes of it (coupling
// capacitor, the converter's own DC filter, hum, noise, offset, gain and clipping, the
// card's native rate and channels). The true dark phases are known in continuous time, so
// that a test can tell whether the detector's times are right.
//
// Everything is deterministic: the same phases, barrier, chain and seed give the same
// samples. Times are in seconds from the recording's start, levels in 16-bit units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace analogchain {

// The detector's rate; every expected sample number is counted at it.
constexpr int kRate = 22050;

// One dark phase: the beam is half covered at `start` and half free again at `end` (the
// 50 % points of the flag's two edges). Each edge takes `edge` seconds to cross the beam;
// the light changes linearly over that time, centred on the 50 % point.
struct DarkPhase {
    double start = 0.0;
    double end = 0.0;
    double edge = 1e-4;
    friend bool operator==(const DarkPhase&, const DarkPhase&) = default;
};

// What the barrier puts out.
enum class Barrier {
    SquareTone,       // a symmetric square tone (+A / -A) while dark, silence while bright
    SineTone,         // a sine tone of peak A while dark
    UnipolarTone,     // a 555's output: a square tone between 0 and A while dark
    LevelStep,        // a level: A while dark, 0 while bright (A < 0: a falling step)
    ToneWhileBright,  // a beam modulated by a sine tone: the received tone of peak A while
                      // bright, silence while dark
};

struct BarrierSignal {
    Barrier kind = Barrier::SquareTone;
    double amplitude = 12000.0;  // A, at the barrier's output (before the input's gain)
    double toneHz = 1000.0;
    // How the output follows an edge. Switching (a comparator in the barrier, the gated
    // oscillators): the output changes at the 50 % point at once; a gated tone starts at
    // the beginning of its period there. Following the light (a phototransistor's level,
    // the received tone of a modulated beam): the output is proportional to the light and
    // ramps over the edge.
    bool followsLight = false;
};

// The barriers as they are usually built: tones switched, levels and the modulated beam
// following the light.
BarrierSignal barrier(Barrier kind, double amplitude);

// The sound card's input, stage by stage in signal order:
//   barrier output x gain, plus hum (picked up on the cable)
//   -> coupling capacitor: first-order RC high-pass at couplingHz (step-invariant:
//      y[n] = a y[n-1] + x[n] - x[n-1], a = exp(-2 pi fc / fs))
//   -> plus white noise (Gaussian) and a DC offset (the converter's)
//   -> clipped at the converter's full scale (-32768 .. 32767)
//   -> the converter's own DC filter, a slower first-order high-pass at converterHz
//   -> rounded to 16 bits.
// Levels (hum, noise, offset) are given as they appear in the recording. The chain runs at
// the card's native rate; with two channels the barrier is on the left one and the right
// one carries the chain's noise only. It starts a second before the recording, so that the
// filters have settled on the bright level.
struct Chain {
    std::string name;
    int rate = kRate;
    int channels = 1;
    double couplingHz = 20.0;   // 0: DC-coupled
    double converterHz = 0.0;   // 0: no DC filter in the converter
    double humAmplitude = 0.0;  // peak of the 50 Hz hum
    double humHz = 50.0;
    double noiseSigma = 10.0;
    double offset = 0.0;
    double gain = 1.0;
    std::uint64_t seed = 1;
};

// The chains of the tests' table. The base: 22050 Hz mono, coupled at 20 Hz, no DC filter
// in the converter, noise sigma 10, nothing else. Each variation changes one factor of it,
// named by what it changes: coupling at 5 and 50 Hz, a 3 Hz converter filter, hum 150 and
// 500, noise sigma 30 and 300, offset +120 and -300, gain 4 (a 12000 tone clips), a card at
// 44.1 and at 48 kHz in stereo.
Chain baseChain();
std::vector<Chain> chainVariations();
// Two corners: a desktop card's line input (44.1 kHz stereo, coupled at 8 Hz, a 2 Hz
// converter filter, hum 30, noise sigma 8), and a laptop's microphone input with its boost
// (48 kHz stereo, coupled at 14 Hz, a 4 Hz converter filter, gain 10, hum 200, noise 120).
Chain desktopLineInput();
Chain laptopMicrophoneBoost();
// A school computer's microphone input: the base coupled at 10 Hz, with hum 150 and noise
// sigma 30.
Chain microphoneInput();

struct Recording {
    int rate = kRate;
    int channels = 1;
    std::vector<std::int16_t> samples;  // interleaved frames
    std::vector<DarkPhase> phases;      // the truth

    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    // One channel's samples (0: left, the barrier's).
    std::vector<std::int16_t> channel(int index) const;
};

// `seconds` of recording of a barrier whose beam is covered during `phases` (sorted, not
// overlapping), through `chain`.
Recording record(const std::vector<DarkPhase>& phases, const BarrierSignal& barrier, const Chain& chain,
                 double seconds);

// Writes the recording as a 16-bit PCM WAV file at its own rate and channel count (for
// trilvan-analyse and the window's file input). False with `*error` set on failure.
bool writeWav(const std::string& path, const Recording& recording, std::string* error = nullptr);

// The samples at kRate that the detector's rule should report for a phase, its first and
// last dark sample, and how far off it may be. By default the first sample at or after the
// phase's start and the last at or before its end, within 1 sample. For a square tone
// switched on while dark (symmetric or unipolar), the first and last sample within the
// phase at which the barrier's own tone (amplitude x gain, clipped at full scale) exceeds
// `threshold`, within 1 sample: the rule sees a unipolar tone only in its high half
// periods. For a sine tone, the phase's own samples, within 1 sample plus the time the
// tone spends below the threshold around a zero crossing, where the rule cannot see it.
struct Expected {
    std::int64_t first = 0;
    std::int64_t last = 0;
    double tolerance = 1.0;  // samples
};
std::vector<Expected> expectedSamples(const std::vector<DarkPhase>& phases, const BarrierSignal& barrier,
                                      double gain, int threshold);
// For a beam modulated by a tone, timed where the tone vanishes: dark from where the tone's
// level (amplitude x gain, clipped at full scale, times the share of light) falls to
// `threshold` until it rises above it again, the first sample at or after that point and
// the last before the other one; within 1 sample plus half a tone period, the longest the
// tone can stay below the threshold around a zero crossing as its level nears it.
std::vector<Expected> expectedToneVanishes(const std::vector<DarkPhase>& phases, const BarrierSignal& barrier,
                                           double gain, int threshold);

// ---- Motions: where dark phases come from ----

// A cart whose flag (`flag` metres long) passes ten barriers `spacing` metres apart; it
// reaches barrier 1 at `t0` with `v0` m/s and speeds up at `a` m/s^2. Each edge takes as
// long as the flag needs to cross a beam 1 mm wide.
std::vector<DarkPhase> cartRun(double v0, double a, double spacing, double flag, double t0 = 1.0);

enum class Cart {
    Slow,    // 0.1 m/s, a 5 cm flag: dark phases and gaps of 0.5 s, edges of 10 ms
    Normal,  // 0.4 m/s speeding up at 1.5 m/s^2, a 3 cm flag: dark phases of 75 to 20 ms
    Fast,    // barriers 2 cm apart, a 1 cm flag at 4 to 4.9 m/s: dark phases and bright gaps
             // from 2.5 ms down to 2 ms, edges of 0.2 ms
};
std::vector<DarkPhase> cart(Cart kind);
const char* cartName(Cart kind);

// A picket fence (5 cm spacing, 2.5 cm bands, ten bands) falling through one barrier, and
// a pendulum (period 2 s, bob 2 cm, 21 passes), with 1 mm beams.
std::vector<DarkPhase> fence();
std::vector<DarkPhase> pendulum();

// A teacher's hand interrupting the beam `count` times: lengths 50 to 500 ms, pauses of
// 0.3 to 1 s between them, edges of 5 to 20 ms, all drawn from `seed`; the first starts
// at `t0`.
std::vector<DarkPhase> handInterruptions(int count, std::uint64_t seed, double t0 = 1.0);

// A sensible recording length for `phases`: until a second after the last one.
double lengthFor(const std::vector<DarkPhase>& phases);

// ---- The tests' table: each barrier through each cell ----

// The barriers: a symmetric square tone and a sine tone (12000), a 555's unipolar tone
// (0 to 16000), a level step of 12000 of either sign and one of 60000 (beyond full scale),
// and a beam modulated by a sine tone of 12000.
struct TableBarrier {
    std::string name;  // as the table prints it
    std::string id;    // letters only, for test names
    BarrierSignal signal;
};
std::vector<TableBarrier> tableBarriers();

// Ten barriers timed by the run's detector, or one barrier timed by the experiments'.
enum class Motion { Run, Fence, Pendulum };

// The cells: the base chain with the normal, slow and fast cart, the fence and the
// pendulum; each variation with the normal cart; each corner with the normal and the fast
// cart.
struct TableCell {
    std::string name;
    Chain chain;
    Motion motion = Motion::Run;
    std::vector<DarkPhase> phases;
};
std::vector<TableCell> tableCells();

}  // namespace analogchain
