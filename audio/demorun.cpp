// Generated cart runs past ten light barriers: the demo input's signal, also test data.
#include "audio/demorun.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

namespace audio {

namespace {

// splitmix64: small, fast and the same on every platform (unlike std distributions).
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)

private:
    std::uint64_t m_state;
};

// Time at which the flag's front has moved `x` metres past barrier 0.
double timeAt(double x, double v0, double a)
{
    return (std::sqrt(v0 * v0 + 2.0 * a * x) - v0) / a;
}

}  // namespace

std::int64_t DemoRun::firstAbove(int barrier, int threshold) const
{
    for (std::int64_t n = darkStart.at(barrier); n <= darkEnd.at(barrier); ++n)
        if (std::abs(static_cast<int>(samples[n])) > threshold)
            return n;
    return -1;
}

std::int64_t DemoRun::lastAbove(int barrier, int threshold) const
{
    for (std::int64_t n = darkEnd.at(barrier); n >= darkStart.at(barrier); --n)
        if (std::abs(static_cast<int>(samples[n])) > threshold)
            return n;
    return -1;
}

DemoRun makeDemoRun(std::uint64_t seed, std::uint64_t runIndex)
{
    SplitMix rng(seed * 0x2545F4914F6CDD1Dull + runIndex * 0x9E3779B97F4A7C15ull + 1);
    DemoRun run;
    run.startSpeed = 0.3 + 0.2 * rng.unit();
    run.acceleration = 1.0 + 1.0 * rng.unit();

    // Sample n is dark for barrier k while the flag covers the barrier: its front has
    // reached x_k and its rear has not yet passed, front < x_k + flag length.
    const double rate = DemoRun::kRate;
    const auto lead = static_cast<std::int64_t>(std::llround(DemoRun::kQuietBefore * rate));
    for (int k = 0; k < DemoRun::kBarriers; ++k) {
        const double x = k * DemoRun::kBarrierSpacing;
        const double dark = timeAt(x, run.startSpeed, run.acceleration);
        const double bright = timeAt(x + DemoRun::kFlagLength, run.startSpeed, run.acceleration);
        run.darkStart[k] = lead + static_cast<std::int64_t>(std::ceil(dark * rate));
        run.darkEnd[k] = lead + static_cast<std::int64_t>(std::ceil(bright * rate)) - 1;
    }
    const auto total = run.darkEnd.back() + 1 + std::llround(DemoRun::kQuietAfter * rate);

    // The tone is a sine overdriven threefold and clipped: it stays at full amplitude for
    // most of each half wave and crosses zero within about two samples, so a detector
    // with any threshold up to 15000 sees one unbroken dark phase per barrier. It starts
    // at a crest, so every barrier's first dark sample is at full amplitude.
    run.samples.resize(static_cast<std::size_t>(total));
    int k = 0;
    for (std::int64_t n = 0; n < total; ++n) {
        while (k < DemoRun::kBarriers && n > run.darkEnd[k])
            ++k;
        double value;
        if (k < DemoRun::kBarriers && n >= run.darkStart[k]) {
            const double phase = 2.0 * std::numbers::pi * DemoRun::kToneFrequency *
                                 static_cast<double>(n - run.darkStart[k]) / rate;
            value = DemoRun::kToneAmplitude * std::clamp(3.0 * std::cos(phase), -1.0, 1.0);
        } else {
            value = static_cast<double>(rng.next() % (2 * DemoRun::kNoiseAmplitude + 1)) -
                    DemoRun::kNoiseAmplitude;
        }
        run.samples[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(value));
    }
    return run;
}

DemoRunGenerator::DemoRunGenerator(std::uint64_t seed) : m_seed(seed), m_run(makeDemoRun(seed, 0)) {}

void DemoRunGenerator::generate(std::int16_t* out, std::size_t count)
{
    while (count > 0) {
        if (m_pos == m_run.samples.size()) {
            m_run = makeDemoRun(m_seed, ++m_runIndex);
            m_pos = 0;
        }
        const std::size_t n = std::min(count, m_run.samples.size() - m_pos);
        std::copy_n(m_run.samples.data() + m_pos, n, out);
        m_pos += n;
        out += n;
        count -= n;
    }
}

bool writeSampleFile(const std::string& path, const std::vector<std::int16_t>& samples, int rate,
                     SampleFileType type, std::string* error)
{
    if (type == SampleFileType::Raw) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            const char bytes[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            out.write(bytes, 2);
        }
        out.close();
        if (!out) {
            if (error)
                *error = "cannot write " + path;
            return false;
        }
        return true;
    }

    return writeWavFile(path, samples, rate, 1, error);
}

bool writeWavFile(const std::string& path, const std::vector<std::int16_t>& frames, int rate, int channels,
                  std::string* error)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        if (error)
            *error = sf_strerror(nullptr);
        return false;
    }
    const auto count = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
    const bool ok = sf_writef_short(file, frames.data(), count) == count;
    if (!ok && error)
        *error = sf_strerror(file);
    return sf_close(file) == 0 && ok;
}

}  // namespace audio
