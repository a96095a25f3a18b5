// Recording devices without a sound card: a recording replayed from a file, and the
// generated demo run, both delivered at real-time pace.
#include "audio/wavein_file.h"

#include "audio/demorun.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the libsndfile handle and closes it on destruction. After the file's last frame read()
// keeps succeeding with padding, so its caller can go on asking for samples past the end.
class FileSource : public SampleSource {
public:
    FileSource(SNDFILE* file, const SF_INFO& info) : m_file(file), m_info(info) {}
    ~FileSource() override { sf_close(m_file); }

    int rate() const override { return m_info.samplerate; }

    bool read(std::int16_t* out, std::size_t count) override
    {
        const auto channels = static_cast<std::size_t>(m_info.channels);
        while (count > 0 && !m_ende) {
            // Reading at most 4096 frames at a time bounds m_frames. libsndfile counts frames but
            // stores every channel, so a stereo block needs 8192 values.
            const std::size_t want = std::min<std::size_t>(count, 4096);
            m_frames.resize(want * channels);
            const sf_count_t got = sf_readf_short(m_file, m_frames.data(), static_cast<sf_count_t>(want));
            if (got < 0)
                return false;
            if (got == 0) {
                m_ende = true;
                break;
            }
            for (sf_count_t i = 0; i < got; ++i)
                *out++ = m_frames[static_cast<std::size_t>(i) * channels];
            count -= static_cast<std::size_t>(got);
        }
        std::fill_n(out, count, kNachDemEnde);
        return true;
    }

    std::optional<std::uint64_t> length() const override { return static_cast<std::uint64_t>(m_info.frames); }

private:
    SNDFILE* m_file;
    SF_INFO m_info;
    std::vector<short> m_frames;
    bool m_ende = false;
};

// Keeps the inherited length(), which returns none, so RateConverter::ended() stays false and the
// end of the source never ends a recording.
class DemoSource : public SampleSource {
public:
    explicit DemoSource(std::uint64_t seed) : m_generator(seed) {}
    int rate() const override { return DemoRun::kRate; }
    bool read(std::int16_t* out, std::size_t count) override
    {
        m_generator.generate(out, count);
        return true;
    }

private:
    DemoRunGenerator m_generator;
};

// The source's signal at the recording's rate; libsoxr resamples where the rates differ.
class RateConverter {
public:
    RateConverter(std::unique_ptr<SampleSource> source, unsigned outRate)
        : m_source(std::move(source)), m_outRate(outRate)
    {
        // Tested through m_source because `source` has been moved from. At equal rates m_soxr
        // stays null, which read() takes as the sign to pass samples straight through.
        if (static_cast<unsigned>(m_source->rate()) == outRate)
            return;
        // No dither: the same input gives the same samples on every run.
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t err = nullptr;
        m_soxr = soxr_create(m_source->rate(), outRate, 1, &err, &io, &quality, nullptr);
        if (err) {
            soxr_delete(m_soxr);
            m_soxr = nullptr;
            m_failed = true;
        }
    }
    ~RateConverter() { soxr_delete(m_soxr); }
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    bool ok() const { return !m_failed; }

    // Every sample that stems from the source's samples before its end has been read.
    bool ended() const
    {
        const auto length = m_source->length();
        if (!length)
            return false;
        // At the output rate, rounded up: the resampler's last output still carries the end.
        const auto in = static_cast<std::uint64_t>(m_source->rate());
        // With 44101 samples at 44100 Hz recorded at 8000 Hz, (44101 * 8000 + 44099) / 44100 gives
        // 8001, where plain division would stop at 8000. At equal rates the result is the length
        // itself.
        return m_produced >= (*length * m_outRate + in - 1) / in;
    }

    bool read(std::int16_t* out, std::size_t count)
    {
        if (m_failed)
            return false;
        m_produced += count;
        if (!m_soxr)
            return m_source->read(out, count);
        // The resampler may take input without giving output yet, or fill `out` with input left
        // over; m_inPos carries that rest into the next call. No final flush is needed, because a
        // source pads after its end and the padding pushes the last real samples through.
        while (count > 0) {
            if (m_inPos == m_in.size()) {
                m_in.resize(1024);
                if (!m_source->read(m_in.data(), m_in.size()))
                    return false;
                m_inPos = 0;
            }
            std::size_t used = 0, made = 0;
            if (soxr_process(m_soxr, m_in.data() + m_inPos, m_in.size() - m_inPos, &used, out, count, &made))
                return false;
            m_inPos += used;
            out += made;
            count -= made;
        }
        return true;
    }

private:
    std::unique_ptr<SampleSource> m_source;
    std::uint64_t m_outRate;
    std::uint64_t m_produced = 0;  // samples handed out
    soxr_t m_soxr = nullptr;
    bool m_failed = false;
    std::vector<std::int16_t> m_in;
    std::size_t m_inPos = 0;
};

class PacedStream : public CaptureStream {
public:
    PacedStream(const WaveFormat& format, std::unique_ptr<SampleSource> source)
        : CaptureStream(format), m_signal(std::move(source), format.samplesPerSec)
    {
    }
    // The capture thread reads m_signal: it ends before the members go.
    ~PacedStream() override { stopThread(); }
    bool ok() const { return m_signal.ok(); }

protected:
    void capture() override;

private:
    // Writes `frames` frames of the signal in the recording's format.
    bool render(char* out, std::uint32_t frames);
    bool skip(std::uint64_t frames);
    std::uint64_t framesSince(Clock::time_point origin) const
    {
        const std::chrono::duration<double> elapsed = Clock::now() - origin;
        return static_cast<std::uint64_t>(elapsed.count() * format().samplesPerSec);
    }
    // Each deadline is computed from `origin` instead of by adding up buffer durations, so
    // rounding and late wake-ups do not accumulate.
    Clock::time_point timeOf(Clock::time_point origin, std::uint64_t frames) const
    {
        const std::chrono::duration<double> offset(static_cast<double>(frames) / format().samplesPerSec);
        return origin + std::chrono::duration_cast<Clock::duration>(offset);
    }

    RateConverter m_signal;
    std::vector<std::int16_t> m_mono;
};

// Each round takes free space from a queued buffer, renders the signal into it ahead of time,
// sleeps until the last of those frames is due and then commits them. `position` must advance with
// what is read from m_signal, since deadlines and losses are reckoned from it.
void PacedStream::capture()
{
    bool clockRunning = false;
    Clock::time_point origin;
    std::uint64_t position = 0;  // frames handed over since `origin`
    while (!stopRequested()) {
        std::uint32_t frames = 0;
        char* area = fillArea(&frames);
        if (!area) {
            if (!waitForBuffer())
                break;
            // The signal went on while no buffer was queued. Like a sound card's ring, the
            // last half second is kept and handed over at once; anything older is lost.
            if (clockRunning) {
                const std::uint64_t now = framesSince(origin);
                const std::uint64_t ring = format().samplesPerSec / 2;
                if (now > position + ring) {
                    // At 8000 Hz the ring is 4000 frames. With position 8000 and now 20000, 20000
                    // - 4000 - 8000 = 8000 frames are lost and position moves to 16000; the 4000
                    // frames kept are already due. The test above keeps this unsigned subtraction
                    // from wrapping.
                    const std::uint64_t lost = now - ring - position;
                    if (!skip(lost)) {
                        fail(kErrDeviceLost);
                        return;
                    }
                    discard(lost);
                    position += lost;
                    // The end may lie inside the lost stretch; without this check the next buffer
                    // would carry nothing but padding.
                    if (m_signal.ended()) {
                        fail(kErrEndOfFile);
                        return;
                    }
                }
            }
            continue;
        }
        if (!clockRunning) {
            origin = Clock::now();
            clockRunning = true;
        }
        if (!render(area, frames)) {
            fail(kErrDeviceLost);
            return;
        }
        if (!waitUntil(timeOf(origin, position + frames))) {
            // Stopped early: only the part whose time has come counts as recorded.
            const std::uint64_t now = framesSince(origin);
            // With position 1600 and 800 frames rendered, a stop 0.25 s after the origin at 8000
            // Hz gives now = 2000 and commits 400. Truncation can leave `now` just below position,
            // hence the guard against unsigned wrap-around; the minimum caps a late wake-up at the
            // rendered frames.
            commit(static_cast<std::uint32_t>(std::min<std::uint64_t>(now > position ? now - position : 0, frames)));
            break;
        }
        // Committed before the end is tested, so the last samples count as recorded before fail()
        // is called.
        commit(frames);
        position += frames;
        // The buffer just handed back held the source's end: nothing follows.
        if (m_signal.ended()) {
            fail(kErrEndOfFile);
            return;
        }
    }
}

bool PacedStream::render(char* out, std::uint32_t frames)
{
    m_mono.resize(frames);
    if (!m_signal.read(m_mono.data(), frames))
        return false;
    const unsigned channels = format().channels;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    for (const std::int16_t s : m_mono) {
        for (unsigned c = 0; c < channels; ++c) {
            // For example, 0 becomes 32896 >> 8 = 128 and -32768 becomes 0, while 32767 would
            // round up to 256 and is capped at 255.
            if (format().bitsPerSample == 8) {
                // 8-bit PCM is unsigned with 128 as zero; round to the nearest step.
                *bytes++ = static_cast<unsigned char>(std::min((s + 32768 + 128) >> 8, 255));
            } else {
                const auto u = static_cast<std::uint16_t>(s);
                *bytes++ = static_cast<unsigned char>(u & 0xFF);
                *bytes++ = static_cast<unsigned char>(u >> 8);
            }
        }
    }
    return true;
}

// Reads and drops the samples instead of seeking, which keeps the resampler's state and m_produced
// in step with the signal. 10000 frames go in steps of 4096, 4096 and 1808.
bool PacedStream::skip(std::uint64_t frames)
{
    m_mono.resize(4096);
    while (frames > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, m_mono.size()));
        if (!m_signal.read(m_mono.data(), n))
            return false;
        frames -= n;
    }
    return true;
}

}  // namespace

std::unique_ptr<CaptureStream> PacedWaveIn::openStream(int deviceId, const WaveFormat& format, MMResult* error)
{
    if (deviceId != kWaveMapper && deviceId != 0) {
        *error = kErrBadDeviceId;
        return nullptr;
    }
    std::unique_ptr<SampleSource> source = openSource(error);
    if (!source)
        return nullptr;
    auto stream = std::make_unique<PacedStream>(format, std::move(source));
    if (!stream->ok()) {
        *error = kErrBadFormat;
        return nullptr;
    }
    return stream;
}

namespace {

// The caller owns the returned handle and must close it. `reason` is written on failure alone, and
// `info` is cleared first because libsndfile expects a zero format when reading.
SNDFILE* openSoundFile(const std::string& path, SF_INFO* info, std::string* reason)
{
    *info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
    if (!file) {
        *reason = sf_strerror(nullptr);
        return nullptr;
    }
    // Later code relies on positive values: the rate is a divisor in RateConverter::ended(), and
    // the channel count is the stride in FileSource::read().
    if (info->frames <= 0 || info->channels <= 0 || info->samplerate <= 0) {
        sf_close(file);
        *reason = "the file holds no samples";
        return nullptr;
    }
    return file;
}

}  // namespace

FileWaveIn::FileWaveIn(std::string path) : m_path(std::move(path)) {}

std::string FileWaveIn::checkFile(const std::string& path)
{
    SF_INFO info;
    std::string reason;
    if (SNDFILE* file = openSoundFile(path, &info, &reason)) {
        sf_close(file);
        return {};
    }
    return reason;
}

// On success the handle passes to FileSource. The reason text is dropped here, as the caller
// receives a code; checkFile() supplies the wording.
std::unique_ptr<SampleSource> FileWaveIn::openSource(MMResult* error)
{
    SF_INFO info;
    std::string reason;
    SNDFILE* file = openSoundFile(m_path, &info, &reason);
    if (!file) {
        *error = kErrBadDeviceId;
        return nullptr;
    }
    return std::make_unique<FileSource>(file, info);
}

DemoWaveIn::DemoWaveIn(std::uint64_t seed) : m_seed(seed) {}

// This source has no failure to report, so the parameter is unnamed; each open builds a new
// generator from the same seed.
std::unique_ptr<SampleSource> DemoWaveIn::openSource(MMResult*)
{
    return std::make_unique<DemoSource>(m_seed);
}

}  // namespace audio
