// Mixer service: the narrow interface between the mixer component and a mixer driver.
// Drivers: ALSA (sound cards), the sound server over libpulse, and simulated (tests and the demo card).
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace mixer {

using MMResult = std::uint32_t;
enum : MMResult {
    kNoError = 0,
    kErrError = 1,
    kErrBadDeviceId = 2,
    kErrInvalidHandle = 5,
    kErrNoMem = 7,
    kErrNotSupported = 8,
    kErrInvalidParam = 11,
    kErrInvalidLine = 1024,
    kErrInvalidControl = 1025,
};

// Control types and flags, as the component and the settings read them.
enum : std::uint32_t {
    kControlTypeVolume = 0x50030001,
    kControlTypeMute = 0x20010002,
    kControlTypeMux = 0x70010001,
    kControlTypeMixer = 0x71010001,
    kControlTypeSingleSelect = 0x70010000,
    kControlTypeMultipleSelect = 0x71010000,
    kControlClassMask = 0xF0000000,
    kControlClassList = 0x70000000,

    kControlFlagUniform = 0x1,
    kControlFlagMultiple = 0x2,
    kControlFlagDisabled = 0x80000000,
};

constexpr std::size_t kMaxLineNameChars = 64;

// A line's or control's name cut to at most kMaxLineNameChars bytes, never inside a UTF-8 sequence.
std::string limitName(std::string name);

struct MixerCaps {
    std::uint16_t manufacturerId = 0;
    std::uint16_t productId = 0;
    std::uint32_t driverVersion = 0;
    std::string productName;
    std::uint32_t destinations = 0;
    // The device's inputs belong to the whole desktop (a sound server's sources), not to this
    // program alone: choosing one input leaves the others as they are.
    bool shared = false;
};

// A destination line (query by `destination`) or a source line (by `destination` and `source`).
struct MixerLine {
    std::uint32_t destination = 0;
    std::uint32_t source = 0;
    std::uint32_t lineId = 0;
    std::uint32_t channels = 0;
    std::uint32_t connections = 0;
    std::uint32_t controls = 0;
    std::string name;  // at most kMaxLineNameChars characters
};

struct MixerControl {
    std::uint32_t controlId = 0;
    std::uint32_t controlType = 0;
    std::uint32_t flags = 0;
    std::uint32_t multipleItems = 0;
    std::string name;
};

struct ListText {
    std::uint32_t param1 = 0;  // for a selector list: the line id of the listed source line
    std::uint32_t param2 = 0;
    std::string name;
};

// A details request: channels x items values (or channels values when items is 0).
struct ControlDetails {
    std::uint32_t controlId = 0;
    std::uint32_t channels = 0;
    std::uint32_t multipleItems = 0;
};

// One raw value that writing the recording lines can change, as a driver reads and writes it
// back: `key` names the control and which of its values across program runs (element or source
// names, never indices), `value` holds the raw values in the driver's own text, `label` says in
// words what it is ("Mikrofon: Lautstärke").
struct StateEntry {
    std::string key;
    std::string value;
    std::string label;
};

// The raw state of a device's recording controls. `identity` names the device across program
// runs ("alsa:hw:CARD=PCH", "server:unix:/run/user/1000/pulse/native").
struct DeviceState {
    std::string identity;
    std::vector<StateEntry> entries;
};

// Where a recording of a device's selected input comes from: ALSA's default recording device,
// a named ALSA PCM, or a sound server's source by its name (empty: the server's default source);
// Unavailable when the chosen input has gone (a server would record another one in its place).
struct CaptureSource {
    enum Kind { SystemDefault, AlsaPcm, ServerSource, Unavailable };
    Kind kind = SystemDefault;
    std::string name;
    int card = -1;  // the ALSA card recorded from, where it is one

    bool operator==(const CaptureSource&) const = default;
};

struct MixerDevice;  // defined by each driver
using HMixer = MixerDevice*;

// Change notification that a driver posts to the target given at open; it reaches the
// target on its thread through Qt's event loop.
class MixerChangeEvent : public QEvent {
public:
    enum Kind { LineChange, ControlChange };
    static QEvent::Type type();

    MixerChangeEvent(Kind kind, HMixer device, std::uint32_t id);
    Kind kind;
    HMixer device;
    std::uint32_t id;  // the line's or the control's id
};

class MixerService {
public:
    virtual ~MixerService() = default;

    virtual std::uint32_t deviceCount() = 0;
    // `target` null: open without notifications.
    virtual MMResult open(HMixer* device, std::uint32_t index, QObject* target) = 0;
    virtual MMResult close(HMixer device) = 0;
    virtual MMResult getDevCaps(std::uint32_t index, MixerCaps* caps) = 0;
    // line->destination selects the destination line.
    virtual MMResult getDestinationLine(HMixer device, MixerLine* line) = 0;
    // line->destination and line->source select the source line.
    virtual MMResult getSourceLine(HMixer device, MixerLine* line) = 0;
    // All controls of a line at once: `count` records into `controls`.
    virtual MMResult getLineControls(HMixer device, std::uint32_t lineId, std::uint32_t count,
                                     MixerControl* controls) = 0;
    // values: channels x max(items, 1) 32-bit values.
    virtual MMResult getControlValues(HMixer device, const ControlDetails& request, std::int32_t* values) = 0;
    // texts: channels x items records.
    virtual MMResult getControlListTexts(HMixer device, const ControlDetails& request, ListText* texts) = 0;
    virtual MMResult setControlValues(HMixer device, const ControlDetails& request, const std::int32_t* values) = 0;

    // The raw values of every control that writing the open device's recording lines can change
    // (more than the line values describe: a selector, the switches that follow it, every
    // channel, volumes beyond the service's scale), so that they can be kept and put back
    // exactly, also by a later run of the program. writeStateEntry writes one entry as
    // readState gave it. Drivers that keep no such record answer kErrNotSupported.
    virtual MMResult readState(HMixer, DeviceState*) { return kErrNotSupported; }
    virtual MMResult writeStateEntry(HMixer, const StateEntry&) { return kErrNotSupported; }

    // What a recording of the open device's selected input opens.
    virtual CaptureSource captureSource(HMixer) { return {}; }
    // A sound server's source for the ALSA card `card`, when the server holds that card: a
    // card that a server holds is recorded through the server.
    virtual std::optional<CaptureSource> sourceForCard(int /*card*/) { return std::nullopt; }

    // The driver's (or the sound server's) own words for the last request it refused; empty
    // when it has none.
    virtual std::string lastErrorText() const { return {}; }

    // A device that records but whose inputs the driver cannot map to lines: the names of the
    // controls that choose its input in a way the driver does not understand. Empty when the
    // inputs are mapped or there is nothing to choose.
    virtual std::vector<std::string> unmappedInputControls(HMixer) { return {}; }
};

// The driver that goes with the recording input chosen by TRILVAN_AUDIO: the demo
// sound card for "demo" and "file:...", otherwise the sound server's device (when a server
// answers) followed by the ALSA cards.
std::unique_ptr<MixerService> createMixerService(const QString& selection);
// The server's device and the ALSA cards without the server's ALSA control device, the server's
// device first when ALSA's "default" records from the server, else after the cards; only the ALSA
// cards (with it) when the server has no device. `cards` stands in for the ALSA cards (tests).
std::unique_ptr<MixerService> createServerAndCardsMixerService(std::unique_ptr<MixerService> server,
                                                               std::unique_ptr<MixerService> cards = nullptr);
MixerService& defaultMixerService();

}  // namespace mixer
