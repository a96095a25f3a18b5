// Fuzz target: the signal checker on random samples with random thresholds. The same
// samples fed after the same first buffer in one piece and in random pieces must give the
// same findings about dark phases (the rest level is counted in whole chunks and may
// differ); every finding stays within its range, and every warning has its words.
#include "core/signalchecker.h"
#include "common/numfmt.h"
#include "fuzz/fuzzcheck.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Everything but the rest level.
SignalFindings phaseFindings(SignalFindings f)
{
    f.restStretch = 0;
    f.restMean = 0.0;
    f.restPeak = 0;
    f.restSteepShare = 0.0;
    f.restMax = 0;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    common::setDecimalSeparator(QLatin1Char(','));
    if (size < 7)
        return 0;
    // Mostly thresholds that matter, sometimes any 32-bit value (negative ones included).
    const std::uint32_t raw = static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                              static_cast<std::uint32_t>(data[3]) << 24;
    const std::int32_t threshold =
        raw & 0x80000000u ? static_cast<std::int32_t>(raw * 2654435761u) : static_cast<std::int32_t>(raw % 33000);
    const std::size_t firstBytes = 2 * static_cast<std::size_t>(data[4] | data[5] << 8);
    std::uint32_t split = data[6] * 2654435761u + 1;
    const char* samples = reinterpret_cast<const char*>(data + 7);
    const std::size_t total = size - 7;
    const std::size_t first = std::min(firstBytes, total);

    SignalChecker whole(threshold);
    SignalChecker pieces(threshold);
    whole.start();
    pieces.start();
    whole.feed(samples, static_cast<std::int32_t>(first));
    pieces.feed(samples, static_cast<std::int32_t>(first));
    whole.feed(samples + first, static_cast<std::int32_t>(total - first));
    for (std::size_t at = first; at < total;) {
        split = split * 1103515245u + 12345u;
        // Whole samples: a last odd byte of a buffer is ignored.
        const std::size_t n = std::min<std::size_t>(2 * (1 + (split >> 16) % 150), total - at);
        pieces.feed(samples + at, static_cast<std::int32_t>(n));
        at += n;
    }

    const SignalFindings& f = whole.findings();
    FUZZ_CHECK(phaseFindings(f) == phaseFindings(pieces.findings()), "findings depend on the buffer sizes");
    const auto fed = static_cast<std::int64_t>(total / 2);
    FUZZ_CHECK(f.clipped >= 0 && f.clipped <= fed, "clipped %lld of %lld", static_cast<long long>(f.clipped),
               static_cast<long long>(fed));
    FUZZ_CHECK(f.restStretch >= 0 && f.restStretch <= fed, "rest stretch %lld", static_cast<long long>(f.restStretch));
    FUZZ_CHECK(f.restStretch == 0 || f.restStretch >= SignalChecker::kRestStretchMin, "a short rest stretch counted");
    FUZZ_CHECK(f.restSteepShare >= 0.0 && f.restSteepShare <= 1.0, "steep share %f", f.restSteepShare);
    FUZZ_CHECK(f.restPeak >= 0 && f.restPeak <= f.restMax && f.restMax <= 32768, "rest peak %d, highest %d",
               f.restPeak, f.restMax);
    FUZZ_CHECK(f.marginalPhases == 0 ? f.marginalPeak == 0 : f.marginalPeak > std::max(threshold, 0),
               "marginal peak %d", f.marginalPeak);
    FUZZ_CHECK(f.restMean >= -32768.0 && f.restMean <= 32767.0, "rest mean %f", f.restMean);
    FUZZ_CHECK(f.spikePairs >= 0 && f.tails >= 0 && f.hiddenGaps >= 0 && f.shortGaps >= 0, "negative counts");
    FUZZ_CHECK((f.tails == 0) == (f.tailLength == 0) && f.tailLength <= fed, "tail %lld",
               static_cast<long long>(f.tailLength));
    FUZZ_CHECK(f.hiddenGaps == 0 ? f.hiddenGapLength == 0 : f.hiddenGapLength >= SignalChecker::kHiddenGap,
               "hidden gap %lld", static_cast<long long>(f.hiddenGapLength));
    FUZZ_CHECK(f.shortGaps == 0 || (f.shortGapLength > 7 && f.shortGapLength < SignalChecker::kShortGap),
               "short gap %lld", static_cast<long long>(f.shortGapLength));

    const std::vector<SignalWarning> warnings = whole.warnings();
    FUZZ_CHECK(warnings.size() <= 10, "%zu warnings", warnings.size());
    for (const SignalWarning& w : warnings)
        FUZZ_CHECK(!w.shortText.isEmpty() && w.text.endsWith(QLatin1Char('.')), "warning without words: %s",
                   fuzzText(w.text).c_str());
    return 0;
}
