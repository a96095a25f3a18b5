// The level a barrier of the kind "Spannungssprung" puts out, recovered from the recorded
// signal for the signal view, which draws it beside the raw samples. Free of widgets.
//
// Behind the input's coupling capacitor a level step arrives as a spike that decays; the
// step's rules (core/kindrules.h) undo the coupling: y[n] - a y[n-1] is the level's change.
// Summed, it gives the level back. The sum runs with the time constant the rules use (set,
// or estimated from the spikes' decay); the view's level is summed anew at each request, so
// that a better estimate mends the whole history at once.
//
// A sum drifts: a converter's offset c adds (1 - a) c a sample, noise a random walk. The
// level is therefore drawn from the rest on: the dark phases come from the kind's own rules
// at the minimum amplitude in use, run over the same samples; a straight line through the
// level at rest (away from the phases and their edges) is the bright level and its drift,
// and the level is given above it. A line follows drift but no step, so a step smaller than
// the minimum amplitude, which the rules do not count, shows all the same.
//
// Nothing is given until the time constant is known (set, or estimated from at least one
// spike's decay): before it the sum could be several times off, a level never seen.
#pragma once

#include "core/kindrules.h"
#include "core/schrankenart.h"
#include "core/signalmonitor.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class SprungPegel {
public:
    static constexpr int kRate = SignalMonitor::kRate;
    // Blocks as the monitor's, so that each of them lies under a block of the trace.
    static constexpr int kBlock = SignalMonitor::kBlock;
    static constexpr int kHistoryBlocks = SignalMonitor::kHistoryBlocks;
    static constexpr int kViewBlocks = SignalMonitor::kViewBlocks;
    // One period of 50 Hz hum in blocks (441 samples), even.
    static constexpr int kBrummBloecke = 22;
    // The rules report a phase up to about 60 ms after its edge; blocks younger than this
    // are not yet known to be at rest.
    static constexpr std::int64_t kEntschieden = 2048;
    // Samples beside a phase that do not count as rest: a hand's edge takes up to 20 ms,
    // centred on the phase's first and last sample.
    static constexpr std::int64_t kRand = kRate * 15 / 1000;

    SprungPegel();
    ~SprungPegel();
    SprungPegel(SprungPegel&&) noexcept;
    SprungPegel& operator=(SprungPegel&&) noexcept;

    // Starts anew for the kind `art`; for any kind but a step it keeps nothing and gives
    // nothing. `bisher`: samples the monitor beside it has already been fed, so that the
    // blocks fall where the monitor's do.
    void start(const Schrankenart& art, std::int64_t bisher = 0);
    // Forgets everything and gives nothing until started again.
    void stop();
    bool aktiv() const { return m_aktiv; }

    // A buffer as the capture component delivers it (signed 16-bit little-endian, a last odd
    // byte ignored), or samples; `mindestamplitude` is the one in use.
    void feedBytes(const char* buffer, std::int32_t sizeBytes, std::int32_t mindestamplitude);
    void feed(std::span<const std::int16_t> samples, std::int32_t mindestamplitude);

    // The time constant the level is recovered with (s); 0 while none is known.
    double zeitkonstante() const;

    // The level of each of the newest `blocks` completed blocks, oldest first, as the mean
    // over the block, signed so that dark is positive, above the bright level. Empty while
    // nothing can be given (not a step, no time constant yet, no rest seen yet); NaN for a
    // block not recorded (before the start).
    std::vector<double> pegel(int blocks) const;
    // The newest kViewBlocks as `columns` pixel columns (the monitor's viewColumns): each
    // block smoothed over one period of 50 Hz hum centred on it (the hum picked up on the
    // cable is part of the level, but drawn it would hide the level), each column the mean
    // of its blocks; NaN where there is none (the newest half period among them). Empty
    // where pegel() is.
    void viewColumns(int columns, std::vector<double>& out) const;

private:
    struct Regeln;
    struct Block {
        std::int32_t summe = 0;     // sum of y over the block
        std::int32_t gewichtet = 0; // sum of (kBlock - i) y[i]
        std::int16_t vorher = 0;    // the sample before the block
        std::int16_t letzter = 0;   // its last sample
    };

    void feedSamples(const unsigned char* bytes, std::int32_t count, std::int32_t mindestamplitude);

    bool m_aktiv = false;
    int m_vorzeichen = 1;
    std::unique_ptr<Regeln> m_regeln;
    std::vector<Block> m_bloecke;   // ring of kHistoryBlocks
    int m_kopf = 0;                 // next slot to write
    std::int64_t m_fertig = 0;      // blocks completed
    std::int64_t m_samples = 0;     // samples fed
    std::int64_t m_ueberspringen = 0;  // samples before the first block
    Block m_laufend;
    int m_fuellung = 0;
    std::int16_t m_yVorher = 0;
};
