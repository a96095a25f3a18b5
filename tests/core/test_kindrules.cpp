// The rules of the kinds of barrier on recordings of the analog chain model: the same phases
// and findings however the stream is cut into buffers (one-sample buffers never take a fast
// path), the sign of a step told and never guessed, a set time constant, lost samples, a
// tone missing at the start.
#include "core/kindrules.h"
#include "tests/support/analogchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace analogchain;
using Art = Schrankenart::Art;

constexpr std::int32_t kThreshold = 5000;
constexpr std::int64_t kIgnored = 4410;  // the detectors do not examine the first buffer

struct Phase {
    std::int64_t first = 0;
    std::int64_t last = 0;
    friend bool operator==(const Phase&, const Phase&) = default;
};

// Collects what the rules report, checking that each phase begins before it ends.
class Collector final : public KindRules::Sink {
public:
    bool measuring() const override { return true; }
    void beginDark(std::int64_t first) override
    {
        EXPECT_FALSE(m_open) << "a phase began while one was open";
        m_open = true;
        m_first = first;
    }
    void endDark(std::int64_t last) override
    {
        EXPECT_TRUE(m_open) << "a phase ended that had not begun";
        EXPECT_GE(last, m_first);
        m_open = false;
        phases.push_back({m_first, last});
    }
    std::vector<Phase> phases;

private:
    bool m_open = false;
    std::int64_t m_first = 0;
};

Schrankenart kind(Art art, int vorzeichen = 1, double zeitkonstante = 0.0)
{
    Schrankenart s;
    s.art = art;
    s.vorzeichen = vorzeichen;
    s.zeitkonstante = zeitkonstante;
    s.mindestamplitude = kThreshold;
    return s;
}

struct Outcome {
    std::vector<Phase> phases;
    KindFindings findings;
    bool dark = false;
};

// The samples from kIgnored on, in buffers of the sizes `sizes` gives, numbered from
// `firstNumber`.
template <class Sizes>
Outcome run(const std::vector<std::int16_t>& samples, const Schrankenart& art, Sizes sizes,
        std::int64_t firstNumber = kIgnored)
{
    KindRules rules;
    rules.start(art);
    Collector collector;
    std::size_t i = static_cast<std::size_t>(kIgnored);
    while (i < samples.size()) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sizes()), samples.size() - i);
        std::vector<unsigned char> bytes(2 * n);
        for (std::size_t k = 0; k < n; ++k) {
            const auto u = static_cast<std::uint16_t>(samples[i + k]);
            bytes[2 * k] = static_cast<unsigned char>(u & 0xFF);
            bytes[2 * k + 1] = static_cast<unsigned char>(u >> 8);
        }
        rules.scan(bytes.data(), static_cast<std::int32_t>(n), firstNumber + static_cast<std::int64_t>(i - kIgnored),
                   kThreshold, collector);
        i += n;
    }
    return {collector.phases, rules.findings(), rules.istDunkel()};
}

Outcome inBuffersOf(const std::vector<std::int16_t>& samples, const Schrankenart& art, std::int32_t size)
{
    return run(samples, art, [size] { return size; });
}

std::vector<std::int16_t> samplesOf(const std::vector<DarkPhase>& phases, const BarrierSignal& barrier, const Chain& chain)
{
    return record(phases, barrier, chain, lengthFor(phases)).channel(0);
}

// How far the phases lie from the model's truth, in samples; as good as infinite when their
// number differs.
std::int64_t worstError(const std::vector<Phase>& found, const std::vector<Expected>& expected)
{
    if (found.size() != expected.size())
        return std::numeric_limits<std::int64_t>::max();
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
        worst = std::max({worst, std::abs(found[i].first - expected[i].first), std::abs(found[i].last - expected[i].last)});
    return worst;
}

struct CutCase {
    const char* name;
    Art art;
    int vorzeichen;
    BarrierSignal barrier;
    Chain chain;
    Cart cart;
};

std::vector<CutCase> cutCases()
{
    Chain noisy = baseChain();
    noisy.noiseSigma = 300.0;
    noisy.humAmplitude = 150.0;
    Chain slow = baseChain();
    slow.couplingHz = 5.0;
    slow.offset = -300.0;
    return {
        {"one-sided tone", Art::Einseitig, 1, barrier(Barrier::UnipolarTone, 16000), baseChain(), Cart::Normal},
        {"one-sided tone between 0 and a negative voltage", Art::Einseitig, 1, barrier(Barrier::UnipolarTone, -16000),
         noisy, Cart::Normal},
        {"rising step", Art::Sprung, 1, barrier(Barrier::LevelStep, 12000), baseChain(), Cart::Normal},
        {"falling step, noisy", Art::Sprung, -1, barrier(Barrier::LevelStep, -12000), noisy, Cart::Normal},
        {"rising step, slow coupling with an offset", Art::Sprung, 1, barrier(Barrier::LevelStep, 9000), slow,
         Cart::Slow},
        {"rising step, fast cart", Art::Sprung, 1, barrier(Barrier::LevelStep, 12000), baseChain(), Cart::Fast},
        {"tone while bright", Art::Hell, 1, barrier(Barrier::ToneWhileBright, 12000), noisy, Cart::Normal},
    };
}

TEST(KindRules, SamePhasesAndFindingsHoweverTheStreamIsCut)
{
    std::mt19937 rng(22);
    for (const CutCase& c : cutCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<DarkPhase> phases = cart(c.cart);
        const std::vector<std::int16_t> samples = samplesOf(phases, c.barrier, c.chain);
        const Schrankenart art = kind(c.art, c.vorzeichen);
        // One sample at a time never passes a chunk at once: the plain reading.
        const Outcome plain = inBuffersOf(samples, art, 1);
        const std::vector<Expected> expected = c.art == Art::Hell
                                                   ? expectedToneVanishes(phases, c.barrier, 1.0, kThreshold)
                                                   : expectedSamples(phases, c.barrier, 1.0, kThreshold);
        EXPECT_LE(static_cast<double>(worstError(plain.phases, expected)), expected.front().tolerance)
            << plain.phases.size() << " phases";
        EXPECT_FALSE(plain.dark);

        for (const std::int32_t size : {4410, 64, 1000, 63}) {
            const Outcome r = inBuffersOf(samples, art, size);
            EXPECT_EQ(r.phases, plain.phases) << "buffers of " << size;
            EXPECT_TRUE(r.findings == plain.findings) << "buffers of " << size;
        }
        std::uniform_int_distribution<int> any(1, 9000);
        const Outcome r = run(samples, art, [&] { return any(rng); });
        EXPECT_EQ(r.phases, plain.phases) << "buffers of random sizes";
        EXPECT_TRUE(r.findings == plain.findings) << "buffers of random sizes";
    }
}

TEST(KindRules, StepsSignIsTakenFromTheSettingsAndAWrongOneIsSaid)
{
    const std::vector<DarkPhase> phases = cart(Cart::Normal);
    const BarrierSignal falling = barrier(Barrier::LevelStep, -12000);
    const std::vector<std::int16_t> samples = samplesOf(phases, falling, baseChain());
    const std::vector<Expected> expected = expectedSamples(phases, falling, 1.0, kThreshold);

    const Outcome right = inBuffersOf(samples, kind(Art::Sprung, -1), 4410);
    EXPECT_LE(worstError(right.phases, expected), 1);
    EXPECT_EQ(right.findings.wrongSteps, 0);
    EXPECT_FALSE(right.findings.wrongFirst);

    // Set to positive, the falling steps into the dark come first: said, and the phases are
    // the bright gaps between the barriers, never turned round by a guess.
    const Outcome wrong = inBuffersOf(samples, kind(Art::Sprung, 1), 4410);
    EXPECT_TRUE(wrong.findings.wrongFirst);
    EXPECT_GE(wrong.findings.wrongSteps, 1);
    ASSERT_FALSE(wrong.phases.empty());
    EXPECT_NEAR(static_cast<double>(wrong.phases.front().first), static_cast<double>(expected[0].last + 1), 2.0);
}

TEST(KindRules, CartStandingInABarrierWithAStepAtTheStartIsSaid)
{
    // Dark from before the recording until 0.6 s, then a normal run.
    std::vector<DarkPhase> phases{{-1.0, 0.6, 0.002}};
    for (const DarkPhase& p : cart(Cart::Normal))
        phases.push_back(p);
    const BarrierSignal step = barrier(Barrier::LevelStep, 12000);
    const Outcome r = inBuffersOf(samplesOf(phases, step, baseChain()), kind(Art::Sprung), 4410);
    EXPECT_TRUE(r.findings.wrongFirst);
    // The leaving is no barrier: the run's ten are found as they are.
    const std::vector<DarkPhase> theRun(phases.begin() + 1, phases.end());
    EXPECT_LE(worstError(r.phases, expectedSamples(theRun, step, 1.0, kThreshold)), 1);
}

TEST(KindRules, SetTimeConstantIsUsedAndNotEstimated)
{
    Chain chain = baseChain();
    chain.couplingHz = 10.0;
    const std::vector<DarkPhase> phases = cart(Cart::Normal);
    const BarrierSignal step = barrier(Barrier::LevelStep, 12000);
    const std::vector<std::int16_t> samples = samplesOf(phases, step, chain);
    const double tau = 1.0 / (2.0 * 3.14159265358979323846 * 10.0);

    const Outcome set = inBuffersOf(samples, kind(Art::Sprung, 1, tau), 4410);
    EXPECT_FALSE(set.findings.geschaetzt);
    EXPECT_DOUBLE_EQ(set.findings.zeitkonstante, tau);
    EXPECT_EQ(set.findings.decaySamples, 0);
    EXPECT_LE(worstError(set.phases, expectedSamples(phases, step, 1.0, kThreshold)), 1);

    const Outcome estimated = inBuffersOf(samples, kind(Art::Sprung), 4410);
    EXPECT_TRUE(estimated.findings.geschaetzt);
    EXPECT_GT(estimated.findings.decaySamples, 1000);
    EXPECT_NEAR(estimated.findings.zeitkonstante, tau, 0.02 * tau);
}

TEST(KindRules, LostSamplesBetweenBuffersStartTheLevelAfresh)
{
    // 300 ms are lost while a step's spike decays (coupled at 1 Hz), after the edge was
    // timed: the samples after the loss lie far below the last one before it. No edge may
    // come of that jump, and the phases keep their times, the numbers after the loss
    // counting the lost samples.
    Chain chain = baseChain();
    chain.couplingHz = 1.0;
    const std::vector<DarkPhase> phases = cart(Cart::Slow);
    const BarrierSignal step = barrier(Barrier::LevelStep, 12000);
    const std::vector<std::int16_t> samples = samplesOf(phases, step, chain);
    const auto cut = static_cast<std::size_t>(1.1 * kRate);
    const std::size_t lost = 3 * kRate / 10;

    KindRules rules;
    rules.start(kind(Art::Sprung));
    Collector collector;
    auto feed = [&](std::size_t from, std::size_t to) {
        rules.scan(reinterpret_cast<const unsigned char*>(samples.data() + from), static_cast<std::int32_t>(to - from),
                   static_cast<std::int64_t>(from), kThreshold, collector);
    };
    feed(kIgnored, cut);
    feed(cut + lost, samples.size());

    EXPECT_LE(worstError(collector.phases, expectedSamples(phases, step, 1.0, kThreshold)), 1)
        << collector.phases.size() << " phases";
    EXPECT_EQ(rules.findings().wrongSteps, 0);
}

TEST(KindRules, ToneMissingAtTheStartIsSaidForATonWhileBright)
{
    // A barrier that sounds while dark, taken for one that sounds while bright.
    const std::vector<DarkPhase> phases = cart(Cart::Normal);
    const Outcome wrong = inBuffersOf(samplesOf(phases, barrier(Barrier::SineTone, 12000), baseChain()), kind(Art::Hell), 4410);
    EXPECT_TRUE(wrong.findings.noToneAtStart);

    const Outcome right =
        inBuffersOf(samplesOf(phases, barrier(Barrier::ToneWhileBright, 12000), baseChain()), kind(Art::Hell), 4410);
    EXPECT_FALSE(right.findings.noToneAtStart);
    EXPECT_NEAR(right.findings.period, kRate / 1000.0, 1.0);
}

TEST(KindRules, OneSidedToneEndsAtItsLastHighHalfPeriodWhateverItsTail)
{
    // Coupled at 5 Hz the capacitor's tail lasts tens of milliseconds after each phase.
    Chain chain = baseChain();
    chain.couplingHz = 5.0;
    for (const Cart c : {Cart::Normal, Cart::Slow}) {
        const std::vector<DarkPhase> phases = cart(c);
        const BarrierSignal tone = barrier(Barrier::UnipolarTone, 16000);
        const Outcome r = inBuffersOf(samplesOf(phases, tone, chain), kind(Art::Einseitig), 4410);
        EXPECT_LE(worstError(r.phases, expectedSamples(phases, tone, 1.0, kThreshold)), 1) << cartName(c);
        EXPECT_NEAR(r.findings.period, kRate / 1000.0, 1.0);
        EXPECT_EQ(r.findings.longGaps, 0);
    }
}

}  // namespace
