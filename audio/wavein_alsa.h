// Recording driver for ALSA: a capture thread per open device fills the queued buffers.
#pragma once

#include "audio/wavein_threaded.h"

#include <string>
#include <vector>

namespace audio {

struct AlsaCaptureDevice {
    std::string pcmName;      // "plughw:CARD=<id>,DEV=<n>": the plug layer converts format and rate
    std::string description;  // card and device name as ALSA reports them
};

// Device -1 opens the default PCM (see defaultPcm), device N the N-th capture device that
// ALSA lists (as `arecord -l` does). While no buffer is queued, ALSA's ring of half a
// second holds what arrives for most of its time; after that the driver reads on and
// counts the frames as lost rather than let the ring overrun. Overruns and suspends are
// recovered; what the stream lacks against a clock that runs through a suspend is counted
// too (GapCounter), and every lost stretch is told with the buffer where it belongs. A device
// that fails or stalls hands every queued buffer back with kErrDeviceLost, after which
// addBuffer and start answer kErrDeviceLost.
class AlsaWaveIn : public ThreadedWaveIn {
public:
    // The PCM that device -1 opens: `defaultPcm` when not empty; otherwise the environment
    // variable TRILVAN_ALSA_PCM when set and not empty (for example "pulse" for the
    // PulseAudio plugin, or a test configuration's PCM); otherwise "default".
    explicit AlsaWaveIn(std::string defaultPcm = {});
    const std::string& defaultPcm() const { return m_defaultPcm; }

    // Device -1 then opens the source: ALSA's default as above, a named PCM, or a sound
    // server's source through ALSA's pulse plugin (its `device` setting names the source), so
    // that the same capture path, with its gap measurement and failure handling, records it.
    void setMapperSource(const WaveSource& source) override { m_source = source; }
    const WaveSource& mapperSource() const { return m_source; }

    // The capture devices of all cards, in the order of the device ids 0, 1, ...
    static std::vector<AlsaCaptureDevice> captureDevices();

protected:
    std::unique_ptr<CaptureStream> openStream(int deviceId, const WaveFormat& format,
                                              MMResult* error) override;

private:
    std::string m_defaultPcm;
    WaveSource m_source;
};

}  // namespace audio
