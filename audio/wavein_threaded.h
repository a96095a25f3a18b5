// Common part of the drivers that record on a capture thread of their own (ALSA, file
// replay, demo): header bookkeeping, the queue of buffers, and the notifications.
#pragma once

#include "audio/waveinservice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace audio {

// One open recording. The service calls it on the main thread; capture() runs on the
// capture thread between start and reset/close. The capture thread touches only the
// memory of queued buffers and hands each filled one back by posting a Data event; it
// never calls the component.
class CaptureStream {
public:
    CaptureStream(const WaveFormat& format);
    virtual ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    const WaveFormat& format() const { return m_format; }
    std::uint64_t lostFrames() const { return m_lost.load(); }

protected:
    // Capture thread: records until stopRequested(), or until the device fails (fail()).
    virtual void capture() = 0;
    // Main thread, with the capture thread running: make capture() notice the stop
    // request at once (the condition variable below is notified in any case).
    virtual void wake() {}
    // Main thread, before the capture thread starts and after it has been joined.
    virtual MMResult beforeStart() { return kNoError; }
    virtual void afterStop() {}
    // Stops the capture thread and waits for it (then afterStop). A derived stream whose
    // capture() uses its own members calls this first in its destructor, before those
    // members go: the base destructor runs too late for that.
    void stopThread();

    // For capture():
    bool stopRequested() const { return m_stop.load(); }
    // The unfilled part of the buffer at the head of the queue, or nullptr when no
    // buffer is queued. Writing there is safe outside the lock: only the capture thread
    // removes a buffer while recording runs.
    char* fillArea(std::uint32_t* freeFrames);
    // `frames` more frames were written into the fill area; a full buffer goes back.
    void commit(std::uint32_t frames);
    // Frames read while no buffer was queued. They count as lost once a buffer has been
    // queued since the start (before that nobody was waiting for them), and go with the
    // next buffer as a gap where they were taken out.
    void discard(std::uint64_t frames);
    // Frames committed into buffers since the start: the position of the next one.
    std::uint64_t delivered() const;
    // The device lost `gap.frames` frames before the frame at position `at` (counted as
    // delivered() counts): counted as lost, and told with the buffer that holds that frame.
    // `gap.offset` is set from `at`.
    void reportGap(std::uint64_t at, FrameGap gap);
    // While set, filled buffers wait here instead of going back, so that a loss still being
    // measured can be placed in them; unset, the waiting ones go back in order. Buffers wait
    // only while two others are queued to fill meanwhile; a loss whose buffer went back
    // already is told with the next one, at its start.
    void setHolding(bool holding);
    // The device failed: every queued buffer goes back with `error`; later addBuffer and
    // start calls answer `error`. capture() returns afterwards.
    void fail(MMResult error);
    // Sleep until a buffer is queued (true) or stop is requested (false).
    bool waitForBuffer();
    // As waitForBuffer, but at most until `deadline` (true: look with fillArea whether a
    // buffer came).
    bool waitForBufferUntil(std::chrono::steady_clock::time_point deadline);
    // Sleep until `deadline` (true) or until stop is requested (false).
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    std::uint32_t frameBytes() const { return m_format.blockAlign; }

private:
    friend class ThreadedWaveIn;

    struct PlacedGap {
        std::uint64_t at;  // position of the frame the loss lies before
        FrameGap gap;
    };
    struct HeldBuffer {
        WaveHeader* header;
        std::uint32_t bytes;
        std::uint64_t start;  // position of its first frame
    };

    void post(WaveInEvent::Kind kind, WaveHeader* header = nullptr, MMResult error = kNoError,
              std::vector<FrameGap> gaps = {});
    // Hands back a buffer whose first frame has position `start`, with the gaps that lie
    // before its frames (a gap whose buffer went back already goes with this one, at its
    // start).
    void handBackLocked(WaveHeader* header, std::uint32_t bytes, MMResult error, std::uint64_t start);
    void releaseHeldLocked();
    void handBackAllLocked(MMResult error);

    WaveFormat m_format;
    QObject* m_target = nullptr;
    HWaveIn m_handle = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<WaveHeader*> m_queue;  // guarded by m_mutex
    std::uint32_t m_headFilled = 0;   // bytes written into m_queue.front()
    bool m_hadBuffer = false;         // a buffer was queued since the start
    std::uint64_t m_delivered = 0;    // frames committed since the start
    std::deque<PlacedGap> m_gaps;     // gaps not yet told, by position
    bool m_holding = false;
    std::deque<HeldBuffer> m_held;    // filled buffers waiting to go back
    MMResult m_failure = kNoError;    // set by fail()
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_lost{0};
    std::thread m_thread;
};

// Service for drivers built on CaptureStream. Handles are the streams' addresses and are
// checked against the open streams, so a stale handle is refused rather than followed.
class ThreadedWaveIn : public WaveInService {
public:
    ~ThreadedWaveIn() override;

    MMResult open(HWaveIn* device, int deviceId, const WaveFormat* format, QObject* target) override;
    MMResult prepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size) override;
    MMResult unprepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size) override;
    MMResult addBuffer(HWaveIn device, WaveHeader* header, std::uint32_t size) override;
    MMResult start(HWaveIn device) override;
    MMResult reset(HWaveIn device) override;
    // Refused with kErrStillPlaying while buffers are queued (reset first). Otherwise the
    // capture thread is stopped, the device closed and Close posted; nothing is posted to
    // the target after that.
    MMResult close(HWaveIn device) override;
    std::string errorText(MMResult code) const override;
    std::uint64_t lostFrames(HWaveIn device) const override;

    // PCM, 8 or 16 bits, 1 or 2 channels, a rate from 1 to 384000, and block align and
    // byte rate that agree with these.
    static bool formatSupported(const WaveFormat& format);

protected:
    // Opens the device for a checked format; nullptr with `*error` set on failure.
    virtual std::unique_ptr<CaptureStream> openStream(int deviceId, const WaveFormat& format,
                                                      MMResult* error) = 0;

private:
    CaptureStream* find(HWaveIn device) const;

    mutable std::mutex m_streamsMutex;
    std::set<CaptureStream*> m_streams;
};

}  // namespace audio
