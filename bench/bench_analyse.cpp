// Benchmark of trilvan-analyse's analysis of a one-hour recording beside a plain libsndfile read.
#include "audio/demorun.h"
#include "cli/analyse.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSeconds = 3600;

// One hour of quiet with a run past the ten barriers at its very end, so that the analysis
// reads the whole file (it stops after the tenth barrier, as the window does). Written once
// per process into the temporary folder and removed at exit.
class HourRecording {
public:
    HourRecording(int rate, int channels) : m_rate(rate), m_channels(channels)
    {
        m_path = (std::filesystem::temp_directory_path()
                  / ("trilvan-bench-analyse-" + std::to_string(::getpid()) + "-" + std::to_string(rate) + "-"
                     + std::to_string(channels) + ".wav"))
                     .string();
        write();
    }
    ~HourRecording() { std::remove(m_path.c_str()); }

    const std::string& path() const { return m_path; }
    std::int64_t frames() const { return m_frames; }

private:
    void write()
    {
        SF_INFO info{};
        info.samplerate = m_rate;
        info.channels = m_channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(m_path.c_str(), SFM_WRITE, &info);
        if (!file)
            return;

        // The run at 22050 Hz, taken to the file's rate by linear interpolation.
        const audio::DemoRun run = audio::makeDemoRun(2008);
        const auto runFrames =
            static_cast<std::int64_t>(static_cast<double>(run.samples.size() - 1) * m_rate / audio::DemoRun::kRate);
        const std::int64_t total = static_cast<std::int64_t>(kSeconds) * m_rate;
        const std::int64_t runStart = total - runFrames;

        std::uint32_t noise = 2008;
        std::vector<short> block;
        for (std::int64_t n = 0; n < total;) {
            const std::int64_t count = std::min<std::int64_t>(65536, total - n);
            block.resize(static_cast<std::size_t>(count * m_channels));
            for (std::int64_t i = 0; i < count; ++i, ++n) {
                double value;
                if (n < runStart) {
                    noise = noise * 1664525u + 1013904223u;
                    value = static_cast<double>(noise >> 26) - 32.0;  // -32 to 31
                } else {
                    const double x = static_cast<double>(n - runStart) * audio::DemoRun::kRate / m_rate;
                    const auto k = static_cast<std::size_t>(x);
                    const double next = k + 1 < run.samples.size() ? run.samples[k + 1] : run.samples[k];
                    value = run.samples[k] + (x - static_cast<double>(k)) * (next - run.samples[k]);
                }
                for (int c = 0; c < m_channels; ++c)
                    block[static_cast<std::size_t>(i * m_channels + c)] = static_cast<short>(value);
            }
            sf_writef_short(file, block.data(), count);
        }
        sf_close(file);
        m_frames = total;
    }

    int m_rate;
    int m_channels;
    std::string m_path;
    std::int64_t m_frames = 0;
};

// The two recordings benchmarked: 22050 Hz mono, read as it is, and 44100 Hz stereo, converted.
const HourRecording& recording(benchmark::State& state)
{
    const bool mono = state.range(0) == 22050;
    state.SetLabel(mono ? "22050 Hz mono" : "44100 Hz stereo");
    if (mono) {
        static const HourRecording mono(22050, 1);
        return mono;
    }
    static const HourRecording stereo(44100, 2);
    return stereo;
}

// Reads every frame as floats in the analysis's block size and does nothing with them.
std::int64_t plainRead(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return 0;
    std::vector<float> frames(static_cast<std::size_t>(8192 * info.channels));
    std::int64_t total = 0;
    sf_count_t got;
    while ((got = sf_readf_float(file, frames.data(), 8192)) > 0) {
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
        total += got;
    }
    sf_close(file);
    return total;
}

int analyse(const std::string& path)
{
    return cli::analyseRecording(QString::fromStdString(path), {}).messdaten.AnzahlSchranken;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Argument: the recording's rate. Items are the file's frames.
void BM_AnalyseHourRecording(benchmark::State& state)
{
    const HourRecording& r = recording(state);
    int barriers = 0;
    for (auto _ : state)
        barriers = analyse(r.path());
    state.SetItemsProcessed(state.iterations() * r.frames());
    state.counters["barriers"] = barriers;  // 10: the run at the end was found
}
BENCHMARK(BM_AnalyseHourRecording)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond);

void BM_PlainReadHourRecording(benchmark::State& state)
{
    const HourRecording& r = recording(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(plainRead(r.path()));
    state.SetItemsProcessed(state.iterations() * r.frames());
}
BENCHMARK(BM_PlainReadHourRecording)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond);

// Both in each iteration, timed alike on this thread's processor time; `ratio` is the
// analysis's frames per second divided by the plain read's (1: the analysis costs no more
// than reading the file).
void BM_AnalyseToPlainRead(benchmark::State& state)
{
    const HourRecording& r = recording(state);
    double analyseSeconds = 0;
    double readSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        benchmark::DoNotOptimize(analyse(r.path()));
        const double t1 = threadSeconds();
        benchmark::DoNotOptimize(plainRead(r.path()));
        const double t2 = threadSeconds();
        analyseSeconds += t1 - t0;
        readSeconds += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double frames = static_cast<double>(state.iterations() * r.frames());
    state.counters["analyse_frames_per_s"] = frames / analyseSeconds;
    state.counters["read_frames_per_s"] = frames / readSeconds;
    state.counters["ratio"] = readSeconds / analyseSeconds;
}
BENCHMARK(BM_AnalyseToPlainRead)->Arg(22050)->Arg(44100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
