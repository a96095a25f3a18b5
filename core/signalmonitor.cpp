// Block peaks of the recording input for the signal view, and the suggested minimum amplitude.
#include "core/signalmonitor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// The suggestion sorts block peaks into bins of an eighth of an octave: 0 and 1 in bin 0,
// 32768 in bin 120.
constexpr int kBinsPerOctave = 8;
constexpr int kBins = 15 * kBinsPerOctave + 1;

int levelBin(std::uint16_t peak)
{
    if (peak <= 1)
        return 0;
    const int bin = static_cast<int>(std::floor(kBinsPerOctave * std::log2(static_cast<double>(peak))));
    return std::min(bin, kBins - 1);
}

// The bin from which on peaks count as dark: the split that separates the two classes best
// (largest between-class variance of the bins, Otsu's rule); 0 when all peaks share a bin.
int darkFromBin(std::span<const std::uint16_t> peaks)
{
    std::array<std::int64_t, kBins> histogram{};
    for (const std::uint16_t p : peaks)
        ++histogram[static_cast<std::size_t>(levelBin(p))];

    const auto total = static_cast<double>(peaks.size());
    double sumAll = 0.0;
    for (int b = 0; b < kBins; ++b)
        sumAll += static_cast<double>(b) * static_cast<double>(histogram[static_cast<std::size_t>(b)]);

    double below = 0.0;
    double sumBelow = 0.0;
    double best = 0.0;
    int split = 0;
    for (int t = 1; t < kBins; ++t) {
        const auto count = static_cast<double>(histogram[static_cast<std::size_t>(t - 1)]);
        below += count;
        sumBelow += static_cast<double>(t - 1) * count;
        const double above = total - below;
        if (below == 0.0 || above == 0.0)
            continue;
        const double meanBelow = sumBelow / below;
        const double meanAbove = (sumAll - sumBelow) / above;
        const double variance = below * above * (meanAbove - meanBelow) * (meanAbove - meanBelow);
        if (variance > best) {
            best = variance;
            split = t;
        }
    }
    return split;
}

// The value at fraction `q` (0 to 1) of the sorted order, found without sorting.
std::uint16_t quantile(std::span<std::uint16_t> values, double q)
{
    const auto index = static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return values[static_cast<std::size_t>(index)];
}

}  // namespace

SignalMonitor::SignalMonitor() : m_peaks(kHistoryBlocks, 0), m_clipped(kHistoryBlocks, false)
{
    m_scratch.reserve(kHistoryBlocks);
}

// The hot path: per block the running minimum and maximum of the signed samples, which the
// compiler keeps in vector registers; |s| peaks and clipping follow from the two.
template <typename SampleAt>
void SignalMonitor::feedWith(std::size_t count, SampleAt sampleAt)
{
    int bufferPeak = 0;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t take = std::min(count - i, static_cast<std::size_t>(kBlock - m_blockFill));
        std::int16_t highest = -32768;
        std::int16_t lowest = 32767;
        for (std::size_t k = i; k < i + take; ++k) {
            const std::int16_t v = sampleAt(k);
            highest = std::max(highest, v);
            lowest = std::min(lowest, v);
        }
        const int peak = std::max<int>(highest, -static_cast<int>(lowest));
        const bool clipped = highest == kClipHigh || lowest == kClipLow;
        if (clipped)
            m_lastClip = m_samples + static_cast<std::int64_t>(i + take) - 1;
        m_blockPeak = static_cast<std::uint16_t>(std::max<int>(m_blockPeak, peak));
        m_blockClipped = m_blockClipped || clipped;
        m_blockFill += static_cast<int>(take);
        bufferPeak = std::max(bufferPeak, peak);
        if (m_blockFill == kBlock)
            closeBlock();
        i += take;
    }
    m_samples += static_cast<std::int64_t>(count);
    m_lastBufferPeak = bufferPeak;
}

void SignalMonitor::feedBytes(const char* buffer, std::int32_t sizeBytes)
{
    if (!buffer || sizeBytes < 0)
        sizeBytes = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    feedWith(static_cast<std::size_t>(sizeBytes / 2), [bytes](std::size_t k) {
        if constexpr (std::endian::native == std::endian::little) {
            std::int16_t v;
            std::memcpy(&v, bytes + 2 * k, sizeof v);
            return v;
        } else {
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
        }
    });
}

void SignalMonitor::feed(std::span<const std::int16_t> samples)
{
    feedWith(samples.size(), [samples](std::size_t k) { return samples[k]; });
}

void SignalMonitor::closeBlock()
{
    m_peaks[static_cast<std::size_t>(m_head)] = m_blockPeak;
    m_clipped[static_cast<std::size_t>(m_head)] = m_blockClipped;
    m_head = (m_head + 1) % kHistoryBlocks;
    ++m_blocks;
    m_blockPeak = 0;
    m_blockFill = 0;
    m_blockClipped = false;
}

int SignalMonitor::ringIndex(int age) const
{
    return ((m_head - 1 - age) % kHistoryBlocks + kHistoryBlocks) % kHistoryBlocks;
}

bool SignalMonitor::clippedRecently() const
{
    return m_lastClip >= 0 && m_lastClip >= m_samples - static_cast<std::int64_t>(kRate) * kViewSeconds;
}

void SignalMonitor::markDarkStartInNextBuffer(std::int32_t index)
{
    m_marks[static_cast<std::size_t>(m_markNext)] = m_samples + index;
    m_markNext = (m_markNext + 1) % kMaxMarks;
    m_markCount = std::min(m_markCount + 1, kMaxMarks);
}

std::pair<int, int> SignalMonitor::columnBlocks(int column, int columns)
{
    const int first = static_cast<int>(static_cast<std::int64_t>(column) * kViewBlocks / columns);
    const int last = std::max(first + 1, static_cast<int>(static_cast<std::int64_t>(column + 1) * kViewBlocks / columns));
    return {first, last};
}

void SignalMonitor::viewColumns(int columns, std::vector<Column>& out) const
{
    out.assign(static_cast<std::size_t>(std::max(columns, 0)), Column{});
    const std::int64_t available = std::min<std::int64_t>(m_blocks, kViewBlocks);
    for (int c = 0; c < columns; ++c) {
        const auto [first, last] = columnBlocks(c, columns);
        Column& column = out[static_cast<std::size_t>(c)];
        for (int b = first; b < last; ++b) {
            const int age = kViewBlocks - 1 - b;
            if (age >= available)
                continue;
            const auto slot = static_cast<std::size_t>(ringIndex(age));
            column.peak = std::max<int>(column.peak, m_peaks[slot]);
            column.clipped = column.clipped || m_clipped[slot];
        }
    }
}

std::vector<double> SignalMonitor::darkMarksInView() const
{
    const std::int64_t span = static_cast<std::int64_t>(kViewBlocks) * kBlock;
    const std::int64_t end = m_blocks * kBlock;
    std::vector<double> fractions;
    for (int m = 0; m < m_markCount; ++m) {
        const std::int64_t at = m_marks[static_cast<std::size_t>(m)];
        if (at < end - span || at > m_samples)
            continue;
        fractions.push_back(std::min(1.0, static_cast<double>(at - (end - span)) / static_cast<double>(span)));
    }
    std::sort(fractions.begin(), fractions.end());
    return fractions;
}

std::optional<ThresholdSuggestion> SignalMonitor::suggestion() const
{
    const auto available = static_cast<int>(std::min<std::int64_t>(m_blocks, kHistoryBlocks));
    m_scratch.resize(static_cast<std::size_t>(available));
    for (int age = 0; age < available; ++age)
        m_scratch[static_cast<std::size_t>(age)] = m_peaks[static_cast<std::size_t>(ringIndex(age))];
    return suggestFromPeaks(m_scratch);
}

std::optional<ThresholdSuggestion> SignalMonitor::suggestFromPeaks(std::span<std::uint16_t> peaks)
{
    if (peaks.size() < static_cast<std::size_t>(kMinSuggestionBlocks))
        return std::nullopt;
    const int split = darkFromBin(peaks);
    if (split == 0)
        return std::nullopt;  // a single level
    const auto darkBegin = std::partition(peaks.begin(), peaks.end(),
                                          [split](std::uint16_t p) { return levelBin(p) < split; });
    const std::span<std::uint16_t> bright(peaks.begin(), darkBegin);
    const std::span<std::uint16_t> dark(darkBegin, peaks.end());
    if (bright.size() < static_cast<std::size_t>(kMinBrightBlocks) ||
        dark.size() < static_cast<std::size_t>(kMinDarkBlocks))
        return std::nullopt;

    // The threshold must clear the loudest noise, so the bright level is taken near the top
    // of its class; a few stray clicks (1 %) do not count. The dark level is the median,
    // which the edges of dark phases do not move.
    ThresholdSuggestion s;
    s.bright = quantile(bright, 0.99);
    s.dark = quantile(dark, 0.5);
    const int brightAtLeastOne = std::max(s.bright, 1);
    if (s.dark < kMinLevelRatio * brightAtLeastOne)
        return std::nullopt;  // one level with some spread, not two
    s.threshold = static_cast<int>(std::lround(std::sqrt(static_cast<double>(brightAtLeastOne) * s.dark)));
    return s;
}
