// Recording driver for ALSA: a capture thread per open device fills the queued buffers.
#include "audio/wavein_alsa.h"

#include "audio/gapcounter.h"

#include <QLoggingCategory>
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcAlsa, "trilvan.alsa", QtWarningMsg)

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kBufferTimeUs = 500000;  // ALSA's ring: room for half a second
constexpr unsigned kPeriodTimeUs = 50000;   // wake-ups every 50 ms
// A stream that delivers nothing for this long (on a clock that runs through a suspend) has
// failed. A sound server that pauses for up to 5 s, or delivers its first frames up to 5 s
// after the start, is no failure; one that is silent for 10 s is.
constexpr double kStallLimitSeconds = 8.0;
// Frames missing against the clock (GapCounter) count as lost once the shortfall has lasted
// half a second: PipeWire 0.3.65 (through pipewire-pulse) hands frames over in bursts of its
// own quantum and now and then falls short by up to two periods for a moment, which the next
// burst makes up. The threshold follows three times the stream's own jitter (the least
// shortfall of its quiet half-seconds), and is at least 5 ms on a card. Through a sound
// server it is at least four periods (200 ms): PipeWire changes its graph's quantum when
// another stream joins or leaves (a player started beside the recording), which delays the
// recording for good by whole quanta, seen from 940 up to 3236 frames (147 ms), and looks
// exactly like a loss; its largest quantum, 8192 frames at 48 kHz, is 3763 frames here.
// PulseAudio's jitter would allow 10 ms, but from ALSA's side the two cannot be told apart.
constexpr double kGapSettleSeconds = 0.5;
constexpr double kLeastGapSeconds = 0.005;
constexpr double kLeastServerGapPeriods = 4.0;

// Seconds on CLOCK_BOOTTIME, which goes on through a system suspend (the monotonic clock
// stops there, so a suspend would count only its waking part).
double bootSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void alsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (err != 0)
        qCInfo(lcAlsa, "%s:%d (%s) %s: %s", file, line, function, text, snd_strerror(err));
    else
        qCInfo(lcAlsa, "%s:%d (%s) %s", file, line, function, text);
}

MMResult openError(int err)
{
    switch (-err) {
    case ENOENT:  // a device node missing: no card at all, or the PCM's card is not there
    case ENODEV:  // a card named by its id that is not there
        return kErrNoDevice;
    case ENXIO:
        return kErrBadDeviceId;
    case EBUSY:
    case EAGAIN:
        return kErrAllocated;
    case ENOMEM:
        return kErrNoMem;
    case EACCES:
    case EPERM:
    case ECONNREFUSED:  // a sound server's plugin with no server running
    case EHOSTDOWN:
        return kErrNotEnabled;
    default:
        return kErrError;
    }
}

// The PCM's type (the part of its name before any ':') is defined in ALSA's configuration.
// Opening an undefined name also answers -ENOENT, as a defined one does whose card is not
// there; only the first is a wrong name.
bool pcmDefined(const std::string& name)
{
    const std::string type = name.substr(0, name.find(':'));
    snd_config_t* node = nullptr;
    return snd_config && snd_config_search(snd_config, ("pcm." + type).c_str(), &node) == 0;
}

// Sets interleaved access, the sample format, channels and the exact rate, a buffer of
// about half a second in periods of about 50 ms, and software parameters under which an
// overrun shows as -EPIPE.
MMResult configure(snd_pcm_t* pcm, const WaveFormat& f, snd_pcm_uframes_t* bufferFrames,
                   snd_pcm_uframes_t* periodFrames)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (int err = snd_pcm_hw_params_any(pcm, hw); err < 0)
        return openError(err);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, f.channels) < 0)
        return kErrBadFormat;
    unsigned rate = f.samplesPerSec;
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 || rate != f.samplesPerSec)
        return kErrBadFormat;
    // Only the _near setters: some plugins accept nothing but their own multiples.
    unsigned bufferTime = kBufferTimeUs;
    unsigned periodTime = kPeriodTimeUs;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr);
    if (int err = snd_pcm_hw_params(pcm, hw); err < 0)
        return err == -EINVAL ? kErrBadFormat : openError(err);
    snd_pcm_hw_params_get_buffer_size(hw, bufferFrames);
    snd_pcm_hw_params_get_period_size(hw, periodFrames, nullptr);
    if (*periodFrames == 0 || *periodFrames >= *bufferFrames)
        return kErrBadFormat;  // no room to read one period while the next arrives

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw, *periodFrames) < 0 ||
        snd_pcm_sw_params_set_stop_threshold(pcm, sw, *bufferFrames) < 0)
        return kErrError;
    if (snd_pcm_sw_params(pcm, sw) < 0)
        return kErrError;
    return kNoError;
}

class AlsaStream : public CaptureStream {
public:
    AlsaStream(const WaveFormat& format, snd_pcm_t* pcm, int eventFd, snd_pcm_uframes_t bufferFrames,
               snd_pcm_uframes_t periodFrames)
        : CaptureStream(format), m_pcm(pcm), m_eventFd(eventFd), m_bufferFrames(bufferFrames),
          m_periodFrames(periodFrames), m_scratch(periodFrames * format.blockAlign),
          m_counter(counterSettings(format, periodFrames, snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG))
    {
        const double bufferSeconds = static_cast<double>(bufferFrames) / format.samplesPerSec;
        m_pollTimeoutMs = std::max(200, static_cast<int>(2000.0 * bufferSeconds));
        snd_pcm_status_malloc(&m_status);
        m_found.reserve(8);
    }
    ~AlsaStream() override
    {
        // The capture thread uses the PCM and the eventfd: it ends first.
        stopThread();
        snd_pcm_status_free(m_status);
        snd_pcm_close(m_pcm);
        ::close(m_eventFd);
    }

protected:
    void capture() override;
    void wake() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(m_eventFd, &one, sizeof one);
    }
    MMResult beforeStart() override;
    void afterStop() override { clearWake(); }

private:
    enum class Wait { Ready, Stop, Failed };
    // `server`: the PCM is a sound server's plugin (an external I/O plugin), not a card.
    static GapCounter::Settings counterSettings(const WaveFormat& format, snd_pcm_uframes_t periodFrames, bool server)
    {
        GapCounter::Settings s;
        s.rate = format.samplesPerSec;
        s.settleSeconds = kGapSettleSeconds;
        const double period = static_cast<double>(periodFrames);
        s.minThreshold = server ? kLeastServerGapPeriods * period : kLeastGapSeconds * format.samplesPerSec;
        s.initialThreshold = std::max(period, s.minThreshold);
        return s;
    }
    Wait waitForData();
    // Recovers from a read error; false when the device is gone.
    bool recover(int err);
    bool recoverOverrun();
    bool recoverSuspend();
    // After each read: the frames the device has produced by now (read plus waiting) go to
    // the gap counter, which compares them with the clock. Only where the reads have caught
    // up (less than a period waiting): a backlog read after a pause counts as delivered.
    void observe(snd_pcm_uframes_t framesRead, bool scratch);
    // Tells the component the gaps found and holds filled buffers back while a shortfall
    // settles, so that its gap can be placed in them.
    void tellGaps();
    // Where device position `at` lies among the frames committed to buffers: frames read
    // into the scratch area are not among them.
    std::uint64_t deliveredPosition(std::uint64_t at) const;
    void clearWake()
    {
        std::uint64_t value;
        [[maybe_unused]] const auto n = ::read(m_eventFd, &value, sizeof value);
    }

    snd_pcm_t* m_pcm;
    int m_eventFd;
    snd_pcm_uframes_t m_bufferFrames;
    snd_pcm_uframes_t m_periodFrames;
    std::vector<char> m_scratch;  // where frames go while no buffer is queued
    int m_pollTimeoutMs;
    double m_lastProgress = 0;    // bootSeconds() of the last read that brought frames
    std::vector<pollfd> m_fds;
    snd_pcm_status_t* m_status = nullptr;
    GapCounter m_counter;
    std::vector<StreamGap> m_found;
    std::uint64_t m_framesRead = 0;  // since the start, scratch reads included
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_scratchReads;  // device position, frames
};

void AlsaStream::observe(snd_pcm_uframes_t framesRead, bool scratch)
{
    if (scratch)
        m_scratchReads.emplace_back(m_framesRead, framesRead);
    m_framesRead += framesRead;
    if (!m_status || snd_pcm_status(m_pcm, m_status) < 0)
        return;
    const snd_pcm_uframes_t avail = snd_pcm_status_get_avail(m_status);
    if (avail >= m_periodFrames)
        return;  // a backlog is being read
    // The clock is read after the status: a delay in between makes the stream look late,
    // which a later observation undoes, never early, which would move the floor.
    m_counter.observe(bootSeconds(), m_framesRead + avail, m_found);
    tellGaps();
}

void AlsaStream::tellGaps()
{
    for (const StreamGap& g : m_found) {
        FrameGap gap;
        gap.frames = g.frames;
        gap.earlier = g.earlier;
        gap.later = g.later;
        gap.uncertainty = g.uncertainty;
        reportGap(deliveredPosition(g.at), gap);
    }
    m_found.clear();
    setHolding(m_counter.pending());
}

std::uint64_t AlsaStream::deliveredPosition(std::uint64_t at) const
{
    std::uint64_t scratch = 0;
    for (const auto& [position, frames] : m_scratchReads)
        if (position < at)
            scratch += std::min(frames, at - position);
    return at - scratch;
}

MMResult AlsaStream::beforeStart()
{
    clearWake();
    // A stopped stream sits in SETUP (drop) and has to be prepared again.
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) {
        if (int err = snd_pcm_prepare(m_pcm); err < 0)
            return err == -ENODEV || err == -ENOTTY || err == -EIO ? kErrDeviceLost : kErrError;
    }
    return kNoError;
}

void AlsaStream::capture()
{
    // Recording begins with the first queued buffer (the component starts the device
    // before it queues): nothing is read that nobody waits for.
    if (!waitForBuffer()) {
        snd_pcm_drop(m_pcm);
        return;
    }
    m_lastProgress = bootSeconds();
    m_framesRead = 0;
    m_scratchReads.clear();
    m_counter.restart();
    if (int err = snd_pcm_start(m_pcm); err < 0 && !recover(err)) {
        fail(kErrDeviceLost);
        return;
    }
    // While no buffer is queued, ALSA's ring keeps what arrives; most of its time is
    // given to the owner to queue one. After that, frames are read into the scratch area
    // and counted as lost, so that the ring never overruns.
    const std::chrono::duration<double> slack(
        static_cast<double>(m_bufferFrames - std::min(m_bufferFrames, 2 * m_periodFrames)) / format().samplesPerSec);
    bool discarding = false;
    while (!stopRequested()) {
        std::uint32_t frames = 0;
        char* area = fillArea(&frames);
        if (!area && !discarding) {
            if (!waitForBufferUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(slack)))
                break;
            area = fillArea(&frames);
            discarding = area == nullptr;
        }
        const bool scratch = area == nullptr;
        if (scratch) {
            area = m_scratch.data();
            frames = static_cast<std::uint32_t>(m_periodFrames);
        } else {
            discarding = false;
        }
        // A request beyond the ring's size would never be satisfied by some plugins.
        frames = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(frames, m_bufferFrames));
        const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, area, frames);
        if (n > 0) {
            m_lastProgress = bootSeconds();
            // Committed first: the frames read belong before any gap found now.
            if (scratch)
                discard(static_cast<std::uint64_t>(n));
            else
                commit(static_cast<std::uint32_t>(n));
            observe(static_cast<snd_pcm_uframes_t>(n), scratch);
            continue;
        }
        if (n == 0 || n == -EAGAIN) {
            const Wait w = waitForData();
            if (w == Wait::Stop)
                break;
            if (w == Wait::Failed) {
                fail(kErrDeviceLost);
                break;
            }
            continue;
        }
        if (!recover(static_cast<int>(n))) {
            fail(kErrDeviceLost);
            break;
        }
    }
    // A shortfall still settling at the stop counts as it stands, unless a last look finds
    // it made up.
    if (m_status && snd_pcm_status(m_pcm, m_status) == 0)
        m_counter.finish(bootSeconds(), m_framesRead + snd_pcm_status_get_avail(m_status), m_found);
    tellGaps();
    snd_pcm_drop(m_pcm);
}

// Polls the PCM's descriptors together with the stop eventfd. No data for longer than
// kStallLimit means the device stalled.
AlsaStream::Wait AlsaStream::waitForData()
{
    const int count = snd_pcm_poll_descriptors_count(m_pcm);
    if (count <= 0)
        return Wait::Failed;
    m_fds.resize(1 + static_cast<std::size_t>(count));
    m_fds[0] = pollfd{m_eventFd, POLLIN, 0};
    if (snd_pcm_poll_descriptors(m_pcm, &m_fds[1], static_cast<unsigned>(count)) < 0)
        return Wait::Failed;
    const int r = ::poll(m_fds.data(), m_fds.size(), m_pollTimeoutMs);
    if (r < 0)
        return errno == EINTR ? Wait::Ready : Wait::Failed;
    if (m_fds[0].revents)
        return Wait::Stop;
    const bool stalled = bootSeconds() - m_lastProgress > kStallLimitSeconds;
    if (r == 0)
        return stalled ? Wait::Failed : Wait::Ready;

    unsigned short revents = 0;
    if (snd_pcm_poll_descriptors_revents(m_pcm, &m_fds[1], static_cast<unsigned>(count), &revents) < 0)
        return Wait::Failed;
    if (revents & POLLNVAL)
        return Wait::Failed;
    if (revents & POLLERR) {
        switch (snd_pcm_state(m_pcm)) {
        case SND_PCM_STATE_XRUN:
            return recover(-EPIPE) ? Wait::Ready : Wait::Failed;
        case SND_PCM_STATE_SUSPENDED:
            return recover(-ESTRPIPE) ? Wait::Ready : Wait::Failed;
        case SND_PCM_STATE_DISCONNECTED:
            return Wait::Failed;
        default:
            break;
        }
    }
    // Readiness without data (a plugin quirk) must not spin for ever either.
    return stalled ? Wait::Failed : Wait::Ready;
}

bool AlsaStream::recover(int err)
{
    switch (-err) {
    case EAGAIN:
    case EINTR:
        return true;
    case EPIPE:
        return recoverOverrun();
    case ESTRPIPE:
        return recoverSuspend();
    default:  // ENODEV, ENOTTY, EIO (also a lost sound server), EBADFD, ...
        return false;
    }
}

// The ring ran full. Everything the device captured since the last successful read is
// lost: what the ring held (the restart discards it) and what came after the overrun.
// That is at least what the status reports as available, and about the time since the
// last read times the rate (which also covers plugins whose status knows no overrun time).
bool AlsaStream::recoverOverrun()
{
    std::uint64_t lost = m_bufferFrames;
    snd_pcm_status_t* status;
    snd_pcm_status_alloca(&status);
    if (snd_pcm_status(m_pcm, status) == 0)
        lost = snd_pcm_status_get_avail(status);
    if (snd_pcm_recover(m_pcm, -EPIPE, 1) < 0 || snd_pcm_start(m_pcm) < 0)
        return false;
    const double sinceRead = bootSeconds() - m_lastProgress;
    lost = std::max<std::uint64_t>({lost, static_cast<std::uint64_t>(sinceRead * format().samplesPerSec), 1});
    // They lie where reading stopped; the clock's count goes on without them.
    m_counter.knownLoss(m_framesRead, lost, m_found);
    tellGaps();
    m_lastProgress = bootSeconds();
    return true;
}

// The system was suspended. snd_pcm_recover would sleep in uninterruptible steps, so
// resume here in steps that watch the stop request; then prepare and start afresh.
bool AlsaStream::recoverSuspend()
{
    timespec from{};
    clock_gettime(CLOCK_BOOTTIME, &from);
    int err;
    while ((err = snd_pcm_resume(m_pcm)) == -EAGAIN) {
        if (!waitUntil(Clock::now() + std::chrono::milliseconds(100)))
            return true;  // stop requested: the capture loop ends
    }
    // Some plugins answer resume without leaving the suspended state: prepare those too.
    if ((err < 0 || snd_pcm_state(m_pcm) == SND_PCM_STATE_SUSPENDED) && snd_pcm_prepare(m_pcm) < 0)
        return false;
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(m_pcm) < 0)
        return false;
    timespec to{};
    clock_gettime(CLOCK_BOOTTIME, &to);
    const double gap = static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9;
    // What the ring held and the time spent resuming; the clock counts the sleep itself.
    m_counter.knownLoss(m_framesRead,
                        m_bufferFrames + static_cast<std::uint64_t>(std::max(0.0, gap) * format().samplesPerSec), m_found);
    tellGaps();
    m_lastProgress = bootSeconds();
    return true;
}

}  // namespace

void routeAlsaMessages()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(alsaMessage); });
}

AlsaWaveIn::AlsaWaveIn(std::string defaultPcm) : m_defaultPcm(std::move(defaultPcm))
{
    routeAlsaMessages();
    if (m_defaultPcm.empty()) {
        const char* env = std::getenv("TRILVAN_ALSA_PCM");
        m_defaultPcm = env && *env ? env : "default";
    }
}

std::vector<AlsaCaptureDevice> AlsaWaveIn::captureDevices()
{
    std::vector<AlsaCaptureDevice> devices;
    snd_ctl_card_info_t* cardInfo;
    snd_pcm_info_t* pcmInfo;
    snd_ctl_card_info_alloca(&cardInfo);
    snd_pcm_info_alloca(&pcmInfo);
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl;
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0) < 0)
            continue;
        if (snd_ctl_card_info(ctl, cardInfo) == 0) {
            const std::string id = snd_ctl_card_info_get_id(cardInfo);
            const std::string name = snd_ctl_card_info_get_name(cardInfo);
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
                if (snd_ctl_pcm_info(ctl, pcmInfo) < 0)
                    continue;  // a playback-only device
                devices.push_back({"plughw:CARD=" + id + ",DEV=" + std::to_string(device),
                                   name + ": " + snd_pcm_info_get_name(pcmInfo)});
            }
        }
        snd_ctl_close(ctl);
    }
    return devices;
}

namespace {

// A PCM of ALSA's pulse plugin on the server's source `source` (empty: its default source),
// defined in a configuration of its own, so that any source name works without quoting and
// without a definition in the system's configuration.
int openServerSource(snd_pcm_t** pcm, const std::string& source)
{
    constexpr const char* kName = "trilvan_quelle";
    snd_config_t* top = nullptr;
    if (int err = snd_config_top(&top); err < 0)
        return err;
    snd_config_t* pcms = nullptr;
    snd_config_t* definition = nullptr;
    snd_config_t* node = nullptr;
    int err = snd_config_make_compound(&pcms, "pcm", 0);
    if (err >= 0 && (err = snd_config_add(top, pcms)) >= 0 && (err = snd_config_make_compound(&definition, kName, 0)) >= 0 &&
        (err = snd_config_add(pcms, definition)) >= 0 && (err = snd_config_imake_string(&node, "type", "pulse")) >= 0 &&
        (err = snd_config_add(definition, node)) >= 0 && !source.empty() &&
        (err = snd_config_imake_string(&node, "device", source.c_str())) >= 0)
        err = snd_config_add(definition, node);
    if (err >= 0)
        err = snd_pcm_open_lconf(pcm, kName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, top);
    snd_config_delete(top);
    return err;
}

}  // namespace

std::unique_ptr<CaptureStream> AlsaWaveIn::openStream(int deviceId, const WaveFormat& format, MMResult* error)
{
    std::string name;
    snd_pcm_t* pcm = nullptr;
    const bool serverSource = deviceId == kWaveMapper && m_source.kind == WaveSource::ServerSource;
    if (deviceId == kWaveMapper && m_source.kind == WaveSource::Unavailable) {
        *error = kErrNoDevice;
        return nullptr;
    }
    if (serverSource) {
        if (int err = openServerSource(&pcm, m_source.name); err < 0) {
            *error = openError(err);
            return nullptr;
        }
    } else if (deviceId == kWaveMapper) {
        name = m_source.kind == WaveSource::AlsaPcm ? m_source.name : m_defaultPcm;
    } else {
        const std::vector<AlsaCaptureDevice> devices = captureDevices();
        if (deviceId < 0 || static_cast<std::size_t>(deviceId) >= devices.size()) {
            *error = kErrBadDeviceId;
            return nullptr;
        }
        name = devices[static_cast<std::size_t>(deviceId)].pcmName;
    }

    if (!pcm) {
        if (int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); err < 0) {
            *error = err == -ENOENT && !pcmDefined(name) ? kErrBadDeviceId : openError(err);
            return nullptr;
        }
    }
    snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
    if (const MMResult r = configure(pcm, format, &bufferFrames, &periodFrames); r != kNoError) {
        snd_pcm_close(pcm);
        // The pulse plugin connects its stream when it is set up: a source that is not there
        // (any more) fails here.
        *error = serverSource && r == kErrError ? kErrNoDevice : r;
        return nullptr;
    }
    const int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd < 0) {
        snd_pcm_close(pcm);
        *error = kErrNoMem;
        return nullptr;
    }
    return std::make_unique<AlsaStream>(format, pcm, eventFd, bufferFrames, periodFrames);
}

}  // namespace audio
