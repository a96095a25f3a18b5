// Capture component: records through a wave-in driver into a ring of two to four
// buffers and hands each filled buffer to its owner, on the owner's thread.
#pragma once

#include "audio/waveinservice.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class TAudioIn;

namespace audio {
// The component's own failure texts, as errorText() holds them (English; the windows
// translate what they show).
namespace componentText {
inline constexpr const char* kHeaderAlloc = "Error allocating wave header memory";
inline constexpr const char* kHeaderLock = "Could not lock header memory for recording";
inline constexpr const char* kBufferAlloc = "Error allocating wave buffer memory";
inline constexpr const char* kBufferLock = "Error Locking wave buffer memory";
inline constexpr const char* kAlreadyOpen = "Wave Input device is already open";
// Followed by the driver's text for the code.
inline constexpr const char* kStartFailed = "Error starting wave record: ";
inline constexpr const char* kBuffersInUse = "The buffers cannot change while the wave input device is open";
}  // namespace componentText
}  // namespace audio

// Buffer event: the filled buffer and its size in bytes (a copy); true queues it again.
using TBufferEvent = std::function<bool(char* Buffer, std::int32_t& Size)>;
// OnStart and OnStop pass the component as the sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TAudioIO : public QObject {
    Q_OBJECT
public:
    explicit TAudioIO(QObject* owner);
    ~TAudioIO() override;

    std::int32_t BufferSize() const;
    // Refused (FErrorText set) while a device holds the buffers.
    void setBufferSize(std::int32_t value);
    std::int32_t NumBuffers() const;
    // Raising it allocates the missing buffers; refused while a device holds the buffers.
    void setNumBuffers(std::int32_t value);
    std::int32_t FrameRate() const;
    void setFrameRate(std::int32_t value);
    bool Stereo() const;
    void setStereo(bool value);
    std::uint16_t Quantization() const;
    void setQuantization(std::uint16_t value);
    std::int32_t WaveDevice() const;
    void setWaveDevice(std::int32_t value);

    TNotifyEvent OnStart;
    TNotifyEvent OnStop;

    const audio::WaveFormat& waveFormat() const { return FWaveFormat; }
    // Text of the last failure (English); empty after construction.
    const QString& errorText() const { return FErrorText; }

    virtual void StopImmediately();
    virtual void StopAfterDrain();

protected:
    void UpdateFormat();
    bool AllocHeaders();
    void FreeHeaders();
    bool AllocBuffers();
    void FreeBuffers();
    void InitHeaders();
    // True when every slot in use has a header and a buffer at least FEffectiveSize long;
    // otherwise sets FErrorText.
    bool MemoryReady();
    // True while a driver may hold the buffers, so they must not be replaced.
    virtual bool BuffersInUse() const { return false; }

    std::int32_t FEffectiveSize = 0;
    std::int32_t FWantedSize = 0;
    std::int32_t FBufferCount = 0;
    audio::WaveFormat FWaveFormat;
    std::int32_t FWaveDevice = audio::kWaveMapper;
    std::array<void*, 4> FHeaderHandles{};
    std::array<audio::WaveHeader*, 4> FHeaders{};
    std::array<char*, 4> FBufferPtrs{};
    std::array<void*, 4> FBufferHandles{};
    std::int32_t FRingPos = 0;
    bool FDelivering = false;
    QString FErrorText;
    std::int32_t FQueuedCount = 0;
    // Bytes each buffer was allocated with: FWantedSize, never less than FEffectiveSize.
    std::int32_t m_allocatedSize = 0;
};

// Receives one recording's notifications from the driver and passes them to the
// component that it reads through FComponentRef. A child of the component: it dies
// with it, and after that recording's close notification.
class TCallBackWinIn : public QObject {
    Q_OBJECT
public:
    TCallBackWinIn(TAudioIn* component, TAudioIn* const* componentRef);

    TAudioIn* const* FComponentRef;

protected:
    bool event(QEvent* e) override;

private:
    TAudioIn* component() const;
    void HandleWimData(const audio::WaveInEvent& e);
    void HandleWimOpen();
    void HandleWimClose();

    TAudioIn* m_owner;
};

class TAudioIn : public TAudioIO {
    Q_OBJECT
public:
    // `service` defaults to audio::defaultWaveInService().
    explicit TAudioIn(QObject* owner, audio::WaveInService* service = nullptr);
    ~TAudioIn() override;

    TBufferEvent OnBufferFilled;
    // Asked at every start on WaveDevice -1: what the recording opens (the chosen input, where
    // the driver can open one by name). Unset: the driver's default recording device.
    std::function<audio::WaveSource()> RecordingSource;

    // `componentRef` is the address of the owner's variable that holds this component;
    // notifications find the component through it (nullptr: the component itself).
    bool StartCapture(TAudioIn* const* componentRef);
    void StopImmediately() override;
    void StopAfterDrain() override;

    bool deviceOpen() const { return FDeviceOpen; }
    // The driver's code of the failure that ended the current or last recording (a device
    // lost, a replayed file at its end); kNoError when it ended by a stop or still runs.
    audio::MMResult deviceError() const { return m_deviceError; }
    // Frames the driver lost during the current or last recording.
    std::uint64_t lostFrames() const;
    // While OnBufferFilled runs: the frames the driver lost before frames of the buffer being
    // handed over, in order, each with the place in the buffer where it belongs; empty when
    // none were lost (and outside OnBufferFilled). The buffer event keeps its two arguments.
    const std::vector<audio::FrameGap>& gapsInBuffer() const;

protected:
    friend class TCallBackWinIn;

    virtual bool DeliverBuffer(char* buffer, std::int32_t size);
    virtual void CloseDevice();
    virtual bool OpenDevice(TAudioIn* const* componentRef);
    bool BeginRecording();
    bool QueueNextBuffer();
    QString WaveInErrorText(audio::MMResult code) const;
    bool BuffersInUse() const override { return FDeviceOpen; }

    // The component's side of the callback object's handlers.
    void BufferReturned(TCallBackWinIn* source, const audio::WaveInEvent& e);
    void RecordingClosed(TCallBackWinIn* source);

    bool FDeviceOpen = false;
    TCallBackWinIn* FCallbackWindow = nullptr;
    audio::HWaveIn FDeviceHandle = nullptr;
    audio::WaveInService* m_service;

private:
    bool QueueBuffer(int slot);
    int SlotOf(const audio::WaveHeader* header) const;

    std::array<bool, 4> m_slotQueued{};  // the slot's buffer is with the driver
    const std::vector<audio::FrameGap>* m_bufferGaps = nullptr;  // of the buffer being handed over
    std::uint64_t m_lostFrames = 0;      // count of the last closed recording
    audio::MMResult m_deviceError = audio::kNoError;
    TAudioIn* const m_self = this;       // reference used when the owner gives none
};
