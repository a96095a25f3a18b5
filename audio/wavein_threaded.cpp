// Common part of the drivers that record on a capture thread of their own (ALSA, file
// replay, demo): header bookkeeping, the queue of buffers, and the notifications.
#include "audio/wavein_threaded.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace audio {

CaptureStream::CaptureStream(const WaveFormat& format) : m_format(format) {}

CaptureStream::~CaptureStream()
{
    // The service stops the thread before it deletes a stream, and derived streams stop
    // it in their own destructors (capture() must not run on a half-destroyed object);
    // this is only a last guard for streams without members of their own.
    if (m_thread.joinable()) {
        m_stop = true;
        m_cv.notify_all();
        m_thread.join();
    }
}

char* CaptureStream::fillArea(std::uint32_t* freeFrames)
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return nullptr;
    WaveHeader* head = m_queue.front();
    // Only whole frames are filled: 1002 bytes with 4-byte frames give a capacity of 1000.
    // addBuffer refuses a buffer shorter than one frame, so the capacity is never 0.
    const std::uint32_t capacity = head->bufferLength / frameBytes() * frameBytes();
    *freeFrames = (capacity - m_headFilled) / frameBytes();
    return head->data + m_headFilled;
}

void CaptureStream::commit(std::uint32_t frames)
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return;
    WaveHeader* head = m_queue.front();
    const std::uint32_t capacity = head->bufferLength / frameBytes() * frameBytes();
    const std::uint32_t filled = std::min(capacity, m_headFilled + frames * frameBytes());
    m_delivered += (filled - m_headFilled) / frameBytes();
    m_headFilled = filled;
    if (m_headFilled == capacity) {
        m_queue.pop_front();
        m_headFilled = 0;
        // Position of the buffer's first frame, from the count just updated: with 1000 frames
        // delivered and 250 in the buffer it is 750.
        const std::uint64_t start = m_delivered - capacity / frameBytes();
        // Held only while two more buffers are queued: a driver that ran out of buffers
        // would have to drop frames, which is worse than a loss placed a buffer late.
        if (m_holding && m_queue.size() >= 2) {
            // The header has left m_queue but keeps kWhdrInQueue, so unprepareHeader and addBuffer
            // go on refusing it until it is handed back.
            m_held.push_back({head, capacity, start});
            return;
        }
        releaseHeldLocked();
        handBackLocked(head, capacity, kNoError, start);
    }
}

void CaptureStream::discard(std::uint64_t frames)
{
    std::lock_guard lock(m_mutex);
    if (!m_hadBuffer || frames == 0)
        return;
    m_lost += frames;
    FrameGap gap;
    gap.frames = frames;
    // The loss lies before the next frame to be committed. With 800 frames delivered and a head
    // buffer that began at 750, it is told at offset 50.
    m_gaps.push_back({m_delivered, gap});
}

std::uint64_t CaptureStream::delivered() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

void CaptureStream::reportGap(std::uint64_t at, FrameGap gap)
{
    if (gap.frames == 0)
        return;
    std::lock_guard lock(m_mutex);
    m_lost += gap.frames;
    // m_gaps must stay sorted, as handBackLocked stops at the first gap that lies too far on.
    // upper_bound puts a gap after others at the same position, keeping their order of arrival.
    const auto later = std::upper_bound(m_gaps.begin(), m_gaps.end(), at,
                                        [](std::uint64_t a, const PlacedGap& g) { return a < g.at; });
    m_gaps.insert(later, {at, gap});
}

void CaptureStream::setHolding(bool holding)
{
    std::lock_guard lock(m_mutex);
    m_holding = holding;
    // Gaps are matched as the buffers go back, so a measured loss has to be reported before
    // holding is switched off.
    if (!holding)
        releaseHeldLocked();
}

void CaptureStream::fail(MMResult error)
{
    std::lock_guard lock(m_mutex);
    // Set under the same lock that empties the queue: a buffer added by another thread is either
    // handed back here or refused by addBuffer, and cannot get stuck in between.
    m_failure = error;
    handBackAllLocked(error);
}

bool CaptureStream::waitForBuffer()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_stop.load() || !m_queue.empty(); });
    return !m_stop.load();
}

bool CaptureStream::waitForBufferUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_until(lock, deadline, [this] { return m_stop.load() || !m_queue.empty(); });
    return !m_stop.load();
}

bool CaptureStream::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // wait_until returns the predicate's value, so true means stop. A notify from addBuffer only
    // makes it check again and sleep on.
    return !m_cv.wait_until(lock, deadline, [this] { return m_stop.load(); });
}

void CaptureStream::post(WaveInEvent::Kind kind, WaveHeader* header, MMResult error, std::vector<FrameGap> gaps)
{
    // Runs on the capture thread too; postEvent may be called from any thread and takes ownership
    // of the event. The target must stay alive until Close has been posted.
    QCoreApplication::postEvent(m_target, new WaveInEvent(kind, m_handle, header, error, std::move(gaps)));
}

// Needs m_mutex held and the header already off the queue. The buffer covers start up to but not
// including end: for 750 to 1000, a gap at 800 gets offset 50, one at 700 gets offset 0 and 50
// more in earlier, and one at 1000 waits for the next buffer.
void CaptureStream::handBackLocked(WaveHeader* header, std::uint32_t bytes, MMResult error, std::uint64_t start)
{
    const std::uint64_t end = start + bytes / frameBytes();
    std::vector<FrameGap> gaps;
    while (!m_gaps.empty() && m_gaps.front().at < end) {
        PlacedGap placed = m_gaps.front();
        m_gaps.pop_front();
        if (placed.at < start) {
            // Its own buffer went back before the loss was known: it goes here, at the start,
            // and may have begun that much earlier.
            placed.gap.earlier += start - placed.at;
            placed.at = start;
        }
        placed.gap.offset = static_cast<std::uint32_t>(placed.at - start);
        gaps.push_back(placed.gap);
    }
    header->bytesRecorded = bytes;
    header->flags = (header->flags & ~std::uint32_t{kWhdrInQueue}) | kWhdrDone;
    post(WaveInEvent::Data, header, error, std::move(gaps));
}

void CaptureStream::releaseHeldLocked()
{
    while (!m_held.empty()) {
        const HeldBuffer held = m_held.front();
        m_held.pop_front();
        handBackLocked(held.header, held.bytes, kNoError, held.start);
    }
}

void CaptureStream::handBackAllLocked(MMResult error)
{
    releaseHeldLocked();
    // Only the head can hold data. With 4-byte frames, 1100 delivered and 400 bytes in the head,
    // it started at 1000 and goes back with 400 bytes; the next goes back with 0 bytes at position
    // 1100.
    std::uint32_t filled = m_headFilled;
    std::uint64_t start = m_delivered - filled / frameBytes();
    while (!m_queue.empty()) {
        WaveHeader* header = m_queue.front();
        m_queue.pop_front();
        handBackLocked(header, filled, error, start);
        start += filled / frameBytes();
        filled = 0;
    }
    m_headFilled = 0;
}

void CaptureStream::stopThread()
{
    // After a first stop the thread is no longer joinable, so a second call does nothing and
    // afterStop runs once per recording thread.
    if (!m_thread.joinable())
        return;
    {
        // Set under the lock so that it cannot fall between a waiting thread's check of m_stop and
        // its sleep, where the notify would be missed.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    wake();
    // Joined without m_mutex, which capture() may need in order to finish. The capture thread must
    // not call this, as it cannot join itself.
    m_thread.join();
    afterStop();
}

ThreadedWaveIn::~ThreadedWaveIn()
{
    // Streams left open (the program ends while recording): stop their threads and close
    // the devices, posting nothing, since the targets may be gone already.
    for (CaptureStream* stream : m_streams) {
        stream->stopThread();
        delete stream;
    }
}

bool ThreadedWaveIn::formatSupported(const WaveFormat& f)
{
    if (f.formatTag != kWaveFormatPcm || (f.bitsPerSample != 8 && f.bitsPerSample != 16) ||
        (f.channels != 1 && f.channels != 2) || f.samplesPerSec == 0 || f.samplesPerSec > 384000)
        return false;
    const std::uint32_t align = f.channels * f.bitsPerSample / 8u;
    return f.blockAlign == align && f.avgBytesPerSec == align * f.samplesPerSec;
}

CaptureStream* ThreadedWaveIn::find(HWaveIn device) const
{
    std::lock_guard lock(m_streamsMutex);
    const auto it = m_streams.find(reinterpret_cast<CaptureStream*>(device));
    return it == m_streams.end() ? nullptr : *it;
}

MMResult ThreadedWaveIn::open(HWaveIn* device, int deviceId, const WaveFormat* format, QObject* target)
{
    if (!device || !format || !target)
        return kErrInvalidParam;
    if (!formatSupported(*format))
        return kErrBadFormat;
    MMResult error = kNoError;
    std::unique_ptr<CaptureStream> stream = openStream(deviceId, *format, &error);
    // An openStream that returns nothing without setting an error still counts as a failure.
    if (!stream)
        return error != kNoError ? error : kErrError;
    // Ownership moves to m_streams as a raw pointer; close or the destructor deletes it.
    CaptureStream* s = stream.release();
    s->m_target = target;
    s->m_handle = reinterpret_cast<HWaveIn>(s);
    {
        std::lock_guard lock(m_streamsMutex);
        m_streams.insert(s);
    }
    *device = s->m_handle;
    s->post(WaveInEvent::Open);
    return kNoError;
}

MMResult ThreadedWaveIn::prepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size)
{
    CaptureStream* s = find(device);
    if (!s)
        return kErrInvalidHandle;
    if (!header || size != kWaveHeaderSize)
        return kErrInvalidParam;
    std::lock_guard lock(s->m_mutex);
    if (header->flags & kWhdrInQueue)
        return kErrStillPlaying;
    header->flags |= kWhdrPrepared;
    return kNoError;
}

MMResult ThreadedWaveIn::unprepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size)
{
    CaptureStream* s = find(device);
    if (!s)
        return kErrInvalidHandle;
    if (!header || size != kWaveHeaderSize)
        return kErrInvalidParam;
    std::lock_guard lock(s->m_mutex);
    if (header->flags & kWhdrInQueue)
        return kErrStillPlaying;
    header->flags &= ~std::uint32_t{kWhdrPrepared};
    return kNoError;
}

MMResult ThreadedWaveIn::addBuffer(HWaveIn device, WaveHeader* header, std::uint32_t size)
{
    CaptureStream* s = find(device);
    if (!s)
        return kErrInvalidHandle;
    if (!header || size != kWaveHeaderSize)
        return kErrInvalidParam;
    std::lock_guard lock(s->m_mutex);
    if (!(header->flags & kWhdrPrepared))
        return kErrUnprepared;
    if (header->flags & kWhdrInQueue)
        return kErrStillPlaying;
    if (!header->data || header->bufferLength < s->frameBytes())
        return kErrInvalidParam;
    if (s->m_failure != kNoError)
        return s->m_failure;
    header->flags = (header->flags | kWhdrInQueue) & ~std::uint32_t{kWhdrDone};
    header->bytesRecorded = 0;
    s->m_queue.push_back(header);
    s->m_hadBuffer = true;
    s->m_cv.notify_all();
    return kNoError;
}

MMResult ThreadedWaveIn::start(HWaveIn device)
{
    CaptureStream* s = find(device);
    if (!s)
        return kErrInvalidHandle;
    {
        std::lock_guard lock(s->m_mutex);
        if (s->m_failure != kNoError)
            return s->m_failure;
        s->m_hadBuffer = !s->m_queue.empty();
    }
    if (s->m_thread.joinable())
        return kNoError;  // already recording
    if (const MMResult r = s->beforeStart(); r != kNoError)
        return r;
    {
        // Gaps of an earlier run of this device belong to no buffer of this one.
        std::lock_guard lock(s->m_mutex);
        s->m_gaps.clear();
        s->m_holding = false;
    }
    // Still true after an earlier stopThread; left so, the waits in capture() would report a stop
    // at once.
    s->m_stop = false;
    s->m_thread = std::thread([s] { s->capture(); });
    return kNoError;
}

MMResult ThreadedWaveIn::reset(HWaveIn device)
{
    CaptureStream* s = find(device);
    if (!s)
        return kErrInvalidHandle;
    // stopThread takes m_mutex itself, and capture() may need it to finish, so the lock comes only
    // afterwards. A part-filled head buffer then goes back with the bytes it has.
    s->stopThread();
    std::lock_guard lock(s->m_mutex);
    s->handBackAllLocked(kNoError);
    return kNoError;
}

MMResult ThreadedWaveIn::close(HWaveIn device)
{
    CaptureStream* s = find(device);
    if (!s)
        return kErrInvalidHandle;
    {
        std::lock_guard lock(s->m_mutex);
        // Checked before the thread is stopped, so a refused close leaves the recording running.
        // An empty queue also means no held buffers, since commit() holds them only while at least
        // two others are queued.
        if (!s->m_queue.empty())
            return kErrStillPlaying;
    }
    s->stopThread();
    {
        std::lock_guard lock(m_streamsMutex);
        m_streams.erase(s);
    }
    // Posted after the join, so no Data event can follow Close, and before the delete, because
    // post() reads the stream.
    s->post(WaveInEvent::Close);
    delete s;
    return kNoError;
}

std::string ThreadedWaveIn::errorText(MMResult code) const
{
    return resultText(code);
}

std::uint64_t ThreadedWaveIn::lostFrames(HWaveIn device) const
{
    const CaptureStream* s = find(device);
    return s ? s->lostFrames() : 0;
}

}  // namespace audio
