// Simulated wave-in driver: in-process and deterministic, for tests and scripted runs.
#pragma once

#include "audio/waveinservice.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace audio {

// Records from a scripted source. Buffers are filled and handed back only when asked
// (completeBuffers) or, in real-time mode, by a timer of the thread that opened the
// device. Any call can be made to fail; every call is recorded with its result.
class SimulatedWaveIn : public WaveInService {
public:
    // Writes the next `count` bytes of the recording to `dest`.
    using Source = std::function<void(char* dest, std::size_t count)>;

    enum class Call { Open, Prepare, Unprepare, AddBuffer, Start, Reset, Close };
    struct CallRecord {
        Call call;
        MMResult result;
        const WaveHeader* header;  // Prepare, Unprepare, AddBuffer
    };

    SimulatedWaveIn();
    ~SimulatedWaveIn() override;

    MMResult open(HWaveIn* device, int deviceId, const WaveFormat* format, QObject* target) override;
    MMResult prepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size) override;
    MMResult unprepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size) override;
    MMResult addBuffer(HWaveIn device, WaveHeader* header, std::uint32_t size) override;
    MMResult start(HWaveIn device) override;
    MMResult reset(HWaveIn device) override;
    MMResult close(HWaveIn device) override;
    std::string errorText(MMResult code) const override;
    std::uint64_t lostFrames(HWaveIn device) const override;

    // ---- Script ----
    void setSource(Source source);
    // The samples as 16-bit little-endian words, looped or followed by silence.
    void setSamples(std::vector<std::int16_t> samples, bool loop);
    // Device ids 0..count-1 exist (and -1, the default device); 1 at first.
    void setDeviceCount(int count);
    // The n-th call of that kind from now (1 = the next) fails with `code` and does nothing.
    void failCall(Call call, int nth, MMResult code);
    // Real-time mode: while a device is started, a timer hands back one filled buffer
    // every `intervalMs` milliseconds (-1: the buffer's own duration).
    void setRealTime(bool on, int intervalMs = -1);

    // ---- Driving the open device (the latest one opened) ----
    // Fills the oldest n queued buffers from the source and hands each back by its own
    // Data event, in order. Only a started device records. Returns how many were done.
    int completeBuffers(int n);
    // The device fails: every queued buffer comes back with `code` in its Data event and
    // from then on addBuffer and start fail with `code`.
    void failDevice(MMResult code = kErrDeviceLost);
    // Frames lost (an overrun): counted, and told with the next buffer filled, before its
    // frame `offset`.
    void loseFrames(std::uint64_t frames, std::uint32_t offset = 0);

    // ---- Observation ----
    const std::vector<CallRecord>& calls() const;
    void clearCalls();
    int callCount(Call call) const;
    bool isOpen() const;          // some device is open
    int queuedCount() const;      // buffers queued with the latest open device
    bool started() const;         // the latest open device records
    const WaveFormat& lastFormat() const;  // format given at the last successful open
    int lastDeviceId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace audio
