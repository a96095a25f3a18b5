// Counting a capture stream's lost frames against the clock, with the stream's rate tracked.
#include "audio/gapcounter.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

constexpr double kRateBinSeconds = 1.0;
constexpr double kRateHistorySeconds = 60.0;
// The rate is taken from the stream once its quiet stretches span this long.
constexpr double kRateSpanSeconds = 10.0;
// The jitter is the largest least-shortfall of the quiet windows of the last minute; until
// ten seconds of them have been seen, the threshold is at least the initial one.
constexpr double kJitterHistorySeconds = 60.0;
constexpr double kJitterKnownSeconds = 10.0;
// Settling windows in a row whose least shortfall the floor takes as the stream's new level.
constexpr std::size_t kLevelWindows = 4;

}  // namespace

GapCounter::GapCounter(const Settings& settings) : m_s(settings) {}

void GapCounter::restart()
{
    *this = GapCounter(m_s);
}

double GapCounter::jitter() const
{
    double largest = 0;
    for (const Bin& b : m_jitterBins)
        largest = std::max(largest, b.least);
    return largest;
}

double GapCounter::threshold() const
{
    const double fromJitter = std::max(m_s.minThreshold, m_s.jitterFactor * jitter());
    const bool known = m_jitterBins.size() >= 2 && m_jitterBins.back().time - m_jitterBins.front().time >= kJitterKnownSeconds;
    return known ? fromJitter : std::max(fromJitter, m_s.initialThreshold);
}

double GapCounter::rate() const
{
    return m_s.rate - m_slope;
}

// How fast the floor may rise, in frames per second: by the tracked rate's error, with a
// little room. Before the rate is known the floor rises by that room alone: over the ten
// seconds it takes to learn the rate, the largest clock error adds up to less than the
// initial threshold, and the windows that lie above the floor lift it (noteQuiet).
double GapCounter::creep() const
{
    const double largest = m_s.clockTolerance * m_s.rate;
    const double room = 0.1 * largest;
    return m_slopeKnown ? std::clamp(m_slope, -largest, largest) + room : room;
}

void GapCounter::observe(double seconds, std::uint64_t produced, std::vector<StreamGap>& counted)
{
    if (!m_started) {
        m_started = true;
        m_lastTime = seconds;
        m_lastProduced = produced;
        m_lastQuiet = produced;
        m_lastQuietTime = seconds;
        noteQuiet(seconds, 0, 0);
        return;
    }
    const double dt = std::max(0.0, seconds - m_lastTime);
    // Signed: after an overrun the frames that were waiting are gone from `produced`.
    m_deficit += m_s.rate * dt - (static_cast<double>(produced) - static_cast<double>(m_lastProduced));
    m_lastTime = seconds;
    m_lastProduced = produced;
    m_floor = std::min(m_deficit, m_floor + creep() * dt);
    const double shortfall = m_deficit - m_floor;
    const double limit = threshold();

    if (m_pending) {
        m_pendLeast = std::min(m_pendLeast, shortfall);
        m_pendRecent.push_back({seconds, shortfall});
        if (m_pendRecent.size() > 2)
            m_pendRecent.pop_front();
        if (shortfall <= limit) {
            // Made up: it was a late delivery.
            m_pending = false;
        } else {
            if (seconds - m_pendSince >= m_s.settleSeconds)
                count(m_pendLeast, seconds, produced, counted);
            return;
        }
    } else if (shortfall > limit) {
        m_pending = true;
        m_pendSince = seconds;
        m_pendLeast = shortfall;
        m_pendAt = produced;
        m_pendFrom = m_lastQuiet;
        m_pendRecent.assign(1, {seconds, shortfall});
        return;
    }
    m_lastQuiet = produced;
    m_lastQuietTime = seconds;
    noteQuiet(seconds, m_deficit, shortfall);
}

void GapCounter::count(double frames, double now, std::uint64_t produced, std::vector<StreamGap>& counted)
{
    const std::uint64_t whole = frames > 0 ? static_cast<std::uint64_t>(std::llround(frames)) : 0;
    if (whole > 0) {
        // The stretches measured for rate and jitter held the loss: they start afresh.
        m_rateBinOpen = false;
        m_jitterBinOpen = false;
        m_recentWindows.clear();
        m_deficit -= static_cast<double>(whole);
        m_lost += whole;
        // Off by the jitter at most, and by how far the floor may have drifted from the
        // stream's true rate since the last quiet observation.
        const double drift = (m_slopeKnown ? 0.1 : 1.0) * m_s.clockTolerance * m_s.rate * (now - m_lastQuietTime);
        StreamGap gap;
        gap.at = m_pendAt;
        gap.frames = whole;
        gap.earlier = m_pendAt - std::min(m_pendAt, m_pendFrom);
        gap.later = produced - std::min(produced, m_pendAt);
        gap.uncertainty = static_cast<std::uint64_t>(std::ceil(std::max(1.0, jitter()) + drift));
        counted.push_back(gap);
    }
    // What remains beyond the threshold was lost meanwhile: it settles from now.
    const double rest = m_deficit - m_floor;
    if (rest > threshold()) {
        m_pendSince = now;
        m_pendLeast = rest;
        m_pendRecent.assign(1, {now, rest});
        m_pendFrom = m_pendAt;
        m_pendAt = produced;
    } else {
        m_pending = false;
        m_lastQuiet = produced;
        m_lastQuietTime = now;
    }
}

void GapCounter::knownLoss(std::uint64_t at, std::uint64_t frames, std::vector<StreamGap>& counted)
{
    if (frames == 0)
        return;
    m_deficit -= static_cast<double>(frames);
    m_lost += frames;
    StreamGap gap;
    gap.at = at;
    gap.frames = frames;
    counted.push_back(gap);
}

void GapCounter::finish(double seconds, std::uint64_t produced, std::vector<StreamGap>& counted)
{
    if (!m_started)
        return;
    // The last look may undo a shortfall (a late delivery made up) or confirm it; one that it
    // alone sees could as well be a delivery a moment late and does not count.
    const bool wasPending = m_pending;
    observe(seconds, produced, counted);
    if (m_pending && wasPending) {
        // Unsettled: the lesser shortfall of the last two looks, the last one included (a loss
        // that was still growing counts as far as it had grown; one late delivery does not).
        const std::size_t n = m_pendRecent.size();
        const double recent = n >= 2 ? std::min(m_pendRecent[n - 1].least, m_pendRecent[n - 2].least)
                                     : m_pendRecent.back().least;
        count(std::max(recent, m_pendLeast), m_lastTime, m_lastProduced, counted);
    }
    m_pending = false;
}

// A quiet observation: the least deficit of each second gives the rate, the least shortfall
// of each settling window the jitter.
void GapCounter::noteQuiet(double now, double deficit, double shortfall)
{
    if (!m_rateBinOpen) {
        m_rateBinOpen = true;
        m_rateBinStart = now;
        m_rateBinLeast = {now, deficit};
    } else if (deficit < m_rateBinLeast.least) {
        m_rateBinLeast = {now, deficit};
    }
    if (now - m_rateBinStart >= kRateBinSeconds) {
        m_rateBins.push_back(m_rateBinLeast);
        while (!m_rateBins.empty() && now - m_rateBins.front().time > kRateHistorySeconds)
            m_rateBins.pop_front();
        m_rateBinOpen = false;
        updateSlope();
    }

    if (!m_jitterBinOpen) {
        m_jitterBinOpen = true;
        m_jitterBinStart = now;
        m_jitterBinLeast = shortfall;
    } else {
        m_jitterBinLeast = std::min(m_jitterBinLeast, shortfall);
    }
    if (now - m_jitterBinStart < m_s.settleSeconds)
        return;
    m_jitterBinOpen = false;
    m_jitterBins.push_back({now, m_jitterBinLeast});
    while (!m_jitterBins.empty() && now - m_jitterBins.front().time > kJitterHistorySeconds)
        m_jitterBins.pop_front();
    // What every one of the last windows lay above the floor is no jitter but the stream's
    // new level (a loss too small to count, or a server that delivers later now): the floor
    // takes it.
    m_recentWindows.push_back(m_jitterBinLeast);
    if (m_recentWindows.size() > kLevelWindows)
        m_recentWindows.pop_front();
    if (m_recentWindows.size() == kLevelWindows) {
        // Only a level that matters: the least of four windows of a server that delivers in
        // quanta lies a little above the floor all the time.
        const double level = *std::min_element(m_recentWindows.begin(), m_recentWindows.end());
        if (level >= 0.5 * m_s.minThreshold) {
            m_floor += level;
            for (double& w : m_recentWindows)
                w -= level;
            // Those windows were not that late: only what they had beyond it was jitter.
            for (auto b = m_jitterBins.rbegin(); b != m_jitterBins.rend() && b - m_jitterBins.rbegin() < static_cast<std::ptrdiff_t>(kLevelWindows); ++b)
                b->least = std::max(0.0, b->least - level);
        }
    }
}

// The slope of the seconds' least deficits: the median of the slopes between every two of
// them (robust against a few that a late delivery or a miscounted loss moved).
void GapCounter::updateSlope()
{
    if (m_rateBins.size() < 5 || m_rateBins.back().time - m_rateBins.front().time < kRateSpanSeconds)
        return;
    m_slopes.clear();
    for (std::size_t i = 0; i < m_rateBins.size(); ++i)
        for (std::size_t j = i + 1; j < m_rateBins.size(); ++j) {
            const double span = m_rateBins[j].time - m_rateBins[i].time;
            if (span >= kRateBinSeconds)
                m_slopes.push_back((m_rateBins[j].least - m_rateBins[i].least) / span);
        }
    if (m_slopes.empty())
        return;
    const auto middle = m_slopes.begin() + static_cast<std::ptrdiff_t>(m_slopes.size() / 2);
    std::nth_element(m_slopes.begin(), middle, m_slopes.end());
    m_slope = *middle;
    m_slopeKnown = true;
}

}  // namespace audio
