// Wave-in service: the narrow interface between the capture component and a recording driver.
// Drivers: ALSA (real cards), simulated (tests), file replay and demo (users without a card).
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace audio {

// Result codes: 0 is success. Texts come from WaveInService::errorText (English).
using MMResult = std::uint32_t;
enum : MMResult {
    kNoError = 0,
    kErrError = 1,          // unspecified error
    kErrBadDeviceId = 2,    // device id out of range
    kErrNotEnabled = 3,
    kErrAllocated = 4,      // device busy
    kErrInvalidHandle = 5,
    kErrNoDriver = 6,
    kErrNoMem = 7,
    kErrNotSupported = 8,
    kErrInvalidFlag = 10,
    kErrInvalidParam = 11,
    kErrHandleBusy = 12,
    kErrBadFormat = 32,     // format not supported
    kErrStillPlaying = 33,  // buffers still queued
    kErrUnprepared = 34,    // header not prepared
    kErrDeviceLost = 40,    // the device failed or vanished while recording
    kErrNoDevice = 41,      // the system has no recording device at all
    kErrEndOfFile = 42,     // a replayed recording has reached its end
};

constexpr int kWaveMapper = -1;  // the system's default recording device
constexpr std::uint16_t kWaveFormatPcm = 1;

#pragma pack(push, 1)
struct WaveFormat {
    std::uint16_t formatTag = kWaveFormatPcm;
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 22050;
    std::uint32_t avgBytesPerSec = 44100;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18, "the format record is 18 packed bytes");

enum WaveHeaderFlag : std::uint32_t {
    kWhdrDone = 0x01,
    kWhdrPrepared = 0x02,
    kWhdrInQueue = 0x10,
};

// Describes one recording buffer to the driver.
struct WaveHeader {
    char* data = nullptr;
    std::uint32_t bufferLength = 0;
    std::uint32_t bytesRecorded = 0;
    std::uintptr_t user = 0;
    std::uint32_t flags = 0;
    std::uint32_t loops = 0;
    WaveHeader* next = nullptr;
    std::uintptr_t reserved = 0;
};
constexpr std::uint32_t kWaveHeaderSize = sizeof(WaveHeader);

// Frames the device lost before a frame of a returned buffer: the stream went on without them,
// so everything from `offset` on lies `frames` later than the frames before it. Where exactly
// the loss lay is known only to a stretch around `offset`, and its length only within
// `uncertainty` frames either way (a loss measured against the clock; 0 for one that the
// device reported).
struct FrameGap {
    std::uint32_t offset = 0;       // the lost frames belong before this frame of the buffer
    std::uint64_t frames = 0;
    std::uint64_t earlier = 0;      // the loss may have begun up to this many frames before `offset`
    std::uint64_t later = 0;        // or have ended up to this many frames after it
    std::uint64_t uncertainty = 0;
    friend bool operator==(const FrameGap&, const FrameGap&) = default;
};

// What device kWaveMapper records from once an input has been chosen: the system's default
// recording device, a named ALSA PCM, or a sound server's source by its name (empty: the
// server's default source); nothing when the chosen input has gone (Unavailable).
struct WaveSource {
    enum Kind { SystemDefault, AlsaPcm, ServerSource, Unavailable };
    Kind kind = SystemDefault;
    std::string name;
};

struct WaveInDevice;  // defined by each driver
using HWaveIn = WaveInDevice*;

// Notification that a driver posts (QCoreApplication::postEvent) to the target given
// at open; it is dispatched on the target's thread by Qt's event loop. A driver posts
// Open while open() runs, one Data per returned buffer in the order queued, and Close
// while close() runs; after close() has returned it posts nothing more to that target.
class WaveInEvent : public QEvent {
public:
    enum Kind { Open, Data, Close };
    static QEvent::Type type();

    WaveInEvent(Kind kind, HWaveIn device, WaveHeader* header = nullptr, MMResult error = kNoError,
                std::vector<FrameGap> gaps = {});
    Kind kind;
    HWaveIn device;
    WaveHeader* header;  // Data only
    MMResult error;      // Data only: nonzero when the buffer came back because the device failed
    std::vector<FrameGap> gaps;  // Data only: frames lost before frames of this buffer, in order
};

class WaveInService {
public:
    virtual ~WaveInService() = default;

    virtual MMResult open(HWaveIn* device, int deviceId, const WaveFormat* format, QObject* target) = 0;
    virtual MMResult prepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size) = 0;
    virtual MMResult unprepareHeader(HWaveIn device, WaveHeader* header, std::uint32_t size) = 0;
    virtual MMResult addBuffer(HWaveIn device, WaveHeader* header, std::uint32_t size) = 0;
    virtual MMResult start(HWaveIn device) = 0;
    // Stops recording and hands every queued buffer back, each by its own Data event.
    virtual MMResult reset(HWaveIn device) = 0;
    virtual MMResult close(HWaveIn device) = 0;
    // English text for a result code.
    virtual std::string errorText(MMResult code) const = 0;
    // Frames lost since the device was opened (overruns, stalls, gaps measured against the
    // clock, frames read while no buffer was queued); 0 where none can be lost. Each Data
    // event says where in its buffer they were lost.
    virtual std::uint64_t lostFrames(HWaveIn device) const;
    // What the next open of kWaveMapper records from. Drivers without a choice of source
    // (simulated, file, demo) ignore it.
    virtual void setMapperSource(const WaveSource&) {}
};

// The English text of a result code, the same for every driver; an unknown code gets a
// text with its number. Drivers may answer errorText() with it.
std::string resultText(MMResult code);

// Routes alsa-lib's own messages (which it would print to stderr) to the logging
// category "trilvan.alsa", at info level: silent unless asked for, for example with
// QT_LOGGING_RULES="trilvan.alsa.info=true". Safe to call more than once.
void routeAlsaMessages();

// The driver the program records through, chosen once from TRILVAN_AUDIO:
// unset or "alsa" for ALSA, "demo" for the generated demo run, "file:PATH" to replay a
// recording. `description` receives a short German note of what was chosen.
std::unique_ptr<WaveInService> createWaveInService(const QString& selection, QString* description = nullptr);

// The program-wide service (created on first use from the environment).
WaveInService& defaultWaveInService();
// The German note of what defaultWaveInService() records from (creates it if needed).
QString defaultWaveInDescription();

}  // namespace audio
