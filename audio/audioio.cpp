// Capture component: PCM format, buffer and header memory, and the recording ring over the wave-in service.
#include "audio/audioio.h"

#include "audio/blockmem.h"

#include <algorithm>
#include <new>

using namespace audio;

namespace {

// Records sound through a wave-in service into a ring of buffers and closes the device once the
// last buffer is back. The base class owns the format, headers and buffers; the derived class
// opens the device, prepares the headers and queues the slots. The driver's events reach a
// callback object, which passes a returned buffer to the component; the owner's handler sees it
// and decides whether it is queued again. FCallbackWindow and FDeviceOpen together tell events of
// the current recording from late ones, while FDelivering turns false to let a recording run dry.
constexpr int kMaxSlots = 4;
constexpr std::int32_t kMinBufferSize = 512;

const QString kTextHeaderAlloc = QLatin1String(componentText::kHeaderAlloc);
const QString kTextHeaderLock = QLatin1String(componentText::kHeaderLock);
const QString kTextBufferAlloc = QLatin1String(componentText::kBufferAlloc);
const QString kTextBufferLock = QLatin1String(componentText::kBufferLock);
const QString kTextAlreadyOpen = QLatin1String(componentText::kAlreadyOpen);
const QString kTextStartFailed = QLatin1String(componentText::kStartFailed);
const QString kTextBuffersInUse = QLatin1String(componentText::kBuffersInUse);

}  // namespace

// ---- TAudioIO ----

TAudioIO::TAudioIO(QObject* owner)
    : QObject(owner)
{
    // With these defaults a frame has 2 bytes, so 8192 bytes hold 4096 frames, about 186 ms at
    // 22050 frames per second.
    FBufferCount = 4;
    FWantedSize = 8192;
    FWaveDevice = kWaveMapper;
    FErrorText.clear();
    FWaveFormat.formatTag = kWaveFormatPcm;
    FWaveFormat.bitsPerSample = 16;
    FWaveFormat.channels = 1;
    FWaveFormat.samplesPerSec = 22050;
    UpdateFormat();
    FBufferPtrs.fill(nullptr);
    // A failed allocation only leaves its text; StartCapture then refuses.
    AllocHeaders();
    AllocBuffers();
}

TAudioIO::~TAudioIO()
{
    FreeBuffers();
    FreeHeaders();
}

std::int32_t TAudioIO::BufferSize() const
{
    return FEffectiveSize;
}

void TAudioIO::setBufferSize(std::int32_t value)
{
    // Replacing the buffers while a driver fills them would pull its memory away.
    if (BuffersInUse()) {
        FErrorText = kTextBuffersInUse;
        return;
    }
    // A request for 100 becomes 512. The old buffers are freed first because AllocBuffers() skips
    // slots that have one.
    FWantedSize = std::max(value, kMinBufferSize);
    UpdateFormat();
    FreeBuffers();
    AllocBuffers();
}

std::int32_t TAudioIO::NumBuffers() const
{
    return FBufferCount;
}

void TAudioIO::setNumBuffers(std::int32_t value)
{
    // The count also bounds the ring and the loop that unprepares the headers, so it must stay
    // fixed while the device is open.
    if (BuffersInUse()) {
        FErrorText = kTextBuffersInUse;
        return;
    }
    // Lowering the count keeps the surplus buffers for a later raise; 1 becomes 2 and 9 becomes 4.
    FBufferCount = std::clamp(value, 2, kMaxSlots);
    // Slots that came into use get their buffers now, so that every slot in use has one.
    for (int i = 0; i < FBufferCount; ++i) {
        if (!FBufferHandles[i]) {
            AllocBuffers();
            break;
        }
    }
}

std::int32_t TAudioIO::FrameRate() const
{
    return static_cast<std::int32_t>(FWaveFormat.samplesPerSec);
}

void TAudioIO::setFrameRate(std::int32_t value)
{
    FWaveFormat.samplesPerSec = static_cast<std::uint32_t>(value);
    UpdateFormat();
}

bool TAudioIO::Stereo() const
{
    return FWaveFormat.channels == 2;
}

void TAudioIO::setStereo(bool value)
{
    FWaveFormat.channels = value ? 2 : 1;
    UpdateFormat();
}

std::uint16_t TAudioIO::Quantization() const
{
    return FWaveFormat.bitsPerSample;
}

void TAudioIO::setQuantization(std::uint16_t value)
{
    // Two sample widths are possible: 8 stays 8, while 12 becomes 16.
    FWaveFormat.bitsPerSample = value <= 8 ? 8 : 16;
    UpdateFormat();
}

std::int32_t TAudioIO::WaveDevice() const
{
    return FWaveDevice;
}

void TAudioIO::setWaveDevice(std::int32_t value)
{
    FWaveDevice = value;
}

void TAudioIO::StopImmediately()
{
    FDelivering = false;
}

void TAudioIO::StopAfterDrain()
{
    FDelivering = false;
}

// Has to run after each change of the format or of FWantedSize, since the derived values are
// stored. For 16-bit stereo at 22050, blockAlign is 4 and avgBytesPerSec 88200; a wanted size of
// 1002 gives an effective 1000, so a buffer holds whole frames.
void TAudioIO::UpdateFormat()
{
    FWaveFormat.blockAlign = static_cast<std::uint16_t>((FWaveFormat.bitsPerSample / 8) * FWaveFormat.channels);
    FWaveFormat.avgBytesPerSec = FWaveFormat.blockAlign * FWaveFormat.samplesPerSec;
    FEffectiveSize = FWantedSize - (FWantedSize % FWaveFormat.blockAlign);
}

bool TAudioIO::AllocHeaders()
{
    // Covers all four slots whatever FBufferCount is, so raising the count later needs buffers but
    // no headers.
    for (int i = 0; i < kMaxSlots; ++i) {
        FHeaderHandles[i] = blockmem::allocBlock(kWaveHeaderSize, true);
        if (!FHeaderHandles[i]) {
            FreeHeaders();
            FErrorText = kTextHeaderAlloc;
            return false;
        }
        void* address = blockmem::lockBlock(FHeaderHandles[i]);
        if (!address) {
            FreeHeaders();
            FErrorText = kTextHeaderLock;
            return false;
        }
        // The block is raw memory; placement new starts the header's lifetime in it with default
        // values.
        FHeaders[i] = new (address) WaveHeader{};
    }
    return true;
}

void TAudioIO::FreeHeaders()
{
    for (int i = 0; i < kMaxSlots; ++i) {
        if (!FHeaderHandles[i])
            continue;
        blockmem::unlockBlock(FHeaderHandles[i]);
        blockmem::freeBlock(FHeaderHandles[i]);
        FHeaderHandles[i] = nullptr;
        FHeaders[i] = nullptr;
    }
}

bool TAudioIO::AllocBuffers()
{
    // Each buffer gets FWantedSize bytes: a later format change can raise FEffectiveSize
    // up to that, never above, so no header describes more than its buffer holds.
    // Slots that already have a buffer keep it.
    for (int i = 0; i < FBufferCount; ++i) {
        if (FBufferHandles[i])
            continue;
        FBufferHandles[i] = blockmem::allocBlock(static_cast<std::size_t>(FWantedSize), false);
        if (!FBufferHandles[i]) {
            // A failure gives up every buffer, including those kept from before, so no partly
            // filled ring remains.
            FreeBuffers();
            FErrorText = kTextBufferAlloc;
            return false;
        }
        // The lock is held until FreeBuffers(), because the address stored here and in the header
        // must stay valid that long.
        FBufferPtrs[i] = static_cast<char*>(blockmem::lockBlock(FBufferHandles[i]));
        if (!FBufferPtrs[i]) {
            FreeBuffers();
            FErrorText = kTextBufferLock;
            return false;
        }
        if (FHeaders[i])
            FHeaders[i]->data = FBufferPtrs[i];
    }
    return true;
}

void TAudioIO::FreeBuffers()
{
    // Runs past FBufferCount, since a lowered count can leave buffers in the upper slots.
    for (int i = 0; i < kMaxSlots; ++i) {
        if (!FBufferHandles[i])
            continue;
        blockmem::unlockBlock(FBufferHandles[i]);
        blockmem::freeBlock(FBufferHandles[i]);
        FBufferHandles[i] = nullptr;
        FBufferPtrs[i] = nullptr;
        if (FHeaders[i])
            FHeaders[i]->data = nullptr;
    }
}

// Headers are used here without a null check, so MemoryReady() must have succeeded first.
void TAudioIO::InitHeaders()
{
    UpdateFormat();
    for (int i = 0; i < FBufferCount; ++i) {
        *FHeaders[i] = WaveHeader{};
        FHeaders[i]->data = FBufferPtrs[i];
        FHeaders[i]->bufferLength = static_cast<std::uint32_t>(FEffectiveSize);
    }
}

// Called before the device opens; this is where an allocation that failed in the constructor or a
// setter stops a recording.
bool TAudioIO::MemoryReady()
{
    for (int i = 0; i < FBufferCount; ++i) {
        if (!FHeaders[i]) {
            FErrorText = kTextHeaderAlloc;
            return false;
        }
        if (!FBufferPtrs[i] || blockmem::blockSize(FBufferHandles[i]) < static_cast<std::size_t>(FEffectiveSize)) {
            FErrorText = kTextBufferAlloc;
            return false;
        }
    }
    return true;
}

// ---- TCallBackWinIn ----

TCallBackWinIn::TCallBackWinIn(TAudioIn* component, TAudioIn* const* componentRef)
    : QObject(component), FComponentRef(componentRef), m_owner(component)
{
}

// FComponentRef is read anew for each notification, so the owner's variable must outlive this
// object. Once it names another component or null, data, open and close handlers are no longer
// passed on.
TAudioIn* TCallBackWinIn::component() const
{
    // Only while the owner's variable still names this recording's component.
    TAudioIn* current = FComponentRef ? *FComponentRef : nullptr;
    return current == m_owner ? current : nullptr;
}

bool TCallBackWinIn::event(QEvent* e)
{
    if (e->type() != WaveInEvent::type())
        return QObject::event(e);
    // The cast relies on this event type being used for WaveInEvent alone.
    const auto& notification = static_cast<const WaveInEvent&>(*e);
    switch (notification.kind) {
    case WaveInEvent::Data: HandleWimData(notification); break;
    case WaveInEvent::Open: HandleWimOpen(); break;
    case WaveInEvent::Close: HandleWimClose(); break;
    }
    return true;
}

void TCallBackWinIn::HandleWimData(const WaveInEvent& e)
{
    if (TAudioIn* c = component())
        c->BufferReturned(this, e);
}

void TCallBackWinIn::HandleWimOpen()
{
    TAudioIn* c = component();
    if (c && c->OnStart)
        c->OnStart(c);
}

void TCallBackWinIn::HandleWimClose()
{
    // The driver sends nothing after the close: this recording's object is done.
    m_owner->RecordingClosed(this);
    // Deletion is deferred because this runs inside the object's own event().
    deleteLater();
    TAudioIn* c = component();
    if (c && c->OnStop)
        c->OnStop(c);
}

// ---- TAudioIn ----

TAudioIn::TAudioIn(QObject* owner, WaveInService* service)
    : TAudioIO(owner), m_service(service ? service : &defaultWaveInService())
{
}

TAudioIn::~TAudioIn()
{
    // The driver must give the buffers back before the base class frees them.
    TAudioIn::StopImmediately();
}

// On failure errorText() holds the reason. A call while the device is open is refused and leaves
// the running recording as it is.
bool TAudioIn::StartCapture(TAudioIn* const* componentRef)
{
    if (!OpenDevice(componentRef))
        return false;
    return BeginRecording();
}

void TAudioIn::StopImmediately()
{
    if (!FDeviceOpen)
        return;
    FDelivering = false;
    // Makes the driver hand its buffers back before CloseDevice() unprepares their headers.
    m_service->reset(FDeviceHandle);
    CloseDevice();
}

void TAudioIn::StopAfterDrain()
{
    if (!FDeviceOpen)
        return;
    // The device stays open here. Buffers that still come back are neither delivered nor queued
    // again, and BufferReturned() closes the device with the last one.
    FDelivering = false;
}

std::uint64_t TAudioIn::lostFrames() const
{
    return FDeviceOpen ? m_service->lostFrames(FDeviceHandle) : m_lostFrames;
}

const std::vector<FrameGap>& TAudioIn::gapsInBuffer() const
{
    // Gives callers outside OnBufferFilled a valid reference to an empty list.
    static const std::vector<FrameGap> none;
    return m_bufferGaps ? *m_bufferGaps : none;
}

bool TAudioIn::DeliverBuffer(char* buffer, std::int32_t size)
{
    // False means "do not queue again", which is what drains the ring after a stop.
    if (!FDelivering)
        return false;
    // Without a handler the ring keeps running and the sound is dropped.
    if (!OnBufferFilled)
        return true;
    // The handler takes the size by reference; the copy keeps its changes from having any effect.
    std::int32_t copy = size;
    return OnBufferFilled(buffer, copy);
}

void TAudioIn::CloseDevice()
{
    for (int i = 0; i < FBufferCount; ++i)
        m_service->unprepareHeader(FDeviceHandle, FHeaders[i], kWaveHeaderSize);
    m_service->reset(FDeviceHandle);
    // Must be read before close() ends the handle; lostFrames() answers from this copy afterwards.
    m_lostFrames = m_service->lostFrames(FDeviceHandle);
    m_service->close(FDeviceHandle);
    FDeviceOpen = false;
    FDeviceHandle = nullptr;
    // The reset handed every buffer back; their notifications find the device closed.
    m_slotQueued.fill(false);
    FQueuedCount = 0;
}

bool TAudioIn::OpenDevice(TAudioIn* const* componentRef)
{
    if (FDeviceOpen) {
        FErrorText = kTextAlreadyOpen;
        return false;
    }
    if (!MemoryReady())
        return false;
    FRingPos = 0;
    // One callback object per recording, so that late notifications of an earlier
    // recording reach an object that no longer counts.
    auto* callback = new TCallBackWinIn(this, componentRef ? componentRef : &m_self);
    FCallbackWindow = callback;
    // Asked at every start, so a changed choice of input takes effect with the next recording.
    if (FWaveDevice == audio::kWaveMapper && RecordingSource)
        m_service->setMapperSource(RecordingSource());
    const MMResult result = m_service->open(&FDeviceHandle, FWaveDevice, &FWaveFormat, callback);
    if (result != kNoError) {
        FErrorText = WaveInErrorText(result);
        FCallbackWindow = nullptr;
        FDeviceHandle = nullptr;
        // The close notification that normally disposes of this object belongs to an opened
        // device, so it is deleted directly.
        delete callback;
        return false;
    }
    FDeviceOpen = true;
    m_lostFrames = 0;
    m_deviceError = kNoError;
    // Resets each header completely, so it has to come before prepareHeader().
    InitHeaders();
    for (int i = 0; i < FBufferCount; ++i) {
        const MMResult prepared = m_service->prepareHeader(FDeviceHandle, FHeaders[i], kWaveHeaderSize);
        if (prepared != kNoError) {
            FErrorText = WaveInErrorText(prepared);
            CloseDevice();
            return false;
        }
    }
    m_slotQueued.fill(false);
    FQueuedCount = 0;
    // Set before the device starts, so that the first filled buffer is already delivered.
    FDelivering = true;
    return true;
}

bool TAudioIn::BeginRecording()
{
    const MMResult result = m_service->start(FDeviceHandle);
    if (result != kNoError) {
        CloseDevice();
        FErrorText = kTextStartFailed + WaveInErrorText(result);
        return false;
    }
    // FRingPos begins at 0 and moves on with each success, so four buffers are queued as slots 0,
    // 1, 2, 3 and it ends at 0 again.
    for (int i = 0; i < FBufferCount; ++i) {
        if (!QueueNextBuffer()) {
            CloseDevice();
            return false;
        }
    }
    return true;
}

bool TAudioIn::QueueNextBuffer()
{
    return QueueBuffer(FRingPos);
}

bool TAudioIn::QueueBuffer(int slot)
{
    WaveHeader* header = FHeaders[slot];
    // Keeps the prepared mark and drops flags left from the previous round.
    header->flags = kWhdrPrepared;
    const MMResult result = m_service->addBuffer(FDeviceHandle, header, kWaveHeaderSize);
    if (result != kNoError) {
        FErrorText = WaveInErrorText(result);
        // Buffers still with the driver then come back undelivered, and the last of them closes
        // the device; BeginRecording() closes it at once instead.
        StopAfterDrain();
        return false;
    }
    m_slotQueued[slot] = true;
    ++FQueuedCount;
    FRingPos = (slot + 1) % FBufferCount;
    return true;
}

int TAudioIn::SlotOf(const WaveHeader* header) const
{
    for (int i = 0; i < kMaxSlots; ++i) {
        // Without the null test, a null header would match a slot that has none.
        if (header && FHeaders[i] == header)
            return i;
    }
    return -1;
}

QString TAudioIn::WaveInErrorText(MMResult code) const
{
    const std::string text = m_service->errorText(code);
    return QString::fromUtf8(text.c_str());  // up to the terminating zero
}

void TAudioIn::BufferReturned(TCallBackWinIn* source, const WaveInEvent& e)
{
    // Buffers of an ended recording (handed back by a reset or a close) deliver nothing.
    if (source != FCallbackWindow || !FDeviceOpen)
        return;
    // The header says which buffer came back: after the owner declined one, the ring
    // position no longer does. A header that is not queued is not ours to count.
    const int slot = SlotOf(e.header);
    if (slot < 0 || !m_slotQueued[slot])
        return;
    // Booked out before the handler runs: the handler may stop and restart the recording, which
    // sets these counts anew.
    m_slotQueued[slot] = false;
    --FQueuedCount;
    // Taken before the buffer can be queued again, and the close below goes by this value. If the
    // owner declines all of four buffers, the count falls 3, 2, 1, 0 and the fourth return closes
    // the device.
    const bool stillQueued = FQueuedCount > 0;

    if (e.error != kNoError) {
        // The device failed: the buffer holds no recording. Wind down and keep the reason.
        FErrorText = WaveInErrorText(e.error);
        m_deviceError = e.error;
        // Later buffers are not delivered or queued again, so the ring runs dry as after
        // StopAfterDrain().
        FDelivering = false;
    } else {
        // Points into the event, so it is cleared as soon as the handler returns.
        m_bufferGaps = &e.gaps;
        const bool again = DeliverBuffer(FBufferPtrs[slot], FEffectiveSize);
        m_bufferGaps = nullptr;
        // The owner's handler may have stopped, or stopped and restarted, the recording.
        if (again && source == FCallbackWindow && FDeviceOpen)
            QueueBuffer(slot);
    }

    // The source is compared again because the handler may have started a new recording, which
    // must not be closed here.
    if (!stillQueued && source == FCallbackWindow) {
        FDelivering = false;
        if (FDeviceOpen)
            CloseDevice();
    }
}

void TAudioIn::RecordingClosed(TCallBackWinIn* source)
{
    // A late close of an earlier recording must not clear the callback of the one now running.
    if (FCallbackWindow == source)
        FCallbackWindow = nullptr;
}
