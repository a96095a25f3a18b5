// The rules that turn 16-bit samples into dark phases, shared by the ten-barrier detector and
// the event detector of the experiments: dark start above the minimum amplitude, dark end at
// a sample below HellSchwelle more than HellAbstand samples after the last dark sample, and a
// fast scan that skips chunks in which these rules can change nothing.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gaterules {

constexpr std::int32_t HellSchwelle = 100;
constexpr std::int32_t HellAbstand = 7;

// Samples per chunk of the fast scan: quiet chunks are skipped as a whole.
constexpr std::int32_t kChunk = 64;

// One signed 16-bit little-endian sample; the buffer may be unaligned.
inline std::int16_t sampleAt(const unsigned char* bytes, std::size_t index)
{
    const unsigned char* p = bytes + 2 * index;
    if constexpr (std::endian::native == std::endian::little) {
        std::int16_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    }
}

// |s| > threshold, the absolute value taken in 32 bits.
inline bool exceeds(std::int16_t sample, std::int32_t threshold)
{
    const std::int32_t a = sample < 0 ? -sample : sample;
    return a > threshold;
}

// Running numbers and their differences wrap at 32 bits.
inline std::int32_t wrappedDifference(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// |s| > threshold, for 0 <= threshold, as a test on the signed sample: s > hi or s < lo,
// with hi = min(threshold, 32767) and lo = -threshold, or -32768 when nothing is below it.
struct Bounds {
    std::int16_t lo;
    std::int16_t hi;
};

inline Bounds boundsFor(std::int32_t threshold)
{
    const std::int16_t hi = static_cast<std::int16_t>(std::min<std::int32_t>(threshold, 32767));
    const std::int16_t lo = static_cast<std::int16_t>(threshold >= 32768 ? -32768 : -threshold);
    return {lo, hi};
}

// What a chunk holds, found without branches: the compiler turns the loop into a few vector
// instructions per eight samples (running minima and maxima).
struct ChunkSummary {
    bool above;   // a sample above the threshold
    bool bright;  // a sample below HellSchwelle
};

// -100 < s < 100 is tested as (s + 99) mod 2^16 < 199, unsigned; flipping the top bit turns
// that into a signed comparison, which has vector instructions.
inline ChunkSummary summarize(const unsigned char* p, Bounds b)
{
    constexpr std::int32_t kShift = HellSchwelle - 1;
    constexpr auto kBrightLimit = static_cast<std::int16_t>((2 * HellSchwelle - 1) ^ 0x8000);
    std::int16_t highest = -32768;
    std::int16_t lowest = 32767;
    std::int16_t lowestShifted = 32767;
    for (std::int32_t k = 0; k < kChunk; ++k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
        const auto shifted = static_cast<std::int16_t>(static_cast<std::uint16_t>(v + kShift) ^ 0x8000u);
        lowestShifted = std::min(lowestShifted, shifted);
    }
    return {highest > b.hi || lowest < b.lo, lowestShifted < kBrightLimit};
}

// Only whether a sample of the chunk lies above the threshold.
inline bool anyAbove(const unsigned char* p, Bounds b)
{
    std::int16_t highest = -32768;
    std::int16_t lowest = 32767;
    for (std::int32_t k = 0; k < kChunk; ++k) {
        const std::int16_t v = sampleAt(p, static_cast<std::size_t>(k));
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
    }
    return highest > b.hi || lowest < b.lo;
}

// The state the rules carry from sample to sample and from buffer to buffer.
struct DarkState {
    std::int32_t& istDunkel;       // 0 or 1: a dark phase is in progress
    std::int32_t& letzteDunkelNr;  // running number of the phase's last sample above the threshold
};

// Skips whole chunks whose effect is known without going sample by sample: nothing at all,
// or, while dark, only a later letzteDunkelNr. Stops at a chunk that needs the exact rules.
// The threshold is read once per scan here although the rules read it at every sample:
// this is the same, because nothing can change it during a scan (the handlers run on the
// main thread to completion, and no callback happens while chunks are skipped).
inline std::int32_t skipQuietChunks(const unsigned char* bytes, std::int32_t count, std::int32_t i,
                                    std::uint32_t base, std::int32_t threshold, DarkState state)
{
    if (threshold < 0)
        return i;  // every sample is above it
    const Bounds bounds = boundsFor(threshold);

    if (state.istDunkel == 0) {
        // Waiting or between phases: only a sample above the threshold changes anything.
        while (count - i >= kChunk && !anyAbove(bytes + 2 * static_cast<std::size_t>(i), bounds))
            i += kChunk;
    } else if (state.istDunkel == 1) {
        // Dark: a sample above the threshold prolongs the phase; only a sample below
        // HellSchwelle can end it, where its gap to letzteDunkelNr exceeds HellAbstand.
        for (; count - i >= kChunk; i += kChunk) {
            const unsigned char* p = bytes + 2 * static_cast<std::size_t>(i);
            const ChunkSummary summary = summarize(p, bounds);
            if (!summary.bright) {
                // No end possible: letzteDunkelNr moves to the chunk's last sample above.
                if (summary.above) {
                    std::int32_t k = kChunk - 1;
                    while (!exceeds(sampleAt(p, static_cast<std::size_t>(k)), threshold))
                        --k;
                    state.letzteDunkelNr = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(i + k));
                }
                continue;
            }
            // Quiet samples end nothing, if none lies above, while the gap stays at most
            // HellAbstand or negative. As unsigned 32-bit numbers the chunk's gaps run from
            // `gap` to gap + kChunk - 1; all of them must lie in the circular range from 2^31
            // up through 2^32 + HellAbstand.
            const std::uint32_t gap =
                base + static_cast<std::uint32_t>(i) - static_cast<std::uint32_t>(state.letzteDunkelNr);
            const bool gapNowhere = gap - 0x80000000u <= 0x80000000u + HellAbstand + 1 - kChunk;
            if (summary.above || !gapNowhere)
                break;
        }
    }
    return i;
}

// The rules for one sample. `sink.beginDark(wertNr)` runs at a dark start, after istDunkel
// and letzteDunkelNr have been set; `sink.endDark()` at a dark end, after istDunkel has been
// cleared, with letzteDunkelNr still the phase's last dark sample.
template <class Sink>
inline void examineSample(std::int32_t wertNr, std::int32_t messwert, std::int32_t threshold, DarkState state,
                          Sink& sink)
{
    const std::int32_t a = messwert < 0 ? -messwert : messwert;  // 32 bits: -32768 gives 32768

    if (state.istDunkel == 0 && a > threshold) {
        state.istDunkel = 1;
        state.letzteDunkelNr = wertNr;
        sink.beginDark(wertNr);
    }

    if (state.istDunkel == 1) {
        if (a > threshold)
            state.letzteDunkelNr = wertNr;
        if (wrappedDifference(wertNr, state.letzteDunkelNr) > HellAbstand && a < HellSchwelle) {
            state.istDunkel = 0;
            sink.endDark();
        }
    }
}

// Runs the rules over the `count` samples of one buffer whose first sample has the running
// number `base`, while `sink.measuring()` holds (checked before every sample, so that the
// rest of a buffer is left once enough has been found). `threshold` is read at every sample.
// `sink.examined(wertNr, messwert)` sees each sample examined one by one, before the rules.
// Returns the index after the last sample examined or skipped.
template <class Sink>
inline std::int32_t scanBuffer(const unsigned char* bytes, std::int32_t count, std::uint32_t base,
                               const std::int32_t& threshold, DarkState state, Sink& sink)
{
    std::int32_t i = 0;
    while (i < count && sink.measuring()) {
        i = skipQuietChunks(bytes, count, i, base, threshold, state);
        const std::int32_t end = count - i > kChunk ? i + kChunk : count;
        for (; i < end && sink.measuring(); ++i) {
            const auto wertNr = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(i));
            const std::int16_t messwert = sampleAt(bytes, static_cast<std::size_t>(i));
            sink.examined(wertNr, messwert);
            examineSample(wertNr, messwert, threshold, state, sink);
        }
    }
    return i;
}

}  // namespace gaterules
