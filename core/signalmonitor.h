// What the signal view shows, free of widgets: block peaks of the recording input, clipping,
// the current peak level, where dark phases began, and a suggested minimum amplitude.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// A minimum amplitude midway, on a logarithmic scale, between the bright noise and the dark
// level: threshold = sqrt(bright x dark), with bright counted as at least 1.
struct ThresholdSuggestion {
    int bright = 0;     // loud end of the bright noise (99th percentile of its block peaks)
    int dark = 0;       // typical dark level (median of its block peaks)
    int threshold = 0;  // the suggested minimum amplitude
};

// Fed with every recorded buffer. The samples are reduced to the peak of |sample| per block
// of kBlock samples as they arrive (O(buffer), no allocation); the last kHistorySeconds of
// block peaks are kept in a ring, of which the view shows the last kViewSeconds.
class SignalMonitor {
public:
    static constexpr int kRate = 22050;
    static constexpr int kBlock = 20;  // samples per block peak, about 0.9 ms
    static constexpr int kViewSeconds = 2;
    static constexpr int kViewBlocks = kRate * kViewSeconds / kBlock;  // 2205
    static constexpr int kHistorySeconds = 10;
    static constexpr int kHistoryBlocks = kRate * kHistorySeconds / kBlock;  // 11025
    static constexpr int kMaxMarks = 32;
    // Samples at the limits of the 16-bit format count as clipped.
    static constexpr std::int16_t kClipLow = -32768;
    static constexpr std::int16_t kClipHigh = 32767;

    // Rules of the suggestion: both levels need enough blocks, and the dark level must lie
    // at least kMinLevelRatio times above the bright one to count as a level of its own.
    static constexpr int kMinSuggestionBlocks = kRate / 2 / kBlock;  // 0.5 s of signal
    static constexpr int kMinBrightBlocks = kRate / 10 / kBlock;     // 0.1 s bright
    static constexpr int kMinDarkBlocks = kRate / 100 / kBlock;      // 10 ms dark
    static constexpr int kMinLevelRatio = 8;

    // One pixel column of the view: the highest |sample| of its blocks, -1 where the
    // monitor has no signal yet, and whether one of its samples was clipped.
    struct Column {
        int peak = -1;
        bool clipped = false;
    };

    SignalMonitor();

    // A buffer as the capture component delivers it: signed 16-bit little-endian samples,
    // a last odd byte ignored.
    void feedBytes(const char* buffer, std::int32_t sizeBytes);
    void feed(std::span<const std::int16_t> samples);

    // Samples fed so far.
    std::int64_t samplesSeen() const { return m_samples; }
    // Highest |sample| of the last buffer fed (0 before any).
    int currentPeak() const { return m_lastBufferPeak; }
    // A sample in the last kViewSeconds was at the format's limit.
    bool clippedRecently() const;

    // A dark phase began at sample `index` of the buffer that will be fed next (the
    // detector sees each buffer before the monitor).
    void markDarkStartInNextBuffer(std::int32_t index);

    // The last kViewSeconds as `columns` pixel columns, oldest first; `out` is resized.
    void viewColumns(int columns, std::vector<Column>& out) const;
    // The blocks of the view (0 the oldest) that column `column` of `columns` shows, first
    // and one past the last: at least one.
    static std::pair<int, int> columnBlocks(int column, int columns);
    // Where the dark phases in the view began, as fractions of its width (0 oldest, 1 newest).
    std::vector<double> darkMarksInView() const;

    // From the kept history of block peaks; none while only one level is present.
    std::optional<ThresholdSuggestion> suggestion() const;

    // The suggestion from a set of block peaks (reordered in place).
    static std::optional<ThresholdSuggestion> suggestFromPeaks(std::span<std::uint16_t> peaks);

private:
    template <typename SampleAt>
    void feedWith(std::size_t count, SampleAt sampleAt);
    void closeBlock();
    // Index in the ring of the block that is `age` blocks old (0 = newest completed).
    int ringIndex(int age) const;

    std::vector<std::uint16_t> m_peaks;  // ring of kHistoryBlocks block peaks
    std::vector<bool> m_clipped;         // ring: the block held a clipped sample
    int m_head = 0;                      // next ring slot to write
    std::int64_t m_blocks = 0;           // blocks completed so far
    std::int64_t m_samples = 0;
    std::uint16_t m_blockPeak = 0;
    int m_blockFill = 0;
    bool m_blockClipped = false;
    int m_lastBufferPeak = 0;
    std::int64_t m_lastClip = -1;  // sample number of the latest clipped sample
    std::array<std::int64_t, kMaxMarks> m_marks{};
    int m_markCount = 0;  // marks stored, at most kMaxMarks
    int m_markNext = 0;
    mutable std::vector<std::uint16_t> m_scratch;  // reused by suggestion()
};
