// The analog chain model: barrier outputs, the input's filters and disturbances, motions.
#include "tests/support/analogchain.h"

#include "audio/demorun.h"
#include "tests/support/experimentsignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace analogchain {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kBeamWidth = 0.001;  // m
// The lowest corner set below, 2 Hz, has a time constant of about 0.08 s, so one second lets a
// start transient decay over more than twelve of them before the first kept sample.
constexpr double kSettle = 1.0;       // s the chain runs before the recording starts

// Gaussian noise from a generator whose output the standard fixes, so that the same seed
// gives the same samples with every standard library (Box-Muller).
class Noise {
public:
    explicit Noise(std::uint64_t seed) : m_rng(seed) {}
    // Box-Muller turns two uniform draws into two independent values. The sine one is kept for the
    // next call, so the generator advances only on every second call.
    double next()
    {
        if (m_haveSpare) {
            m_haveSpare = false;
            return m_spare;
        }
        // The two draws are separate statements because their order inside one expression would be
        // unspecified, and the sequence must be the same everywhere. As u1 is at least 2^-53, r
        // stays below about 8.6, which also bounds every noise value.
        const double u1 = uniform();
        const double u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        m_spare = r * std::sin(kTwoPi * u2);
        m_haveSpare = true;
        return r * std::cos(kTwoPi * u2);
    }

private:
    // (0, 1]: never 0, so that the logarithm stays finite.
    double uniform() { return (static_cast<double>(m_rng() >> 11) + 1.0) * 0x1.0p-53; }
    std::mt19937_64 m_rng;
    double m_spare = 0.0;
    bool m_haveSpare = false;
};

// First-order high-pass, y[n] = a y[n-1] + x[n] - x[n-1]; a pass-through at 0 Hz.
class HighPass {
public:
    // The factor is the decay per sample: 8 Hz at 44100 gives exp(-0.00114), about 0.99886. The
    // rate must be above zero.
    HighPass(double cornerHz, int rate)
        : m_on(cornerHz > 0.0), m_a(std::exp(-kTwoPi * cornerHz / rate))
    {
    }
    // Call once per sample in time order. The object carries the signal's history, so each signal
    // path needs its own instance.
    double operator()(double x)
    {
        if (!m_on)
            return x;
        if (!m_started) {
            // Settled on the first input: no step at the start.
            m_previous = x;
            m_started = true;
        }
        m_y = m_a * m_y + x - m_previous;
        m_previous = x;
        return m_y;
    }

private:
    bool m_on;
    double m_a;
    double m_y = 0.0;
    double m_previous = 0.0;
    bool m_started = false;
};

// Rounds first, then limits, so 60000 becomes 32767. The limit is needed even after a clipped
// converter input, because a high-pass can answer a jump from one rail to the other with nearly
// twice the range.
std::int16_t toInt16(double v)
{
    return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// The share of the beam covered by `p` at time t, 0 to 1: linear over each edge.
double covered(const DarkPhase& p, double t)
{
    // The lower bound avoids a division by zero for a phase without an edge, which then acts as a
    // step.
    const double edge = std::max(p.edge, 1e-9);
    // The phase's start and end are the points of half cover. With start 1.000 and edge 0.002 the
    // share is 0 at 0.999, 0.5 at 1.000 and 1 at 1.001.
    const double rising = (t - p.start) / edge + 0.5;
    const double falling = (p.end - t) / edge + 0.5;
    // Taking the smaller ramp keeps a phase shorter than its edge from covering the beam fully: at
    // half an edge long it peaks at 0.75.
    return std::clamp(std::min(rising, falling), 0.0, 1.0);
}

// The barrier's tone at `sinceStart` seconds after it was switched on (or after t = 0 for
// the modulated beam), peak 1.
double tone(const BarrierSignal& b, double sinceStart)
{
    // Subtracting the floor also works for the negative times of the settling second: -0.25 cycles
    // becomes phase 0.75.
    const double cycles = sinceStart * b.toneHz;
    const double phase = cycles - std::floor(cycles);
    switch (b.kind) {
    case Barrier::SquareTone:
        return phase < 0.5 ? 1.0 : -1.0;
    case Barrier::UnipolarTone:
        return phase < 0.5 ? 1.0 : 0.0;
    case Barrier::SineTone:
    case Barrier::ToneWhileBright:
        return std::sin(kTwoPi * phase);
    case Barrier::LevelStep:
        return 1.0;
    }
    return 0.0;
}

// These kinds start their period anew with each phase, whereas ToneWhileBright runs on from t = 0
// whatever the light does.
bool isGatedTone(Barrier kind)
{
    return kind == Barrier::SquareTone || kind == Barrier::SineTone || kind == Barrier::UnipolarTone;
}

// Walks through the sorted phases as time goes on.
class Light {
public:
    // Keeps only a reference: the vector must outlive this object, stay unchanged and be sorted by
    // time.
    explicit Light(const std::vector<DarkPhase>& phases) : m_phases(phases) {}

    // The phase nearest to t whose edges may reach t, or null. Times must not decrease.
    const DarkPhase* near(double t)
    {
        // A phase is dropped only once its closing edge is completely over. The index never moves
        // back, so a whole recording walks the list once.
        while (m_next < m_phases.size() && m_phases[m_next].end + m_phases[m_next].edge / 2 < t)
            ++m_next;
        // The phase returned may still lie wholly ahead of t; covered() then gives 0 for it.
        return m_next < m_phases.size() ? &m_phases[m_next] : nullptr;
    }
    // The share covered at t; edges of two close phases may overlap.
    double coveredAt(double t)
    {
        const DarkPhase* p = near(t);
        if (!p)
            return 0.0;
        // Where two edges overlap the larger share counts, not the sum. Only one following phase
        // is looked at, so no more than two may meet at one moment.
        double c = covered(*p, t);
        if (m_next + 1 < m_phases.size())
            c = std::max(c, covered(m_phases[m_next + 1], t));
        return c;
    }
    // The phase from whose 50 % point to whose other 50 % point t lies, or null.
    const DarkPhase* darkAt(double t)
    {
        // Called only to advance the index.
        near(t);
        // Two candidates are needed: the current phase may be past its half point but still in its
        // closing edge when the next has already begun.
        for (std::size_t i = m_next; i < std::min(m_next + 2, m_phases.size()); ++i)
            if (t >= m_phases[i].start && t <= m_phases[i].end)
                return &m_phases[i];
        return nullptr;
    }

private:
    const std::vector<DarkPhase>& m_phases;
    std::size_t m_next = 0;
};

// The barrier's output at time t.
double barrierOutput(const BarrierSignal& b, Light& light, double t)
{
    const double c = light.coveredAt(t);
    // The tone gets the absolute time, so its period runs on through the dark and does not restart
    // when the light returns.
    if (b.kind == Barrier::ToneWhileBright) {
        const double shown = b.followsLight ? 1.0 - c : (c >= 0.5 ? 0.0 : 1.0);
        return b.amplitude * shown * tone(b, t);
    }
    if (b.kind == Barrier::LevelStep)
        return b.amplitude * (b.followsLight ? c : (c >= 0.5 ? 1.0 : 0.0));
    // A gated oscillator: on while at least half covered, its period starting at the phase's
    // 50 % point.
    const DarkPhase* p = light.darkAt(t);
    if (!p)
        return 0.0;
    // A tone that follows the light sets in at half its level, not at zero, because darkAt()
    // reports a phase only from its 50 % point.
    const double level = b.followsLight ? c : 1.0;
    return b.amplitude * level * tone(b, t - p->start);
}

}  // namespace

BarrierSignal barrier(Barrier kind, double amplitude)
{
    BarrierSignal b;
    b.kind = kind;
    b.amplitude = amplitude;
    // By default the level step and the tone during brightness ramp with the edge, while the gated
    // tones switch on and off at half cover. Callers can still change the field on the result.
    b.followsLight = kind == Barrier::LevelStep || kind == Barrier::ToneWhileBright;
    return b;
}

Chain baseChain()
{
    Chain c;
    c.name = "Basis";
    return c;
}

std::vector<Chain> chainVariations()
{
    std::vector<Chain> chains;
    // Each variation starts from a fresh base chain, so no change leaks into the next one and a
    // deviating result points to the named setting.
    auto vary = [&chains](const char* name, auto change) {
        Chain c = baseChain();
        c.name = name;
        change(c);
        chains.push_back(c);
    };
    vary("Kopplung 5 Hz", [](Chain& c) { c.couplingHz = 5.0; });
    vary("Kopplung 50 Hz", [](Chain& c) { c.couplingHz = 50.0; });
    vary("Wandlerfilter 3 Hz", [](Chain& c) { c.converterHz = 3.0; });
    vary("Brummen 150", [](Chain& c) { c.humAmplitude = 150.0; });
    vary("Brummen 500", [](Chain& c) { c.humAmplitude = 500.0; });
    vary("Rauschen 30", [](Chain& c) { c.noiseSigma = 30.0; });
    vary("Rauschen 300", [](Chain& c) { c.noiseSigma = 300.0; });
    vary("Versatz +120", [](Chain& c) { c.offset = 120.0; });
    vary("Versatz -300", [](Chain& c) { c.offset = -300.0; });
    // With a barrier amplitude of 12000 this gives 48000, so the converter's input clips.
    vary("Verstärkung 4", [](Chain& c) { c.gain = 4.0; });
    vary("44,1 kHz stereo", [](Chain& c) {
        c.rate = 44100;
        c.channels = 2;
    });
    vary("48 kHz stereo", [](Chain& c) {
        c.rate = 48000;
        c.channels = 2;
    });
    return chains;
}

Chain desktopLineInput()
{
    Chain c;
    c.name = "Line-Eingang";
    c.rate = 44100;
    c.channels = 2;
    c.couplingHz = 8.0;
    c.converterHz = 2.0;
    c.humAmplitude = 30.0;
    c.noiseSigma = 8.0;
    return c;
}

// The name spells out the three values set here, so change both together.
Chain microphoneInput()
{
    Chain c = baseChain();
    c.name = "Mikrofon 10 Hz, Brummen 150, Rauschen 30";
    c.couplingHz = 10.0;
    c.humAmplitude = 150.0;
    c.noiseSigma = 30.0;
    return c;
}

Chain laptopMicrophoneBoost()
{
    Chain c;
    c.name = "Mikrofon mit Boost";
    c.rate = 48000;
    c.channels = 2;
    c.couplingHz = 14.0;
    c.converterHz = 4.0;
    // A 12000 barrier reaches 120000 here, far beyond 16 bits, so this chain clips hard.
    c.gain = 10.0;
    c.humAmplitude = 200.0;
    c.noiseSigma = 120.0;
    return c;
}

// Samples are interleaved: for L0 R0 L1 R1, index 1 gives R0 R1. The index must lie in 0 to
// channels - 1, as a larger one would pick another channel from a later frame.
std::vector<std::int16_t> Recording::channel(int index) const
{
    std::vector<std::int16_t> out;
    out.reserve(frames());
    for (std::size_t i = static_cast<std::size_t>(index); i < samples.size(); i += static_cast<std::size_t>(channels))
        out.push_back(samples[i]);
    return out;
}

Recording record(const std::vector<DarkPhase>& phases, const BarrierSignal& b, const Chain& chain, double seconds)
{
    Recording rec;
    rec.rate = chain.rate;
    rec.channels = chain.channels;
    rec.phases = phases;

    // Signal noise, idle noise and hum phase have generators of their own, all derived from one
    // seed. The channels' noise therefore differs, and the same arguments give the same recording.
    Noise noise(chain.seed);
    Noise idleNoise(chain.seed ^ 0x9E3779B97F4A7C15ull);
    std::mt19937_64 phaseRng(chain.seed + 1);
    const double humPhase = kTwoPi * static_cast<double>(phaseRng() >> 11) * 0x1.0p-53;

    // Three filters because each holds state. The idle channel has no coupling filter, as no
    // barrier is connected to it.
    HighPass coupling(chain.couplingHz, chain.rate);
    HighPass converter(chain.converterHz, chain.rate);
    HighPass idleConverter(chain.converterHz, chain.rate);
    Light light(phases);

    const auto settle = static_cast<std::int64_t>(std::llround(kSettle * chain.rate));
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * chain.rate));
    rec.samples.reserve(static_cast<std::size_t>(frames * chain.channels));
    // Frame 0 is time 0 of the phases; the negative frames only settle the filters. Time is
    // computed from n rather than summed up, so no rounding error builds up.
    for (std::int64_t n = -settle; n < frames; ++n) {
        const double t = static_cast<double>(n) / chain.rate;
        double x = chain.gain * barrierOutput(b, light, t);
        // Hum enters before the coupling filter and is weakened by it, while noise and offset come
        // after it. Moving a line here changes what the filters remove.
        x += chain.humAmplitude * std::sin(kTwoPi * chain.humHz * t + humPhase);
        x = coupling(x);
        x += chain.noiseSigma * noise.next() + chain.offset;
        // Clipping comes before the converter's high-pass, so a clipped level still sags
        // afterwards and the offset decides which side clips first.
        x = converter(std::clamp(x, -32768.0, 32767.0));
        // The idle right channel: the same converter, noise and offset only.
        const double idle =
            idleConverter(std::clamp(chain.noiseSigma * idleNoise.next() + chain.offset, -32768.0, 32767.0));
        // Skipped only after every generator and filter has advanced, otherwise the settling time
        // would have no effect.
        if (n < 0)
            continue;
        rec.samples.push_back(toInt16(x));
        for (int c = 1; c < chain.channels; ++c)
            rec.samples.push_back(toInt16(idle));
    }
    return rec;
}

bool writeWav(const std::string& path, const Recording& recording, std::string* error)
{
    return audio::writeWavFile(path, recording.samples, recording.rate, recording.channels, error);
}

// Results are sample numbers at kRate, whatever rate the chain records with.
std::vector<Expected> expectedSamples(const std::vector<DarkPhase>& phases, const BarrierSignal& b, double gain,
                                      int threshold)
{
    std::vector<Expected> out;
    for (const DarkPhase& p : phases) {
        const auto first = static_cast<std::int64_t>(std::ceil(p.start * kRate));
        // A phase too short to contain a sample would put last before first; it becomes a single
        // sample instead.
        const auto last = std::max(first, static_cast<std::int64_t>(std::floor(p.end * kRate)));
        Expected e{first, last};
        const double peak = std::min(std::abs(b.amplitude * gain), 32768.0);
        // A sine is quiet around each zero crossing, so the limits stay and the tolerance grows.
        // For threshold 3000 and peak 12000, asin(0.25) is 0.253 rad, about 4 % of a period on
        // either side.
        if (b.kind == Barrier::SineTone) {
            // Below the threshold for asin(threshold / peak) on either side of a crossing.
            const double side = std::asin(std::min(threshold / peak, 1.0)) / (kTwoPi * b.toneHz);
            e.tolerance = 1.0 + 2.0 * side * kRate;
        } else if (isGatedTone(b.kind)) {
            auto loud = [&](std::int64_t n) {
                return std::abs(peak * tone(b, static_cast<double>(n) / kRate - p.start)) > threshold;
            };
            // Moves both limits inwards to the first and last sample above the threshold, such as
            // past the silent half period that may end a unipolar tone. If no sample is loud, both
            // end at last.
            while (e.first < last && !loud(e.first))
                ++e.first;
            while (e.last > e.first && !loud(e.last))
                --e.last;
        }
        out.push_back(e);
    }
    return out;
}

std::vector<Expected> expectedToneVanishes(const std::vector<DarkPhase>& phases, const BarrierSignal& b,
                                           double gain, int threshold)
{
    const double level = std::min(std::abs(b.amplitude * gain), 32768.0);
    // The share of the beam covered from which the tone lies below the threshold.
    const double share = b.followsLight ? std::clamp(1.0 - threshold / level, 0.0, 1.0) : 0.5;
    std::vector<Expected> out;
    for (const DarkPhase& p : phases) {
        const double edge = std::max(p.edge, 1e-9);
        // With amplitude 12000 and threshold 3000 the share is 0.75, so the tone vanishes a
        // quarter edge after the start and returns a quarter edge before the end. A tone that
        // switches uses 0.5, the phase's own limits.
        const double from = p.start + (share - 0.5) * edge;
        const double to = p.end - (share - 0.5) * edge;
        const auto first = static_cast<std::int64_t>(std::ceil(from * kRate));
        const auto last = std::max(first, static_cast<std::int64_t>(std::floor(to * kRate)));
        // Half a tone period is allowed because the last loud sample depends on where the tone
        // stands in its period when the light changes; the 1 covers rounding to samples.
        out.push_back({first, last, 1.0 + 0.5 * kRate / b.toneHz});
    }
    return out;
}

// Solves x = v0 t + a t² / 2 for the time, with a = 0 apart because the formula divides by a. For
// v0 = 0.4, a = 1.5 and x = 0.1 the root is 0.678, giving 0.186 s after t0.
std::vector<DarkPhase> cartRun(double v0, double a, double spacing, double flag, double t0)
{
    // Time at which the flag's front has moved x metres past barrier 1.
    auto at = [&](double x) { return a == 0.0 ? t0 + x / v0 : t0 + (-v0 + std::sqrt(v0 * v0 + 2.0 * a * x)) / a; };
    std::vector<DarkPhase> phases;
    for (int k = 0; k < 10; ++k) {
        const double front = k * spacing;
        const double start = at(front);
        const double end = at(front + flag);
        // The mean speed over the flag's length sets both edges of the phase. The flag must be
        // shorter than the spacing, or neighbouring phases would overlap.
        const double speed = flag / (end - start);
        phases.push_back({start, end, kBeamWidth / speed});
    }
    return phases;
}

std::vector<DarkPhase> cart(Cart kind)
{
    switch (kind) {
    case Cart::Slow:
        // At a steady 0.1 m/s, phase k runs from k to k + 0.5 s after t0 with edges of 10 ms.
        return cartRun(0.1, 0.0, 0.1, 0.05);
    case Cart::Normal:
        return cartRun(0.4, 1.5, 0.1, 0.03);
    case Cart::Fast:
        return cartRun(4.0, 20.0, 0.02, 0.01);
    }
    return {};
}

const char* cartName(Cart kind)
{
    switch (kind) {
    case Cart::Slow:
        return "langsam";
    case Cart::Normal:
        return "normal";
    case Cart::Fast:
        return "schnell";
    }
    return "";
}

namespace {

// The experiments' phases with the edge that each one's speed gives.
std::vector<DarkPhase> withEdges(const std::vector<testsupport::Dunkel>& dunkel, double width)
{
    std::vector<DarkPhase> phases;
    for (const testsupport::Dunkel& d : dunkel) {
        // Mean speed again: a width of 0.025 m in 0.05 s is 0.5 m/s, which gives an edge of 2 ms.
        const double speed = width / (d.ende - d.start);
        phases.push_back({d.start, d.ende, kBeamWidth / speed});
    }
    return phases;
}

}  // namespace

std::vector<DarkPhase> fence()
{
    return withEdges(testsupport::lattenzaun(9.81, 0.0, 0.05, 0.025, 10), 0.025);
}

std::vector<DarkPhase> pendulum()
{
    return withEdges(testsupport::pendel(2.0, 0.02, 21), 0.02);
}

std::vector<DarkPhase> handInterruptions(int count, std::uint64_t seed, double t0)
{
    std::mt19937_64 rng(seed);
    // Scales the raw generator bits itself, since the standard distributions may differ between
    // libraries.
    auto between = [&rng](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(rng() >> 11) * 0x1.0p-53; };
    std::vector<DarkPhase> phases;
    double t = t0;
    for (int i = 0; i < count; ++i) {
        // Length, edge and gap are drawn in this order; changing it changes every later phase for
        // a given seed. The shortest length and gap exceed the longest edge of 0.02 s, so the beam
        // is fully covered each time and edges never meet.
        const double length = between(0.05, 0.5);
        phases.push_back({t, t + length, between(0.005, 0.02)});
        t += length + between(0.3, 1.0);
    }
    return phases;
}

// The last phase must also be the latest. The extra second leaves room for its closing edge and
// the filters' decay.
double lengthFor(const std::vector<DarkPhase>& phases)
{
    return phases.empty() ? 1.0 : phases.back().end + 1.0;
}

std::vector<TableBarrier> tableBarriers()
{
    // The 60000 step is meant to exceed 16 bits and clip, and the negative step gives the opposite
    // polarity. The second text repeats the name in plain ASCII letters.
    return {{"Rechteckton", "Rechteckton", barrier(Barrier::SquareTone, 12000)},
            {"Sinuston", "Sinuston", barrier(Barrier::SineTone, 12000)},
            {"Ton einseitig", "TonEinseitig", barrier(Barrier::UnipolarTone, 16000)},
            {"Sprung +", "SprungPositiv", barrier(Barrier::LevelStep, 12000)},
            {"Sprung -", "SprungNegativ", barrier(Barrier::LevelStep, -12000)},
            {"Sprung übersteuert", "SprungUebersteuert", barrier(Barrier::LevelStep, 60000)},
            {"Ton bei Hell", "TonBeiHell", barrier(Barrier::ToneWhileBright, 12000)}};
}

std::vector<TableCell> tableCells()
{
    std::vector<TableCell> cells;
    auto add = [&cells](const Chain& chain, const std::string& motion, Motion kind, std::vector<DarkPhase> phases) {
        // Without a motion text the cell bears the chain's name alone; otherwise both, as in
        // "Basis, langsam".
        cells.push_back({motion.empty() ? chain.name : chain.name + ", " + motion, chain, kind, std::move(phases)});
    };
    add(baseChain(), "", Motion::Run, cart(Cart::Normal));
    add(baseChain(), cartName(Cart::Slow), Motion::Run, cart(Cart::Slow));
    add(baseChain(), cartName(Cart::Fast), Motion::Run, cart(Cart::Fast));
    add(baseChain(), "Lattenzaun", Motion::Fence, fence());
    add(baseChain(), "Pendel", Motion::Pendulum, pendulum());
    for (const Chain& chain : chainVariations())
        add(chain, "", Motion::Run, cart(Cart::Normal));
    // Together the table has 21 cells: five motions on the base chain, twelve variations with the
    // normal run, and two combined chains with two runs each.
    for (const Chain& corner : {desktopLineInput(), laptopMicrophoneBoost()}) {
        add(corner, "", Motion::Run, cart(Cart::Normal));
        add(corner, cartName(Cart::Fast), Motion::Run, cart(Cart::Fast));
    }
    return cells;
}

}  // namespace analogchain
