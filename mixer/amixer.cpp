// Mixer component: the tree of the open mixer device, its change events, and the volume and
// switch of one line.
#include "mixer/amixer.h"

#include "common/errors.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <array>
#include <limits>

using namespace mixer;

namespace {

// The values of one control pass through a buffer of this many values that belongs to the call.
constexpr std::size_t kValueBufferSize = 101;
using ValueBuffer = std::array<std::int32_t, kValueBufferSize>;

std::uint32_t channelsOf(const MixerControl& control, std::uint32_t lineChannels)
{
    return (control.flags & kControlFlagUniform) ? 1 : lineChannels;
}

std::uint32_t itemsOf(const MixerControl& control)
{
    return (control.flags & kControlFlagMultiple) ? control.multipleItems : 0;
}

// A control whose values do not fit into the buffer is passed over.
bool fitsBuffer(std::uint32_t channels, std::uint32_t items)
{
    return std::uint64_t(channels) * std::max<std::uint32_t>(items, 1) <= kValueBufferSize;
}

bool isDisabled(const MixerControl& control)
{
    return (control.flags & kControlFlagDisabled) != 0;
}

std::int32_t toInt32(std::uint32_t value)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPointerList

TPointerList::TPointerList() = default;

TPointerList::~TPointerList()
{
    Clear();
}

std::int32_t TPointerList::Add(void* Item)
{
    FList.push_back(Item);
    return Count() - 1;
}

void* TPointerList::GetItem(std::int32_t Index) const
{
    if (Index < 0)
        throw common::ListIndexError(Index);
    return Index < Count() ? FList[static_cast<std::size_t>(Index)] : nullptr;
}

void TPointerList::Clear()
{
    if (FOnDisposeItem) {
        for (void* item : FList)
            FOnDisposeItem(item);
    }
    FList.clear();
}

std::int32_t TPointerList::Count() const
{
    return static_cast<std::int32_t>(FList.size());
}

// ---------------------------------------------------------------------------------------------
// The tree

TMixerControls::TMixerControls(TAudioMixer* AMixer, const MixerLine& line)
{
    // One block for all records of the line, fetched with one call; the list points into it.
    if (line.controls == 0)
        return;
    FControlBlock = std::make_unique<MixerControl[]>(line.controls);
    if (AMixer->service()->getLineControls(AMixer->handle(), line.lineId, line.controls, FControlBlock.get()) !=
        kNoError)
        return;
    for (std::uint32_t i = 0; i < line.controls; ++i)
        FItems.Add(&FControlBlock[i]);
}

const MixerControl* TMixerControls::ControlAt(std::int32_t Index) const
{
    return static_cast<const MixerControl*>(FItems.GetItem(Index));
}

std::int32_t TMixerControls::Count() const
{
    return FItems.Count();
}

TMixerConnection::TMixerConnection(TAudioMixer* AMixer, const MixerLine& line)
    : FOwnerMixer(AMixer), FLineInfo(line), FControlList(std::make_unique<TMixerControls>(AMixer, line))
{
}

TMixerConnections::TMixerConnections(TAudioMixer* AMixer, const MixerLine& destination) : FOwnerMixer(AMixer)
{
    FItems.FOnDisposeItem = [](void* item) { delete static_cast<TMixerConnection*>(item); };
    // A source line that cannot be described is left out; the following ones move up.
    for (std::uint32_t s = 0; s < destination.connections; ++s) {
        MixerLine line;
        line.destination = destination.destination;
        line.source = s;
        if (FOwnerMixer->service()->getSourceLine(FOwnerMixer->handle(), &line) != kNoError)
            continue;
        auto connection = std::make_unique<TMixerConnection>(FOwnerMixer, line);
        FItems.Add(connection.get());
        connection.release();
    }
}

TMixerConnections::~TMixerConnections()
{
    FItems.Clear();
}

TMixerConnection* TMixerConnections::ConnectionAt(std::int32_t Index) const
{
    return static_cast<TMixerConnection*>(FItems.GetItem(Index));
}

std::int32_t TMixerConnections::Count() const
{
    return FItems.Count();
}

TMixerDestination::TMixerDestination(TAudioMixer* AMixer, const MixerLine& line)
    : FOwnerMixer(AMixer),
      FLineInfo(line),
      FConnectionList(std::make_unique<TMixerConnections>(AMixer, FLineInfo))
{
    FControlList = std::make_unique<TMixerControls>(AMixer, line);
}

TMixerDestinations::TMixerDestinations(TAudioMixer* AMixer)
{
    FItems.FOnDisposeItem = [](void* item) { delete static_cast<TMixerDestination*>(item); };
    if (!AMixer)
        return;
    // A destination that cannot be described is left out; the following ones move up.
    for (std::uint32_t d = 0; d < AMixer->caps().destinations; ++d) {
        MixerLine line;
        line.destination = d;
        if (AMixer->service()->getDestinationLine(AMixer->handle(), &line) != kNoError)
            continue;
        auto destination = std::make_unique<TMixerDestination>(AMixer, line);
        FItems.Add(destination.get());
        destination.release();
    }
}

TMixerDestinations::~TMixerDestinations()
{
    FItems.Clear();
}

TMixerDestination* TMixerDestinations::DestinationAt(std::int32_t Index) const
{
    return static_cast<TMixerDestination*>(FItems.GetItem(Index));
}

std::int32_t TMixerDestinations::Count() const
{
    return FItems.Count();
}

// ---------------------------------------------------------------------------------------------
// TAudioMixer

TAudioMixer::TAudioMixer(QObject* owner, MixerService* service)
    : QObject(owner), m_service(service ? service : &defaultMixerService())
{
    // The device count is taken once, for the component's whole life.
    FDeviceCount = toInt32(m_service->deviceCount());
    FMixerId = -1;
    if (FDeviceCount == 0)
        FDestList = std::make_unique<TMixerDestinations>(nullptr);
    else
        SetMixerId(0);
}

TAudioMixer::~TAudioMixer()
{
    CloseMixer();
    FDestList.reset();
}

void TAudioMixer::SetMixerId(std::int32_t Value)
{
    if (Value < 0 || Value >= FDeviceCount)
        return;
    CloseMixer();

    // Twice with change notifications, then once without.
    const auto index = static_cast<std::uint32_t>(Value);
    HMixer handle = nullptr;
    MMResult result = m_service->open(&handle, index, this);
    if (result != kNoError)
        result = m_service->open(&handle, index, this);
    if (result != kNoError)
        result = m_service->open(&handle, index, nullptr);
    if (result != kNoError)
        return;  // CloseMixer left no device and an empty tree

    FHMixer = handle;
    FMixerId = Value;
    // On failure the capabilities of the previous device stay.
    m_service->getDevCaps(index, &FCaps);
    FManufacturer = FCaps.manufacturerId == 1 ? QStringLiteral("Microsoft")
                                              : QString::number(FCaps.manufacturerId) + QStringLiteral(" = Unknown");
    FDriverVersion = FCaps.driverVersion;
    FProductId = FCaps.productId;
    const std::string& name = FCaps.productName;
    FProductName = QString::fromUtf8(name.data(), static_cast<qsizetype>(std::min(name.find('\0'), name.size())));
    FNumberOfLine = toInt32(FCaps.destinations);

    FDestList.reset();
    FDestList = std::make_unique<TMixerDestinations>(this);
}

void TAudioMixer::CloseMixer()
{
    if (FMixerId >= 0) {
        m_service->close(FHMixer);
        FHMixer = nullptr;
        FMixerId = -1;
        // Notifications of the closed handle that have not been delivered yet are dropped.
        QCoreApplication::removePostedEvents(this, MixerChangeEvent::type());
    }
    // The tree is freed; what remains is the empty tree of "no device open", so that
    // DestinationList stays usable.
    FDestList.reset();
    FDestList = std::make_unique<TMixerDestinations>(nullptr);
}

DeviceRecord* TAudioMixer::openRecord()
{
    if (FMixerId < 0)
        return nullptr;
    const auto device = std::find_if(m_recordedDevices.begin(), m_recordedDevices.end(),
                                     [this](const auto& d) { return d.first == FMixerId; });
    if (device == m_recordedDevices.end())
        return nullptr;
    const auto record = std::find_if(m_records.begin(), m_records.end(),
                                     [&](const DeviceRecord& r) { return r.identity == device->second; });
    return record == m_records.end() ? nullptr : &*record;
}

bool TAudioMixer::saveDriverState()
{
    DeviceState state;
    if (FMixerId < 0 || m_service->readState(FHMixer, &state) != kNoError)
        return false;
    DeviceRecord record = startRecord(state, FProductName.toStdString(), FCaps.shared);
    std::erase_if(m_records, [&](const DeviceRecord& r) { return r.identity == record.identity; });
    std::erase_if(m_recordedDevices, [this](const auto& d) { return d.first == FMixerId; });
    m_recordedDevices.emplace_back(FMixerId, record.identity);
    m_records.push_back(std::move(record));
    if (OnRecordChange)
        OnRecordChange();
    return true;
}

std::optional<PutBackResult> TAudioMixer::restoreDriverState()
{
    DeviceRecord* record = openRecord();
    if (!record)
        return std::nullopt;
    // A sound server's sources belong to the whole desktop: only what the program did is undone,
    // and nothing that someone changed since.
    const PutBackResult result =
        putBack(*m_service, FHMixer, *record, record->shared ? PutBack::WhatTheProgramLeft : PutBack::Everything);
    if (record->entries.empty()) {
        const std::string identity = record->identity;
        std::erase_if(m_records, [&](const DeviceRecord& r) { return r.identity == identity; });
        std::erase_if(m_recordedDevices, [&](const auto& d) { return d.second == identity; });
    }
    if (OnRecordChange)
        OnRecordChange();
    return result;
}

void TAudioMixer::recordWrite(const DeviceState& before)
{
    DeviceRecord* record = openRecord();
    DeviceState after;
    if (!record || m_service->readState(FHMixer, &after) != kNoError)
        return;
    if (noteWrite(*record, before, after) && OnRecordChange)
        OnRecordChange();
}

mixer::CaptureSource TAudioMixer::RecordingSource() const
{
    return FMixerId >= 0 ? m_service->captureSource(FHMixer) : mixer::CaptureSource{};
}

std::vector<std::string> TAudioMixer::unmappedInputControls() const
{
    return FMixerId >= 0 ? m_service->unmappedInputControls(FHMixer) : std::vector<std::string>{};
}

bool TAudioMixer::event(QEvent* e)
{
    if (e->type() != MixerChangeEvent::type())
        return QObject::event(e);
    const auto* change = static_cast<MixerChangeEvent*>(e);
    // A notification names the handle; a handle closed since it was posted is gone and
    // is not reported. MixerH is the index of the device the handle belongs to.
    if (FMixerId < 0 || change->device != FHMixer)
        return true;
    const TMixerChange& handler = change->kind == MixerChangeEvent::LineChange ? OnLineChange : OnControlChange;
    if (handler)
        handler(this, FMixerId, static_cast<std::int32_t>(change->id));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line values

namespace {

struct LineRef {
    const TMixerDestination* destination = nullptr;
    const TMixerControls* controls = nullptr;
    const MixerLine* info = nullptr;
};

// The destination at DestIndex and, unless ConnIndex is -1, its source line at ConnIndex.
bool findLine(const TMixerDestinations& list, std::int32_t DestIndex, std::int32_t ConnIndex, LineRef& line)
{
    const TMixerDestination* destination = list.DestinationAt(DestIndex);
    if (!destination)
        return false;
    line.destination = destination;
    if (ConnIndex == -1) {
        line.controls = &destination->ControlList();
        line.info = &destination->LineInfo();
        return true;
    }
    const TMixerConnection* connection = destination->ConnectionList().ConnectionAt(ConnIndex);
    if (!connection)
        return false;
    line.controls = &connection->ControlList();
    line.info = &connection->LineInfo();
    return true;
}

// The entry of `lineId` in a selector list of `channels` x `items` texts: searched from
// channels - 1 in steps of channels, below items. No channels or no items, or texts that
// cannot be read: no entry.
std::int32_t findListEntry(MixerService& service, HMixer handle, const ControlDetails& request,
                           std::uint32_t lineId)
{
    const std::uint32_t n = request.channels;
    const std::uint32_t m = request.multipleItems;
    if (n == 0 || m == 0)
        return -1;
    auto texts = std::make_unique<ListText[]>(std::size_t(n) * m);
    if (service.getControlListTexts(handle, request, texts.get()) != kNoError)
        return -1;
    for (std::uint32_t k = n - 1; k < m; k += n) {
        if (texts[k].param1 == lineId)
            return static_cast<std::int32_t>(k);
    }
    return -1;
}

}  // namespace

bool TAudioMixer::GetLineValues(std::int32_t DestIndex, std::int32_t ConnIndex, std::int32_t& VolumeLeft,
                                std::int32_t& VolumeRight, std::int32_t& SwitchValue, bool& TwoChannels,
                                bool& VolumeDisabled, bool& SwitchDisabled, bool& SwitchFromList)
{
    VolumeLeft = -1;
    VolumeRight = -1;
    SwitchValue = -1;
    TwoChannels = false;
    VolumeDisabled = true;
    SwitchDisabled = true;
    SwitchFromList = false;

    LineRef line;
    if (!findLine(*FDestList, DestIndex, ConnIndex, line))
        return false;

    ValueBuffer values{};

    // The line's own volume and mute controls; a second one of a kind is read and dropped.
    for (std::int32_t i = 0; i < line.controls->Count() && (VolumeLeft == -1 || SwitchValue == -1); ++i) {
        const MixerControl& control = *line.controls->ControlAt(i);
        const bool isVolume = control.controlType == kControlTypeVolume;
        const bool isMute = control.controlType == kControlTypeMute;
        if ((!isVolume && !isMute) || (control.flags & kControlFlagMultiple))
            continue;
        const ControlDetails request{control.controlId, channelsOf(control, line.info->channels), 0};
        // A control without channels has no value to give.
        if (request.channels == 0 || !fitsBuffer(request.channels, 0))
            continue;
        if (m_service->getControlValues(FHMixer, request, values.data()) != kNoError)
            continue;
        if (isVolume && VolumeLeft == -1) {
            VolumeDisabled = isDisabled(control);
            VolumeLeft = values[0];
            if (request.channels > 1) {
                VolumeRight = values[1];
                TwoChannels = true;
            } else {
                VolumeRight = VolumeLeft;
            }
        } else if (isMute && SwitchValue == -1) {
            SwitchDisabled = isDisabled(control);
            SwitchValue = values[0] != 0 ? 1 : 0;
        }
    }

    if (SwitchValue != -1 || ConnIndex == -1)
        return true;

    // The destination's selector lists: every list-class control, until one lists the line.
    const TMixerControls& destControls = line.destination->ControlList();
    const std::uint32_t destChannels = line.destination->LineInfo().channels;
    for (std::int32_t i = 0; i < destControls.Count() && SwitchValue == -1; ++i) {
        const MixerControl& control = *destControls.ControlAt(i);
        if ((control.controlType & kControlClassMask) != kControlClassList)
            continue;
        const ControlDetails request{control.controlId, channelsOf(control, destChannels), itemsOf(control)};
        if (!fitsBuffer(request.channels, request.multipleItems))
            continue;
        if (m_service->getControlValues(FHMixer, request, values.data()) != kNoError)
            continue;
        const std::int32_t k = findListEntry(*m_service, FHMixer, request, line.info->lineId);
        if (k < 0)
            continue;
        SwitchValue = values[static_cast<std::size_t>(k)];
        SwitchDisabled = isDisabled(control);
        SwitchFromList = true;
    }
    return true;
}

bool TAudioMixer::SetLineValues(std::int32_t DestIndex, std::int32_t ConnIndex, std::int32_t VolumeLeft,
                                std::int32_t VolumeRight, std::int32_t SwitchValue)
{
    LineRef line;
    if (!findLine(*FDestList, DestIndex, ConnIndex, line))
        return false;

    // With a record of the device, what this write changes becomes the program's (mixerrecord.h).
    DeviceState before;
    const bool recorded = openRecord() && m_service->readState(FHMixer, &before) == kNoError;
    bool refused = false;
    const auto write = [&](const ControlDetails& request, const std::int32_t* values) {
        const MMResult r = m_service->setControlValues(FHMixer, request, values);
        if (r == kNoError)
            return;
        refused = true;
        const std::string text = m_service->lastErrorText();
        FErrorText = text.empty() ? QStringLiteral("Fehler %1").arg(r) : QString::fromStdString(text);
    };
    const auto finish = [&] {
        if (recorded)
            recordWrite(before);
        return !refused;
    };

    bool volumeDone = VolumeLeft == -1;
    bool switchDone = SwitchValue == -1;

    // The line's own volume and mute controls, the first of each kind.
    for (std::int32_t i = 0; i < line.controls->Count() && (!volumeDone || !switchDone); ++i) {
        const MixerControl& control = *line.controls->ControlAt(i);
        if (control.flags & kControlFlagMultiple)
            continue;
        const bool isVolume = control.controlType == kControlTypeVolume && !volumeDone;
        const bool isMute = control.controlType == kControlTypeMute && !switchDone;
        if (!isVolume && !isMute)
            continue;
        const ControlDetails request{control.controlId, channelsOf(control, line.info->channels), 0};
        if (request.channels == 0 || !fitsBuffer(request.channels, 0))
            continue;
        ValueBuffer values{};
        if (isVolume) {
            // Channels after the second take the second's value.
            const std::int32_t right = VolumeRight == -1 ? VolumeLeft : VolumeRight;
            values[0] = VolumeLeft;
            std::fill_n(values.begin() + 1, request.channels - 1, right);
            volumeDone = true;
        } else {
            std::fill_n(values.begin(), request.channels, SwitchValue);
            switchDone = true;
        }
        write(request, values.data());
    }

    if (switchDone || ConnIndex == -1)
        return finish();

    // The destination's first multiplexer or mixer list control takes the switch.
    const TMixerControls& destControls = line.destination->ControlList();
    const std::uint32_t destChannels = line.destination->LineInfo().channels;
    for (std::int32_t i = 0; i < destControls.Count(); ++i) {
        const MixerControl& control = *destControls.ControlAt(i);
        const bool isMux = control.controlType == kControlTypeMux;
        if (!isMux && control.controlType != kControlTypeMixer)
            continue;
        const ControlDetails request{control.controlId, channelsOf(control, destChannels), itemsOf(control)};
        if (!fitsBuffer(request.channels, request.multipleItems))
            continue;
        ValueBuffer values{};
        const bool valuesRead = m_service->getControlValues(FHMixer, request, values.data()) == kNoError;
        // A mixer list keeps the other lines' entries: without them nothing can be written.
        if (!isMux && !valuesRead)
            break;
        if (isMux)
            std::fill_n(values.begin(), std::min<std::uint32_t>(request.multipleItems, kValueBufferSize), 0);
        const std::int32_t k = findListEntry(*m_service, FHMixer, request, line.info->lineId);
        if (k >= 0) {
            values[static_cast<std::size_t>(k)] = SwitchValue;
            write(request, values.data());
        }
        break;
    }
    return finish();
}
