// Signal monitor: block peaks and view columns against a direct computation, clipping,
// the peak level, dark-phase marks and the suggested minimum amplitude from generated signals.
#include "core/signalmonitor.h"
#include "audio/demorun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;
// The sample counts below rest on 22050 samples a second: 4410 samples make 0.2 s, and ten such
// buffers fill the two-second view.
constexpr int kRate = SignalMonitor::kRate;

// Uniform noise in [-amplitude, amplitude], the same on every platform.
Samples noise(std::size_t count, int amplitude, unsigned seed = 1)
{
    // The standard fixes the output sequence of mt19937 but not that of its distributions, so the
    // raw value is reduced by hand. For amplitude 30 the remainder 0 to 60 becomes -30 to 30, and
    // the cast to int before the subtraction keeps the result signed.
    std::mt19937 rng(seed);
    Samples s(count);
    for (auto& v : s)
        v = static_cast<std::int16_t>(static_cast<int>(rng() % (2u * amplitude + 1u)) - amplitude);
    return s;
}

// Replaces [from, from + count) by a 1500 Hz sine of the given amplitude.
void addTone(Samples& s, std::size_t from, std::size_t count, int amplitude)
{
    // A tone reaching past the end of `s` is cut off there. The cosine starts at its maximum, so
    // the first sample already has the full amplitude.
    for (std::size_t n = 0; n < count && from + n < s.size(); ++n)
        s[from + n] = static_cast<std::int16_t>(std::lround(amplitude * std::cos(2 * std::numbers::pi * 1500.0 * n / kRate)));
}

// Replaces [from, from + count) by a square wave at the format's limits.
void addClippedTone(Samples& s, std::size_t from, std::size_t count)
{
    // Seven samples at the upper limit alternate with seven at the lower one, so a stretch of 14
    // samples holds both values that count as clipped.
    for (std::size_t n = 0; n < count && from + n < s.size(); ++n)
        s[from + n] = (n / 7) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
}

// Dark phases of `darkSeconds` every `periodSeconds`, the rest noise of amplitude 30.
Samples bursts(double seconds, double periodSeconds, double darkSeconds, int amplitude)
{
    // Only phases that end before the signal does are added, so none is cut short. With 8 s, a
    // period of 0.7 s and 0.05 s of dark, they start at 0.3, 1.0 and so on up to 7.3 s: eleven
    // phases.
    Samples s = noise(static_cast<std::size_t>(seconds * kRate), 30);
    for (double t = 0.3; t + darkSeconds < seconds; t += periodSeconds)
        addTone(s, static_cast<std::size_t>(t * kRate), static_cast<std::size_t>(darkSeconds * kRate), amplitude);
    return s;
}

// Feeds `s` in buffers of `bufferSamples`, as the capture component would.
void feedInBuffers(SignalMonitor& m, const Samples& s, std::size_t bufferSamples = 4410)
{
    // The last buffer is shortened to what is left, since subspan must not reach past the end.
    for (std::size_t at = 0; at < s.size(); at += bufferSamples)
        m.feed(std::span<const std::int16_t>(s).subspan(at, std::min(bufferSamples, s.size() - at)));
}

// The view's columns computed directly from all samples fed.
std::vector<SignalMonitor::Column> expectedColumns(const Samples& s, int columns)
{
    // The division drops a block that is not yet full, so its samples show in no column.
    const std::int64_t blocks = static_cast<std::int64_t>(s.size()) / SignalMonitor::kBlock;
    const int viewBlocks = SignalMonitor::kViewBlocks;
    std::vector<SignalMonitor::Column> out(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        // Neighbouring columns share their bounds, so no block is lost or counted twice when there
        // are enough of them. For example, 100 blocks in 3 columns would give 0 to 32, 33 to 65
        // and 66 to 99.
        const int first = static_cast<int>(static_cast<std::int64_t>(c) * viewBlocks / columns);
        // With more columns than blocks a range could be empty; taking at least one block makes
        // neighbouring columns repeat it instead.
        const int last = std::max(first + 1, static_cast<int>(static_cast<std::int64_t>(c + 1) * viewBlocks / columns));
        for (int b = first; b < last; ++b) {
            // The view is aligned to its newest end: the last b is the newest full block. A
            // negative number lies before the first sample and leaves the column at its defaults.
            const std::int64_t block = blocks - viewBlocks + b;
            if (block < 0)
                continue;
            for (std::int64_t n = block * SignalMonitor::kBlock; n < (block + 1) * SignalMonitor::kBlock; ++n) {
                // Held as int so that -32768 gives a peak of 32768, which 16 bits cannot hold.
                const int v = s[static_cast<std::size_t>(n)];
                out[static_cast<std::size_t>(c)].peak = std::max(out[static_cast<std::size_t>(c)].peak, std::abs(v));
                out[static_cast<std::size_t>(c)].clipped =
                    out[static_cast<std::size_t>(c)].clipped || v == 32767 || v == -32768;
            }
        }
    }
    return out;
}

// Every sample different, with loud and clipped spots, so that a misplaced block shows.
Samples ramp(std::size_t count)
{
    Samples s(count);
    // 37 shares no factor with 20000, so a value returns only after 20000 samples. The range is
    // -10000 to 9999, well inside the limits.
    for (std::size_t n = 0; n < count; ++n)
        s[n] = static_cast<std::int16_t>(static_cast<int>((n * 37) % 20000) - 10000);
    // The odd step alternates the parity of n, so both limits occur: 1000 gets 32767, 10173 gets
    // -32768, 19346 gets 32767 again.
    for (std::size_t n = 1000; n < count; n += 9173)
        s[n] = n % 2 ? std::int16_t{-32768} : std::int16_t{32767};
    return s;
}

// The columns must depend on the samples alone, not on how the buffers cut them, so each case
// varies buffer size, length and column count against the same direct computation.
TEST(SignalMonitorDecimation, ColumnsHoldThePeaksOfTheirSamples)
{
    struct Case {
        const char* name;
        double seconds;
        std::size_t bufferSamples;
        int columns;
    };
    const Case cases[] = {
        {"less than the view, whole buffers", 1.3, 4410, 150},
        {"exactly the view", 2.0, 4410, 430},
        {"ring wrapped, odd buffers", 23.7, 1237, 163},
        {"one column", 3.0, 4410, 1},
        {"more columns than blocks", 2.5, 4410, 3000},
        {"single samples", 2.1, 1, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 extra samples leave a short last buffer: 2.0 s gives 44107 samples, ten buffers of
        // 4410 and one of 7.
        const Samples s = ramp(static_cast<std::size_t>(c.seconds * kRate) + 7);
        SignalMonitor m;
        feedInBuffers(m, s, c.bufferSamples);
        EXPECT_EQ(m.samplesSeen(), static_cast<std::int64_t>(s.size()));
        std::vector<SignalMonitor::Column> got;
        m.viewColumns(c.columns, got);
        const auto want = expectedColumns(s, c.columns);
        // Stops the test here on a mismatch, since the loop indexes both vectors with one counter.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].peak, want[i].peak) << "column " << i;
            EXPECT_EQ(got[i].clipped, want[i].clipped) << "column " << i;
        }
    }
}

TEST(SignalMonitorDecimation, BytesAreReadAsTheCaptureComponentDeliversThem)
{
    // A whole number of buffers, so that each copy of 2 * 4410 bytes below stays inside `s`.
    const Samples s = ramp(3 * 4410);
    // An unaligned copy of the bytes, with an odd byte at the end of each buffer.
    std::vector<char> bytes(1 + 2 * s.size() + 1);
    SignalMonitor fromBytes;
    for (std::size_t at = 0; at < s.size(); at += 4410) {
        std::memcpy(bytes.data() + 1, s.data() + at, 2 * 4410);
        // The odd byte must be dropped, not carried over. Joined to the next buffer it would shift
        // all the samples there by one byte, and the three stray bytes together would add a sample
        // to the count.
        bytes[1 + 2 * 4410] = 0x7f;
        fromBytes.feedBytes(bytes.data() + 1, 2 * 4410 + 1);
    }
    fromBytes.feedBytes(nullptr, 10);  // nothing
    SignalMonitor fromSamples;
    fromSamples.feed(s);

    EXPECT_EQ(fromBytes.samplesSeen(), fromSamples.samplesSeen());
    std::vector<SignalMonitor::Column> a;
    std::vector<SignalMonitor::Column> b;
    fromBytes.viewColumns(200, a);
    fromSamples.viewColumns(200, b);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].peak, b[i].peak) << i;
}

TEST(SignalMonitorLevels, PeakLevelAndClippingFollowTheLastSamples)
{
    struct Case {
        const char* name;
        std::int16_t loudest;
        int peak;
        // Not derivable from the peak: 32767 and -32767 both give a peak of 32767, but only the
        // first is clipped.
        bool clipped;
    };
    const Case cases[] = {
        {"noise", 30, 30, false},
        {"positive limit", 32767, 32767, true},
        {"negative limit counts as 32768", -32768, 32768, true},
        {"just inside the limits", -32767, 32767, false},
        {"one below the positive limit", 32766, 32766, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalMonitor m;
        Samples s = noise(4410, 20);
        s[1234] = c.loudest;
        m.feed(s);
        EXPECT_EQ(m.currentPeak(), c.peak);
        EXPECT_EQ(m.clippedRecently(), c.clipped);
    }
}

TEST(SignalMonitorLevels, ClippingIsForgottenAfterTheViewsTwoSeconds)
{
    SignalMonitor m;
    Samples s = noise(4410, 20);
    // The clipped sample is the last of its buffer, so its age is exactly the length of what is
    // fed afterwards.
    s[4409] = -32768;
    m.feed(s);
    const Samples quiet = noise(4410, 20, 2);
    for (int i = 0; i < 9; ++i)
        m.feed(quiet);  // 1.8 s after it
    EXPECT_TRUE(m.clippedRecently());
    // Needs a sample of magnitude 20 in the buffer; the fixed seed makes that repeatable.
    EXPECT_EQ(m.currentPeak(), 20);  // the last buffer only
    // The tenth quiet buffer brings the total after the clipped sample to 44100, a full 2 s.
    m.feed(quiet);
    EXPECT_FALSE(m.clippedRecently());
}

TEST(SignalMonitorMarks, DarkStartsAppearWhereTheyBeganUntilTheyLeaveTheView)
{
    SignalMonitor m;
    const Samples quiet(4410, 0);
    for (int i = 0; i < 10; ++i)
        m.feed(quiet);  // 2 s: the view is full
    // The offset counts from the start of the buffer fed next, so the mark has to be set before
    // that feed. The two marks fall at 2.0 s and, with 2205 samples being 0.1 s, at 2.3 s.
    m.markDarkStartInNextBuffer(0);
    m.feed(quiet);
    m.markDarkStartInNextBuffer(2205);
    m.feed(quiet);
    // 2 s in view; the marks lie 0.4 s and 0.1 s before its end.
    std::vector<double> marks = m.darkMarksInView();
    // After 2.4 s the view spans 0.4 to 2.4 s, which puts the marks at 0.8 and 0.95 of its width.
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[0], 1.0 - 0.4 / 2.0, 1e-3);
    EXPECT_NEAR(marks[1], 1.0 - 0.1 / 2.0, 1e-3);

    for (int i = 0; i < 9; ++i)
        m.feed(quiet);
    marks = m.darkMarksInView();  // the first has left, the second is 1.9 s old
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NEAR(marks[0], 0.1 / 2.0, 1e-3);
    m.feed(quiet);
    EXPECT_TRUE(m.darkMarksInView().empty());
}

// The suggestion from generated signals: a threshold only when two levels are present, and
// then midway between them on a logarithmic scale.
TEST(SignalMonitorSuggestion, OnlyWhenBrightAndDarkLevelsArePresent)
{
    struct Case {
        const char* name;
        Samples signal;
        bool expected;
        // The two bounds are checked only where a suggestion is expected; the other cases leave
        // them at 0.
        int brightAtMost;
        int darkAtLeast;
    };
    Samples clipped = noise(static_cast<std::size_t>(6 * kRate), 30);
    for (int k = 0; k < 5; ++k)
        addClippedTone(clipped, static_cast<std::size_t>((0.5 + k) * kRate), static_cast<std::size_t>(0.05 * kRate));
    Samples silenceAndTone(static_cast<std::size_t>(4 * kRate), 0);
    addTone(silenceAndTone, kRate, kRate / 10, 8000);
    Samples clicks = noise(static_cast<std::size_t>(4 * kRate), 30);
    // A few stray clicks, together shorter than the shortest dark phase that counts.
    for (int k = 0; k < SignalMonitor::kMinDarkBlocks - 3; ++k)
        clicks[static_cast<std::size_t>(1000 + k * 4000)] = 20000;
    // The tone lasts a whole second, so its length cannot be the reason for rejecting it, only its
    // level.
    Samples quietTone = noise(static_cast<std::size_t>(4 * kRate), 30);
    addTone(quietTone, kRate, kRate, 150);  // only five times the noise

    const Case cases[] = {
        {"noise only", noise(static_cast<std::size_t>(5 * kRate), 30), false, 0, 0},
        {"tone only", [] { Samples s(static_cast<std::size_t>(5 * kRate)); addTone(s, 0, s.size(), 16000); return s; }(),
         false, 0, 0},
        {"noise and tone", bursts(8.0, 0.7, 0.05, 16000), true, 30, 15000},
        {"weak tone", bursts(8.0, 0.7, 0.05, 1500), true, 30, 1400},
        {"clipped tone", clipped, true, 30, 32767},
        {"digital silence and tone", silenceAndTone, true, 0, 7900},
        {"noise with stray clicks", clicks, false, 0, 0},
        {"tone too near the noise", quietTone, false, 0, 0},
        {"too short", bursts(0.4, 0.1, 0.02, 16000), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalMonitor m;
        feedInBuffers(m, c.signal);
        const auto s = m.suggestion();
        ASSERT_EQ(s.has_value(), c.expected);
        if (!s)
            continue;
        EXPECT_LE(s->bright, c.brightAtMost);
        EXPECT_GE(s->dark, c.darkAtLeast);
        // Noise of 30 and a tone of 16000 give sqrt(480000), about 693. Digital silence has a
        // bright level of 0, which is raised to 1 so that the product does not vanish: with 8000
        // the result is 89.
        EXPECT_EQ(s->threshold, std::lround(std::sqrt(std::max(s->bright, 1) * double(s->dark))));
        EXPECT_GT(s->threshold, s->bright);
        EXPECT_LT(s->threshold, s->dark);
    }
}

TEST(SignalMonitorSuggestion, ClippedSignalIsFlaggedAndStillSuggests)
{
    Samples s = noise(static_cast<std::size_t>(3 * kRate), 30);
    // The tone runs from 1.0 to 1.2 s of 3 s, so it lies at the oldest end of the view and is
    // still recent enough to be flagged.
    addClippedTone(s, kRate, kRate / 5);
    SignalMonitor m;
    feedInBuffers(m, s);
    EXPECT_TRUE(m.clippedRecently());
    std::vector<SignalMonitor::Column> columns;
    m.viewColumns(100, columns);
    int clippedColumns = 0;
    for (const auto& c : columns)
        clippedColumns += c.clipped ? 1 : 0;
    // A column covers 20 ms, so 0.2 s fills ten; one more or less is allowed for block edges.
    EXPECT_GE(clippedColumns, 9);  // 0.2 s of 2 s
    EXPECT_LE(clippedColumns, 11);
    ASSERT_TRUE(m.suggestion().has_value());
    EXPECT_EQ(m.suggestion()->dark, 32768);
}

TEST(SignalMonitorSuggestion, DemoRunLandsBetweenNoiseAndTone)
{
    const audio::DemoRun run = audio::makeDemoRun(7);
    SignalMonitor m;
    feedInBuffers(m, run.samples);
    const auto s = m.suggestion();
    ASSERT_TRUE(s.has_value());
    EXPECT_LE(s->bright, audio::DemoRun::kNoiseAmplitude);
    EXPECT_GE(s->dark, audio::DemoRun::kToneAmplitude - 100);
    // The limits come from the run's own amplitudes, so the threshold has to separate its noise
    // from its tone.
    EXPECT_GT(s->threshold, audio::DemoRun::kNoiseAmplitude);
    EXPECT_LT(s->threshold, audio::DemoRun::kToneAmplitude);
}

TEST(SignalMonitorSuggestion, OnlyTheLastSecondsCount)
{
    SignalMonitor m;
    feedInBuffers(m, bursts(4.0, 0.7, 0.05, 16000));
    // Without this the final check would prove nothing, as a monitor that never suggests would
    // pass it too. The same monitor must take both signals.
    ASSERT_TRUE(m.suggestion().has_value());
    // Ten seconds of noise push the bursts out of the history.
    feedInBuffers(m, noise(static_cast<std::size_t>(SignalMonitor::kHistorySeconds * kRate), 30, 3));
    EXPECT_FALSE(m.suggestion().has_value());
}

}  // namespace
