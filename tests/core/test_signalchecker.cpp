// Signal checker: each signature on a small generated signal with its boundary, the first
// buffer after a start, buffer sizes, clipping and the warning texts.
#include "core/signalchecker.h"
#include "common/numfmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <set>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;
using Kind = SignalWarning::Kind;

constexpr int kRate = SignalChecker::kRate;
constexpr std::int32_t kBuffer = 4410;
constexpr std::int32_t kThreshold = 5000;

// Uniform noise in [-amplitude, amplitude] around `offset`, the same on every platform.
Samples quiet(std::size_t count, int amplitude = 20, int offset = 0, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    Samples s(count);
    for (auto& v : s)
        v = static_cast<std::int16_t>(offset + static_cast<int>(rng() % (2u * amplitude + 1u)) - amplitude);
    return s;
}

// A symmetric 1 kHz-like square tone (11 samples up, 11 down) over [from, from + count).
void tone(Samples& s, std::size_t from, std::size_t count, int amplitude = 12000)
{
    for (std::size_t n = 0; n < count; ++n)
        s[from + n] = static_cast<std::int16_t>((n / 11) % 2 == 0 ? amplitude : -amplitude);
}

// A level step seen through a coupling capacitor: a spike decaying with `tau` samples.
void spike(Samples& s, std::size_t from, std::size_t count, double height, double tau = 150.0)
{
    for (std::size_t n = 0; n < count; ++n)
        s[from + n] = static_cast<std::int16_t>(std::lround(height * std::exp(-static_cast<double>(n) / tau)));
}

void fill(Samples& s, std::size_t from, std::size_t count, int value)
{
    std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(from), count, static_cast<std::int16_t>(value));
}

// A level with the noise of a real input, ±10 around `value`.
void level(Samples& s, std::size_t from, std::size_t count, int value)
{
    const Samples noise = quiet(count, 10, value, static_cast<unsigned>(from));
    std::copy(noise.begin(), noise.end(), s.begin() + static_cast<std::ptrdiff_t>(from));
}

// Little-endian bytes, as the capture component delivers them.
std::vector<char> bytesOf(const Samples& s)
{
    std::vector<char> bytes(2 * s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(s[i]);
        bytes[2 * i] = static_cast<char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

// Feeds `s` after start() in buffers of `bufferSamples`.
SignalFindings check(const Samples& s, std::int32_t bufferSamples = kBuffer, std::int32_t threshold = kThreshold)
{
    SignalChecker checker(threshold);
    checker.start();
    const std::vector<char> bytes = bytesOf(s);
    for (std::size_t at = 0; at < s.size(); at += static_cast<std::size_t>(bufferSamples)) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(bufferSamples), s.size() - at);
        checker.feed(bytes.data() + 2 * at, static_cast<std::int32_t>(2 * n));
    }
    return checker.findings();
}

std::set<Kind> kinds(const SignalFindings& f)
{
    std::set<Kind> out;
    for (const SignalWarning& w : SignalChecker::warningsFor(f))
        out.insert(w.kind);
    return out;
}

QString allTexts(const SignalFindings& f)
{
    QString text;
    for (const SignalWarning& w : SignalChecker::warningsFor(f))
        text += w.shortText + QLatin1Char('|') + w.text + QLatin1Char('\n');
    return text;
}

// Numbers in the texts with a decimal comma, whatever the locale, while it lives.
class DecimalComma {
public:
    DecimalComma() : m_saved(common::decimalSeparator()) { common::setDecimalSeparator(QLatin1Char(',')); }
    ~DecimalComma() { common::setDecimalSeparator(m_saved); }
    DecimalComma(const DecimalComma&) = delete;
    DecimalComma& operator=(const DecimalComma&) = delete;

private:
    QChar m_saved;
};

// A second of quiet, then ten tone bursts of 40 ms, 100 ms apart, then quiet.
Samples cleanRun()
{
    Samples s = quiet(3 * kRate);
    for (int k = 0; k < 10; ++k)
        tone(s, static_cast<std::size_t>(kRate + k * kRate / 10), static_cast<std::size_t>(kRate / 25));
    return s;
}

TEST(SignalChecker, ToneBurstsOnAQuietInputShowNothingInAnyBufferSize)
{
    for (const std::int32_t size : {kBuffer, 1000, 63, 1}) {
        const SignalFindings f = check(cleanRun(), size);
        EXPECT_TRUE(SignalChecker::warningsFor(f).empty()) << size;
        SignalFindings expected;
        expected.restMax = 20;
        expected.mindestamplitude = kThreshold;
        EXPECT_EQ(f, expected) << size;
    }
}

TEST(SignalChecker, RestLevelOffsetAndHumAreSaidWithTheirLevel)
{
    struct Case {
        const char* name;
        Samples rest;
        bool warned;
        const char* says;  // in the short text and the sentence
    };
    const std::size_t n = 2 * kRate;
    Samples hum(n);
    for (std::size_t i = 0; i < n; ++i)
        hum[i] = static_cast<std::int16_t>(std::lround(500 * std::sin(2 * std::numbers::pi * 50.0 * i / kRate)));
    Samples weakHum(n);
    for (std::size_t i = 0; i < n; ++i)
        weakHum[i] = static_cast<std::int16_t>(std::lround(110 * std::sin(2 * std::numbers::pi * 50.0 * i / kRate)));
    Samples subThresholdTone = quiet(n);
    tone(subThresholdTone, 0, n, 3000);
    const std::vector<Case> cases = {
        {"offset 120", quiet(n, 10, 120), true, "Versatz 120"},
        {"offset -300", quiet(n, 10, -300), true, "Versatz -300"},
        {"hum 500", hum, true, "Brummen bis 500"},
        {"a tone below the threshold", subThresholdTone, true, "Signal bis 3000"},
        {"loud white noise", quiet(n, 520), false, ""},
        {"offset 95", quiet(n, 3, 95), false, ""},
        {"hum 110", weakHum, false, ""},
    };
    for (const Case& c : cases) {
        const SignalFindings f = check(c.rest);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kinds(f).count(Kind::RestLevel), c.warned ? 1u : 0u) << allTexts(f).toStdString();
        if (c.warned) {
            const SignalWarning w = SignalChecker::warningsFor(f).front();
            EXPECT_TRUE(w.shortText.contains(QString::fromUtf8(c.says))) << w.shortText.toStdString();
            EXPECT_TRUE(w.text.contains(QString::fromUtf8(c.says).section(QLatin1Char(' '), -1)));
        }
    }
}

TEST(SignalChecker, RestThatNeverFallsBelowTheBrightLimitCannotEndAPhaseWhileHumOnlyDelaysIt)
{
    const SignalFindings offset = check(quiet(2 * kRate, 10, 150));
    EXPECT_GE(offset.restStretch, SignalChecker::kRestStuck);
    EXPECT_TRUE(allTexts(offset).contains(QStringLiteral("so dass Dunkelphasen nicht enden können.")));

    Samples hum(2 * kRate);
    for (std::size_t i = 0; i < hum.size(); ++i)
        hum[i] = static_cast<std::int16_t>(std::lround(500 * std::sin(2 * std::numbers::pi * 50.0 * i / kRate)));
    const SignalFindings humming = check(hum);
    // Half a period of 10 ms, less the samples near the zero crossing, in whole chunks.
    EXPECT_GE(humming.restStretch, 2 * SignalChecker::kChunk);
    EXPECT_LE(humming.restStretch, 10 * kRate / 1000);
    EXPECT_TRUE(allTexts(humming).contains(QStringLiteral("so dass Dunkelphasen bis zu ")));
    EXPECT_NEAR(humming.restMean, 0.0, 500.0);
}

TEST(SignalChecker, RestNoiseAboveHalfTheThresholdIsSaid)
{
    // Quiet of 20, one click of 2500 or 2501 at the threshold 5000.
    for (const int click : {2500, 2501}) {
        Samples s = quiet(kRate);
        s[3000] = static_cast<std::int16_t>(click);
        const SignalFindings f = check(s);
        EXPECT_EQ(f.restMax, click);
        EXPECT_EQ(kinds(f).count(Kind::NoisyRest), click > 2500 ? 1u : 0u) << click;
    }
}

TEST(SignalChecker, TheRiseOfADarkPhaseIsNoRest)
{
    // A slow edge: 20 ms from 0 to 12000, below the threshold for its first 8 ms, then a step.
    const auto rise = static_cast<std::size_t>(kRate / 50);
    Samples s = quiet(2 * kRate);
    for (std::size_t n = 0; n < rise; ++n)
        s[kRate + n] = static_cast<std::int16_t>(12000 * n / rise);
    fill(s, kRate + rise, 2000, 12000);
    const SignalFindings f = check(s);
    EXPECT_EQ(f.restStretch, 0);
    EXPECT_EQ(f.restMax, 20);
    // The same rise to 4800 that falls back again is part of the rest.
    level(s, kRate + rise * 2 / 5, rise * 3 / 5 + 2000, 4800);
    const SignalFindings g = check(s);
    EXPECT_NEAR(g.restMax, 4800, 10);
    EXPECT_GT(g.restStretch, 0);
}

TEST(SignalChecker, ASingleValueIsNoSignal)
{
    // A replayed recording's last buffer, filled up with 100 after its end.
    Samples padded = cleanRun();
    fill(padded, padded.size() - 3000, 3000, 100);
    EXPECT_EQ(check(padded).restStretch, 0);
    // The filling inside a dark phase (the recording ended while dark) is no gap.
    Samples inPhase = quiet(2 * kRate);
    tone(inPhase, kRate, 440);
    fill(inPhase, kRate + 440, 3000, 100);
    tone(inPhase, kRate + 3440, 440);
    EXPECT_EQ(check(inPhase).hiddenGaps, 0);
    // The same with a real input's noise on it is both.
    level(padded, padded.size() - 3000, 3000, 150);
    EXPECT_GT(check(padded).restStretch, 0);
    level(inPhase, kRate + 440, 3000, 150);
    EXPECT_EQ(check(inPhase).hiddenGaps, 1);
}

TEST(SignalChecker, RestBeginsOnlyWhenACouplingTailHasDiedAway)
{
    // A burst, then a tail that stays above the bright limit for 0.2 s: no rest yet.
    Samples s = quiet(3 * kRate);
    tone(s, kRate, 800);
    for (std::size_t n = 0; n < static_cast<std::size_t>(kRate / 5); ++n)
        s[kRate + 800 + n] = static_cast<std::int16_t>(-150 - 2000 * std::exp(-static_cast<double>(n) / 300.0));
    EXPECT_FALSE(kinds(check(s)).count(Kind::RestLevel));
    // The same level later, from kRestDistance after the burst on, is rest.
    level(s, kRate + 800 + SignalChecker::kRestDistance, static_cast<std::size_t>(kRate / 5), -150);
    EXPECT_TRUE(kinds(check(s)).count(Kind::RestLevel));
}

TEST(SignalChecker, SpikesOfOppositeSignInPairsAreALevelStep)
{
    Samples pair = quiet(2 * kRate);
    spike(pair, kRate, 1000, 12000);
    spike(pair, kRate + 4000, 1000, -12000);
    EXPECT_EQ(check(pair).spikePairs, 1);
    EXPECT_TRUE(kinds(check(pair)).count(Kind::LevelStep));

    // A short dark phase: the step back comes before the first spike has died away.
    Samples merged = quiet(2 * kRate);
    spike(merged, kRate, 60, 12000);
    spike(merged, kRate + 60, 1000, -12000);
    EXPECT_EQ(check(merged).spikePairs, 1);

    Samples sameSign = quiet(2 * kRate);
    spike(sameSign, kRate, 1000, 12000);
    spike(sameSign, kRate + 4000, 1000, 12000);
    EXPECT_EQ(check(sameSign).spikePairs, 0);

    // Shorter than kSpikeMin above the threshold: no spike.
    Samples tiny = quiet(2 * kRate);
    fill(tiny, kRate, SignalChecker::kSpikeMin - 1, 12000);
    fill(tiny, kRate + 4000, SignalChecker::kSpikeMin - 1, -12000);
    EXPECT_EQ(check(tiny).spikePairs, 0);
    fill(tiny, kRate, SignalChecker::kSpikeMin, 12000);
    fill(tiny, kRate + 4000, SignalChecker::kSpikeMin, -12000);
    EXPECT_EQ(check(tiny).spikePairs, 1);
}

TEST(SignalChecker, AToneThatEndsInALongStretchOfOneSignHasATail)
{
    // 20 periods ending with a low half period, then 80 samples of a positive tail.
    Samples s = quiet(2 * kRate);
    tone(s, kRate, 440);
    fill(s, kRate + 440, 80, 7000);
    const SignalFindings f = check(s);
    const DecimalComma comma;
    EXPECT_EQ(f.tails, 1);
    EXPECT_EQ(f.tailLength, 80);
    EXPECT_TRUE(allTexts(f).contains(QStringLiteral("Nachlauf bis 3,6 ms")));

    // A tail is half as long again as the half periods of 11 samples: 17 are, 16 not.
    for (const std::size_t length : {16, 17}) {
        Samples shorter = quiet(2 * kRate);
        tone(shorter, kRate, 440);
        fill(shorter, kRate + 440, length, 7000);
        EXPECT_EQ(check(shorter).tails, length == 17 ? 1 : 0) << length;
    }
}

TEST(SignalChecker, PhasesThatBeginWithPulsesOfOneSignAreAUnipolarTone)
{
    // A 555's tone through the coupling: pulses of 16000 whose low halves, at -500 while
    // the capacitor charges, reach -8000 after some periods (at once, here): the phase
    // begins with `pulses` positive pulses before the first negative one.
    for (const int pulses : {SignalChecker::kUnipolarPulses - 1, SignalChecker::kUnipolarPulses, 20}) {
        const int onlyPositive = pulses - 1;
        Samples s = quiet(2 * kRate);
        for (int period = 0; period < 30; ++period)
            for (int i = 0; i < 22; ++i)
                s[static_cast<std::size_t>(kRate + 22 * period + i)] =
                    static_cast<std::int16_t>(i < 11 ? (period < onlyPositive ? 16000 : 8000) : (period < onlyPositive ? -500 : -8000));
        const bool said = pulses >= SignalChecker::kUnipolarPulses;
        EXPECT_EQ(check(s).unipolarStarts, said ? 1 : 0) << pulses;
    }
    // A symmetric tone is never one-signed; neither is a spike with noise on its slope.
    Samples symmetric = quiet(2 * kRate);
    tone(symmetric, kRate, 660);
    spike(symmetric, kRate + 3000, 1000, 12000);
    for (std::size_t n = kRate + 3000 + 120; n < kRate + 3000 + 140; n += 3)
        symmetric[n] = 4000;
    EXPECT_EQ(check(symmetric).unipolarStarts, 0);
}

TEST(SignalChecker, PhasesThatExceedTheThresholdOnlyJustAreMarginal)
{
    // Peaks of 7499 and 7500 at the threshold 5000: the factor is 1.5.
    for (const int peak : {7499, 7500}) {
        Samples s = quiet(2 * kRate);
        tone(s, kRate, 440, peak);
        tone(s, kRate + 2000, 440, 12000);
        const SignalFindings f = check(s);
        EXPECT_EQ(f.marginalPhases, peak < 7500 ? 1 : 0) << peak;
        EXPECT_EQ(f.marginalPeak, peak < 7500 ? peak : 0) << peak;
    }
}

TEST(SignalChecker, AGapInsideADarkPhaseThatTheRulesCouldNotSeeIsSaidFrom1Ms)
{
    for (const std::int64_t gap : {SignalChecker::kHiddenGap - 1, SignalChecker::kHiddenGap, std::int64_t{400}}) {
        // Between two bursts the level stays at 150: neither dark nor bright.
        Samples s = quiet(2 * kRate);
        tone(s, kRate, 440);
        level(s, kRate + 440, static_cast<std::size_t>(gap), 150);
        tone(s, kRate + 440 + static_cast<std::size_t>(gap), 440);
        const SignalFindings f = check(s);
        const bool said = gap >= SignalChecker::kHiddenGap;
        EXPECT_EQ(f.hiddenGaps, said ? 1 : 0) << gap;
        EXPECT_EQ(f.hiddenGapLength, said ? gap : 0) << gap;
    }
}

TEST(SignalChecker, TwoPhasesLessThan1MsApartAreAPhaseCutInTwo)
{
    // The rules end a phase at a quiet sample more than 7 after the last dark one.
    for (const std::int64_t gap : {std::int64_t{8}, SignalChecker::kShortGap - 1, SignalChecker::kShortGap}) {
        Samples s = quiet(2 * kRate);
        tone(s, kRate, 440);
        fill(s, kRate + 440, static_cast<std::size_t>(gap), 0);
        tone(s, kRate + 440 + static_cast<std::size_t>(gap), 440);
        const SignalFindings f = check(s);
        const bool said = gap < SignalChecker::kShortGap;
        EXPECT_EQ(f.shortGaps, said ? 1 : 0) << gap;
        EXPECT_EQ(f.shortGapLength, said ? gap : 0) << gap;
        EXPECT_EQ(f.hiddenGaps, 0) << gap;
    }
}

TEST(SignalChecker, DarkAtTheStartMeansLoudAcrossTheFirstSampleExamined)
{
    // Tone bursts as (first sample, count); the first buffer, not examined, is 0 to 4409.
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> bursts;
        bool darkAtStart;
    };
    const std::vector<Case> cases = {
        {"loud across the start", {{3000, 3000}}, true},
        {"loud just before and at the start", {{kBuffer - 30, 400}}, true},
        {"loud until 5 ms before the start and again from it", {{1000, 3200}, {kBuffer, 400}}, true},
        {"loud until 14 ms before the start and again from it", {{1000, 3100}, {kBuffer, 400}}, false},
        {"loud from the first sample examined only", {{kBuffer, 400}}, false},
        {"loud from 25 ms after the start", {{kBuffer + 550, 400}}, false},
    };
    for (const Case& c : cases) {
        Samples s = quiet(2 * kRate);
        for (const auto& [from, count] : c.bursts)
            tone(s, from, count);
        EXPECT_EQ(check(s).darkAtStart, c.darkAtStart) << c.name;
    }
}

TEST(SignalChecker, TheIgnoredFirstBufferShowsTheInputButNoDarkPhase)
{
    // A spike pair inside the first buffer: the detectors do not see it, nor does the check.
    Samples s = quiet(2 * kRate);
    spike(s, 200, 1000, 12000);
    spike(s, 2500, 1000, -12000);
    fill(s, 2000, 5, 32767);
    const SignalFindings f = check(s);
    EXPECT_EQ(f.spikePairs, 0);
    EXPECT_EQ(f.clipped, 5);
}

TEST(SignalChecker, ClippedSamplesAreCounted)
{
    Samples s = cleanRun();
    fill(s, kRate + 3, 37, 32767);
    fill(s, kRate + 100, 5, -32768);
    const SignalFindings f = check(s, 1000);
    EXPECT_EQ(f.clipped, 42);
    EXPECT_TRUE(allTexts(f).contains(QStringLiteral("42 Abtastwerte am Rand des Messbereichs")));
}

TEST(SignalChecker, FindingsDoNotDependOnTheBufferSize)
{
    // Everything but the rest level, which is counted in whole chunks.
    Samples s = quiet(3 * kRate);
    spike(s, kRate, 1000, 12000);
    spike(s, kRate + 4000, 1000, -12000);
    tone(s, kRate + 9000, 440);
    fill(s, kRate + 9440, 80, 7000);
    tone(s, kRate + 12000, 440);
    level(s, kRate + 12440, 100, 150);
    tone(s, kRate + 12540, 440);
    tone(s, kRate + 16000, 440);
    tone(s, kRate + 16450, 440);
    fill(s, kRate + 20000, 3, -32768);
    auto phaseFindings = [](SignalFindings f) {
        f.restStretch = 0;
        f.restMean = 0.0;
        f.restPeak = 0;
        f.restSteepShare = 0.0;
        f.restMax = 0;
        return f;
    };
    const SignalFindings whole = phaseFindings(check(s));
    EXPECT_EQ(whole.spikePairs, 1);
    EXPECT_EQ(whole.tails, 1);
    EXPECT_EQ(whole.hiddenGaps, 1);
    EXPECT_EQ(whole.shortGaps, 1);
    EXPECT_EQ(whole.clipped, 3);
    for (const std::int32_t size : {1000, 64, 63, 7, 1})
        EXPECT_EQ(phaseFindings(check(s, size)), whole) << size;
}

TEST(SignalChecker, StartForgetsWhatWasSeen)
{
    std::int32_t threshold = kThreshold;
    SignalChecker checker(threshold);
    checker.start();
    const std::vector<char> offset = bytesOf(quiet(kRate, 10, 300));
    checker.feed(offset.data(), static_cast<std::int32_t>(offset.size()));
    ASSERT_NE(checker.findings(), SignalFindings{});
    checker.start();
    EXPECT_EQ(checker.findings(), SignalFindings{});
    EXPECT_TRUE(checker.warnings().empty());
}

TEST(SignalChecker, TheMinimumAmplitudeDecidesWhatIsDark)
{
    // Spikes of 4000: no dark phase at the threshold 5000, a pair at 3000.
    Samples s = quiet(2 * kRate);
    spike(s, kRate, 1000, 4000);
    spike(s, kRate + 4000, 1000, -4000);
    EXPECT_EQ(check(s, kBuffer, 5000).spikePairs, 0);
    EXPECT_EQ(check(s, kBuffer, 3000).spikePairs, 1);
}

// Every signature of the tone rule at once, but the spike pairs.
SignalFindings everySignatureButSpikePairs()
{
    SignalFindings f;
    f.restStretch = 200;
    f.restMean = 121.4;
    f.restPeak = 150;
    f.restMax = 3100;
    f.mindestamplitude = 6000;
    f.tails = 2;
    f.tailLength = 90;
    f.unipolarStarts = 4;
    f.marginalPhases = 2;
    f.marginalPeak = 5400;
    f.hiddenGaps = 1;
    f.hiddenGapLength = 222;
    f.shortGaps = 1;
    f.shortGapLength = 12;
    f.darkAtStart = true;
    f.clipped = 1234;
    return f;
}

TEST(SignalChecker, EveryWarningSaysWhatItSawInWords)
{
    SignalFindings f = everySignatureButSpikePairs();
    const DecimalComma comma;
    const std::vector<SignalWarning> w = SignalChecker::warningsFor(f);
    ASSERT_EQ(w.size(), 9u);
    const std::vector<std::pair<Kind, QString>> expected = {
        {Kind::RestLevel, QStringLiteral("Der Ruhepegel liegt durch einen Gleichspannungsversatz bei 121, dem Betrag "
                                         "nach über der Hellgrenze 100, so dass Dunkelphasen bis zu 9,1 ms zu spät "
                                         "enden und kürzere Lücken zwischen ihnen übersehen werden.")},
        {Kind::Tail, QStringLiteral("Dunkelphasen enden mit einem Nachlauf von bis zu 4,1 ms, einseitig über der "
                                    "Mindestamplitude (der Eingang entlädt sich nach dem Ton): Sie enden so zu spät. "
                                    "Für einen Ton zwischen 0 und einer Spannung die Schrankenart „Ton einseitig“ "
                                    "wählen.")},
        {Kind::UnipolarTone, QStringLiteral("Die Dunkelphasen beginnen mit Pulsen nur einer Richtung: Die Schranke gibt "
                                            "wohl einen Ton zwischen 0 und einer Spannung ab, den der Eingang während "
                                            "jeder Dunkelphase verschiebt; wo sie endet, stimmt so nicht: Schrankenart "
                                            "„Ton einseitig“ wählen.")},
        {Kind::NotSeparated, QStringLiteral("In einer Dunkelphase lag eine Lücke von 10,1 ms, in der der Pegel weder "
                                            "über der Mindestamplitude noch unter der Hellgrenze 100 lag: Dort "
                                            "wurden wohl zwei Dunkelphasen zu einer.")},
        {Kind::Split, QStringLiteral("Zwei Dunkelphasen lagen nur 0,5 ms auseinander: Wohl wurde eine Dunkelphase "
                                     "zerteilt.")},
        {Kind::Marginal, QStringLiteral("Eine Dunkelphase lag nur knapp über der Mindestamplitude (Spitze 5400): Wo "
                                        "sie beginnt und endet, ist so unsicher. Die Mindestamplitude sollte deutlich "
                                        "unter dem Pegel der Schranke liegen.")},
        {Kind::NoisyRest, QStringLiteral("Der Eingang erreicht in Ruhe bis 3100, mehr als die Hälfte der "
                                         "Mindestamplitude 6000: Rauschen oder Störungen können Dunkelphasen "
                                         "verlängern oder vortäuschen.")},
        {Kind::DarkAtStart, QStringLiteral("Die Schranke war schon beim Start dunkel: Entweder stand der Wagen schon "
                                           "in ihr, oder die Schranke gibt ihren Ton bei freiem Strahl ab, dann sind "
                                           "hell und dunkel vertauscht (Schrankenart „Ton bei Hell“).")},
        {Kind::Clipping, QStringLiteral("Der Eingang ist übersteuert (1234 Abtastwerte am Rand des Messbereichs): "
                                        "Aufnahmepegel senken.")},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(w[i].kind, expected[i].first) << i;
        EXPECT_EQ(w[i].text.toStdString(), expected[i].second.toStdString()) << i;
        EXPECT_FALSE(w[i].shortText.isEmpty()) << i;
        EXPECT_LE(w[i].shortText.size(), 32) << w[i].shortText.toStdString();
    }

    // Spike pairs, the more telling explanation of one-signed pulses, replace the unipolar tone.
    f.spikePairs = 3;
    const std::vector<SignalWarning> pairs = SignalChecker::warningsFor(f);
    ASSERT_EQ(pairs.size(), 9u);
    EXPECT_EQ(pairs[1].kind, Kind::LevelStep);
    EXPECT_EQ(pairs[1].text.toStdString(),
              "Die Dunkelphasen kommen als kurze Spitzen an, je zwei mit umgekehrtem Vorzeichen: Die Schranke "
              "schaltet wohl eine Spannung statt eines Tons, und der Eingang lässt nur deren Sprünge durch. Die "
              "Zeiten sind so falsch: Schrankenart „Spannungssprung“ wählen.");
    for (const SignalWarning& warning : pairs)
        EXPECT_NE(warning.kind, Kind::UnipolarTone);

    // Long durations in seconds.
    SignalFindings stuck;
    stuck.hiddenGaps = 1;
    stuck.hiddenGapLength = 2 * kRate;
    EXPECT_TRUE(SignalChecker::warningsFor(stuck).front().text.contains(QStringLiteral("eine Lücke von 2,0 s,")));
}

}  // namespace

namespace {

std::vector<Kind> kindsOf(const std::vector<SignalWarning>& warnings)
{
    std::vector<Kind> kinds;
    for (const SignalWarning& w : warnings)
        kinds.push_back(w.kind);
    return kinds;
}

Schrankenart kindOf(Schrankenart::Art art)
{
    Schrankenart s;
    s.art = art;
    return s;
}

// Every signature of the tone rule seen at once: which of them each kind of barrier says, in
// its own words, and what its own rules saw.
TEST(SignalChecker, EachKindSaysWhatItsOwnRuleCannotTime)
{
    using Art = Schrankenart::Art;
    SignalFindings f = everySignatureButSpikePairs();
    f.spikePairs = 1;
    struct Case {
        Art art;
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {Art::Ton, kindsOf(SignalChecker::warningsFor(f))},
        // Bright in silence, as the tone rule expects: what it sees of the rest and of the
        // phases' level means the same; its pulses and its tail are its own rule's.
        {Art::Einseitig, {Kind::LevelStep, Kind::Marginal, Kind::NoisyRest, Kind::DarkAtStart, Kind::Clipping}},
        // Spike pairs are the signal; its rule judges noise against the steps.
        {Art::Sprung, {Kind::Clipping}},
        // The tone rule's phases are the tone, its rest the silence of a dark beam.
        {Art::Hell, {Kind::Marginal, Kind::NoisyRest, Kind::Clipping}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Schrankenart::wort(c.art).toStdString());
        EXPECT_EQ(kindsOf(SignalChecker::warningsFor(f, kindOf(c.art))), c.kinds);
    }
    ASSERT_EQ(SignalChecker::warningsFor(f, kindOf(Art::Ton)).size(), 9u);

    const std::vector<SignalWarning> hell = SignalChecker::warningsFor(f, kindOf(Art::Hell));
    EXPECT_EQ(hell[0].text.toStdString(), "Der Ton lag nur knapp über der Mindestamplitude (Spitze 5400): Wo "
                                          "Dunkelphasen beginnen und enden, ist so unsicher. Die Mindestamplitude "
                                          "sollte deutlich unter dem Pegel des Tons liegen.");
    EXPECT_EQ(hell[1].text.toStdString(), "Der Eingang erreicht ohne Ton bis 3100, mehr als die Hälfte der "
                                          "Mindestamplitude 6000: Rauschen oder Störungen können Dunkelphasen "
                                          "verkürzen oder zerteilen.");
    for (const SignalWarning& w : hell)
        EXPECT_LE(w.shortText.size(), 32) << w.shortText.toStdString();

    // What the kinds' own rules saw, each said by its kind only.
    SignalFindings own;
    own.kind.period = 22.0;
    own.kind.shortestPhase = 40;  // under three periods, and under 2 ms
    own.kind.longGaps = 1;
    own.kind.longestGap = 100;
    own.kind.noToneAtStart = true;
    own.kind.mindestamplitude = 6000;
    own.kind.restExcursion = 3500;
    own.kind.smallestStep = 8000;
    own.kind.slowSteps = 2;
    own.kind.wrongSteps = 3;
    const std::vector<std::pair<Art, std::vector<Kind>>> owned = {
        {Art::Ton, {}},
        {Art::Einseitig, {Kind::NotSeparated, Kind::Split}},
        {Art::Sprung, {Kind::RestLevel, Kind::RestLevel, Kind::Split, Kind::DarkAtStart}},
        {Art::Hell, {Kind::Split, Kind::DarkAtStart}},
    };
    for (const auto& [art, kinds] : owned) {
        SCOPED_TRACE(Schrankenart::wort(art).toStdString());
        EXPECT_EQ(kindsOf(SignalChecker::warningsFor(own, kindOf(art))), kinds);
    }
    EXPECT_TRUE(SignalChecker::warningsFor(own, kindOf(Art::Hell))
                    .back()
                    .text.endsWith(QStringLiteral("(Schrankenart „Ton bei Dunkel“).")));
}

}  // namespace
