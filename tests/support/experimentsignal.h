// Generated recordings of the experiments with known physics: a picket fence falling through
// one light barrier, a pendulum swinging through it. Dark phases are given in seconds and
// turned into samples at any rate.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

// A dark phase in seconds from the recording's start.
struct Dunkel {
    double start;
    double ende;
};

// A picket fence whose first band's leading edge starts `hoehe` metres above the beam at
// `v0` m/s downwards (0: dropped from rest) at `t0` seconds, and falls with `g`. Band k
// (1 to `streifen`) covers [(k-1) abstand, (k-1) abstand + breite] along the fence.
inline std::vector<Dunkel> lattenzaun(double g, double v0, double abstand, double breite, int streifen,
                                       double hoehe = 0.03, double t0 = 0.5)
{
    // Time at which the fence has fallen `x` metres: v0 t + g t^2 / 2 = x.
    auto zeit = [&](double x) { return t0 + (-v0 + std::sqrt(v0 * v0 + 2.0 * g * x)) / g; };
    std::vector<Dunkel> phasen;
    for (int k = 1; k <= streifen; ++k) {
        const double kante = hoehe + (k - 1) * abstand;
        phasen.push_back({zeit(kante), zeit(kante + breite)});
    }
    return phasen;
}

// A pendulum of period `periode` whose bob (`breite` metres wide) passes the beam at its
// lowest point `durchgaenge` times, first at `t0`, at a speed that starts at `v0` m/s and
// decreases by the factor `abnahme` from pass to pass (a slowly decreasing amplitude).
inline std::vector<Dunkel> pendel(double periode, double breite, int durchgaenge, double v0 = 1.2,
                                  double abnahme = 0.99, double t0 = 0.6)
{
    std::vector<Dunkel> phasen;
    double v = v0;
    for (int n = 0; n < durchgaenge; ++n) {
        const double mitte = t0 + n * periode / 2.0;
        const double halb = breite / v / 2.0;
        phasen.push_back({mitte - halb, mitte + halb});
        v *= abnahme;
    }
    return phasen;
}

// The recording at `rate`, `sekunden` long, in 16-bit units: while dark a 1 kHz square wave
// of 12000, while bright noise of up to `rauschen` (below the bright threshold 100 keeps
// every phase apart at once; above it the end of a phase is seen later, never elsewhere).
inline std::vector<double> aufnahme(const std::vector<Dunkel>& phasen, int rate, double sekunden, int rauschen = 60,
                                    unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-rauschen, rauschen);
    const auto frames = static_cast<std::size_t>(sekunden * rate);
    std::vector<double> out(frames);
    std::size_t next = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        while (next < phasen.size() && t > phasen[next].ende)
            ++next;
        const bool dunkel = next < phasen.size() && t >= phasen[next].start;
        if (dunkel)
            out[n] = std::fmod(t * 2000.0, 2.0) < 1.0 ? 12000.0 : -12000.0;
        else
            out[n] = noise(rng);
    }
    return out;
}

inline std::vector<std::int16_t> alsSamples(const std::vector<double>& signal)
{
    std::vector<std::int16_t> s;
    s.reserve(signal.size());
    for (double v : signal)
        s.push_back(static_cast<std::int16_t>(std::lround(v)));
    return s;
}

}  // namespace testsupport
