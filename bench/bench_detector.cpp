// Benchmark of the gate timing detector, and of the signal checker that the window feeds the
// same buffers, each beside a plain pass that reads every sample once.
#include "core/detector.h"
#include "core/signalchecker.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <time.h>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr int kBufferSamples = 4410;  // 0.2 s, as the capture component delivers them
constexpr int kSeconds = 180;

// A view that only notes the stop, so the stream can start the next measurement.
class CountingView : public GateDetectorView {
public:
    void writeCell(int, int, const QString& text) override { benchmark::DoNotOptimize(text.size()); }
    void setStatus(const QString&, std::uint32_t) override {}
    void stopAfterDrain() override { stopped = true; }
    bool stopped = false;
};

// Minutes of classroom audio: low noise, and measurements of ten barriers back to back.
// A measurement: 1 s waiting, then per barrier 40 ms of a 1 kHz square wave at 12000
// (the barrier dark) and 250 ms of noise.
std::vector<char> makeStream()
{
    std::mt19937 rng(2008);
    std::uniform_int_distribution<int> noise(-60, 60);
    std::vector<std::int16_t> samples;
    const std::size_t total = static_cast<std::size_t>(kSeconds) * kRate;
    samples.reserve(total);
    auto quiet = [&](int count) {
        for (int i = 0; i < count && samples.size() < total; ++i)
            samples.push_back(static_cast<std::int16_t>(noise(rng)));
    };
    while (samples.size() < total) {
        quiet(kRate);
        for (int k = 0; k < 10; ++k) {
            for (int i = 0; i < kRate * 40 / 1000 && samples.size() < total; ++i)
                samples.push_back(static_cast<std::int16_t>((i / 11) % 2 ? -12000 : 12000));
            quiet(kRate / 4);
        }
    }
    std::vector<char> bytes(total * 2);
    for (std::size_t i = 0; i < total; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

const std::vector<char>& stream()
{
    static const std::vector<char> s = makeStream();
    return s;
}

constexpr std::int32_t kBufferBytes = 2 * kBufferSamples;

std::int64_t bufferCount()
{
    return static_cast<std::int64_t>(stream().size()) / kBufferBytes;
}

// Feeds the whole stream in buffers; a finished measurement is followed at once by the next.
// Returns the number of completed measurements.
int detectStream(GateDetector& detector, CountingView& view)
{
    const std::vector<char>& s = stream();
    int measurements = 0;
    detector.resetForStart();
    for (std::int64_t b = 0; b < bufferCount(); ++b) {
        std::int32_t size = kBufferBytes;
        detector.AudioInBufferFilled(s.data() + b * kBufferBytes, size);
        if (view.stopped) {
            view.stopped = false;
            ++measurements;
            detector.resetForStart();
        }
    }
    return measurements;
}

// Reads every sample once, in the same buffers: the memory limit.
std::int64_t plainPass()
{
    const std::vector<char>& s = stream();
    std::int64_t total = 0;
    for (std::int64_t b = 0; b < bufferCount(); ++b) {
        const char* buffer = s.data() + b * kBufferBytes;
        std::int32_t sum = 0;  // 4410 samples cannot overflow it
        for (int i = 0; i < kBufferSamples; ++i) {
            std::int16_t v;
            std::memcpy(&v, buffer + 2 * i, sizeof v);
            sum += v;
        }
        total += sum;
    }
    return total;
}

struct Setup {
    TMessdaten messdaten;
    std::int32_t mindestamplitude = 5000;
    CountingView view;
    GateDetector detector{messdaten, mindestamplitude, view};
};

void BM_Detector(benchmark::State& state)
{
    stream();  // built before timing starts
    Setup setup;
    int measurements = 0;
    for (auto _ : state)
        measurements = detectStream(setup.detector, setup.view);
    state.SetItemsProcessed(state.iterations() * bufferCount() * kBufferSamples);
    state.counters["measurements"] = measurements;
}
BENCHMARK(BM_Detector)->Unit(benchmark::kMillisecond);

void BM_PlainPass(benchmark::State& state)
{
    stream();  // built before timing starts
    for (auto _ : state)
        benchmark::DoNotOptimize(plainPass());
    state.SetItemsProcessed(state.iterations() * bufferCount() * kBufferSamples);
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

// This thread's processor time in seconds: steadier than wall time on a shared machine.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// `pass` and the plain pass in each iteration, timed alike; the counters give both passes'
// samples per second (`name`_samples_per_s, plain_samples_per_s) and `ratio`, the plain
// pass's time divided by that of `pass` (1 would mean `pass` runs at the memory limit).
// Returns the seconds `pass` took in all.
template <class Pass>
double timedBesidePlainPass(benchmark::State& state, const char* name, Pass pass)
{
    double passSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        benchmark::DoNotOptimize(pass());
        const double t1 = threadSeconds();
        benchmark::DoNotOptimize(plainPass());
        const double t2 = threadSeconds();
        passSeconds += t1 - t0;
        plainSeconds += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double samples = static_cast<double>(state.iterations() * bufferCount() * kBufferSamples);
    state.counters[std::string(name) + "_samples_per_s"] = samples / passSeconds;
    state.counters["plain_samples_per_s"] = samples / plainSeconds;
    state.counters["ratio"] = plainSeconds / passSeconds;
    return passSeconds;
}

void BM_DetectorToPlainPass(benchmark::State& state)
{
    stream();
    Setup setup;
    timedBesidePlainPass(state, "detector", [&] { return detectStream(setup.detector, setup.view); });
}
BENCHMARK(BM_DetectorToPlainPass)->UseManualTime()->Unit(benchmark::kMillisecond);

// The checker's worst case: an input whose rules never leave a dark phase (a burst, then an
// offset of 300 for good), so that it follows every sample one by one.
const std::vector<char>& alwaysDarkStream()
{
    static const std::vector<char> s = [] {
        std::vector<char> bytes = stream();
        for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
            const auto v = static_cast<std::uint16_t>(i < kRate ? ((i / 11) % 2 ? -12000 : 12000) : 300 + i % 7);
            bytes[2 * i] = static_cast<char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(v >> 8);
        }
        return bytes;
    }();
    return s;
}

// Feeds a whole stream to the checker, a new measurement every 60 s as in a lesson.
std::int64_t checkStream(SignalChecker& checker, const std::vector<char>& s)
{
    std::int64_t warnings = 0;
    const std::int64_t perMeasurement = std::int64_t{60} * kRate / kBufferSamples;
    for (std::int64_t b = 0; b < bufferCount(); ++b) {
        if (b % perMeasurement == 0) {
            warnings += static_cast<std::int64_t>(checker.findings().clipped + checker.findings().hiddenGaps);
            checker.start();
        }
        checker.feed(s.data() + b * kBufferBytes, kBufferBytes);
    }
    return warnings;
}

// The checker beside the plain pass; arg 0: the lesson's stream of BM_Detector, arg 1: the
// always-dark stream.
void BM_SignalCheckerToPlainPass(benchmark::State& state)
{
    const std::vector<char>& s = state.range(0) == 0 ? stream() : alwaysDarkStream();
    const std::int32_t mindestamplitude = 5000;
    SignalChecker checker(mindestamplitude);
    const double seconds = timedBesidePlainPass(state, "checker", [&] { return checkStream(checker, s); });
    // Of the time a buffer of the capture component lasts, the share the checker takes.
    const double samples = static_cast<double>(state.iterations() * bufferCount() * kBufferSamples);
    state.counters["share_of_real_time"] = seconds / (samples / kRate);
}
BENCHMARK(BM_SignalCheckerToPlainPass)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
