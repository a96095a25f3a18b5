// Counts the frames a capture stream lost, from when its frames arrive: free of any driver,
// so that modelled streams can be fed to it as well as a real device.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace audio {

// Frames missing from a stream, placed by stream position: the frames read before the gap.
struct StreamGap {
    std::uint64_t at = 0;           // where the lost frames belong: this many frames came before them
    std::uint64_t frames = 0;       // how many were lost
    std::uint64_t earlier = 0;      // the loss may have begun up to this many frames before `at`
    std::uint64_t later = 0;        // or have ended up to this many frames after it
    std::uint64_t uncertainty = 0;  // the count is right within this many frames either way
    friend bool operator==(const StreamGap&, const StreamGap&) = default;
};

// Compares, after each read, the frames the device has produced (read plus waiting) with the
// time that passed on a clock that runs through a suspend. What the stream lacks against the
// clock beyond the server's jitter is lost.
//
// - The deficit of each observation is measured against the stream's own rate, not the
//   nominal one: cards' clocks are off by up to 0.1 %, which would otherwise count as loss
//   within minutes. The rate is tracked from the stream's freshest observations (the least
//   deficit in each second, a robust slope over the last minute); the floor, the deficit
//   that counts as nothing lost, follows the stream down at once and up no faster than the
//   tracked rate allows.
// - A shortfall beyond the threshold counts once it has lasted settleSeconds, closed by an
//   observation at least that late, with the least shortfall seen in that time: a burst that
//   makes up for a late delivery within that time undoes it, a loss stays. What is counted
//   leaves the deficit, so that a loss still growing (a long stall seen in the middle, losses
//   that repeat, a second one within the first's settling time) is counted in further steps
//   that add up. At the stop, a shortfall still settling counts as it stands.
// - The threshold is the larger of minThreshold and jitterFactor times the jitter: the
//   largest least-shortfall of the loss-free settling windows of the last minute. Until ten
//   seconds of such windows have been seen it is at least initialThreshold. What four such
//   windows in a row
//   lie above the floor is the stream's new level, not jitter: the floor takes it (a loss
//   below the threshold, or a server that now delivers later).
class GapCounter {
public:
    struct Settings {
        double rate = 22050;              // nominal frames per second
        double settleSeconds = 0.5;       // how long a shortfall must last to count
        double minThreshold = 110;        // frames: the least loss ever counted
        double initialThreshold = 1102;   // frames: the threshold before the jitter is known
        double jitterFactor = 3;
        double clockTolerance = 0.002;    // the stream's rate may be off by this fraction
    };

    explicit GapCounter(const Settings& settings);

    // A new stream: the next observation is the reference; counts start at 0.
    void restart();
    // After a read: `seconds` on a clock that runs through suspend, `produced` the frames
    // read so far plus those waiting to be read. Gaps counted now are appended to `counted`.
    void observe(double seconds, std::uint64_t produced, std::vector<StreamGap>& counted);
    // Frames the driver knows lost at position `at` (an overrun's discarded ring): counted at
    // once and taken out of the deficit, so that the clock does not count them again.
    void knownLoss(std::uint64_t at, std::uint64_t frames, std::vector<StreamGap>& counted);
    // The stream ends, with a last look at it (taken whatever is waiting): a shortfall still
    // settling counts as it stands, unless the last look finds it made up; one that only the
    // last look sees does not count (it may be a delivery a moment late).
    void finish(double seconds, std::uint64_t produced, std::vector<StreamGap>& counted);

    // A shortfall waits for its settling time; its gap would lie at or after pendingFrom().
    bool pending() const { return m_pending; }
    std::uint64_t pendingFrom() const { return m_pendAt; }

    std::uint64_t lost() const { return m_lost; }
    double threshold() const;
    double jitter() const;
    // The tracked rate in frames per second.
    double rate() const;

private:
    struct Bin {
        double time;
        double least;
    };
    void count(double frames, double now, std::uint64_t produced, std::vector<StreamGap>& counted);
    void noteQuiet(double now, double x, double y);
    void updateSlope();
    double creep() const;

    Settings m_s;
    bool m_started = false;
    double m_lastTime = 0;
    std::uint64_t m_lastProduced = 0;
    double m_deficit = 0;      // expected minus produced minus counted, against the nominal rate
    double m_floor = 0;        // the deficit that counts as nothing lost
    std::uint64_t m_lastQuiet = 0;  // produced at the last observation without a shortfall
    double m_lastQuietTime = 0;
    std::uint64_t m_lost = 0;

    bool m_pending = false;
    double m_pendSince = 0;
    double m_pendLeast = 0;
    std::uint64_t m_pendAt = 0;
    std::uint64_t m_pendFrom = 0;
    std::deque<Bin> m_pendRecent;  // the shortfalls of its last two looks

    // The least deficit of each second (the rate), and the least shortfall of each settling
    // window (the jitter), of the stream's quiet stretches.
    double m_rateBinStart = 0;
    Bin m_rateBinLeast{0, 0};
    bool m_rateBinOpen = false;
    std::deque<Bin> m_rateBins;
    double m_slope = 0;        // frames of deficit per second that the rate's error adds
    bool m_slopeKnown = false;
    std::vector<double> m_slopes;  // room for the slope's median
    double m_jitterBinStart = 0;
    double m_jitterBinLeast = 0;
    bool m_jitterBinOpen = false;
    std::deque<Bin> m_jitterBins;
    std::deque<double> m_recentWindows;  // least shortfalls of the last quiet windows in a row
};

}  // namespace audio
