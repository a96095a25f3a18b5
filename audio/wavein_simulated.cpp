// Simulated wave-in driver: buffers are filled from a script and handed back when the test (or a timer) says so.
#include "audio/wavein_simulated.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace audio {

namespace {

// One open device. Handed out as an opaque HWaveIn; looked up, never dereferenced blindly.
struct SimDevice {
    // QPointer turns null when the target object is destroyed, so post() then drops the event
    // instead of sending it to a dead object.
    QPointer<QObject> target;
    WaveFormat format;
    // Oldest first. The headers belong to the caller, who must keep them alive until they are
    // handed back.
    std::deque<WaveHeader*> queue;
    bool started = false;
    MMResult failure = kNoError;
    std::uint64_t lost = 0;
    std::vector<FrameGap> nextGaps;  // told with the next buffer that is filled
};

struct ScheduledFailure {
    SimulatedWaveIn::Call call;
    int countdown;
    MMResult code;
};

HWaveIn handleOf(SimDevice* device)
{
    return reinterpret_cast<HWaveIn>(device);
}

bool validFormat(const WaveFormat& f)
{
    if (f.formatTag != kWaveFormatPcm || (f.channels != 1 && f.channels != 2))
        return false;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16)
        return false;
    if (f.samplesPerSec == 0 || f.samplesPerSec > 384000)
        return false;
    // 16-bit stereo at 44100 gives (16 / 8) * 2 = 4 bytes a frame and 176400 bytes a second; a
    // format whose own fields say otherwise is refused.
    const std::uint32_t align = (f.bitsPerSample / 8) * f.channels;
    return f.blockAlign == align && f.avgBytesPerSec == align * f.samplesPerSec;
}

}  // namespace

struct SimulatedWaveIn::Impl {
    // The unique_ptr keeps each device at a fixed address while the vector grows, which matters
    // because that address is the handle.
    std::vector<std::unique_ptr<SimDevice>> devices;  // open devices, in the order opened
    std::vector<CallRecord> calls;
    std::vector<ScheduledFailure> failures;
    Source source = [](char* dest, std::size_t count) { std::memset(dest, 0, count); };
    int deviceCount = 1;
    bool realTime = false;
    int intervalMs = -1;
    QTimer timer;
    WaveFormat lastFormat;
    int lastDeviceId = 0;

    // Compares addresses and does not turn the handle back into a pointer, so a handle that
    // matches no open device gives nullptr.
    SimDevice* find(HWaveIn handle) const
    {
        for (const auto& device : devices) {
            if (handleOf(device.get()) == handle)
                return device.get();
        }
        return nullptr;
    }

    SimDevice* latest() const { return devices.empty() ? nullptr : devices.back().get(); }

    // The scheduled failure for this call, if it is due; every call counts down.
    MMResult injected(Call call)
    {
        // Every entry for this call counts down, even after one has come due: with Start failures
        // set for the 1st and 2nd call, the first start takes the counts to 0 and 1, the second
        // takes the other to 0. If two fall due together, both are used up and the one added last
        // supplies the code.
        MMResult code = kNoError;
        for (auto it = failures.begin(); it != failures.end();) {
            if (it->call == call && --it->countdown == 0) {
                code = it->code;
                it = failures.erase(it);
            } else {
                ++it;
            }
        }
        return code;
    }

    MMResult record(Call call, MMResult result, const WaveHeader* header = nullptr)
    {
        calls.push_back({call, result, header});
        return result;
    }

    // postEvent takes ownership of the event and delivers it later from the event loop, so the
    // target is not called from inside a driver call.
    static void post(SimDevice* device, WaveInEvent::Kind kind, WaveHeader* header = nullptr,
                     MMResult error = kNoError, std::vector<FrameGap> gaps = {})
    {
        if (device->target)
            QCoreApplication::postEvent(device->target,
                                        new WaveInEvent(kind, handleOf(device), header, error, std::move(gaps)));
    }

    // The caller has already taken the header off the queue. Both fields are written before the
    // event is posted, and kWhdrPrepared is left as it is, so the buffer can be queued again
    // without a new prepare.
    static void handBack(SimDevice* device, WaveHeader* header, std::uint32_t recorded, MMResult error,
                         std::vector<FrameGap> gaps = {})
    {
        header->bytesRecorded = recorded;
        header->flags = (header->flags & ~kWhdrInQueue) | kWhdrDone;
        post(device, WaveInEvent::Data, header, error, std::move(gaps));
    }

    void handBackAll(SimDevice* device, MMResult error)
    {
        while (!device->queue.empty()) {
            WaveHeader* header = device->queue.front();
            device->queue.pop_front();
            handBack(device, header, 0, error);
        }
        updateTimer();
    }

    // Stops at n or at an empty queue: complete(5) with 3 buffers queued returns 3. Without a
    // started device it returns 0 and the source is not read.
    int complete(int n)
    {
        SimDevice* device = latest();
        if (!device || !device->started)
            return 0;
        int done = 0;
        while (done < n && !device->queue.empty()) {
            WaveHeader* header = device->queue.front();
            device->queue.pop_front();
            source(header->data, header->bufferLength);
            // The exchange empties nextGaps, so each gap is told once, with the first buffer
            // filled after it.
            handBack(device, header, header->bufferLength, kNoError, std::exchange(device->nextGaps, {}));
            ++done;
        }
        updateTimer();
        return done;
    }

    // In real-time mode the timer runs while the latest device records with a buffer
    // queued; each tick lasts as long as the next buffer takes to fill.
    void updateTimer()
    {
        // Must run after every change to the queue, the started flag, the list of devices or the
        // mode, as the timer is not adjusted anywhere else.
        SimDevice* device = latest();
        if (!realTime || !device || !device->started || device->queue.empty()) {
            timer.stop();
            return;
        }
        int interval = intervalMs;
        if (interval < 0) {
            const WaveHeader* next = device->queue.front();
            const std::uint64_t rate = std::max<std::uint32_t>(device->format.avgBytesPerSec, 1);
            // The product is taken in 64 bits because a buffer over about 4.29 million bytes would
            // overflow 32. 3528 bytes at 176400 bytes a second give 20 ms.
            interval = static_cast<int>(std::uint64_t{next->bufferLength} * 1000 / rate);
        }
        // Starting a running timer begins its interval anew, so frequent addBuffer calls would
        // keep pushing the tick back; it is left alone while the interval is unchanged.
        if (!timer.isActive() || timer.interval() != interval)
            timer.start(interval);
    }
};

SimulatedWaveIn::SimulatedWaveIn()
    : d(std::make_unique<Impl>())
{
    // Each tick completes one buffer; complete() then calls updateTimer, which stops the timer
    // once the queue is empty or, with no fixed interval, adopts the next buffer's length.
    QObject::connect(&d->timer, &QTimer::timeout, &d->timer, [this] { d->complete(1); });
}

// Defined here because unique_ptr needs the full Impl to delete it.
SimulatedWaveIn::~SimulatedWaveIn() = default;

MMResult SimulatedWaveIn::open(HWaveIn* device, int deviceId, const WaveFormat* format, QObject* target)
{
    // Checked before the arguments, so a call with bad arguments also counts towards a scheduled
    // failure. The other driver calls follow the same order.
    if (const MMResult code = d->injected(Call::Open))
        return d->record(Call::Open, code);
    if (!device || !format || !target)
        return d->record(Call::Open, kErrInvalidParam);
    if (deviceId < kWaveMapper || deviceId >= d->deviceCount)
        return d->record(Call::Open, kErrBadDeviceId);
    if (!validFormat(*format))
        return d->record(Call::Open, kErrBadFormat);
    auto opened = std::make_unique<SimDevice>();
    opened->target = target;
    opened->format = *format;
    *device = handleOf(opened.get());
    d->lastFormat = *format;
    d->lastDeviceId = deviceId;
    // Posted before the move, which leaves opened null.
    Impl::post(opened.get(), WaveInEvent::Open);
    d->devices.push_back(std::move(opened));
    // The new device is now the latest and not yet started, so this stops a timer that was serving
    // an earlier one.
    d->updateTimer();
    return d->record(Call::Open, kNoError);
}

MMResult SimulatedWaveIn::prepareHeader(HWaveIn handle, WaveHeader* header, std::uint32_t size)
{
    if (const MMResult code = d->injected(Call::Prepare))
        return d->record(Call::Prepare, code, header);
    if (!d->find(handle))
        return d->record(Call::Prepare, kErrInvalidHandle, header);
    if (!header || size < kWaveHeaderSize || !header->data || header->bufferLength == 0)
        return d->record(Call::Prepare, kErrInvalidParam, header);
    header->flags |= kWhdrPrepared;
    return d->record(Call::Prepare, kNoError, header);
}

MMResult SimulatedWaveIn::unprepareHeader(HWaveIn handle, WaveHeader* header, std::uint32_t size)
{
    if (const MMResult code = d->injected(Call::Unprepare))
        return d->record(Call::Unprepare, code, header);
    if (!d->find(handle))
        return d->record(Call::Unprepare, kErrInvalidHandle, header);
    if (!header || size < kWaveHeaderSize)
        return d->record(Call::Unprepare, kErrInvalidParam, header);
    if (header->flags & kWhdrInQueue)
        return d->record(Call::Unprepare, kErrStillPlaying, header);
    header->flags &= ~kWhdrPrepared;
    return d->record(Call::Unprepare, kNoError, header);
}

MMResult SimulatedWaveIn::addBuffer(HWaveIn handle, WaveHeader* header, std::uint32_t size)
{
    if (const MMResult code = d->injected(Call::AddBuffer))
        return d->record(Call::AddBuffer, code, header);
    SimDevice* device = d->find(handle);
    if (!device)
        return d->record(Call::AddBuffer, kErrInvalidHandle, header);
    if (!header || size < kWaveHeaderSize || !header->data || header->bufferLength == 0)
        return d->record(Call::AddBuffer, kErrInvalidParam, header);
    if (!(header->flags & kWhdrPrepared))
        return d->record(Call::AddBuffer, kErrUnprepared, header);
    if (header->flags & kWhdrInQueue)
        return d->record(Call::AddBuffer, kErrStillPlaying, header);
    if (device->failure)
        return d->record(Call::AddBuffer, device->failure, header);
    header->flags = (header->flags | kWhdrInQueue) & ~kWhdrDone;
    header->bytesRecorded = 0;
    device->queue.push_back(header);
    d->updateTimer();
    return d->record(Call::AddBuffer, kNoError, header);
}

MMResult SimulatedWaveIn::start(HWaveIn handle)
{
    if (const MMResult code = d->injected(Call::Start))
        return d->record(Call::Start, code);
    SimDevice* device = d->find(handle);
    if (!device)
        return d->record(Call::Start, kErrInvalidHandle);
    if (device->failure)
        return d->record(Call::Start, device->failure);
    device->started = true;
    d->updateTimer();
    return d->record(Call::Start, kNoError);
}

MMResult SimulatedWaveIn::reset(HWaveIn handle)
{
    if (const MMResult code = d->injected(Call::Reset))
        return d->record(Call::Reset, code);
    SimDevice* device = d->find(handle);
    if (!device)
        return d->record(Call::Reset, kErrInvalidHandle);
    // complete() does nothing for this device from here until the next start; buffers queued in
    // between simply wait.
    device->started = false;
    d->handBackAll(device, kNoError);
    return d->record(Call::Reset, kNoError);
}

MMResult SimulatedWaveIn::close(HWaveIn handle)
{
    if (const MMResult code = d->injected(Call::Close))
        return d->record(Call::Close, code);
    SimDevice* device = d->find(handle);
    if (!device)
        return d->record(Call::Close, kErrInvalidHandle);
    if (!device->queue.empty())
        return d->record(Call::Close, kErrStillPlaying);
    // post() reads the device, so it must come before the erase that destroys it.
    Impl::post(device, WaveInEvent::Close);
    d->devices.erase(std::find_if(d->devices.begin(), d->devices.end(),
                                  [device](const auto& open) { return open.get() == device; }));
    // An earlier device may have become the latest; in real-time mode, if it is started and has
    // buffers, its timer runs again.
    d->updateTimer();
    return d->record(Call::Close, kNoError);
}

std::string SimulatedWaveIn::errorText(MMResult code) const
{
    return resultText(code);
}

std::uint64_t SimulatedWaveIn::lostFrames(HWaveIn handle) const
{
    const SimDevice* device = d->find(handle);
    return device ? device->lost : 0;
}

void SimulatedWaveIn::setSource(Source source)
{
    d->source = std::move(source);
}

void SimulatedWaveIn::setSamples(std::vector<std::int16_t> samples, bool loop)
{
    std::vector<char> bytes;
    bytes.reserve(samples.size() * 2);
    for (const std::int16_t sample : samples) {
        // The bytes are split by value, not copied from memory, so the order is little-endian on
        // any host: -2 becomes 0xFFFE, stored as 0xFE, 0xFF.
        const auto word = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<char>(word & 0xff));
        bytes.push_back(static_cast<char>(word >> 8));
    }
    // pos lives in the lambda and carries over from one buffer to the next. With 3 samples (6
    // bytes) and a request for 8, looping yields bytes 0 to 5, then 0 and 1, and the next request
    // starts at byte 2; without looping the last two bytes are 0.
    d->source = [bytes = std::move(bytes), loop, pos = std::size_t{0}](char* dest, std::size_t count) mutable {
        for (std::size_t i = 0; i < count; ++i) {
            if (loop && pos == bytes.size() && !bytes.empty())
                pos = 0;
            dest[i] = pos < bytes.size() ? bytes[pos++] : 0;
        }
    };
}

void SimulatedWaveIn::setDeviceCount(int count)
{
    d->deviceCount = std::max(count, 0);
}

void SimulatedWaveIn::failCall(Call call, int nth, MMResult code)
{
    // Other values are dropped: a count of 0 or less would not reach 0 by counting down, and
    // kNoError means no failure to the callers of injected().
    if (nth > 0 && code != kNoError)
        d->failures.push_back({call, nth, code});
}

void SimulatedWaveIn::setRealTime(bool on, int intervalMs)
{
    d->realTime = on;
    d->intervalMs = intervalMs;
    d->updateTimer();
}

int SimulatedWaveIn::completeBuffers(int n)
{
    return d->complete(n);
}

void SimulatedWaveIn::failDevice(MMResult code)
{
    SimDevice* device = d->latest();
    if (!device)
        return;
    device->failure = code;
    device->started = false;
    d->handBackAll(device, code);
}

void SimulatedWaveIn::loseFrames(std::uint64_t frames, std::uint32_t offset)
{
    if (SimDevice* device = d->latest()) {
        device->lost += frames;
        FrameGap gap;
        gap.offset = offset;
        gap.frames = frames;
        // Kept until complete() fills a buffer; buffers sent back empty by reset do not use it up.
        device->nextGaps.push_back(gap);
    }
}

const std::vector<SimulatedWaveIn::CallRecord>& SimulatedWaveIn::calls() const
{
    return d->calls;
}

void SimulatedWaveIn::clearCalls()
{
    d->calls.clear();
}

int SimulatedWaveIn::callCount(Call call) const
{
    // Calls that failed are counted too.
    return static_cast<int>(std::count_if(d->calls.begin(), d->calls.end(),
                                          [call](const CallRecord& r) { return r.call == call; }));
}

bool SimulatedWaveIn::isOpen() const
{
    return !d->devices.empty();
}

int SimulatedWaveIn::queuedCount() const
{
    const SimDevice* device = d->latest();
    return device ? static_cast<int>(device->queue.size()) : 0;
}

bool SimulatedWaveIn::started() const
{
    const SimDevice* device = d->latest();
    return device && device->started;
}

const WaveFormat& SimulatedWaveIn::lastFormat() const
{
    return d->lastFormat;
}

int SimulatedWaveIn::lastDeviceId() const
{
    return d->lastDeviceId;
}

}  // namespace audio
