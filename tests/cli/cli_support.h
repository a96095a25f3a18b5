// Test data for trilvan-analyse: generated runs written as sound files of any rate,
// channel count and format, and the times the window would measure from them.
#pragma once

#include "audio/demorun.h"
#include "cli/command.h"

#include <QString>
#include <QTemporaryDir>
#include "common/numfmt.h"
#include <QStringList>
#include <QTextStream>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace clitest {

// What one run of trilvan-analyse gave.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Files in a temporary folder, the decimal separator put back after each test.
class CliTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedSeparator = common::decimalSeparator();
    }
    void TearDown() override { common::setDecimalSeparator(m_savedSeparator); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QChar m_savedSeparator;
};

// trilvan-analyse's logic directly, as main() calls it.
inline Outcome analyseInProcess(const QStringList& arguments, bool errIsTerminal = false)
{
    Outcome run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.exitCode = cli::runAnalyse(QStringList{QStringLiteral("trilvan-analyse")} + arguments, out, err, errIsTerminal);
    return run;
}

constexpr int kRate = 22050;
constexpr int kThreshold = 5000;

// The demo run that every test uses.
inline const audio::DemoRun& demoRun()
{
    static const audio::DemoRun run = audio::makeDemoRun(20240611, 3);
    return run;
}

inline std::vector<std::int16_t> slice(const std::vector<std::int16_t>& samples, std::int64_t from, std::int64_t to)
{
    return {samples.begin() + from, samples.begin() + to};
}

// A sample halfway between the run's barrier `barrier` (0 to 8) and the next one.
inline std::int64_t afterBarrier(int barrier)
{
    return (demoRun().darkEnd[barrier] + demoRun().darkStart[barrier + 1]) / 2;
}

// `samples` (22050 Hz) at `rate`, linearly interpolated at each output sample's time;
// values in 16-bit units, not rounded.
inline std::vector<double> atRate(const std::vector<std::int16_t>& samples, int rate)
{
    const auto frames = static_cast<std::size_t>(std::floor((samples.size() - 1) * double(rate) / kRate)) + 1;
    std::vector<double> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double x = double(n) * kRate / rate;
        const auto i = static_cast<std::size_t>(x);
        const double frac = x - double(i);
        const double next = i + 1 < samples.size() ? samples[i + 1] : samples[i];
        out[n] = samples[i] + frac * (next - samples[i]);
    }
    return out;
}

// Writes the signal into channel 1 of a sound file. Further channels carry a loud square
// wave from start to end, so that reading any channel but the first finds a barrier at once.
inline void writeSound(const QString& path, const std::vector<double>& signal, int rate, int channels, int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<double> frames(signal.size() * static_cast<std::size_t>(channels));
    for (std::size_t n = 0; n < signal.size(); ++n) {
        frames[n * channels] = signal[n] / 32768.0;
        for (int c = 1; c < channels; ++c)
            frames[n * channels + c] = (n / 20) % 2 ? 0.6 : -0.6;
    }
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        // Whole 16-bit values, exactly as given.
        std::vector<short> shorts(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            shorts[i] = static_cast<short>(std::lround(std::clamp(frames[i] * 32768.0, -32768.0, 32767.0)));
        EXPECT_EQ(sf_writef_short(file, shorts.data(), static_cast<sf_count_t>(signal.size())),
                  static_cast<sf_count_t>(signal.size()));
    } else {
        EXPECT_EQ(sf_writef_double(file, frames.data(), static_cast<sf_count_t>(signal.size())),
                  static_cast<sf_count_t>(signal.size()));
    }
    EXPECT_EQ(sf_close(file), 0);
}

inline void writeSound(const QString& path, const std::vector<std::int16_t>& samples, int rate = kRate,
                       int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    writeSound(path, std::vector<double>(samples.begin(), samples.end()), rate, channels, format);
}

// The times the window measures from the run's samples `from` onward at the default
// threshold: barrier j is the run's barrier first + j - 1; `count` barriers have ended.
struct ExpectedTimes {
    std::array<double, 11> dunkel{};
    std::array<double, 11> hell{};
};

inline ExpectedTimes expectedTimes(int first, int count, bool lastStillDark = false)
{
    const audio::DemoRun& run = demoRun();
    ExpectedTimes times;
    const std::int64_t start = run.firstAbove(first, kThreshold);
    for (int j = 1; j <= count + (lastStillDark ? 1 : 0); ++j) {
        const int barrier = first + j - 1;
        times.dunkel[j] = static_cast<double>(run.firstAbove(barrier, kThreshold) - start) / kRate;
        if (j <= count)
            times.hell[j] = static_cast<double>(run.lastAbove(barrier, kThreshold) - start) / kRate;
    }
    return times;
}

}  // namespace clitest
