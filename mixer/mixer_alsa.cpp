// Mixer driver over ALSA: each sound card, and a sound server's control device, as a mixer
// device with a playback destination (0) and a recording destination (1) built from alsa-lib's
// simple mixer elements. Which elements make which lines is decided in alsa_linemodel.cpp; this
// file finds the devices, feeds the model, reads and writes the values and watches for changes.
#include "mixer/mixer_alsa.h"

#include "mixer/alsa_linemodel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mixer {
namespace {

// Devices, in this order: the device that ALSA's "default" records from first, so that a settings
// dialog confirmed without touching the device list chooses it: the sound server's control device
// when "default" is a server's plugin (PulseAudio, PipeWire), else ALSA's default card; then the
// other cards ("hw:CARD=<id>") in card order. The environment variable TRILVAN_ALSA_MIXERS, a
// comma-separated list of control device names such as "pulse,hw:CARD=PCH", replaces that
// discovery and its order; the tests use it to reach their own control devices.
constexpr const char* kDeviceListVariable = "TRILVAN_ALSA_MIXERS";

// These two indices are also the line ids of the destinations themselves, so 0 and 1 can't be
// reused as ids for sources.
constexpr std::uint32_t kDestinations = 2;
constexpr std::uint32_t kPlaybackDestination = 0;
constexpr std::uint32_t kRecordingDestination = 1;
// The top of the scale that toHardware and fromHardware convert to and from. It is 64-bit so that
// the products in both functions are computed in 64 bits even where long has 32.
constexpr std::int64_t kServiceMax = 65535;

// What discovery learned about a device without opening its mixer. AlsaDevice::open needs the
// control name, and build passes the two capture fields on to the line model.
struct DeviceEntry {
    std::string ctlName;
    std::string productName;
    // The ALSA card number, or -1 when the device is no hardware card, did not open, or was named
    // in the environment variable. The value decides how capture is probed and what captureSource
    // and getDevCaps report.
    int card = -1;
    bool capturePcm = false;     // the device can record
    std::string capturePcmName;  // its capture device's name, if it has one
};

// Volume mapping between the service's 0..65535 and an element's range, linear both ways,
// rounding to the nearest step (halves up); values outside either range are clamped.
long toHardware(std::int64_t value, long min, long max)
{
    // Clamping first keeps the result inside the range, so a request of -5 acts as 0 and one of
    // 70000 as 65535.
    value = std::clamp<std::int64_t>(value, 0, kServiceMax);
    // An empty or inverted range has nothing to scale, so its lower end is the one level there is.
    if (max <= min)
        return min;
    // Widened before the subtraction, because the distance between a very negative min and a large
    // max may not fit a 32-bit long.
    const std::int64_t span = std::int64_t(max) - min;
    // Doubling both sides allows the half step to be added in whole numbers. With a range of 0..1,
    // the value 32767 gives (65534 + 65535) / 131070 = 0 and 32768 gives (65536 + 65535) / 131070
    // = 1. With 0..100, 32768 gives 50.
    return static_cast<long>(min + (span * value * 2 + kServiceMax) / (2 * kServiceMax));
}

// The inverse of toHardware. In a range of 0..100 the level 50 becomes (50 * 65535 * 2 + 100) /
// 200 = 32768, which toHardware turns back into 50, so writing back a value just read leaves such
// an element where it was.
std::int32_t fromHardware(long value, long min, long max)
{
    // This also keeps the division below from dividing by a span of zero.
    if (max <= min)
        return 0;
    const std::int64_t span = std::int64_t(max) - min;
    // The offset from min is what gets scaled, so ranges that begin below zero work too, and the
    // numerator is never negative, which the rounding by truncation relies on.
    const std::int64_t offset = std::clamp<std::int64_t>(std::int64_t(value) - min, 0, span);
    return static_cast<std::int32_t>((offset * kServiceMax * 2 + span) / (2 * span));
}

// The simple mixer's per-direction functions, so that one code path serves both destinations.
struct Side {
    // These tests answer nonzero for yes. They say yes for common controls too, which is why the
    // line model is fed through ownVolume and ownSwitch instead.
    int (*hasVolume)(snd_mixer_elem_t*);
    int (*hasSwitch)(snd_mixer_elem_t*);
    // Joined means that the element has one value for all its channels. addControl turns this into
    // the uniform flag, and writeValues then ignores any second value.
    int (*volumeJoined)(snd_mixer_elem_t*);
    int (*switchJoined)(snd_mixer_elem_t*);
    int (*isMono)(snd_mixer_elem_t*);
    int (*hasChannel)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t);
    // The calls from here on return a negative error code on failure, which the callers hand to
    // result().
    int (*volumeRange)(snd_mixer_elem_t*, long*, long*);
    int (*getVolume)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long*);
    int (*setVolume)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long);
    // Sets the channels of the element alike. writeValues uses it first and then corrects the left
    // channel where the two differ.
    int (*setVolumeAll)(snd_mixer_elem_t*, long);
    int (*getSwitch)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, int*);
    int (*setSwitch)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, int);
    int (*setSwitchAll)(snd_mixer_elem_t*, int);
};

// The initialisers are positional and must follow the order of the fields in Side. Several fields
// have the same function type, so two swapped entries would still compile. Controls store the
// address of this object, so it has to outlive all devices.
const Side kPlayback{snd_mixer_selem_has_playback_volume,   snd_mixer_selem_has_playback_switch,
                     snd_mixer_selem_has_playback_volume_joined, snd_mixer_selem_has_playback_switch_joined,
                     snd_mixer_selem_is_playback_mono,      snd_mixer_selem_has_playback_channel,
                     snd_mixer_selem_get_playback_volume_range, snd_mixer_selem_get_playback_volume,
                     snd_mixer_selem_set_playback_volume,   snd_mixer_selem_set_playback_volume_all,
                     snd_mixer_selem_get_playback_switch,   snd_mixer_selem_set_playback_switch,
                     snd_mixer_selem_set_playback_switch_all};

// Must list the same functions in the same order as kPlayback. ownSwitch recognises the capture
// side by the address of this object, so a copy of it would not be treated as capture there.
const Side kCapture{snd_mixer_selem_has_capture_volume,   snd_mixer_selem_has_capture_switch,
                    snd_mixer_selem_has_capture_volume_joined, snd_mixer_selem_has_capture_switch_joined,
                    snd_mixer_selem_is_capture_mono,      snd_mixer_selem_has_capture_channel,
                    snd_mixer_selem_get_capture_volume_range, snd_mixer_selem_get_capture_volume,
                    snd_mixer_selem_set_capture_volume,   snd_mixer_selem_set_capture_volume_all,
                    snd_mixer_selem_get_capture_switch,   snd_mixer_selem_set_capture_switch,
                    snd_mixer_selem_set_capture_switch_all};

// A level or a switch of this side that is the element's own: common ("global") volumes such as
// "Mic Boost" count for both directions in alsa-lib and are no line of either.
bool ownVolume(snd_mixer_elem_t* elem, const Side& side)
{
    // The common test is needed because hasVolume also says yes for a common volume, which would
    // otherwise appear as a level under both destinations.
    return side.hasVolume(elem) && !snd_mixer_selem_has_common_volume(elem);
}

// Whether this side has a switch that can be a line's mute. Exclusive capture switches are
// excluded along with the common ones.
bool ownSwitch(snd_mixer_elem_t* elem, const Side& side)
{
    // Turning on an exclusive capture switch turns off the others in its group, so it acts as one
    // position of a selector. It reaches the model as captureExclusive and becomes a choice of a
    // multiplexer instead of a mute.
    if (&side == &kCapture && snd_mixer_selem_has_capture_switch_exclusive(elem))
        return false;
    return side.hasSwitch(elem) && !snd_mixer_selem_has_common_switch(elem);
}

using alsamodel::Kind;

// One input that a multiplexer can select. Which of the last three fields counts depends on the
// control: item for a selector element, exclusive for a group of exclusive switches, ownSwitch for
// inputs with separate switches.
struct Choice {
    std::string name;
    // The source line that this choice belongs to. readListTexts returns it as param1, which lets
    // a caller match an item to a line without comparing names.
    std::uint32_t lineId = 0;
    unsigned item = 0;                      // the selector's item
    snd_mixer_elem_t* exclusive = nullptr;  // or: the element whose exclusive capture switch selects it
    snd_mixer_elem_t* ownSwitch = nullptr;  // a capture switch that is on while the choice is selected
};

// A control as the service reports it in info, together with what is needed to carry out reads and
// writes on ALSA elements. The element pointers belong to alsa-lib and are reset in elementEvent
// when an element is removed.
struct Control {
    MixerControl info;
    Kind kind = Kind::Volume;
    // Points at kPlayback or kCapture, never at a temporary, since it is used for as long as the
    // device is open.
    const Side* side = &kCapture;
    unsigned channels = 1;             // values per request when all channels are asked for
    snd_mixer_elem_t* elem = nullptr;  // volume and mute: the element; mux: the selector, if any
    // At most one of exclusive and switches is set. With both false, a multiplexer works through
    // the selector element in elem.
    bool exclusive = false;            // mux over exclusive capture switches
    bool switches = false;             // mux over the inputs' own capture switches
    bool opensPath = false;            // switching the line on opens the path to the converter
    // Stays set until the device is closed. Reads and writes test it before they touch elem, which
    // may be null from then on.
    bool gone = false;                 // an element behind the control has been removed
    std::vector<Choice> choices;
};

// A line refers to its controls by id and not by pointer, so it can be moved into a vector and
// m_controls can grow while the lines are being built.
struct Line {
    MixerLine info;
    std::vector<std::uint32_t> controlIds;
};

// The position in sources is the source number that callers pass, and also the low part of the
// line id.
struct Destination {
    Line line;
    std::vector<Line> sources;
};

// Declared ahead of the class because its methods register these two functions with alsa-lib,
// while their bodies need the complete class.
int elementCallback(snd_mixer_elem_t* elem, unsigned int mask);
int mixerCallback(snd_mixer_t* mixer, unsigned int mask, snd_mixer_elem_t* elem);

// One open device. Line ids: destination d has id d, its source s has id 0x10000 * (d + 1) + s;
// control ids count from 1 in the order the controls were made. Both stay fixed while the device
// is open; elements that appear later are reported as a line change and left out until the next open.
class AlsaDevice {
public:
    AlsaDevice() = default;
    // Not copyable: the object's address is its handle and is also registered with alsa-lib as
    // callback data, and the destructor closes the mixer.
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;
    ~AlsaDevice();

    // To be called once on a new object. After a failure the object can only be destroyed; the
    // destructor copes with whatever had been opened by then.
    MMResult open(const DeviceEntry& entry, QObject* target);
    const std::string& ctlName() const { return m_ctlName; }

    // The handle is this object's address. The service compares it with the devices it holds and
    // does not dereference it, so a handle that matches none of them is rejected.
    HMixer handle() { return reinterpret_cast<HMixer>(this); }
    const Destination* destination(std::uint32_t index) const
    {
        return index < kDestinations ? &m_destinations[index] : nullptr;
    }
    const Line* lineById(std::uint32_t lineId) const;
    // Ids count from 1, so id 1 is element 0 of the vector, and 0 or an id past the end gives
    // null. The pointer stays good after open, because controls are added only while build runs.
    Control* control(std::uint32_t id) { return id >= 1 && id <= m_controls.size() ? &m_controls[id - 1] : nullptr; }

    MMResult readValues(Control& control, const ControlDetails& request, std::int32_t* values);
    MMResult writeValues(Control& control, const ControlDetails& request, const std::int32_t* values);
    MMResult readListTexts(const Control& control, const ControlDetails& request, ListText* texts);

    // The raw capture values of every element that writing the recording lines can change, per
    // channel as alsa-lib's simple mixer gives them: for each element its volumes, switches and
    // selector items, each an entry keyed "<element>,<index>\t<what>".
    MMResult readRecording(DeviceState* state);
    // Writes one such entry back, channel by channel; an exclusive switch that was on selects its
    // item again (one that was off writes nothing).
    MMResult writeRecordingEntry(const StateEntry& entry);
    const std::vector<std::string>& unmappedControls() const { return m_unmapped; }

    void elementEvent(snd_mixer_elem_t* elem, unsigned int mask);
    // Only notes the change. The flush that follows the handling of events posts it, once, however
    // many elements were added.
    void elementAdded() { m_structureChanged = true; }

private:
    void build(const DeviceEntry& entry);
    void addDestination(std::uint32_t index, const alsamodel::Destination& model,
                        const std::vector<alsamodel::Choice>& choices, const std::vector<snd_mixer_elem_t*>& elems);
    std::uint32_t addControl(Line& line, Kind kind, const Side& side, snd_mixer_elem_t* elem, const std::string& name,
                             unsigned channels);
    void watchElement(snd_mixer_elem_t* elem);
    std::vector<std::string> captureSourceItemNames() const;

    int openRecordingPath();
    void watch();
    void onActivated();
    bool pump();
    void markGone();
    void flush();
    MMResult checkRequest(const Control& control, const ControlDetails& request) const;
    MMResult result(int err);

    std::string m_ctlName;
    // Owned by this object and closed in the destructor. Null until snd_mixer_open has succeeded.
    snd_mixer_t* m_mixer = nullptr;
    // Belongs to the mixer once attached and is closed along with it, so it must not be closed
    // separately. It is kept for looking up raw controls by name.
    snd_hctl_t* m_hctl = nullptr;
    Destination m_destinations[kDestinations];
    // The elements whose values readRecording saves. A removed element leaves a null in its place.
    std::vector<snd_mixer_elem_t*> m_recordingElements;
    // The elements that openRecordingPath switches on and raises when an input is put into use.
    std::vector<snd_mixer_elem_t*> m_converters;
    std::vector<std::string> m_unmapped;
    // Indexed by control id minus 1. Nothing may be erased or reordered here, or the ids held by
    // lines and callers would name other controls.
    std::vector<Control> m_controls;
    // Becomes null by itself when the receiver is destroyed, after which flush drops the changes
    // instead of posting to a dead object.
    QPointer<QObject> m_target;
    std::vector<QSocketNotifier*> m_notifiers;
    // The descriptors as alsa-lib gave them, including the events to wait for. onActivated polls a
    // copy.
    std::vector<pollfd> m_pollfds;
    // Ids of changed controls, gathered by the element callbacks and emptied by flush. Duplicates
    // are allowed here.
    std::vector<std::uint32_t> m_changed;
    bool m_structureChanged = false;
    // Once set it is not reset: pump then fails, and with it reads and writes of values, until the
    // device is closed and opened again.
    bool m_gone = false;
    bool m_closing = false;
};

// The order matters: notifiers go before the mixer closes the descriptors they watch, and
// callbacks are taken off before closing, because alsa-lib reports elements as removed while it
// frees them.
AlsaDevice::~AlsaDevice()
{
    // Makes elementEvent and flush do nothing from here on, so that teardown neither alters the
    // controls nor posts events for a handle about to become invalid.
    m_closing = true;
    for (QSocketNotifier* notifier : m_notifiers)
        delete notifier;
    // Null when snd_mixer_open failed. A mixer opened by an open() that failed later is closed
    // here as well.
    if (m_mixer) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e))
            snd_mixer_elem_set_callback(e, nullptr);
        snd_mixer_set_callback(m_mixer, nullptr);
        snd_mixer_close(m_mixer);
    }
}

MMResult AlsaDevice::open(const DeviceEntry& entry, QObject* target)
{
    m_ctlName = entry.ctlName;
    const std::string& ctlName = entry.ctlName;
    if (snd_mixer_open(&m_mixer, 0) < 0) {
        // Tells the destructor that there is nothing to close.
        m_mixer = nullptr;
        return kErrNoMem;
    }
    // Opened here and not through snd_mixer_attach, so that the handle is at hand for
    // captureSourceItemNames and the device is non-blocking, which pump needs in order to return
    // when no event is waiting.
    if (snd_hctl_open(&m_hctl, ctlName.c_str(), SND_CTL_NONBLOCK) < 0) {
        m_hctl = nullptr;
        return kErrError;
    }
    if (snd_mixer_attach_hctl(m_mixer, m_hctl) < 0) {  // closes the hctl on failure
        m_hctl = nullptr;
        return kErrError;
    }
    // Registering the simple mixer class comes before loading, since it is that class which turns
    // the raw controls into the simple elements that build walks through.
    if (snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(m_mixer) < 0)
        return kErrError;
    build(entry);
    // Set after loading, so that the elements found by the load itself are not taken for elements
    // that appeared later and reported as a line change.
    snd_mixer_set_callback_private(m_mixer, this);
    snd_mixer_set_callback(m_mixer, mixerCallback);
    // Without a target there are no notifiers. Values are still current when read, because reads
    // and writes call pump themselves.
    if (target) {
        m_target = target;
        watch();
    }
    return kNoError;
}

// Searches destinations and their sources alike, as both kinds of id come from the same number
// space. Gives null for an unknown id.
const Line* AlsaDevice::lineById(std::uint32_t lineId) const
{
    for (const Destination& d : m_destinations) {
        if (d.line.info.lineId == lineId)
            return &d.line;
        for (const Line& s : d.sources)
            if (s.info.lineId == lineId)
                return &s;
    }
    return nullptr;
}

// Makes a control, appends it to m_controls and enters its id in the line. Volume and Mute need an
// element, while a Mux may come without one. The push can move the vector, so references to
// controls obtained earlier are invalid after this call.
std::uint32_t AlsaDevice::addControl(Line& line, Kind kind, const Side& side, snd_mixer_elem_t* elem,
                                     const std::string& name, unsigned channels)
{
    Control c;
    c.kind = kind;
    c.side = &side;
    c.elem = elem;
    c.channels = channels;
    // The size before the push plus 1: the first control gets id 1 and lies at index 0, as
    // control() expects.
    c.info.controlId = static_cast<std::uint32_t>(m_controls.size() + 1);
    c.info.name = limitName(name);
    switch (kind) {
    case Kind::Volume:
        c.info.controlType = kControlTypeVolume;
        if (side.volumeJoined(elem))
            c.info.flags |= kControlFlagUniform;
        break;
    case Kind::Mute:
        c.info.controlType = kControlTypeMute;
        if (side.switchJoined(elem))
            c.info.flags |= kControlFlagUniform;
        break;
    case Kind::Mux:
        c.info.controlType = kControlTypeMux;
        // Uniform because the selection holds for all channels together, and Multiple because a
        // request carries one value per choice. addDestination fills in the number of choices.
        c.info.flags = kControlFlagUniform | kControlFlagMultiple;
        break;
    }
    watchElement(elem);
    m_controls.push_back(std::move(c));
    // The id is read back from the vector because c has been moved from.
    line.controlIds.push_back(m_controls.back().info.controlId);
    line.info.controls = static_cast<std::uint32_t>(line.controlIds.size());
    return m_controls.back().info.controlId;
}

// Null is accepted, since many choices have neither kind of switch. Watching an element twice is
// harmless: the same callback and the same device are set again, and elementEvent looks for all
// controls that use the element.
void AlsaDevice::watchElement(snd_mixer_elem_t* elem)
{
    if (!elem)
        return;
    snd_mixer_elem_set_callback_private(elem, this);
    snd_mixer_elem_set_callback(elem, elementCallback);
}

// The item names of a "Capture Source" control, so that the elements alsa-lib splits it into
// are listed in the control's own order.
std::vector<std::string> AlsaDevice::captureSourceItemNames() const
{
    std::vector<std::string> names;
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    if (snd_ctl_elem_id_malloc(&id) < 0 || snd_ctl_elem_info_malloc(&info) < 0) {
        // The first allocation may have succeeded when the second failed, so id is released here.
        // It is still null if the first one failed.
        snd_ctl_elem_id_free(id);
        return names;
    }
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, "Capture Source");
    // Found by interface and name among the raw controls that snd_mixer_load has already loaded.
    // If there is no such control, or it is not an enumeration, the list stays empty.
    snd_hctl_elem_t* helem = snd_hctl_find_elem(m_hctl, id);
    if (helem && snd_hctl_elem_info(helem, info) == 0 &&
        snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED) {
        const unsigned count = snd_ctl_elem_info_get_items(info);
        for (unsigned k = 0; k < count; ++k) {
            // ALSA returns one item name per query, the one whose number was put into the info
            // beforehand. Hence the new query for every item, and an early end with the names
            // gathered so far if one fails.
            snd_ctl_elem_info_set_item(info, k);
            if (snd_hctl_elem_info(helem, info) < 0)
                break;
            names.push_back(snd_ctl_elem_info_get_item_name(info));
        }
    }
    snd_ctl_elem_info_free(info);
    snd_ctl_elem_id_free(id);
    return names;
}

// The service knows one or two channels per line. An element with more than two counts as 2, and
// writeValues treats the further channels like the right one.
unsigned channelsOf(snd_mixer_elem_t* elem, const Side& side)
{
    return side.isMono(elem) ? 1 : 2;
}

// What the line model needs to know of an element.
alsamodel::Element describe(snd_mixer_elem_t* e)
{
    alsamodel::Element d;
    d.name = snd_mixer_selem_get_name(e);
    d.index = snd_mixer_selem_get_index(e);
    d.active = snd_mixer_selem_is_active(e);
    // The own tests leave out common controls, and for capture also exclusive switches, so the
    // model sees just those levels and switches that can belong to one direction.
    d.playbackVolume = ownVolume(e, kPlayback);
    d.playbackSwitch = ownSwitch(e, kPlayback);
    d.captureVolume = ownVolume(e, kCapture);
    d.captureSwitch = ownSwitch(e, kCapture);
    d.captureExclusive = snd_mixer_selem_has_capture_switch_exclusive(e);
    // The group is asked for only where there is an exclusive switch, and is 0 otherwise.
    d.captureGroup = d.captureExclusive ? snd_mixer_selem_get_capture_group(e) : 0;
    d.enumerated = snd_mixer_selem_is_enumerated(e);
    d.enumCapture = d.enumerated && snd_mixer_selem_is_enum_capture(e);
    d.enumPlayback = d.enumerated && snd_mixer_selem_is_enum_playback(e);
    if (d.enumerated) {
        const int count = snd_mixer_selem_get_enum_items(e);
        for (int k = 0; k < count; ++k) {
            char buf[128] = {};
            // An item whose name can't be read is entered as an empty string and not skipped,
            // because the position in the list is the item number that is later written to the
            // selector. The buffer is zeroed and one byte is held back, so the text is terminated.
            d.items.push_back(snd_mixer_selem_get_enum_item_name(e, k, sizeof(buf) - 1, buf) < 0 ? "" : buf);
        }
    }
    // Here common controls count too: the channel number describes the element and not a line.
    // Without any volume or switch in this direction the model's default stays.
    if (snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e))
        d.playbackChannels = channelsOf(e, kPlayback);
    if (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e))
        d.captureChannels = channelsOf(e, kCapture);
    return d;
}

// Describes the elements to the line model and turns the indices in its answer back into element
// pointers. Runs once per open, since ids are handed out as controls are made.
void AlsaDevice::build(const DeviceEntry& entry)
{
    std::vector<snd_mixer_elem_t*> elems;
    alsamodel::Card card;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e)) {
        // Skipped in both lists at once. elems and card.elements must stay parallel, as the model
        // names an element by its index in card.elements.
        if (snd_mixer_elem_get_type(e) != SND_MIXER_ELEM_SIMPLE)
            continue;
        elems.push_back(e);
        card.elements.push_back(describe(e));
    }
    card.captureSourceItems = captureSourceItemNames();
    card.capturePcm = entry.capturePcm;
    card.capturePcmName = entry.capturePcmName;
    const alsamodel::Model model = alsamodel::buildModel(card);
    for (int i : model.recordingElements)
        m_recordingElements.push_back(elems[static_cast<std::size_t>(i)]);
    // Converters are watched in their own right, since a converter need not be the element of any
    // control.
    for (int i : model.converters) {
        m_converters.push_back(elems[static_cast<std::size_t>(i)]);
        watchElement(m_converters.back());
    }
    m_unmapped = model.unmappedControls;
    // Playback first, so its controls get the lower ids. It is given no choices, as these belong
    // to the recording side.
    addDestination(kPlaybackDestination, model.playback, {}, elems);
    addDestination(kRecordingDestination, model.recording, model.choices, elems);
}

// Builds one destination from its model: first the controls of the destination line, then the
// sources in model order. The choices refer to sources by index, and since ids are computed from
// that index, a multiplexer can name lines that have not been built yet.
void AlsaDevice::addDestination(std::uint32_t index, const alsamodel::Destination& model,
                                const std::vector<alsamodel::Choice>& choices,
                                const std::vector<snd_mixer_elem_t*>& elems)
{
    // The model writes a negative index for no element, which becomes a null pointer here.
    auto elemAt = [&](int i) { return i >= 0 ? elems[static_cast<std::size_t>(i)] : nullptr; };
    // For the recording destination, source 3 gets 0x10000 * 2 + 3 = 0x20003. As index + 1 is at
    // least 1, no source id can equal the destination ids 0 and 1.
    auto lineId = [&](std::size_t source) { return 0x10000 * (index + 1) + static_cast<std::uint32_t>(source); };
    auto addControls = [&](Line& line, const alsamodel::Line& lineModel) {
        for (const alsamodel::Control& c : lineModel.controls) {
            const Side& side = c.direction == alsamodel::Direction::Playback ? kPlayback : kCapture;
            const std::uint32_t id = addControl(line, c.kind, side, elemAt(c.element), c.name, line.info.channels);
            if (c.kind != Kind::Mux)
                continue;
            // Taken only after addControl has pushed the new entry, and not used past this round,
            // because the next push may move the vector.
            Control& mux = m_controls[id - 1];
            // With no selector element, one choice with an exclusive switch is enough to make the
            // multiplexer work through exclusive switches. Otherwise it works through the inputs'
            // own switches.
            mux.exclusive = c.element < 0 && std::any_of(choices.begin(), choices.end(), [](const auto& choice) {
                                return choice.exclusive >= 0;
                            });
            mux.switches = c.element < 0 && !mux.exclusive;
            for (const alsamodel::Choice& choice : choices) {
                Choice made;
                made.name = limitName(choice.name);
                made.lineId = lineId(choice.line);
                made.item = choice.item >= 0 ? static_cast<unsigned>(choice.item) : 0;
                made.exclusive = elemAt(choice.exclusive);
                made.ownSwitch = elemAt(choice.ownSwitch);
                // The switches behind a choice are watched as well as a selector, so that a
                // selection changed by another program is reported as a change of this
                // multiplexer.
                watchElement(made.exclusive);
                watchElement(made.ownSwitch);
                mux.choices.push_back(std::move(made));
            }
            // checkRequest demands exactly this number, and reads and writes step through the
            // values by the number of choices, so the two must agree.
            mux.info.multipleItems = static_cast<std::uint32_t>(mux.choices.size());
        }
    };

    Destination& d = m_destinations[index];
    d.line.info.destination = index;
    d.line.info.lineId = index;
    d.line.info.name = limitName(model.line.name);
    d.line.info.channels = model.line.channels;
    addControls(d.line, model.line);
    for (std::size_t s = 0; s < model.sources.size(); ++s) {
        Line line;
        line.info.destination = index;
        line.info.source = static_cast<std::uint32_t>(s);
        line.info.lineId = lineId(s);
        line.info.name = limitName(model.sources[s].name);
        line.info.channels = model.sources[s].channels;
        addControls(line, model.sources[s]);
        // A recording input opens the path to the converter when its switch goes on, or, without a
        // switch and outside the selector, when its level goes up.
        if (index == kRecordingDestination) {
            // An input that is one of the choices opens the path by being selected, so its level
            // alone must not do so.
            const bool chosen = std::any_of(choices.begin(), choices.end(),
                                            [&](const alsamodel::Choice& c) { return c.line == s; });
            Control* opener = nullptr;
            // A mute wins over a level whatever their order. With volume then mute, the volume is
            // taken first and then replaced; with mute then volume, the volume is passed over
            // because opener is already set.
            for (std::uint32_t id : line.controlIds) {
                Control& c = m_controls[id - 1];
                if (c.kind == Kind::Mute || (!opener && c.kind == Kind::Volume && !chosen))
                    opener = &c;
            }
            // The pointer into m_controls is still good here, since no control has been added
            // after the loop found it.
            if (opener)
                opener->opensPath = true;
        }
        d.sources.push_back(std::move(line));
    }
    d.line.info.connections = static_cast<std::uint32_t>(d.sources.size());
}

// Change notifications: the mixer's poll descriptors in socket notifiers of the calling (main)
// thread; each activation lets alsa-lib read the pending events, whose element callbacks collect
// the changed controls, and then posts one event per changed control to the target.
void AlsaDevice::watch()
{
    const int count = snd_mixer_poll_descriptors_count(m_mixer);
    if (count <= 0)
        return;
    m_pollfds.resize(static_cast<std::size_t>(count));
    const int filled = snd_mixer_poll_descriptors(m_mixer, m_pollfds.data(), static_cast<unsigned>(count));
    // The call may fill in fewer entries than announced, or return an error, which is negative.
    // The unfilled rest must not reach the notifiers as descriptors.
    m_pollfds.resize(static_cast<std::size_t>(std::max(filled, 0)));
    for (const pollfd& p : m_pollfds) {
        const QSocketNotifier::Type type = (p.events & POLLOUT) ? QSocketNotifier::Write : QSocketNotifier::Read;
        auto* notifier = new QSocketNotifier(p.fd, type);
        // The notifier is also the context object, so the connection ends with it. The lambda uses
        // this, which is why the destructor deletes the notifiers and markGone disables them
        // before handing them to deleteLater.
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { onActivated(); });
        m_notifiers.push_back(notifier);
    }
}

// Checks the state of the descriptors before alsa-lib reads from them, so that a vanished device
// is noticed even if handling its events reports no error.
void AlsaDevice::onActivated()
{
    if (m_gone)
        return;
    // A copy, because poll writes its results into the array. The timeout of 0 makes it a plain
    // query that does not hold up the event loop.
    std::vector<pollfd> fds = m_pollfds;
    for (pollfd& p : fds)
        p.revents = 0;
    // An interrupted poll is no sign of a lost device. It leaves revents at 0, and control goes on
    // to pump.
    if (::poll(fds.data(), fds.size(), 0) < 0 && errno != EINTR) {
        markGone();
        flush();
        return;
    }
    unsigned short revents = 0;
    for (const pollfd& p : fds)
        revents |= static_cast<unsigned short>(p.revents);
    // An error or a hang-up on a control descriptor means the card (or the server) has gone;
    // a descriptor left in that state would also wake the notifier without end.
    if (revents & (POLLERR | POLLNVAL | POLLHUP)) {
        markGone();
        flush();
        return;
    }
    pump();
}

// Reads pending events, so that alsa-lib's cached values are current, and posts what changed.
bool AlsaDevice::pump()
{
    if (m_gone)
        return false;
    const int err = snd_mixer_handle_events(m_mixer);
    // On the non-blocking handle -EAGAIN means that nothing was waiting, and -EINTR that a signal
    // came in between. Other errors count as the loss of the device.
    if (err < 0 && err != -EAGAIN && err != -EINTR)
        markGone();
    flush();
    return !m_gone;
}

void AlsaDevice::markGone()
{
    // Several paths can find the same loss; the line change is to be announced once.
    if (m_gone)
        return;
    m_gone = true;
    m_structureChanged = true;
    // Called from a notifier's own signal: the notifiers go later.
    for (QSocketNotifier* notifier : m_notifiers) {
        // Disabled at once, because deleteLater takes effect only when the event loop runs again,
        // and a descriptor in an error state would keep firing until then.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    // Ownership has passed to deleteLater, so the destructor must not find these pointers and
    // delete them a second time.
    m_notifiers.clear();
}

// Empties the collected changes into events for the target. Posting instead of calling keeps the
// receiver from re-entering the device in the middle of a read, a write or an alsa-lib callback.
void AlsaDevice::flush()
{
    std::vector<std::uint32_t> changed;
    // The collection is emptied even if nobody is listening, so it can't grow without limit on a
    // device opened without a target.
    changed.swap(m_changed);
    const bool structure = m_structureChanged;
    m_structureChanged = false;
    if (!m_target || m_closing)
        return;
    // One element can report several times in a batch, and one control can depend on several
    // elements. Collected ids of 3, 1, 3 become two events, for 1 and then for 3.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // Qt takes ownership of a posted event, so it is not deleted here.
    for (std::uint32_t id : changed)
        QCoreApplication::postEvent(m_target, new MixerChangeEvent(MixerChangeEvent::ControlChange, handle(), id));
    // A change of structure is reported for both destinations, as it is not recorded which of them
    // was affected.
    if (structure)
        for (const Destination& d : m_destinations)
            QCoreApplication::postEvent(m_target,
                                        new MixerChangeEvent(MixerChangeEvent::LineChange, handle(), d.line.info.lineId));
}

// Runs inside alsa-lib's event handling. It only records what changed and leaves posting to flush,
// which pump calls once all pending events have been read.
void AlsaDevice::elementEvent(snd_mixer_elem_t* elem, unsigned int mask)
{
    if (m_closing)
        return;
    // Compared for equality because the removal mask has all bits set, so a bit test would also
    // match an ordinary change of value. The entry is set to null and not erased; readRecording
    // skips nulls.
    if (mask == SND_CTL_EVENT_MASK_REMOVE)
        std::replace(m_recordingElements.begin(), m_recordingElements.end(), elem,
                     static_cast<snd_mixer_elem_t*>(nullptr));
    for (Control& c : m_controls) {
        // A multiplexer can depend on many elements: its selector and the switches behind its
        // choices. A change to any one of them concerns it.
        bool uses = c.elem == elem;
        for (Choice& choice : c.choices)
            uses = uses || choice.exclusive == elem || choice.ownSwitch == elem;
        if (!uses)
            continue;
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            // The element is freed after this call: forget it.
            if (c.elem == elem)
                c.elem = nullptr;
            for (Choice& choice : c.choices) {
                if (choice.exclusive == elem)
                    choice.exclusive = nullptr;
                if (choice.ownSwitch == elem)
                    choice.ownSwitch = nullptr;
            }
            // One lost element puts the whole control out of use, even a multiplexer whose other
            // choices still have theirs.
            c.gone = true;
            m_structureChanged = true;
        } else {
            m_changed.push_back(c.info.controlId);
        }
    }
}

// alsa-lib calls plain functions, so the device is recovered from the private pointer that
// watchElement stored. Returning 0 lets the event handling continue.
int elementCallback(snd_mixer_elem_t* elem, unsigned int mask)
{
    if (auto* device = static_cast<AlsaDevice*>(snd_mixer_elem_get_callback_private(elem)))
        device->elementEvent(elem, mask);
    return 0;
}

int mixerCallback(snd_mixer_t* mixer, unsigned int mask, snd_mixer_elem_t*)
{
    // Reacts to additions alone. Removals arrive through the callbacks of the elements concerned.
    if (mask & SND_CTL_EVENT_MASK_ADD)
        if (auto* device = static_cast<AlsaDevice*>(snd_mixer_get_callback_private(mixer)))
            device->elementAdded();
    return 0;
}

// A request names either one channel (all channels as one) or up to the control's channels;
// volume and mute controls have no items, a multiplexer exactly its choices.
MMResult AlsaDevice::checkRequest(const Control& control, const ControlDetails& request) const
{
    // At least one channel is accepted even for a line to which the model gave 0 channels, so that
    // its controls can be addressed as a whole.
    if (request.channels == 0 || request.channels > std::max(control.channels, 1u))
        return kErrInvalidParam;
    if (control.kind == Kind::Mux ? request.multipleItems != control.info.multipleItems : request.multipleItems != 0)
        return kErrInvalidParam;
    return kNoError;
}

// Turns an alsa-lib return value into a service result. Codes that mean the device has vanished
// also mark it as gone, and the flush tells the target at once, since the disabled notifiers no
// longer will.
MMResult AlsaDevice::result(int err)
{
    if (err >= 0)
        return kNoError;
    if (err == -ENODEV || err == -ENXIO || err == -EIO || err == -EBADFD)
        markGone();
    flush();
    return kErrError;
}

// Values are stored channel by channel, and for a multiplexer with one value per choice within
// each channel. The caller's array must therefore hold channels values, or channels times the
// number of choices.
MMResult AlsaDevice::readValues(Control& control, const ControlDetails& request, std::int32_t* values)
{
    if (const MMResult r = checkRequest(control, request); r != kNoError)
        return r;
    // The order counts: pump can deliver the removal of this very element, which sets gone and
    // clears the pointer, so gone is tested after it.
    if (!pump() || control.gone)
        return kErrError;
    const Side& side = *control.side;
    const unsigned channels = request.channels;
    switch (control.kind) {
    case Kind::Volume: {
        long min = 0, max = 0;
        if (const int err = side.volumeRange(control.elem, &min, &max); err < 0)
            return result(err);
        for (unsigned ch = 0; ch < channels; ++ch) {
            long v = 0;
            const auto id = ch == 0 ? SND_MIXER_SCHN_FRONT_LEFT : SND_MIXER_SCHN_FRONT_RIGHT;
            // One-channel controls are read through the mono id. For the rest, channel 0 is the
            // left and any further one the right.
            if (const int err = side.getVolume(control.elem, control.channels == 1 ? SND_MIXER_SCHN_MONO : id, &v);
                err < 0)
                return result(err);
            values[ch] = fromHardware(v, min, max);
        }
        return kNoError;
    }
    case Kind::Mute:
        // Same choice of channels as for the volume. The value is inverted because the service
        // asks for muted while ALSA stores on.
        for (unsigned ch = 0; ch < channels; ++ch) {
            int on = 0;
            const auto id = ch == 0 ? SND_MIXER_SCHN_FRONT_LEFT : SND_MIXER_SCHN_FRONT_RIGHT;
            if (const int err = side.getSwitch(control.elem, control.channels == 1 ? SND_MIXER_SCHN_MONO : id, &on);
                err < 0)
                return result(err);
            values[ch] = on ? 0 : 1;  // muted = switch off
        }
        return kNoError;
    case Kind::Mux: {
        const std::size_t items = control.choices.size();
        unsigned selected = 0;
        // Only a real selector is asked for its item. The other two kinds have no element in elem
        // and are read switch by switch below.
        if (!control.exclusive && !control.switches) {
            if (const int err = snd_mixer_selem_get_enum_item(control.elem, SND_MIXER_SCHN_MONO, &selected); err < 0)
                return result(err);
        }
        for (std::size_t k = 0; k < items; ++k) {
            const Choice& choice = control.choices[k];
            int on = 0;
            if (control.exclusive || control.switches) {
                // A choice without a switch, or one whose switch can't be read, keeps the 0 and
                // reads as not selected. With separate own switches, several choices can read as
                // selected at once.
                if (snd_mixer_elem_t* e = control.exclusive ? choice.exclusive : choice.ownSwitch)
                    snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_MONO, &on);
            } else {
                on = choice.item == selected;
            }
            // The selection is repeated for every channel asked for. With 2 channels, 3 choices
            // and the second selected, the values are 0 1 0 0 1 0.
            for (unsigned ch = 0; ch < channels; ++ch)
                values[ch * items + k] = on ? 1 : 0;
        }
        return kNoError;
    }
    }
    return kErrError;
}

MMResult AlsaDevice::writeValues(Control& control, const ControlDetails& request, const std::int32_t* values)
{
    if (const MMResult r = checkRequest(control, request); r != kNoError)
        return r;
    // As in readValues, gone is tested after pump, which may just have cleared the element
    // pointer.
    if (!pump() || control.gone)
        return kErrError;
    const Side& side = *control.side;
    // One value, or all channels of a joined element, set every channel alike; otherwise the
    // first value is the left channel and the second every other channel.
    const bool alike = request.channels == 1 || (control.info.flags & kControlFlagUniform);
    // Each step below runs only while err is not negative, so the first failure is the one that
    // result() gets to see.
    int err = 0;
    switch (control.kind) {
    case Kind::Volume: {
        long min = 0, max = 0;
        err = side.volumeRange(control.elem, &min, &max);
        if (err < 0)
            break;
        // All channels first get the right value, then the left one is corrected. For 1000 and
        // 60000, every channel is set to the level for 60000 and the front left then to the one
        // for 1000, so rear and other channels follow the right.
        err = side.setVolumeAll(control.elem, toHardware(values[alike ? 0 : 1], min, max));
        if (err >= 0 && !alike)
            err = side.setVolume(control.elem, SND_MIXER_SCHN_FRONT_LEFT, toHardware(values[0], min, max));
        // Turning a level down to 0 does not open the path. With unequal channels, one of them
        // above 0 is enough.
        if (err >= 0 && control.opensPath && (values[0] > 0 || (!alike && values[1] > 0)))
            err = openRecordingPath();
        break;
    }
    case Kind::Mute:
        // The same two steps as for the volume, inverted: a nonzero value means muted, so the
        // switch goes to 0.
        err = side.setSwitchAll(control.elem, values[alike ? 0 : 1] ? 0 : 1);
        if (err >= 0 && !alike)
            err = side.setSwitch(control.elem, SND_MIXER_SCHN_FRONT_LEFT, values[0] ? 0 : 1);
        // A value of 0 means not muted, so this is the case where the input is being switched on.
        if (err >= 0 && control.opensPath && (values[0] == 0 || (!alike && values[1] == 0)))
            err = openRecordingPath();
        break;
    case Kind::Mux: {
        // The first item with a nonzero value is selected. A selector always has one item
        // selected, so a request of zeros only leaves the hardware as it is.
        const auto it = std::find_if(values, values + control.choices.size(), [](std::int32_t v) { return v != 0; });
        // Leaves err at 0, so a request without a selection succeeds without having written
        // anything. Only the values of the first channel are looked at.
        if (it == values + control.choices.size())
            break;
        const Choice& choice = control.choices[static_cast<std::size_t>(it - values)];
        if (control.exclusive) {
            err = choice.exclusive ? snd_mixer_selem_set_capture_switch_all(choice.exclusive, 1) : -ENODEV;
        } else if (!control.switches) {
            err = snd_mixer_selem_set_enum_item(control.elem, SND_MIXER_SCHN_MONO, choice.item);
            // A selector with one value per channel: the same item on every further channel.
            for (int ch = 1; err >= 0 && ch <= SND_MIXER_SCHN_LAST; ++ch)
                if (snd_mixer_selem_set_enum_item(control.elem, static_cast<snd_mixer_selem_channel_id_t>(ch),
                                                  choice.item) < 0)
                    break;
        }
        // A choice's own capture switch follows it: on for the chosen input, off for the others.
        for (const Choice& other : control.choices)
            if (err >= 0 && other.ownSwitch)
                err = snd_mixer_selem_set_capture_switch_all(other.ownSwitch, &other == &choice ? 1 : 0);
        // Selecting an input is meant to make it audible in the recording, so the converters are
        // opened last, once the selection itself has succeeded.
        if (err >= 0)
            err = openRecordingPath();
        break;
    }
    }
    return result(err);
}

// The converters between the inputs and the recording: switched on, and each channel's level
// raised to 0 dB where the element tells its dB scale, else to the middle of its range; a level
// at or above that stays as it is.
int AlsaDevice::openRecordingPath()
{
    // Keeps the lowest code returned. A failure on one converter doesn't stop the others from
    // being opened, yet still reaches the caller.
    int err = 0;
    for (snd_mixer_elem_t* e : m_converters) {
        if (!e)
            continue;
        // An exclusive switch is left out because turning it on would change which input is
        // selected.
        if (snd_mixer_selem_has_capture_switch(e) && !snd_mixer_selem_has_capture_switch_exclusive(e))
            err = std::min(err, snd_mixer_selem_set_capture_switch_all(e, 1));
        long min = 0, max = 0;
        if (!snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_get_capture_volume_range(e, &min, &max) < 0 ||
            max <= min)
            continue;
        // The middle, rounded up: a range of 0..31 gives 0 + 32 / 2 = 16, and 0..30 gives 31 / 2 =
        // 15.
        long target = min + (max - min + 1) / 2;
        long dbMin = 0, dbMax = 0, unity = 0;
        // Asks for the raw level at 0 dB, taking the next one above if there is no exact match.
        // The target is replaced only if both queries succeed, and is then kept inside the range.
        if (snd_mixer_selem_get_capture_dB_range(e, &dbMin, &dbMax) == 0 && dbMax > dbMin &&
            snd_mixer_selem_ask_capture_dB_vol(e, 0, 1, &unity) == 0)
            target = std::clamp(unity, min, max);
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
            long value = 0;
            if (!snd_mixer_selem_has_capture_channel(e, id) || snd_mixer_selem_get_capture_volume(e, id, &value) < 0)
                continue;
            // Levels are only ever raised. With a target of 16, a channel at 10 goes to 16 and one
            // at 20 keeps its setting.
            if (value < target)
                err = std::min(err, snd_mixer_selem_set_capture_volume(e, id, target));
        }
    }
    return err;
}

namespace {

// These words end the keys of saved entries. readRecording writes them and writeRecordingEntry
// compares against them, so changing one makes entries saved earlier unrecognisable.
constexpr const char* kStateVolume = "volume";
constexpr const char* kStateSwitch = "switch";
constexpr const char* kStateItem = "item";

// Writes the values separated by single spaces, such as "20 31", in the form that numbers() reads.
// An empty list gives an empty text.
template <class T>
std::string joined(const std::vector<T>& values)
{
    std::string text;
    for (const T& v : values)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

// The inverse of joined. Reading stops at the first part that is no number or doesn't fit a long,
// and what came before is kept: "20 x" gives just 20.
std::vector<long> numbers(const std::string& text)
{
    std::vector<long> values;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t used = 0;
        try {
            // stol skips leading blanks and counts them in used. In "20 31" the first round uses 2
            // characters and the second the remaining 3, blank included.
            values.push_back(std::stol(text.substr(pos), &used));
        } catch (const std::exception&) {
            break;
        }
        pos += used;
    }
    return values;
}

}  // namespace

// Replaces whatever state held before. An element with two channels at 20 and 31 gives an entry
// with the key "Capture,0", a tab and "volume", and the value "20 31".
MMResult AlsaDevice::readRecording(DeviceState* state)
{
    if (!pump())
        return kErrError;
    state->identity = "alsa:" + m_ctlName;
    state->entries.clear();
    for (snd_mixer_elem_t* e : m_recordingElements) {
        // Elements removed since the device was opened are null here.
        if (!e)
            continue;
        const std::string name = snd_mixer_selem_get_name(e);
        const std::string element = name + "," + std::to_string(snd_mixer_selem_get_index(e)) + "\t";
        std::vector<long> volumes;
        std::vector<int> switches;
        std::vector<unsigned> items;
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
            // Missing channels are left out without a placeholder, so a value's place in the text
            // counts existing channels. writeRecordingEntry walks the channels in the same order
            // to match them up again.
            if (!snd_mixer_selem_has_capture_channel(e, id))
                continue;
            long volume = 0;
            int on = 0;
            if (snd_mixer_selem_has_capture_volume(e) && snd_mixer_selem_get_capture_volume(e, id, &volume) >= 0)
                volumes.push_back(volume);
            if (snd_mixer_selem_has_capture_switch(e) && snd_mixer_selem_get_capture_switch(e, id, &on) >= 0)
                switches.push_back(on);
        }
        unsigned item = 0;
        // Selector channels are not covered by the capture channel test, so they are read from 0
        // upwards until alsa-lib refuses one.
        for (int ch = 0; snd_mixer_selem_is_enumerated(e) && ch <= SND_MIXER_SCHN_LAST; ++ch) {
            if (snd_mixer_selem_get_enum_item(e, static_cast<snd_mixer_selem_channel_id_t>(ch), &item) < 0)
                break;
            items.push_back(item);
        }
        // An element contributes an entry only for what it has, so one element can yield up to
        // three entries or none.
        if (!volumes.empty())
            state->entries.push_back({element + kStateVolume, joined(volumes), name + ": Lautstärke"});
        if (!switches.empty())
            state->entries.push_back({element + kStateSwitch, joined(switches), name + ": Schalter"});
        if (!items.empty())
            state->entries.push_back({element + kStateItem, joined(items), name + ": Auswahl"});
    }
    return kNoError;
}

// Finds the element by name and index instead of by control id, so an entry can be restored after
// the device has been reopened and the ids assigned anew.
MMResult AlsaDevice::writeRecordingEntry(const StateEntry& entry)
{
    // The last comma is the separator, because element names may contain commas. In "Mic,Rear,1"
    // followed by a tab and "switch", the name is "Mic,Rear" and the index 1.
    const std::size_t comma = entry.key.rfind(',');
    const std::size_t tab = entry.key.find('\t', comma == std::string::npos ? 0 : comma);
    if (comma == std::string::npos || tab == std::string::npos)
        return kErrInvalidParam;
    const std::string what = entry.key.substr(tab + 1);
    const std::vector<long> values = numbers(entry.value);
    if (!pump())
        return kErrError;
    snd_mixer_selem_id_t* sid = nullptr;
    if (snd_mixer_selem_id_malloc(&sid) < 0)
        return kErrNoMem;
    snd_mixer_selem_id_set_name(sid, entry.key.substr(0, comma).c_str());
    snd_mixer_selem_id_set_index(sid, static_cast<unsigned>(std::atoi(entry.key.substr(comma + 1, tab - comma - 1).c_str())));
    // Searched for in the mixer after pump, so an element that has meanwhile been removed is not
    // found.
    snd_mixer_elem_t* e = snd_mixer_find_selem(m_mixer, sid);
    snd_mixer_selem_id_free(sid);
    if (!e)
        return kErrInvalidLine;
    int err = 0;
    // For a selector the position in the text is the channel number itself, as readRecording
    // numbers its channels from 0 without gaps.
    if (what == kStateItem) {
        for (std::size_t ch = 0; ch < values.size(); ++ch)
            err = std::min(err, snd_mixer_selem_set_enum_item(e, static_cast<snd_mixer_selem_channel_id_t>(ch),
                                                              static_cast<unsigned>(values[ch])));
        return result(err);
    }
    // Counts the values used, separately from ch, which may skip channels. If an element has only
    // channels 0 and 4, the second value goes to channel 4.
    std::size_t next = 0;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST && next < values.size(); ++ch) {
        const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (!snd_mixer_selem_has_capture_channel(e, id))
            continue;
        // Taken before it is known whether anything will be written, so that skipping a switch
        // that was off keeps later values on their own channels.
        const long value = values[next++];
        if (what == kStateVolume && snd_mixer_selem_has_capture_volume(e))
            err = std::min(err, snd_mixer_selem_set_capture_volume(e, id, value));
        else if (what == kStateSwitch && snd_mixer_selem_has_capture_switch(e) &&
                 (value || !snd_mixer_selem_has_capture_switch_exclusive(e)))
            err = std::min(err, snd_mixer_selem_set_capture_switch(e, id, static_cast<int>(value)));
    }
    return result(err);
}

// Works from what was stored at open and does not touch the device, so it needs no pump. The
// caller's array must hold channels times the number of choices, laid out as in readValues.
MMResult AlsaDevice::readListTexts(const Control& control, const ControlDetails& request, ListText* texts)
{
    if (control.kind != Kind::Mux)
        return kErrInvalidParam;
    if (const MMResult r = checkRequest(control, request); r != kNoError)
        return r;
    const std::size_t items = control.choices.size();
    for (unsigned ch = 0; ch < request.channels; ++ch)
        for (std::size_t k = 0; k < items; ++k) {
            ListText& text = texts[ch * items + k];
            text.param1 = control.choices[k].lineId;
            text.param2 = 0;
            text.name = control.choices[k].name;
        }
    return kNoError;
}

// Lets a unique_ptr close the control handle on every way out of the probing functions below. The
// other two deleters do the same for alsa-lib's info structures.
struct CtlDeleter {
    void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};
struct CardInfoDeleter {
    void operator()(snd_ctl_card_info_t* info) const { snd_ctl_card_info_free(info); }
};

struct PcmInfoDeleter {
    void operator()(snd_pcm_info_t* info) const { snd_pcm_info_free(info); }
};

// What a short look at a control device reveals. type tells a hardware card from a plugin such as
// that of a sound server.
struct CardInfo {
    std::string name;  // the card's name, else the control device's
    std::string id;
    int card = -1;
    snd_ctl_type_t type = SND_CTL_TYPE_HW;
};

// The card behind a control device; false when it does not open.
bool cardInfo(const std::string& ctlName, CardInfo* card)
{
    snd_ctl_t* raw = nullptr;
    // Non-blocking, so that probing doesn't wait for a device. The result is written only after
    // the allocations have succeeded, so card keeps its old content when false is returned.
    if (snd_ctl_open(&raw, ctlName.c_str(), SND_CTL_NONBLOCK) < 0)
        return false;
    std::unique_ptr<snd_ctl_t, CtlDeleter> ctl(raw);
    snd_ctl_card_info_t* rawInfo = nullptr;
    if (snd_ctl_card_info_malloc(&rawInfo) < 0)
        return false;
    std::unique_ptr<snd_ctl_card_info_t, CardInfoDeleter> info(rawInfo);
    *card = CardInfo{};
    card->type = snd_ctl_type(ctl.get());
    // The fallback for a device that gives no information or has an empty name.
    card->name = ctlName;
    if (snd_ctl_card_info(ctl.get(), info.get()) == 0) {
        if (*snd_ctl_card_info_get_name(info.get()))
            card->name = snd_ctl_card_info_get_name(info.get());
        card->id = snd_ctl_card_info_get_id(info.get());
        // A plugin's card number is not that of a hardware card, so it is replaced by -1 and later
        // code won't open "hw:" with it.
        card->card = card->type == SND_CTL_TYPE_HW ? snd_ctl_card_info_get_card(info.get()) : -1;
    }
    return true;
}

// Whether a hardware card has a capture device (as arecord -l lists them), and its name.
bool cardCanRecord(int card, std::string* pcmName)
{
    snd_ctl_t* raw = nullptr;
    if (snd_ctl_open(&raw, ("hw:" + std::to_string(card)).c_str(), SND_CTL_NONBLOCK) < 0)
        return false;
    std::unique_ptr<snd_ctl_t, CtlDeleter> ctl(raw);
    snd_pcm_info_t* rawInfo = nullptr;
    if (snd_pcm_info_malloc(&rawInfo) < 0)
        return false;
    std::unique_ptr<snd_pcm_info_t, PcmInfoDeleter> info(rawInfo);
    // The search starts from -1, and alsa-lib sets the number back to -1 after the last device,
    // which ends the loop.
    for (int device = -1; snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0;) {
        snd_pcm_info_set_device(info.get(), static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(info.get(), 0);
        snd_pcm_info_set_stream(info.get(), SND_PCM_STREAM_CAPTURE);
        // The query fails for a device without a capture stream. The first device that has one
        // decides the answer and supplies the name.
        if (snd_ctl_pcm_info(ctl.get(), info.get()) == 0) {
            *pcmName = snd_pcm_info_get_name(info.get());
            return true;
        }
    }
    return false;
}

// Whether a PCM of the control device's name is defined and opens for recording (a sound
// server's "default", or a test card's PCM).
bool namedPcmCanRecord(const std::string& name)
{
    // Loads ALSA's configuration into the global snd_config, which the search below reads.
    if (snd_config_update() < 0)
        return false;
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(snd_config, "pcm", name.c_str(), &definition) < 0)
        return false;
    // The search hands back a definition that the caller must free. It served only to show that
    // the name exists.
    snd_config_delete(definition);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that the probe does not wait for a device that is in use. It is closed
    // again at once, without having been configured.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

// Hardware cards are examined through their list of PCM devices, which opens no stream. Without a
// card number, the PCM of the same name has to be tried out.
DeviceEntry entryFor(const std::string& ctlName, const CardInfo& card)
{
    DeviceEntry entry{ctlName, card.name, card.card, false, {}};
    entry.capturePcm = card.card >= 0 ? cardCanRecord(card.card, &entry.capturePcmName) : namedPcmCanRecord(ctlName);
    return entry;
}

std::vector<DeviceEntry> discoverDevices(bool offerServerDefault)
{
    std::vector<DeviceEntry> devices;
    CardInfo info;

    // An unset variable and one of nothing but blanks are treated alike: normal discovery takes
    // place.
    const QByteArray list = qgetenv(kDeviceListVariable).trimmed();
    if (!list.isEmpty()) {
        for (const QByteArray& item : list.split(',')) {
            const std::string ctlName = item.trimmed().toStdString();
            // Empty parts are passed over, so " pulse, ,hw:CARD=PCH," gives two devices.
            if (ctlName.empty())
                continue;
            if (!cardInfo(ctlName, &info)) {
                devices.push_back({ctlName, ctlName, -1, false, {}});  // listed all the same: opening it will fail
                continue;
            }
            // Makes entryFor probe the PCM of the listed name instead of the hardware card.
            info.card = -1;  // named as listed, not as a card number
            devices.push_back(entryFor(ctlName, info));
        }
        return devices;
    }

    // What "default" records from: a sound server's plugin, or a card.
    int defaultCard = -1;
    // If "default" does not open, defaultCard stays -1 and the cards keep their natural order.
    if (cardInfo("default", &info)) {
        if (info.type != SND_CTL_TYPE_HW) {
            if (offerServerDefault)
                devices.push_back(entryFor("default", info));
        } else {
            defaultCard = info.card;
        }
    }
    std::vector<DeviceEntry> cards;
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        // A card that can't be opened is left out here, unlike a device named in the variable.
        if (!cardInfo("hw:" + std::to_string(card), &info))
            continue;
        // The id is preferred to the number because numbers depend on the order in which cards are
        // detected. The number serves where a card reports no id.
        DeviceEntry entry = entryFor(info.id.empty() ? "hw:" + std::to_string(card) : "hw:CARD=" + info.id, info);
        // With cards 0, 1 and 2 and 1 as the default, the list becomes 1, 0, 2: the others keep
        // their order behind it.
        if (card == defaultCard)
            cards.insert(cards.begin(), std::move(entry));
        else
            cards.push_back(std::move(entry));
    }
    devices.insert(devices.end(), cards.begin(), cards.end());
    return devices;
}

// Answers the service's calls by looking up the device behind a handle and passing the request on.
// It owns the list of devices found and the devices that are open; the two are independent, so a
// new discovery does not disturb open devices.
class AlsaMixerService : public MixerService {
public:
    explicit AlsaMixerService(bool offerServerDefault) : m_offerServerDefault(offerServerDefault) {}
    ~AlsaMixerService() override = default;

    std::uint32_t deviceCount() override
    {
        // Searches afresh on every call, so devices plugged in later are found. Indices refer to
        // the latest list and can mean another device after the next call.
        m_devices = discoverDevices(m_offerServerDefault);
        m_discovered = true;
        return static_cast<std::uint32_t>(m_devices.size());
    }

    MMResult open(HMixer* device, std::uint32_t index, QObject* target) override
    {
        if (!device)
            return kErrInvalidParam;
        const DeviceEntry* entry = entryAt(index);
        if (!entry)
            return kErrBadDeviceId;
        auto opened = std::make_unique<AlsaDevice>();
        // On failure the unique_ptr destroys the half-opened device, which closes what it had
        // opened, and the caller's handle is left untouched.
        if (const MMResult r = opened->open(*entry, target); r != kNoError)
            return r;
        *device = opened->handle();
        // The vector holds pointers, so devices keep their address, and thus their handle, when it
        // grows.
        m_open.push_back(std::move(opened));
        return kNoError;
    }

    MMResult close(HMixer device) override
    {
        const auto it = std::find_if(m_open.begin(), m_open.end(),
                                     [&](const std::unique_ptr<AlsaDevice>& d) { return d->handle() == device; });
        if (it == m_open.end())
            return kErrInvalidHandle;
        // Destroys the device, which stops its notifiers and closes the mixer. Events already
        // posted with this handle may still arrive at the target.
        m_open.erase(it);
        return kNoError;
    }

    MMResult getDevCaps(std::uint32_t index, MixerCaps* caps) override
    {
        if (!caps)
            return kErrInvalidParam;
        const DeviceEntry* entry = entryAt(index);
        if (!entry)
            return kErrBadDeviceId;
        *caps = MixerCaps{};
        // Devices without a card number report 0, the same as card 0, so the id does not tell the
        // two apart.
        caps->productId = entry->card >= 0 ? static_cast<std::uint16_t>(entry->card) : 0;
        caps->driverVersion = SND_LIB_VERSION;
        caps->productName = entry->productName;
        caps->destinations = kDestinations;
        return kNoError;
    }

    MMResult getDestinationLine(HMixer device, MixerLine* line) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        if (!line)
            return kErrInvalidParam;
        // line is both input and output: its destination is read here, before the whole structure
        // is overwritten.
        const Destination* dest = d->destination(line->destination);
        if (!dest)
            return kErrInvalidLine;
        *line = dest->line.info;
        return kNoError;
    }

    MMResult getSourceLine(HMixer device, MixerLine* line) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        if (!line)
            return kErrInvalidParam;
        const Destination* dest = d->destination(line->destination);
        // Takes destination and source from the caller's structure. On an error the structure
        // stays as it was.
        if (!dest || line->source >= dest->sources.size())
            return kErrInvalidLine;
        *line = dest->sources[line->source].info;
        return kNoError;
    }

    MMResult getLineControls(HMixer device, std::uint32_t lineId, std::uint32_t count,
                             MixerControl* controls) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        const Line* line = d->lineById(lineId);
        if (!line)
            return kErrInvalidLine;
        // The count must match exactly, so the caller asks the line for its number of controls
        // first. A null array is accepted only for a line without controls.
        if (count != line->controlIds.size() || (count > 0 && !controls))
            return kErrInvalidParam;
        for (std::uint32_t i = 0; i < count; ++i)
            controls[i] = d->control(line->controlIds[i])->info;
        return kNoError;
    }

    MMResult getControlValues(HMixer device, const ControlDetails& request, std::int32_t* values) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        Control* c = d->control(request.controlId);
        if (!c)
            return kErrInvalidControl;
        if (!values)
            return kErrInvalidParam;
        return d->readValues(*c, request, values);
    }

    MMResult getControlListTexts(HMixer device, const ControlDetails& request, ListText* texts) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        Control* c = d->control(request.controlId);
        if (!c)
            return kErrInvalidControl;
        if (!texts)
            return kErrInvalidParam;
        return d->readListTexts(*c, request, texts);
    }

    MMResult setControlValues(HMixer device, const ControlDetails& request, const std::int32_t* values) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        Control* c = d->control(request.controlId);
        if (!c)
            return kErrInvalidControl;
        if (!values)
            return kErrInvalidParam;
        return d->writeValues(*c, request, values);
    }

    MMResult readState(HMixer device, DeviceState* state) override
    {
        AlsaDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        return state ? d->readRecording(state) : kErrInvalidParam;
    }

    std::vector<std::string> unmappedInputControls(HMixer device) override
    {
        const AlsaDevice* d = find(device);
        return d ? d->unmappedControls() : std::vector<std::string>{};
    }

    MMResult writeStateEntry(HMixer device, const StateEntry& entry) override
    {
        AlsaDevice* d = find(device);
        return d ? d->writeRecordingEntry(entry) : kErrInvalidHandle;
    }

    // A card records through ALSA's "default" (the card number lets a sound server that holds
    // the card record it through its own source instead).
    CaptureSource captureSource(HMixer device) override
    {
        const AlsaDevice* d = find(device);
        // Matched by control name, since the list may have been built anew after the device was
        // opened and its index may have shifted. If the name is no longer listed, or the handle is
        // unknown, the card is -1.
        const auto entry = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&](const DeviceEntry& e) { return d && e.ctlName == d->ctlName(); });
        CaptureSource source;
        source.card = entry == m_devices.end() ? -1 : entry->card;
        return source;
    }

private:
    const DeviceEntry* entryAt(std::uint32_t index)
    {
        // Allows open and getDevCaps to be called without deviceCount first. An empty result
        // counts as discovered too, so it isn't searched for again here.
        if (!m_discovered)
            deviceCount();
        return index < m_devices.size() ? &m_devices[index] : nullptr;
    }

    // A linear search over the few open devices by address. Because the handle is compared and not
    // followed, a closed or made-up one gives null.
    AlsaDevice* find(HMixer device) const
    {
        for (const auto& d : m_open)
            if (d->handle() == device)
                return d.get();
        return nullptr;
    }

    bool m_offerServerDefault;
    std::vector<DeviceEntry> m_devices;
    bool m_discovered = false;
    std::vector<std::unique_ptr<AlsaDevice>> m_open;
};

}  // namespace

bool alsaDefaultIsSoundServer()
{
    CardInfo info;
    // Any control device called "default" that is not plain hardware counts as a server. If
    // "default" does not open, the answer is false.
    return cardInfo("default", &info) && info.type != SND_CTL_TYPE_HW;
}

std::unique_ptr<MixerService> createAlsaMixerService(bool offerServerDefault)
{
    return std::make_unique<AlsaMixerService>(offerServerDefault);
}

}  // namespace mixer
