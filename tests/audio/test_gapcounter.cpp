// The gap counter on modelled streams: a card whose clock may be off by 0.1 %, a server that
// hands frames over in quanta and now and then late, losses, stalls that drop what the card
// cannot hold or deliver everything afterwards, a suspend. The expected lost frames are known
// from the model; the counter must find each within one period, and nothing for drift alone.
#include "audio/gapcounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using audio::GapCounter;
using audio::StreamGap;

constexpr double kRate = 22050;
constexpr double kPeriod = 1102;         // one ALSA period of the driver: 50 ms
constexpr double kReadInterval = 0.05;   // the driver reads once a period
constexpr double kKeepsAll = std::numeric_limits<double>::infinity();

struct Loss {
    double at;      // seconds
    double frames;
};

// The server takes nothing from the card for `seconds` (a stopped server, a suspend): the card
// keeps `keeps` frames, the rest of that time is lost. kKeepsAll: everything is delivered
// afterwards. `trickle`: a poll in the middle of the stall still brings a few frames.
struct Stall {
    double at;
    double seconds;
    double keeps;
    bool trickle = false;
    bool reads = false;  // the reader goes on looking during the stall (and finds nothing new)
};

struct Model {
    std::string what;
    double seconds = 20;
    double clockError = 0;   // the card's rate against the nominal one
    double quantum = 1;      // frames come in whole quanta
    double lateChance = 0;   // a quantum now and then a quantum late
    std::vector<Loss> losses;
    std::vector<Stall> stalls;
};

struct ModelRun {
    std::uint64_t counted = 0;
    std::vector<StreamGap> gaps;
    double expected = 0;
    std::vector<double> truePositions;  // where each lost stretch lies in the delivered stream
};

// Feeds the model's observations to a counter with the driver's settings.
ModelRun runModel(const Model& m)
{
    GapCounter::Settings settings;
    settings.rate = kRate;
    settings.settleSeconds = 0.5;
    settings.minThreshold = 0.005 * kRate;
    settings.initialThreshold = kPeriod;
    GapCounter counter(settings);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cardRate = kRate * (1 + m.clockError);

    // A loss is the card's frames from its moment on that never arrive.
    auto lostBy = [&](double t) {
        double lost = 0;
        for (const Loss& l : m.losses)
            lost += std::clamp(cardRate * (t - l.at), 0.0, l.frames);
        for (const Stall& s : m.stalls) {
            if (t <= s.at || s.keeps == kKeepsAll)
                continue;
            // What the card keeps arrives after the stall; a stall still running at the stop
            // keeps nothing that arrives.
            const double keeps = s.at + s.seconds > m.seconds ? 0 : s.keeps;
            lost += std::max(0.0, cardRate * (std::min(t, s.at + s.seconds) - s.at) - keeps);
        }
        return lost;
    };
    auto stallAt = [&](double t) -> const Stall* {
        for (const Stall& s : m.stalls)
            if (t > s.at && t < s.at + s.seconds)
                return &s;
        return nullptr;
    };

    ModelRun run;
    run.expected = lostBy(m.seconds);
    for (const Loss& l : m.losses)
        run.truePositions.push_back(cardRate * l.at - lostBy(l.at));
    for (const Stall& s : m.stalls)
        if (s.keeps != kKeepsAll)
            run.truePositions.push_back(cardRate * s.at + (s.at + s.seconds > m.seconds ? 0 : s.keeps) - lostBy(s.at));

    double frozen = 0;  // what was delivered when the current stall began
    bool trickled = false;
    for (double t = 0.01; t <= m.seconds; t += kReadInterval * (0.9 + 0.2 * unit(random))) {
        double delivered = 0;
        if (const Stall* s = stallAt(t)) {
            if (frozen == 0) {
                frozen = std::floor((cardRate * s->at - lostBy(s->at)) / m.quantum) * m.quantum;
                trickled = false;
            }
            if (s->trickle && !trickled && t > s->at + s->seconds / 2) {
                trickled = true;
                counter.observe(t, static_cast<std::uint64_t>(frozen + 10), run.gaps);
            } else if (s->reads) {
                counter.observe(t, static_cast<std::uint64_t>(frozen), run.gaps);
            }
            continue;
        }
        frozen = 0;
        delivered = std::floor((cardRate * t - lostBy(t)) / m.quantum) * m.quantum;
        if (unit(random) < m.lateChance)
            delivered -= m.quantum;
        counter.observe(t, static_cast<std::uint64_t>(std::max(0.0, delivered)), run.gaps);
    }
    // The stop takes a last look, whatever the stream is doing.
    const double end = m.seconds;
    const double last = frozen > 0 ? frozen : std::floor((cardRate * end - lostBy(end)) / m.quantum) * m.quantum;
    counter.finish(end, static_cast<std::uint64_t>(last), run.gaps);
    run.counted = counter.lost();
    return run;
}

std::vector<Loss> repeated(double from, double every, double frames, int times)
{
    std::vector<Loss> losses;
    for (int i = 0; i < times; ++i)
        losses.push_back({from + every * i, frames});
    return losses;
}

TEST(GapCounter, ModelledStreamsCountWhatTheyLost)
{
    const double pipeWire = 470;  // PipeWire's quantum of 1024 frames at 48 kHz, in frames at 22050 Hz
    std::vector<Model> models = {
        {"drift alone, card 0.1 % slow, 10 min", 600, -0.001, 1, 0, {}, {}},
        {"drift alone, card 0.1 % fast, 10 min, quanta and late ones", 600, 0.001, pipeWire, 0.1, {}, {}},
        {"bursts: a quantum late now and then, 5 min", 300, 0, pipeWire, 0.3, {}, {}},
        {"stall 1 s, the card keeps 2048 frames", 20, 0, 1, 0, {}, {{8, 1, 2048}}},
        {"stall 2 s", 20, 0, 1, 0, {}, {{8, 2, 2048}}},
        {"stall 3 s, card 0.1 % slow", 30, -0.001, pipeWire, 0.1, {}, {{8, 3, 2048}}},
        {"stall 5 s, card 0.1 % fast", 30, 0.001, pipeWire, 0.1, {}, {{8, 5, 2048}}},
        {"stall 10 s after a minute of a slow card", 90, -0.001, pipeWire, 0.1, {}, {{70, 10, 2048}}},
        {"stall 3 s seen in its middle by a poll that brings a few frames", 20, 0, 1, 0, {}, {{8, 3, 2048, true}}},
        {"stall 5 s, the reader looking all the time", 20, 0, pipeWire, 0, {}, {{8, 5, 2048, false, true}}},
        {"stall 3 s that the server delivers whole afterwards", 20, 0, pipeWire, 0.1, {}, {{8, 3, kKeepsAll, true}}},
        {"a suspend of 30 s that loses everything", 60, 0, 1, 0, {}, {{20, 30, 0}}},
        {"40 ms lost every 150 ms for 10 s", 20, 0, 1, 0, repeated(5, 0.15, 882, 67), {}},
        {"40 ms lost every 150 ms, in quanta", 20, 0.001, pipeWire, 0.1, repeated(5, 0.15, 882, 67), {}},
        {"a second loss within the first's settling time", 20, 0, 1, 0, {{8, 5000}, {8.2, 3000}}, {}},
        {"a loss during a stall's settling", 20, 0, 1, 0, {{9.2, 1500}}, {{8, 1, 2048}}},
        {"a loss in the first second", 20, 0, 1, 0, {{0.5, 1500}}, {}},
        {"a loss 0.3 s before the stop, still settling then", 10, 0, 1, 0, {{9.7, 3000}}, {}},
        {"single losses of 882 and 1103 frames (a steady server)", 40, 0, 1, 0, {{15, 882}, {25, 1103}}, {}},
        {"single losses of 1500 and 2205 frames (a server in quanta)", 40, 0, pipeWire, 0.05, {{15, 1500}, {25, 2205}}, {}},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.what);
        const ModelRun run = runModel(m);
        EXPECT_NEAR(static_cast<double>(run.counted), run.expected, kPeriod);
        std::uint64_t sum = 0;
        for (const StreamGap& g : run.gaps)
            sum += g.frames;
        EXPECT_EQ(sum, run.counted);
        // A single lost stretch lies within the stretch its gaps tell (a stall seen while it
        // lasts is counted in steps, each told where the stream stood).
        if (m.losses.size() + m.stalls.size() == 1 && run.expected > 0) {
            ASSERT_FALSE(run.gaps.empty());
            double from = std::numeric_limits<double>::infinity();
            double to = 0;
            for (const StreamGap& g : run.gaps) {
                from = std::min(from, static_cast<double>(g.at - g.earlier));
                to = std::max(to, static_cast<double>(g.at + g.later));
            }
            EXPECT_LE(from, run.truePositions.front() + 1);
            EXPECT_GE(to, run.truePositions.front() - 1);
        }
    }
}

// The tracked rate follows the card's clock; the uncertainty told with a gap covers its error.
TEST(GapCounter, TracksTheStreamsRateAndSaysHowSureTheCountIs)
{
    for (const double error : {-0.001, 0.0, 0.001}) {
        SCOPED_TRACE(error);
        GapCounter::Settings settings;
        settings.minThreshold = 110;
        GapCounter counter(settings);
        std::vector<StreamGap> gaps;
        const double rate = kRate * (1 + error);
        for (double t = 0; t < 120; t += kReadInterval)
            counter.observe(t, static_cast<std::uint64_t>(rate * t) - (t > 100 ? 20000 : 0), gaps);
        EXPECT_NEAR(counter.rate(), rate, 0.5);
        ASSERT_EQ(gaps.size(), 1u);
        EXPECT_NEAR(static_cast<double>(gaps[0].frames), 20000, 5);
        EXPECT_GE(static_cast<double>(gaps[0].uncertainty), std::fabs(static_cast<double>(gaps[0].frames) - 20000));
        EXPECT_LE(gaps[0].uncertainty, 50u);
    }
}

// Frames the driver knows lost (an overrun) count at once and are not counted again by the clock.
TEST(GapCounter, KnownLossesCountOnce)
{
    GapCounter counter({});
    std::vector<StreamGap> gaps;
    double t = 0;
    std::uint64_t produced = 0;
    for (; t < 5; t += kReadInterval)
        counter.observe(t, produced = static_cast<std::uint64_t>(kRate * t), gaps);
    counter.knownLoss(produced, 3000, gaps);
    for (; t < 10; t += kReadInterval)
        counter.observe(t, static_cast<std::uint64_t>(kRate * t) - 3000, gaps);
    counter.finish(t, static_cast<std::uint64_t>(kRate * t) - 3000, gaps);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0], (StreamGap{produced, 3000, 0, 0, 0}));
    EXPECT_EQ(counter.lost(), 3000u);
}

}  // namespace
