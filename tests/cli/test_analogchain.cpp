// The analog chain model itself: its filters against their closed forms, the truth it
// derives, its motions, its determinism and its WAV files.
#include "cli/recording.h"
#include "tests/support/analogchain.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace analogchain;

// A quiet chain: no noise, so that the filters show alone.
Chain silentChain(double couplingHz, double converterHz = 0.0)
{
    Chain c = baseChain();
    c.noiseSigma = 0.0;
    c.couplingHz = couplingHz;
    // Zero, the default, leaves the converter's filter out; the clipping test below relies on
    // that.
    c.converterHz = converterHz;
    return c;
}

TEST(AnalogChain, TheCouplingTurnsASwitchedStepIntoItsExponentialDecay)
{
    // A switched step of 10000 at 1 s: y[n] = 10000 a^n after it, a = exp(-2 pi fc / fs).
    BarrierSignal step = barrier(Barrier::LevelStep, 10000);
    // The level has to jump within one sample, because the closed form starts from the full 10000
    // at n = 0.
    step.followsLight = false;
    const std::vector<DarkPhase> phases = {{1.0, 3.0, 0.0}};
    for (const double fc : {5.0, 20.0, 50.0}) {
        // The phase ends at 3 s, beyond the 2 s recorded, so no step back disturbs the decay.
        const Recording rec = record(phases, step, silentChain(fc), 2.0);
        const double a = std::exp(-2.0 * std::numbers::pi * fc / kRate);
        for (const int n : {0, 1, 100, 1000}) {
            const double expected = 10000.0 * std::pow(a, n);
            // Samples are whole numbers, so 0.5 allows for rounding and nothing more. At 5 Hz a is
            // about 0.99858, which leaves about 2406 after 1000 samples; 50 Hz gets there after
            // 100.
            EXPECT_NEAR(rec.samples[static_cast<std::size_t>(kRate + n)], expected, 0.5) << fc << " Hz, n " << n;
        }
        // The sample just before the step must still be zero, which pins the step to index kRate
        // exactly.
        EXPECT_EQ(rec.samples[kRate - 1], 0) << fc;
    }
}

TEST(AnalogChain, TheConverterFilterRemovesAnOffsetAndClippingHappensBeforeIt)
{
    Chain c = silentChain(20.0, 3.0);
    c.offset = 300.0;
    // With no dark phase and a tone of 0, the offset is the only input that could show in the
    // samples.
    const Recording quiet = record({}, barrier(Barrier::SquareTone, 0), c, 2.0);
    // Settled for a second before the recording: the offset is gone.
    EXPECT_LE(std::abs(quiet.samples.front()), 1);

    // Without the converter's filter a clipped tone sits at the limits.
    Chain loud = silentChain(20.0);
    // Four times 12000 is 48000, well past the 16-bit range, so both half waves are cut off.
    loud.gain = 4.0;
    const Recording clipped = record({{0.5, 1.5}}, barrier(Barrier::SquareTone, 12000), loud, 2.0);
    const auto [lo, hi] = std::minmax_element(clipped.samples.begin(), clipped.samples.end());
    EXPECT_EQ(*lo, -32768);
    EXPECT_EQ(*hi, 32767);
}

TEST(AnalogChain, TheTruthIsTheDarkPhaseAndWhatTheToneLetsTheRulesSee)
{
    // The start lies between two samples on purpose: 1.00002 s is sample 22050.44, so the first
    // dark sample is 22051. The end, 23152.5, rounds down to 23152.
    const std::vector<DarkPhase> phases = {{1.00002, 1.05, 1e-4}};
    const auto first = static_cast<std::int64_t>(std::ceil(1.00002 * kRate));
    const auto last = static_cast<std::int64_t>(std::floor(1.05 * kRate));

    const Expected square = expectedSamples(phases, barrier(Barrier::SquareTone, 12000), 1.0, 5000).front();
    EXPECT_EQ(square.first, first);
    EXPECT_EQ(square.last, last);
    EXPECT_EQ(square.tolerance, 1.0);

    // A 1 kHz unipolar tone: the last high half period ends 0.5 ms before the phase.
    const Expected unipolar = expectedSamples(phases, barrier(Barrier::UnipolarTone, 16000), 1.0, 5000).front();
    EXPECT_EQ(unipolar.first, first);
    // 1.0495 s is sample 23141.5, about 11 samples before the phase ends.
    EXPECT_NEAR(static_cast<double>(unipolar.last), (1.05 - 0.0005) * kRate, 1.0);

    // A sine of 12000 is below 5000 for asin(5/12) / (2 pi 1000 Hz) either side of a crossing.
    const Expected sine = expectedSamples(phases, barrier(Barrier::SineTone, 12000), 1.0, 5000).front();
    EXPECT_EQ(sine.first, first);
    EXPECT_EQ(sine.last, last);
    // The sine stays below the threshold for about 1.51 samples on each side of a crossing, so the
    // tolerance is 1 + 2 * 1.51, about 4.02 samples.
    EXPECT_NEAR(sine.tolerance, 1.0 + 2.0 * std::asin(5.0 / 12.0) / (2.0 * std::numbers::pi * 1000.0) * kRate, 1e-9);

    // A negative step must give the same samples: the threshold applies to the magnitude, not the
    // sign.
    const Expected step = expectedSamples(phases, barrier(Barrier::LevelStep, -12000), 1.0, 5000).front();
    EXPECT_EQ(step.first, first);
    EXPECT_EQ(step.last, last);
}

TEST(AnalogChain, MotionsHaveTheirStatedLengthsAndEdges)
{
    // Gives the shortest dark phase, or with gaps set the shortest pause between neighbours. The
    // last phase has no pause after it. With nothing to measure the result stays 1e9, which the
    // upper bounds below reject.
    auto shortest = [](const std::vector<DarkPhase>& p, bool gaps) {
        double least = 1e9;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (!gaps)
                least = std::min(least, p[i].end - p[i].start);
            else if (i + 1 < p.size())
                least = std::min(least, p[i + 1].start - p[i].end);
        }
        return least;
    };
    const auto slow = cart(Cart::Slow);
    // Stops the test here on a wrong count, since front() below needs an element.
    ASSERT_EQ(slow.size(), 10u);
    EXPECT_NEAR(shortest(slow, false), 0.5, 1e-9);
    EXPECT_NEAR(slow.front().edge, 0.01, 1e-9);
    const auto fast = cart(Cart::Fast);
    EXPECT_GE(shortest(fast, false), 0.002);
    EXPECT_LT(shortest(fast, false), 0.0021);
    EXPECT_GE(shortest(fast, true), 0.002);
    EXPECT_LT(shortest(fast, true), 0.0021);
    EXPECT_EQ(fence().size(), 10u);
    EXPECT_EQ(pendulum().size(), 21u);

    const auto hand = handInterruptions(12, 5);
    ASSERT_EQ(hand.size(), 12u);
    for (std::size_t i = 0; i < hand.size(); ++i) {
        EXPECT_GE(hand[i].end - hand[i].start, 0.05);
        EXPECT_LE(hand[i].end - hand[i].start, 0.5);
        EXPECT_GE(hand[i].edge, 0.005);
        EXPECT_LE(hand[i].edge, 0.02);
        // The first interruption has no predecessor, and i - 1 would wrap round at 0.
        if (i > 0) {
            EXPECT_GE(hand[i].start - hand[i - 1].end, 0.3);
        }
    }
}

TEST(AnalogChain, TheSameSeedGivesTheSameSamplesAndTheRightChannelIsIdle)
{
    Chain c = chainVariations().back();  // 48 kHz stereo
    // The test depends on the stereo variation being last in the list; channel(1) below needs a
    // second channel.
    ASSERT_EQ(c.channels, 2);
    const auto phases = cart(Cart::Normal);
    const BarrierSignal tone = barrier(Barrier::SquareTone, 12000);
    const Recording a = record(phases, tone, c, 3.0);
    EXPECT_EQ(a.samples, record(phases, tone, c, 3.0).samples);
    // Only the seed changes, so any difference in the samples comes from it.
    c.seed = 2;
    EXPECT_NE(a.samples, record(phases, tone, c, 3.0).samples);

    const auto right = a.channel(1);
    EXPECT_LT(*std::max_element(right.begin(), right.end()), 100);
    const auto left = a.channel(0);
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 11000);
}

TEST(AnalogChain, AWavFileIsReadBackAsTheDetectorGetsIt)
{
    // Declared before the reader, so the folder is removed only after the reader is destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kette.wav"));
    Chain c = baseChain();
    c.channels = 2;
    const Recording rec = record(cart(Cart::Normal), barrier(Barrier::SquareTone, 12000), c, 3.0);
    ASSERT_TRUE(writeWav(path.toStdString(), rec));

    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, kRate);
    EXPECT_EQ(info.channels, 2);
    // libsndfile counts a frame once for both channels, so this is not the number of interleaved
    // samples.
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(rec.frames()));
    sf_close(file);

    // At 22050 Hz the left channel comes out of trilvan-analyse's reader sample for sample.
    cli::Recording reader(path);
    // One value per frame, because the reader delivers a single channel.
    std::vector<std::int16_t> read(rec.frames());
    // A short read would leave zeros at the end of the buffer, so the count is checked before the
    // contents.
    ASSERT_EQ(reader.read(read.data(), static_cast<qsizetype>(read.size())), static_cast<qsizetype>(read.size()));
    EXPECT_EQ(read, rec.channel(0));
}

}  // namespace
