// Simulated mixer driver: a topology given as data, for the tests and the demo sound card.
#pragma once

#include "mixer/mixerservice.h"

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mixer {

// One control of a simulated line.
//
// Values are stored in the control's own shape: c channels (1 when the control is uniform,
// else the line's channels) times i items (the item count when the control has the multiple
// flag, else one value per channel), channel by channel: values[channel * i + item].
// List texts have the same layout, c x items records; a selector list's text names the
// listed line by its id in param1.
struct SimControl {
    std::uint32_t id = 0;  // unique within the device
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t items = 0;
    std::string name;
    std::vector<std::int32_t> values;
    std::vector<ListText> texts;
};

struct SimLine {
    std::string name;
    std::uint32_t lineId = 0;  // unique within the device
    std::uint32_t channels = 2;
    std::vector<SimControl> controls;
};

struct SimDestination {
    SimLine line;
    std::vector<SimLine> sources;
};

// caps.destinations is taken from `destinations`. A device with an `identity` keeps a state
// record (readState: every control's values, keyed by the control's id); `capture` is what a
// recording of it opens.
struct SimDevice {
    MixerCaps caps;
    std::vector<SimDestination> destinations;
    std::string identity;
    CaptureSource capture;
};

struct SimTopology {
    std::vector<SimDevice> devices;
};

// Builders for the common controls: uniform unless `flags` says otherwise.
SimControl simVolume(std::uint32_t id, std::vector<std::int32_t> values, std::uint32_t flags = 0);
SimControl simMute(std::uint32_t id, std::int32_t value, std::uint32_t flags = kControlFlagUniform);
// One entry of a selector list: the listed line's id and name, and whether it is selected.
struct SimListEntry {
    std::uint32_t lineId = 0;
    std::string name;
    std::int32_t value = 0;
};
// A uniform list control with one item per entry (type MUX, MIXER, single or multiple select).
SimControl simList(std::uint32_t id, std::uint32_t type, const std::vector<SimListEntry>& entries,
                   std::uint32_t flags = kControlFlagUniform | kControlFlagMultiple);

// The demo card: "Demo-Soundkarte" with destination 0 "Lautsprecher" (volume and mute) and
// destination 1 "Aufnahme" (volume, mute and a multiplexer over "Mikrofon", "Line-In" and "CD";
// these source lines have a volume each and no mute).
SimTopology demoSoundCard();

// The simulated driver. A multiplexer and a single-select list behave like a real selector:
// a write that selects more than one entry (per channel) is rejected and changes nothing; a
// write that selects none is stored as written, so the selector then has nothing selected.
// Every other control stores the values as written. A successful write posts a control change
// to the target that the device was opened with (once for every such open handle).
class SimulatedMixerService : public MixerService {
public:
    enum class Op {
        Open,
        Close,
        GetDevCaps,
        GetDestinationLine,
        GetSourceLine,
        GetLineControls,
        GetControlValues,
        GetControlListTexts,
        SetControlValues,
    };

    // Makes calls fail: Failure(Op::GetSourceLine).forDestination(1).forSource(0). Unset
    // fields match anything. `id` is the line id for GetLineControls and the control id for
    // the value, text and set operations. `times` failures, then the call succeeds again
    // (-1: always).
    struct Failure {
        explicit Failure(Op failingOp) : op(failingOp) {}
        Failure& forDevice(std::uint32_t value) { device = value; return *this; }
        Failure& forDestination(std::uint32_t value) { destination = value; return *this; }
        Failure& forSource(std::uint32_t value) { source = value; return *this; }
        Failure& forId(std::uint32_t value) { id = value; return *this; }
        Failure& failing(int count) { times = count; return *this; }
        Failure& returning(MMResult value) { result = value; return *this; }

        Op op;
        std::optional<std::uint32_t> device;
        std::optional<std::uint32_t> destination;
        std::optional<std::uint32_t> source;
        std::optional<std::uint32_t> id;
        int times = -1;
        MMResult result = kErrError;
    };

    // One call as the driver saw it. `id`: the line or control id, or the destination index
    // for GetDestinationLine; `values`: what a SetControlValues call passed.
    struct Call {
        Op op = Op::Open;
        std::uint32_t device = 0;
        std::uint32_t destination = 0;
        std::uint32_t source = 0;
        std::uint32_t id = 0;
        bool withTarget = false;
        ControlDetails request;
        std::vector<std::int32_t> values;
        MMResult result = kNoError;
    };

    // Throws std::invalid_argument when the topology is inconsistent (duplicate ids, values
    // or texts that do not fit the control's shape).
    explicit SimulatedMixerService(SimTopology topology);
    ~SimulatedMixerService() override;

    void failOn(const Failure& failure);
    void clearFailures();

    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<Call> callsOf(Op op) const;
    void clearCalls();

    // The stored values of a control; empty when there is no such control.
    std::vector<std::int32_t> values(std::uint32_t device, std::uint32_t controlId) const;
    std::size_t openHandleCount() const { return m_handles.size(); }
    // Posts a line change for `lineId` to every handle of `device` opened with a target.
    void postLineChange(std::uint32_t device, std::uint32_t lineId);
    // Another program changes a control: the values are stored as given, a change is posted.
    void setValues(std::uint32_t device, std::uint32_t controlId, std::vector<std::int32_t> values);

    std::uint32_t deviceCount() override;
    MMResult open(HMixer* device, std::uint32_t index, QObject* target) override;
    MMResult close(HMixer device) override;
    MMResult getDevCaps(std::uint32_t index, MixerCaps* caps) override;
    MMResult getDestinationLine(HMixer device, MixerLine* line) override;
    MMResult getSourceLine(HMixer device, MixerLine* line) override;
    MMResult getLineControls(HMixer device, std::uint32_t lineId, std::uint32_t count,
                             MixerControl* controls) override;
    MMResult getControlValues(HMixer device, const ControlDetails& request, std::int32_t* values) override;
    MMResult getControlListTexts(HMixer device, const ControlDetails& request, ListText* texts) override;
    MMResult setControlValues(HMixer device, const ControlDetails& request, const std::int32_t* values) override;
    MMResult readState(HMixer device, DeviceState* state) override;
    MMResult writeStateEntry(HMixer device, const StateEntry& entry) override;
    CaptureSource captureSource(HMixer device) override;
    std::string lastErrorText() const override { return m_lastError; }

private:
    struct Handle {
        std::uint32_t device = 0;
        QPointer<QObject> target;
    };
    struct Found {
        SimLine* line = nullptr;
        SimControl* control = nullptr;
    };

    Handle* handleOf(HMixer device) const;
    std::optional<MMResult> injected(const Call& call);
    MMResult record(Call call, MMResult result);
    SimLine* findLine(std::uint32_t device, std::uint32_t lineId);
    Found findControl(std::uint32_t device, std::uint32_t controlId);
    void postChange(std::uint32_t device, MixerChangeEvent::Kind kind, std::uint32_t id);

    SimTopology m_topology;
    std::vector<std::unique_ptr<Handle>> m_handles;
    std::vector<Failure> m_failures;
    std::vector<Call> m_calls;
    std::string m_lastError;
};

}  // namespace mixer
