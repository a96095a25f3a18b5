// Benchmark of the gate timing detector, and of the signal checker that the window feeds the
// same buffers, each beside a plain pass that reads every sample once: the rule of "Ton bei
// Dunkel" on its stream (BM_Detector...), and each other kind of barrier on a stream of its
// own (BM_DetectorToPlainPass_Einseitig, _Sprung, _Hell).
#include "core/detector.h"
#include "core/signalchecker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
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
// A measurement: 1 s waiting, then per barrier 40 ms dark and 250 ms bright. What the
// barrier puts out while dark and while bright (sample n of the phase) is `output`; the
// input is coupled through a first-order high-pass at `couplingHz` (0: none).
template <class Output>
std::vector<char> makeStream(Output output, double couplingHz)
{
    std::mt19937 rng(2008);
    std::uniform_int_distribution<int> noise(-60, 60);
    const double a = std::exp(-2.0 * std::numbers::pi * couplingHz / kRate);
    double y = 0.0;
    double previous = 0.0;
    std::vector<std::int16_t> samples;
    const std::size_t total = static_cast<std::size_t>(kSeconds) * kRate;
    samples.reserve(total);
    auto put = [&](bool dark, int count) {
        for (int i = 0; i < count && samples.size() < total; ++i) {
            const double x = output(dark, i);
            y = couplingHz > 0.0 ? a * y + x - previous : x;
            previous = x;
            samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(y + noise(rng), -32768.0, 32767.0))));
        }
    };
    while (samples.size() < total) {
        put(false, kRate);
        for (int k = 0; k < 10; ++k) {
            put(true, kRate * 40 / 1000);
            put(false, kRate / 4);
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

Schrankenart kind(Schrankenart::Art art)
{
    Schrankenart s;
    s.art = art;
    return s;
}

// Each kind's barrier: a 1 kHz square tone of 12000 while dark (the rule of "Ton bei
// Dunkel"); a 555's tone between 0 and 16000 while dark, coupled at 20 Hz; a level of 12000
// while dark, coupled at 20 Hz; a 1 kHz sine tone of 12000 while bright.
const std::vector<char>& stream(Schrankenart::Art art = Schrankenart::Art::Ton)
{
    using Art = Schrankenart::Art;
    static const std::vector<char> ton =
        makeStream([](bool dark, int i) { return dark ? ((i / 11) % 2 ? -12000.0 : 12000.0) : 0.0; }, 0.0);
    static const std::vector<char> einseitig =
        makeStream([](bool dark, int i) { return dark && (i / 11) % 2 == 0 ? 16000.0 : 0.0; }, 20.0);
    static const std::vector<char> sprung = makeStream([](bool dark, int) { return dark ? 12000.0 : 0.0; }, 20.0);
    static const std::vector<char> hell = makeStream(
        [](bool dark, int i) { return dark ? 0.0 : 12000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate); },
        20.0);
    switch (art) {
    case Art::Einseitig:
        return einseitig;
    case Art::Sprung:
        return sprung;
    case Art::Hell:
        return hell;
    case Art::Ton:
        break;
    }
    return ton;
}

constexpr std::int32_t kBufferBytes = 2 * kBufferSamples;

std::int64_t bufferCount()
{
    return static_cast<std::int64_t>(stream().size()) / kBufferBytes;
}

// Feeds the whole stream of the kind `art` in buffers; a finished measurement is followed at
// once by the next. Returns the number of completed measurements.
int detectStream(GateDetector& detector, CountingView& view, Schrankenart::Art art = Schrankenart::Art::Ton)
{
    const std::vector<char>& s = stream(art);
    int measurements = 0;
    detector.resetForStart(kind(art));
    for (std::int64_t b = 0; b < bufferCount(); ++b) {
        std::int32_t size = kBufferBytes;
        detector.AudioInBufferFilled(s.data() + b * kBufferBytes, size);
        if (view.stopped) {
            view.stopped = false;
            ++measurements;
            detector.resetForStart(kind(art));
        }
    }
    return measurements;
}

// Reads every sample of `s` once, in the same buffers: the memory limit.
std::int64_t plainPass(const std::vector<char>& s)
{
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
        benchmark::DoNotOptimize(plainPass(stream()));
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

// `pass` and the plain pass over the same stream `s` in each iteration, timed alike; the
// counters give both passes' samples per second (`name`_samples_per_s, plain_samples_per_s)
// and `ratio`, the plain pass's time divided by that of `pass` (1 would mean `pass` runs at
// the memory limit). Returns the seconds `pass` took in all.
template <class Pass>
double timedBesidePlainPass(benchmark::State& state, const char* name, const std::vector<char>& s, Pass pass)
{
    double passSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        benchmark::DoNotOptimize(pass());
        const double t1 = threadSeconds();
        benchmark::DoNotOptimize(plainPass(s));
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

// The detector on the stream of the kind `art`, beside the plain pass over it.
void detectorToPlainPass(benchmark::State& state, Schrankenart::Art art)
{
    const std::vector<char>& s = stream(art);
    Setup setup;
    int measurements = 0;
    timedBesidePlainPass(state, "detector", s, [&] {
        measurements = detectStream(setup.detector, setup.view, art);
        return measurements;
    });
    state.counters["measurements"] = measurements;
}

void BM_DetectorToPlainPass(benchmark::State& state)
{
    detectorToPlainPass(state, Schrankenart::Art::Ton);
}
BENCHMARK(BM_DetectorToPlainPass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DetectorToPlainPass_Einseitig(benchmark::State& state)
{
    detectorToPlainPass(state, Schrankenart::Art::Einseitig);
}
BENCHMARK(BM_DetectorToPlainPass_Einseitig)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DetectorToPlainPass_Sprung(benchmark::State& state)
{
    detectorToPlainPass(state, Schrankenart::Art::Sprung);
}
BENCHMARK(BM_DetectorToPlainPass_Sprung)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DetectorToPlainPass_Hell(benchmark::State& state)
{
    detectorToPlainPass(state, Schrankenart::Art::Hell);
}
BENCHMARK(BM_DetectorToPlainPass_Hell)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    const double seconds = timedBesidePlainPass(state, "checker", s, [&] { return checkStream(checker, s); });
    // Of the time a buffer of the capture component lasts, the share the checker takes.
    const double samples = static_cast<double>(state.iterations() * bufferCount() * kBufferSamples);
    state.counters["share_of_real_time"] = seconds / (samples / kRate);
}
BENCHMARK(BM_SignalCheckerToPlainPass)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
