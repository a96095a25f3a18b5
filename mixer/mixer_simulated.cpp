// Simulated mixer driver: serves a topology held as data, records every call, fails on demand.
#include "mixer/mixer_simulated.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace mixer {

namespace {

// A uniform control holds one set of values for the whole line, other controls hold one set per
// channel of their line. This is why the lookups return the line together with the control. A
// volume without the flag on a two-channel line needs two values.
std::uint32_t shapeChannels(const SimControl& control, const SimLine& line)
{
    return (control.flags & kControlFlagUniform) ? 1 : line.channels;
}

// Zero means a plain control with one value per channel, whatever its items field says. Code that
// sizes values raises this to 1, while a request has to pass the 0 itself as multipleItems.
std::uint32_t shapeItems(const SimControl& control)
{
    return (control.flags & kControlFlagMultiple) ? control.items : 0;
}

bool isSingleSelect(const SimControl& control)
{
    return control.type == kControlTypeMux || control.type == kControlTypeSingleSelect;
}

// At most kMaxLineNameChars bytes, never cutting a UTF-8 sequence.
std::string lineName(const std::string& name)
{
    if (name.size() <= kMaxLineNameChars)
        return name;
    // name[end] is the first byte that would be dropped. While it is a continuation byte
    // (10xxxxxx), the cut would split a character, so the end moves back to that character's lead
    // byte. With a limit of 4, "abc" plus a two-byte letter is cut to the 3 bytes of "abc".
    std::size_t end = kMaxLineNameChars;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// Both sets are shared by all lines of one device, so a source cannot reuse an id of its
// destination or of a source elsewhere on the device. Line ids and control ids are separate number
// ranges and may coincide.
void checkLine(const SimLine& line, std::set<std::uint32_t>& lineIds, std::set<std::uint32_t>& controlIds)
{
    if (!lineIds.insert(line.lineId).second)
        throw std::invalid_argument("simulated mixer: duplicate line id in line " + line.name);
    for (const SimControl& control : line.controls) {
        if (!controlIds.insert(control.id).second)
            throw std::invalid_argument("simulated mixer: duplicate control id " + std::to_string(control.id));
        // The value count fixed here is what the read and write calls rely on when they copy by
        // channel and item without looking at the vector's size again. Two channels with three
        // items need 6 values, stored channel after channel; a plain stereo control needs 2.
        const std::size_t channels = shapeChannels(control, line);
        const std::size_t items = shapeItems(control);
        if (control.values.size() != channels * std::max<std::size_t>(items, 1))
            throw std::invalid_argument("simulated mixer: values do not fit control " + std::to_string(control.id));
        // A list control may come without texts, and getControlListTexts then refuses it. If it
        // has texts, there must be one per item and channel.
        if (!control.texts.empty() && control.texts.size() != channels * items)
            throw std::invalid_argument("simulated mixer: texts do not fit control " + std::to_string(control.id));
    }
}

}  // namespace

// The number of values has to match the line that will hold the control: one per channel, or a
// single one if the flags contain kControlFlagUniform. The match is checked when the service is
// constructed.
SimControl simVolume(std::uint32_t id, std::vector<std::int32_t> values, std::uint32_t flags)
{
    return SimControl{id, kControlTypeVolume, flags, 0, "Volume", std::move(values), {}};
}

// With its single value this fits a one-channel line, or any line if the flags contain
// kControlFlagUniform.
SimControl simMute(std::uint32_t id, std::int32_t value, std::uint32_t flags)
{
    return SimControl{id, kControlTypeMute, flags, 0, "Mute", {value}, {}};
}

// Builds one value and one text per entry, in the order given, so the same index addresses both.
// That covers one channel only: three entries on a stereo line need kControlFlagUniform, since the
// constructor would otherwise expect 6 values. The flags also need kControlFlagMultiple for the
// entries to count as items.
SimControl simList(std::uint32_t id, std::uint32_t type, const std::vector<SimListEntry>& entries,
                   std::uint32_t flags)
{
    SimControl control{id, type, flags, static_cast<std::uint32_t>(entries.size()), "List", {}, {}};
    for (const SimListEntry& entry : entries) {
        control.values.push_back(entry.value);
        // The line id links the list entry to a source line, which lets a caller find the source
        // that a multiplexer entry selects.
        control.texts.push_back(ListText{entry.lineId, 0, entry.name});
    }
    return control;
}

// The position in the destinations list is the number callers pass as MixerLine::destination, so
// playback is 0 and recording is 1. Control ids run from 1 to 8 over all lines because they have
// to be unique on the whole device. The destination count in the caps is left to the service's
// constructor.
SimTopology demoSoundCard()
{
    enum : std::uint32_t { kSpeakers = 0x0000, kRecording = 0x0001, kMic = 0x1000, kLineIn = 0x1001, kCd = 0x1002 };

    SimDevice card;
    card.caps.manufacturerId = 0xFFFF;
    card.caps.productId = 1;
    card.caps.driverVersion = 0x0100;
    card.caps.productName = "Demo-Soundkarte";

    SimDestination playback;
    playback.line = SimLine{"Lautsprecher", kSpeakers, 2, {simVolume(1, {49152, 49152}), simMute(2, 0)}};
    card.destinations.push_back(playback);

    SimDestination recording;
    // The values become {1, 0, 0}, so the microphone starts as the selected source. The entries
    // use the line ids of the three source lines added below; a change to one side has to be made
    // on the other as well.
    SimControl mux = simList(5, kControlTypeMux,
                             {{kMic, "Mikrofon", 1}, {kLineIn, "Line-In", 0}, {kCd, "CD", 0}});
    mux.name = "Aufnahmequelle";
    recording.line = SimLine{"Aufnahme", kRecording, 2, {simVolume(3, {49152, 49152}), simMute(4, 0), mux}};
    recording.sources = {
        SimLine{"Mikrofon", kMic, 1, {simVolume(6, {32768})}},
        SimLine{"Line-In", kLineIn, 2, {simVolume(7, {49152, 49152})}},
        SimLine{"CD", kCd, 2, {simVolume(8, {49152, 49152})}},
    };
    card.destinations.push_back(recording);

    return SimTopology{{card}};
}

// Takes over the topology and checks it once, throwing std::invalid_argument for duplicate ids or
// value counts that do not fit. The later calls depend on these checks: lookups stop at the first
// match, and copies trust the vector sizes.
SimulatedMixerService::SimulatedMixerService(SimTopology topology) : m_topology(std::move(topology))
{
    for (SimDevice& device : m_topology.devices) {
        // Derived from the data, so a count set by the caller is overwritten and cannot disagree
        // with the destinations that can be queried.
        device.caps.destinations = static_cast<std::uint32_t>(device.destinations.size());
        // New sets for each device: two devices may use the same ids, since every lookup also
        // names the device.
        std::set<std::uint32_t> lineIds;
        std::set<std::uint32_t> controlIds;
        for (const SimDestination& destination : device.destinations) {
            checkLine(destination.line, lineIds, controlIds);
            for (const SimLine& source : destination.sources)
                checkLine(source, lineIds, controlIds);
        }
    }
}

SimulatedMixerService::~SimulatedMixerService() = default;

// Failures are tried in the order they were added, and the first that matches a call decides its
// result.
void SimulatedMixerService::failOn(const Failure& failure)
{
    m_failures.push_back(failure);
}

void SimulatedMixerService::clearFailures()
{
    m_failures.clear();
}

// Returns copies in the order the calls were made, refused ones included, as record stores those
// too.
std::vector<SimulatedMixerService::Call> SimulatedMixerService::callsOf(Op op) const
{
    std::vector<Call> result;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(result),
                 [op](const Call& call) { return call.op == op; });
    return result;
}

// Empties the log only; planned failures stay in force with their remaining counts.
void SimulatedMixerService::clearCalls()
{
    m_calls.clear();
}

// Reads the stored values directly, without a log entry or an injected failure. An unknown device
// or control gives an empty vector.
std::vector<std::int32_t> SimulatedMixerService::values(std::uint32_t device, std::uint32_t controlId) const
{
    // The const_cast is needed because findControl returns pointers that can be written through;
    // here they are only read.
    const Found found = const_cast<SimulatedMixerService*>(this)->findControl(device, controlId);
    return found.control ? found.control->values : std::vector<std::int32_t>{};
}

void SimulatedMixerService::postLineChange(std::uint32_t device, std::uint32_t lineId)
{
    postChange(device, MixerChangeEvent::LineChange, lineId);
}

// Compares addresses and never dereferences the value passed in, so a null, closed or unknown
// handle simply yields nullptr. The handles are held by unique_ptr, so their addresses stay the
// same when the vector grows.
SimulatedMixerService::Handle* SimulatedMixerService::handleOf(HMixer device) const
{
    for (const auto& handle : m_handles) {
        if (reinterpret_cast<HMixer>(handle.get()) == device)
            return handle.get();
    }
    return nullptr;
}

// Decides whether a planned failure replaces the outcome of this call. The call must already carry
// its device, destination, source and id, because those are compared here. An empty result means
// that the call goes on normally.
std::optional<MMResult> SimulatedMixerService::injected(const Call& call)
{
    for (Failure& failure : m_failures) {
        // A count of 0 is used up: the entry stays in the list but no longer matches.
        if (failure.op != call.op || failure.times == 0)
            continue;
        // A field left unset matches everything. A failure with only an id set hits that id on
        // every device.
        if ((failure.device && *failure.device != call.device) ||
            (failure.destination && *failure.destination != call.destination) ||
            (failure.source && *failure.source != call.source) || (failure.id && *failure.id != call.id))
            continue;
        // Only positive counts go down, so a negative count fails every matching call until
        // clearFailures. With 2, two matching calls fail and the third goes through.
        if (failure.times > 0)
            --failure.times;
        m_lastError = "simulierter Fehler " + std::to_string(failure.result);
        return failure.result;
    }
    return std::nullopt;
}

// Changes a control from outside the service interface: no log entry, no injected failure, but the
// same change event that a write through a handle causes. The number of values must equal the
// stored number, which keeps the shape checked by the constructor intact.
void SimulatedMixerService::setValues(std::uint32_t device, std::uint32_t controlId, std::vector<std::int32_t> values)
{
    const Found found = findControl(device, controlId);
    if (!found.control || values.size() != found.control->values.size())
        throw std::invalid_argument("simulated mixer: values do not fit control " + std::to_string(controlId));
    found.control->values = std::move(values);
    postChange(device, MixerChangeEvent::ControlChange, controlId);
}

// Lists every control of the device as text, each destination line before its sources, in a form
// that writeStateEntry can read back. It is neither logged nor open to injected failures. A device
// with an empty identity has no state to offer.
MMResult SimulatedMixerService::readState(HMixer device, DeviceState* state)
{
    const Handle* handle = handleOf(device);
    if (!handle)
        return kErrInvalidHandle;
    const SimDevice& simDevice = m_topology.devices[handle->device];
    if (simDevice.identity.empty())
        return kErrNotSupported;
    state->identity = simDevice.identity;
    // Entries from an earlier call are dropped, so a state object can be reused.
    state->entries.clear();
    const auto add = [state](const SimLine& line) {
        for (const SimControl& control : line.controls) {
            std::string text;
            // All channels and items go into one text, separated by single spaces. Control 1 with
            // {49152, 49152} on the line "Lautsprecher" gives the key "1", the value "49152 49152"
            // and the label "Lautsprecher: Volume".
            for (std::int32_t v : control.values)
                text += (text.empty() ? "" : " ") + std::to_string(v);
            state->entries.push_back({std::to_string(control.id), text, line.name + ": " + control.name});
        }
    };
    for (const SimDestination& destination : simDevice.destinations) {
        add(destination.line);
        for (const SimLine& source : destination.sources)
            add(source);
    }
    return kNoError;
}

// Restores one control from an entry of readState. A bad handle or a device without identity
// returns before anything is logged; from there on, each result returned through record appears as
// a SetControlValues call.
MMResult SimulatedMixerService::writeStateEntry(HMixer device, const StateEntry& entry)
{
    const Handle* handle = handleOf(device);
    if (!handle)
        return kErrInvalidHandle;
    if (m_topology.devices[handle->device].identity.empty())
        return kErrNotSupported;
    // Written like any other write of the control, with its own failures.
    Call call{Op::SetControlValues, handle->device, 0, 0, static_cast<std::uint32_t>(std::atoi(entry.key.c_str())),
              false, {}, {}, kNoError};
    // The call carries the control's id, so a failure planned for SetControlValues and that id
    // also hits the restoring of its state.
    if (auto failure = injected(call))
        return record(call, *failure);
    const Found found = findControl(handle->device, call.id);
    if (!found.control)
        return record(call, kErrInvalidControl);
    std::vector<std::int32_t> values;
    // stoi skips leading spaces and counts them in `used`, so the separators need no handling of
    // their own. For "100 200" the first pass uses 3 characters, the second 4 including the space,
    // which ends at position 7.
    for (std::size_t pos = 0; pos < entry.value.size();) {
        std::size_t used = 0;
        values.push_back(std::stoi(entry.value.substr(pos), &used));
        pos += used;
    }
    // The full set is needed here. Unlike setControlValues, a single value is not spread over all
    // channels.
    if (values.size() != found.control->values.size())
        return record(call, kErrInvalidParam);
    // The log gets its copy first, since the next line moves the values into the control.
    call.values = values;
    found.control->values = std::move(values);
    const MMResult result = record(call, kNoError);
    postChange(handle->device, MixerChangeEvent::ControlChange, call.id);
    return result;
}

// An unknown handle gives a default CaptureSource, as there is no result code to report it with.
// The call is not logged.
CaptureSource SimulatedMixerService::captureSource(HMixer device)
{
    const Handle* handle = handleOf(device);
    return handle ? m_topology.devices[handle->device].capture : CaptureSource{};
}

// Stores the call with its outcome and hands the result back, so that callers can log and return
// in one statement. Refused calls are kept like successful ones.
MMResult SimulatedMixerService::record(Call call, MMResult result)
{
    call.result = result;
    m_calls.push_back(std::move(call));
    return result;
}

// Searches destinations and their sources alike, because line ids are unique over both. The
// pointer leads into the topology itself, and nullptr stands for an unknown device or line.
SimLine* SimulatedMixerService::findLine(std::uint32_t device, std::uint32_t lineId)
{
    if (device >= m_topology.devices.size())
        return nullptr;
    for (SimDestination& destination : m_topology.devices[device].destinations) {
        if (destination.line.lineId == lineId)
            return &destination.line;
        for (SimLine& source : destination.sources) {
            if (source.lineId == lineId)
                return &source;
        }
    }
    return nullptr;
}

// Returns the control along with the line that holds it, as the line's channel count is needed to
// work out the control's shape. Both pointers are null if the device or the control is unknown.
// Writes through the result change the topology directly.
SimulatedMixerService::Found SimulatedMixerService::findControl(std::uint32_t device, std::uint32_t controlId)
{
    if (device >= m_topology.devices.size())
        return {};
    auto search = [controlId](SimLine& line) -> Found {
        for (SimControl& control : line.controls) {
            if (control.id == controlId)
                return {&line, &control};
        }
        return {};
    };
    for (SimDestination& destination : m_topology.devices[device].destinations) {
        if (Found found = search(destination.line); found.control)
            return found;
        for (SimLine& source : destination.sources) {
            if (Found found = search(source); found.control)
                return found;
        }
    }
    return {};
}

// Notifies every open handle on the device that has a target, including the one through which a
// change was made. Each event carries the receiver's own handle. The events are queued and arrive
// when the target's thread processes its events, not during the call; Qt deletes them after
// delivery, hence the plain new.
void SimulatedMixerService::postChange(std::uint32_t device, MixerChangeEvent::Kind kind, std::uint32_t id)
{
    for (const auto& handle : m_handles) {
        if (handle->device == device && handle->target)
            QCoreApplication::postEvent(handle->target,
                                        new MixerChangeEvent(kind, reinterpret_cast<HMixer>(handle.get()), id));
    }
}

std::uint32_t SimulatedMixerService::deviceCount()
{
    return static_cast<std::uint32_t>(m_topology.devices.size());
}

// A null target is allowed and means that this handle gets no change events. The same device can
// be opened several times, each time with a handle of its own. The caller's handle variable is
// written only on success.
MMResult SimulatedMixerService::open(HMixer* device, std::uint32_t index, QObject* target)
{
    Call call{Op::Open, index, 0, 0, 0, target != nullptr, {}, {}, kNoError};
    // Asked before the arguments are checked, so a planned failure wins over a bad index or a null
    // pointer.
    if (auto failure = injected(call))
        return record(call, *failure);
    if (!device)
        return record(call, kErrInvalidParam);
    if (index >= m_topology.devices.size())
        return record(call, kErrBadDeviceId);
    auto handle = std::make_unique<Handle>();
    handle->device = index;
    handle->target = target;
    *device = reinterpret_cast<HMixer>(handle.get());
    m_handles.push_back(std::move(handle));
    return record(call, kNoError);
}

MMResult SimulatedMixerService::close(HMixer device)
{
    // For an unknown handle the log shows device 0, as there is no device to name. The handle
    // check comes before the injected failure, so a call with a bad handle does not use up a
    // planned one. The other logged calls that take a handle follow the same order.
    Handle* handle = handleOf(device);
    Call call{Op::Close, handle ? handle->device : 0, 0, 0, 0, false, {}, {}, kNoError};
    if (!handle)
        return record(call, kErrInvalidHandle);
    // An injected failure leaves the handle open and usable, and it can be closed again later.
    if (auto failure = injected(call))
        return record(call, *failure);
    m_handles.erase(std::find_if(m_handles.begin(), m_handles.end(),
                                 [handle](const auto& entry) { return entry.get() == handle; }));
    return record(call, kNoError);
}

// Works by device index and needs no open handle.
MMResult SimulatedMixerService::getDevCaps(std::uint32_t index, MixerCaps* caps)
{
    Call call{Op::GetDevCaps, index, 0, 0, 0, false, {}, {}, kNoError};
    if (auto failure = injected(call))
        return record(call, *failure);
    if (!caps)
        return record(call, kErrInvalidParam);
    if (index >= m_topology.devices.size())
        return record(call, kErrBadDeviceId);
    *caps = m_topology.devices[index].caps;
    return record(call, kNoError);
}

// Only line->destination is read; the other fields are filled in. The connections count tells the
// caller how many sources to ask getSourceLine for, from 0 up, and the controls count is the one
// getLineControls expects.
MMResult SimulatedMixerService::getDestinationLine(HMixer device, MixerLine* line)
{
    Handle* handle = handleOf(device);
    Call call{Op::GetDestinationLine, handle ? handle->device : 0, line ? line->destination : 0, 0, 0, false,
              {}, {}, kNoError};
    // The destination number is stored as the id as well, so a planned failure can name it through
    // either field.
    call.id = call.destination;
    if (!handle)
        return record(call, kErrInvalidHandle);
    if (auto failure = injected(call))
        return record(call, *failure);
    if (!line)
        return record(call, kErrInvalidParam);
    const SimDevice& simDevice = m_topology.devices[handle->device];
    if (line->destination >= simDevice.destinations.size())
        return record(call, kErrInvalidLine);
    const SimDestination& destination = simDevice.destinations[line->destination];
    line->source = 0;
    line->lineId = destination.line.lineId;
    line->channels = destination.line.channels;
    line->connections = static_cast<std::uint32_t>(destination.sources.size());
    line->controls = static_cast<std::uint32_t>(destination.line.controls.size());
    line->name = lineName(destination.line.name);
    return record(call, kNoError);
}

// Takes the destination and the source index within it from the line, and leaves both unchanged.
// Both have to be in range, since each destination counts its sources from 0.
MMResult SimulatedMixerService::getSourceLine(HMixer device, MixerLine* line)
{
    Handle* handle = handleOf(device);
    Call call{Op::GetSourceLine, handle ? handle->device : 0, line ? line->destination : 0,
              line ? line->source : 0, 0, false, {}, {}, kNoError};
    if (!handle)
        return record(call, kErrInvalidHandle);
    if (auto failure = injected(call))
        return record(call, *failure);
    if (!line)
        return record(call, kErrInvalidParam);
    const SimDevice& simDevice = m_topology.devices[handle->device];
    if (line->destination >= simDevice.destinations.size() ||
        line->source >= simDevice.destinations[line->destination].sources.size())
        return record(call, kErrInvalidLine);
    const SimLine& source = simDevice.destinations[line->destination].sources[line->source];
    line->lineId = source.lineId;
    line->channels = source.channels;
    line->connections = 0;
    line->controls = static_cast<std::uint32_t>(source.controls.size());
    line->name = lineName(source.name);
    return record(call, kNoError);
}

// Fills the caller's array with the controls of a destination or source line, in topology order.
MMResult SimulatedMixerService::getLineControls(HMixer device, std::uint32_t lineId, std::uint32_t count,
                                                MixerControl* controls)
{
    Handle* handle = handleOf(device);
    Call call{Op::GetLineControls, handle ? handle->device : 0, 0, 0, lineId, false, {}, {}, kNoError};
    if (!handle)
        return record(call, kErrInvalidHandle);
    if (auto failure = injected(call))
        return record(call, *failure);
    const SimLine* line = findLine(handle->device, lineId);
    if (!line)
        return record(call, kErrInvalidLine);
    // The count must be exact, neither smaller nor larger, so it has to come from the line's
    // controls field. A line without controls accepts 0 and a null array.
    if (count != line->controls.size() || (count > 0 && !controls))
        return record(call, kErrInvalidParam);
    for (std::uint32_t i = 0; i < count; ++i) {
        const SimControl& control = line->controls[i];
        controls[i] = MixerControl{control.id, control.type, control.flags, control.items, control.name};
    }
    return record(call, kNoError);
}

// Copies values channel after channel into the caller's array, which must hold channels times
// items values, or one per channel for a plain control.
MMResult SimulatedMixerService::getControlValues(HMixer device, const ControlDetails& request,
                                                 std::int32_t* values)
{
    Handle* handle = handleOf(device);
    Call call{Op::GetControlValues, handle ? handle->device : 0, 0, 0, request.controlId, false, request, {},
              kNoError};
    if (!handle)
        return record(call, kErrInvalidHandle);
    if (auto failure = injected(call))
        return record(call, *failure);
    const Found found = findControl(handle->device, request.controlId);
    if (!found.control)
        return record(call, kErrInvalidControl);
    const std::uint32_t channels = shapeChannels(*found.control, *found.line);
    const std::uint32_t items = shapeItems(*found.control);
    // A request covers either all channels or just one. On a stereo control 1 and 2 are accepted,
    // 3 is refused.
    const bool shapeOk = request.channels == channels || (request.channels == 1 && channels >= 1);
    if (!shapeOk || request.multipleItems != items)
        return record(call, kErrInvalidParam);
    // A one-channel request reads the first channel.
    const std::size_t count = std::size_t(request.channels) * std::max<std::uint32_t>(items, 1);
    if (count > 0 && !values)
        return record(call, kErrInvalidParam);
    // As the first channel's values come first, a shorter copy is enough for a one-channel
    // request: with 2 channels and 3 items it takes the first 3 of 6.
    std::copy_n(found.control->values.begin(), count, values);
    return record(call, kNoError);
}

MMResult SimulatedMixerService::getControlListTexts(HMixer device, const ControlDetails& request, ListText* texts)
{
    Handle* handle = handleOf(device);
    Call call{Op::GetControlListTexts, handle ? handle->device : 0, 0, 0, request.controlId, false, request, {},
              kNoError};
    if (!handle)
        return record(call, kErrInvalidHandle);
    if (auto failure = injected(call))
        return record(call, *failure);
    const Found found = findControl(handle->device, request.controlId);
    if (!found.control)
        return record(call, kErrInvalidControl);
    const std::uint32_t channels = shapeChannels(*found.control, *found.line);
    const std::uint32_t items = shapeItems(*found.control);
    // Only list controls given their texts have any.
    if ((found.control->type & kControlClassMask) != kControlClassList ||
        found.control->texts.size() != std::size_t(channels) * items)
        return record(call, kErrNotSupported);
    const bool shapeOk = request.channels == channels || (request.channels == 1 && channels >= 1);
    if (!shapeOk || request.multipleItems != items)
        return record(call, kErrInvalidParam);
    // No minimum of 1 here, unlike for values: without items there are no texts to copy.
    const std::size_t count = std::size_t(request.channels) * items;
    if (count > 0 && !texts)
        return record(call, kErrInvalidParam);
    std::copy_n(found.control->texts.begin(), count, texts);
    return record(call, kNoError);
}

// Checks the whole request before it stores anything, so a refused write leaves the control as it
// was and sends no event. An accepted write sends an event even if the values are the same as
// before.
MMResult SimulatedMixerService::setControlValues(HMixer device, const ControlDetails& request,
                                                 const std::int32_t* values)
{
    Handle* handle = handleOf(device);
    Call call{Op::SetControlValues, handle ? handle->device : 0, 0, 0, request.controlId, false, request, {},
              kNoError};
    // The values are logged before any check, so refused writes show what was asked for. The size
    // comes from the request alone, so the array must hold that many values even when the request
    // does not fit the control.
    const std::size_t written = std::size_t(request.channels) * std::max<std::uint32_t>(request.multipleItems, 1);
    if (values)
        call.values.assign(values, values + written);
    if (!handle)
        return record(call, kErrInvalidHandle);
    if (auto failure = injected(call))
        return record(call, *failure);
    const Found found = findControl(handle->device, request.controlId);
    if (!found.control)
        return record(call, kErrInvalidControl);
    SimControl& control = *found.control;
    const std::uint32_t channels = shapeChannels(control, *found.line);
    const std::uint32_t items = shapeItems(control);
    const bool shapeOk = request.channels == channels || (request.channels == 1 && channels >= 1);
    if (!shapeOk || request.multipleItems != items || (written > 0 && !values))
        return record(call, kErrInvalidParam);

    const std::uint32_t perChannel = std::max<std::uint32_t>(items, 1);
    // At most one entry per channel may be set in a single-choice list: {0, 1, 0} is accepted, {1,
    // 1, 0} refused. All zeros pass, which leaves nothing selected. Any value other than 0 counts
    // as set.
    if (isSingleSelect(control) && items > 0) {
        for (std::uint32_t channel = 0; channel < request.channels; ++channel) {
            const auto first = values + std::size_t(channel) * perChannel;
            if (std::count_if(first, first + perChannel, [](std::int32_t v) { return v != 0; }) > 1)
                return record(call, kErrInvalidParam);
        }
    }
    // A one-channel write sets every channel alike.
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        // With one channel in the request, each target channel copies from block 0: writing {100}
        // to a stereo volume stores {100, 100}. Otherwise each channel takes its own block.
        const std::uint32_t from = request.channels == 1 ? 0 : channel;
        std::copy_n(values + std::size_t(from) * perChannel, perChannel,
                    control.values.begin() + std::size_t(channel) * perChannel);
    }
    const MMResult result = record(call, kNoError);
    postChange(handle->device, MixerChangeEvent::ControlChange, control.id);
    return result;
}

}  // namespace mixer
