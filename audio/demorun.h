// Generated cart runs past ten light barriers: the demo input's signal, also test data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// One run at 22050 samples per second: quiet, then a cart whose flag passes ten barriers
// 0.1 m apart while it speeds up at a constant rate, then quiet again. Barrier k (0 to 9)
// sounds a square-ish tone from darkStart[k] to darkEnd[k], both inclusive; every other
// sample is noise of at most kNoiseAmplitude. Everything follows from the seed and the run
// index, so tests can rebuild exactly what the demo input delivers.
struct DemoRun {
    static constexpr int kRate = 22050;
    static constexpr int kBarriers = 10;
    static constexpr double kBarrierSpacing = 0.1;  // m
    static constexpr double kFlagLength = 0.03;     // m: how far the cart moves while a barrier is dark
    static constexpr int kToneAmplitude = 16000;
    static constexpr double kToneFrequency = 1500.0;  // Hz
    static constexpr int kNoiseAmplitude = 30;
    static constexpr double kQuietBefore = 1.5;  // s before the flag reaches barrier 0
    static constexpr double kQuietAfter = 1.5;   // s after the last barrier is bright again

    double startSpeed = 0.0;    // m/s when the flag's front reaches barrier 0
    double acceleration = 0.0;  // m/s^2
    std::vector<std::int16_t> samples;
    std::array<std::int64_t, kBarriers> darkStart{};
    std::array<std::int64_t, kBarriers> darkEnd{};

    // First and last sample of barrier k's dark phase whose absolute value exceeds
    // `threshold`; -1 when none does (threshold at or above the tone's amplitude).
    std::int64_t firstAbove(int barrier, int threshold) const;
    std::int64_t lastAbove(int barrier, int threshold) const;
};

// Run number `runIndex` of the endless demo sequence for `seed`. Start speed lies in
// 0.3 to 0.5 m/s and acceleration in 1.0 to 2.0 m/s^2, drawn from the seed and the index.
DemoRun makeDemoRun(std::uint64_t seed, std::uint64_t runIndex = 0);

// The demo signal as a stream: run 0, run 1, ... of `seed`, back to back.
class DemoRunGenerator {
public:
    explicit DemoRunGenerator(std::uint64_t seed);

    void generate(std::int16_t* out, std::size_t count);
    std::uint64_t runIndex() const { return m_runIndex; }

private:
    std::uint64_t m_seed;
    std::uint64_t m_runIndex = 0;
    DemoRun m_run;
    std::size_t m_pos = 0;
};

// Writes 16-bit mono samples: a WAV file, or raw signed 16-bit little-endian without header.
enum class SampleFileType { Wav, Raw };
bool writeSampleFile(const std::string& path, const std::vector<std::int16_t>& samples, int rate,
                     SampleFileType type, std::string* error = nullptr);
// Writes interleaved 16-bit frames of `channels` channels as a WAV file.
bool writeWavFile(const std::string& path, const std::vector<std::int16_t>& frames, int rate, int channels,
                  std::string* error = nullptr);

}  // namespace audio
