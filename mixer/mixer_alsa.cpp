// Mixer driver over ALSA: each sound card, and a sound server's control device, as a mixer
// device with a playback destination (0) and a recording destination (1) built from alsa-lib's
// simple mixer elements.
#include "mixer/mixer_alsa.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mixer {
namespace {

// Devices: every sound card ("hw:CARD=<id>"), then the "default" control device when that is no
// hardware card (a sound server's plugin under PulseAudio or PipeWire). The environment variable
// TRILVAN_ALSA_MIXERS, a comma-separated list of control device names such as "pulse,hw:CARD=PCH",
// replaces that discovery; the tests use it to reach their own control devices.
constexpr const char* kDeviceListVariable = "TRILVAN_ALSA_MIXERS";

constexpr std::uint32_t kDestinations = 2;
constexpr std::uint32_t kPlaybackDestination = 0;
constexpr std::uint32_t kRecordingDestination = 1;
constexpr std::int64_t kServiceMax = 65535;

struct DeviceEntry {
    std::string ctlName;
    std::string productName;
    int card = -1;
};

// At most kMaxLineNameChars bytes, never ending inside a UTF-8 sequence.
std::string limitName(std::string name)
{
    if (name.size() <= kMaxLineNameChars)
        return name;
    std::size_t n = kMaxLineNameChars;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    name.resize(n);
    return name;
}

// Volume mapping between the service's 0..65535 and an element's range, linear both ways,
// rounding to the nearest step (halves up); values outside either range are clamped.
long toHardware(std::int64_t value, long min, long max)
{
    value = std::clamp<std::int64_t>(value, 0, kServiceMax);
    if (max <= min)
        return min;
    const std::int64_t span = std::int64_t(max) - min;
    return static_cast<long>(min + (span * value * 2 + kServiceMax) / (2 * kServiceMax));
}

std::int32_t fromHardware(long value, long min, long max)
{
    if (max <= min)
        return 0;
    const std::int64_t span = std::int64_t(max) - min;
    const std::int64_t offset = std::clamp<std::int64_t>(std::int64_t(value) - min, 0, span);
    return static_cast<std::int32_t>((offset * kServiceMax * 2 + span) / (2 * span));
}

std::string elementName(snd_mixer_elem_t* elem)
{
    std::string name = snd_mixer_selem_get_name(elem);
    if (const unsigned index = snd_mixer_selem_get_index(elem); index > 0)
        name += ' ' + std::to_string(index);
    return name;
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The simple mixer's per-direction functions, so that one code path serves both destinations.
struct Side {
    int (*hasVolume)(snd_mixer_elem_t*);
    int (*hasSwitch)(snd_mixer_elem_t*);
    int (*volumeJoined)(snd_mixer_elem_t*);
    int (*switchJoined)(snd_mixer_elem_t*);
    int (*isMono)(snd_mixer_elem_t*);
    int (*hasChannel)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t);
    int (*volumeRange)(snd_mixer_elem_t*, long*, long*);
    int (*getVolume)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long*);
    int (*setVolume)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long);
    int (*setVolumeAll)(snd_mixer_elem_t*, long);
    int (*getSwitch)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, int*);
    int (*setSwitch)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, int);
    int (*setSwitchAll)(snd_mixer_elem_t*, int);
};

const Side kPlayback{snd_mixer_selem_has_playback_volume,   snd_mixer_selem_has_playback_switch,
                     snd_mixer_selem_has_playback_volume_joined, snd_mixer_selem_has_playback_switch_joined,
                     snd_mixer_selem_is_playback_mono,      snd_mixer_selem_has_playback_channel,
                     snd_mixer_selem_get_playback_volume_range, snd_mixer_selem_get_playback_volume,
                     snd_mixer_selem_set_playback_volume,   snd_mixer_selem_set_playback_volume_all,
                     snd_mixer_selem_get_playback_switch,   snd_mixer_selem_set_playback_switch,
                     snd_mixer_selem_set_playback_switch_all};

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
    return side.hasVolume(elem) && !snd_mixer_selem_has_common_volume(elem);
}

bool ownSwitch(snd_mixer_elem_t* elem, const Side& side)
{
    if (&side == &kCapture && snd_mixer_selem_has_capture_switch_exclusive(elem))
        return false;
    return side.hasSwitch(elem) && !snd_mixer_selem_has_common_switch(elem);
}

unsigned channelsOf(snd_mixer_elem_t* elem, const Side& side)
{
    return side.isMono(elem) ? 1 : 2;
}

// A capture-source selector kept as one enumerated element: "Input Source" (alsa-lib makes it a
// capture enumeration) or a USB selector unit named "... Capture Source", which alsa-lib does not
// recognise as capture and which is therefore matched by name.
bool isSelector(snd_mixer_elem_t* elem)
{
    if (!snd_mixer_selem_is_enumerated(elem))
        return false;
    return snd_mixer_selem_is_enum_capture(elem) || endsWith(snd_mixer_selem_get_name(elem), "Capture Source");
}

enum class Kind { Volume, Mute, Mux };

struct Choice {
    std::string name;
    std::uint32_t lineId = 0;
    unsigned item = 0;                      // the selector's item
    snd_mixer_elem_t* exclusive = nullptr;  // or: the element whose exclusive capture switch selects it
};

struct Control {
    MixerControl info;
    Kind kind = Kind::Volume;
    const Side* side = &kCapture;
    unsigned channels = 1;             // values per request when all channels are asked for
    snd_mixer_elem_t* elem = nullptr;  // volume and mute: the element; mux: the selector, if any
    bool exclusive = false;            // mux over exclusive capture switches
    bool gone = false;                 // an element behind the control has been removed
    std::vector<Choice> choices;
};

struct Line {
    MixerLine info;
    std::vector<std::uint32_t> controlIds;
};

struct Destination {
    Line line;
    std::vector<Line> sources;
};

int elementCallback(snd_mixer_elem_t* elem, unsigned int mask);
int mixerCallback(snd_mixer_t* mixer, unsigned int mask, snd_mixer_elem_t* elem);

// One open device. Line ids: destination d has id d, its source s has id 0x10000 * (d + 1) + s;
// control ids count from 1 in the order the controls were made. Both stay fixed while the device
// is open; elements that appear later are reported as a line change and left out until the next open.
class AlsaDevice {
public:
    AlsaDevice() = default;
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;
    ~AlsaDevice();

    MMResult open(const std::string& ctlName, QObject* target);

    HMixer handle() { return reinterpret_cast<HMixer>(this); }
    const Destination* destination(std::uint32_t index) const
    {
        return index < kDestinations ? &m_destinations[index] : nullptr;
    }
    const Line* lineById(std::uint32_t lineId) const;
    Control* control(std::uint32_t id) { return id >= 1 && id <= m_controls.size() ? &m_controls[id - 1] : nullptr; }

    MMResult readValues(Control& control, const ControlDetails& request, std::int32_t* values);
    MMResult writeValues(Control& control, const ControlDetails& request, const std::int32_t* values);
    MMResult readListTexts(const Control& control, const ControlDetails& request, ListText* texts);

    void elementEvent(snd_mixer_elem_t* elem, unsigned int mask);
    void elementAdded() { m_structureChanged = true; }

private:
    void build();
    std::uint32_t addControl(Line& line, Kind kind, const Side& side, snd_mixer_elem_t* elem, const std::string& name,
                             unsigned channels);
    void addElementLine(Destination& destination, std::uint32_t destIndex, snd_mixer_elem_t* elem, const Side& side,
                        const std::string& name);
    std::vector<std::string> captureSourceItemNames() const;

    void watch();
    void onActivated();
    bool pump();
    void markGone();
    void flush();
    MMResult checkRequest(const Control& control, const ControlDetails& request) const;
    MMResult result(int err);

    snd_mixer_t* m_mixer = nullptr;
    snd_hctl_t* m_hctl = nullptr;
    Destination m_destinations[kDestinations];
    std::vector<Control> m_controls;
    QPointer<QObject> m_target;
    std::vector<QSocketNotifier*> m_notifiers;
    std::vector<pollfd> m_pollfds;
    std::vector<std::uint32_t> m_changed;
    bool m_structureChanged = false;
    bool m_gone = false;
    bool m_closing = false;
};

AlsaDevice::~AlsaDevice()
{
    m_closing = true;
    for (QSocketNotifier* notifier : m_notifiers)
        delete notifier;
    if (m_mixer) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e))
            snd_mixer_elem_set_callback(e, nullptr);
        snd_mixer_set_callback(m_mixer, nullptr);
        snd_mixer_close(m_mixer);
    }
}

MMResult AlsaDevice::open(const std::string& ctlName, QObject* target)
{
    if (snd_mixer_open(&m_mixer, 0) < 0) {
        m_mixer = nullptr;
        return kErrNoMem;
    }
    if (snd_hctl_open(&m_hctl, ctlName.c_str(), SND_CTL_NONBLOCK) < 0) {
        m_hctl = nullptr;
        return kErrError;
    }
    if (snd_mixer_attach_hctl(m_mixer, m_hctl) < 0) {  // closes the hctl on failure
        m_hctl = nullptr;
        return kErrError;
    }
    if (snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(m_mixer) < 0)
        return kErrError;
    build();
    snd_mixer_set_callback_private(m_mixer, this);
    snd_mixer_set_callback(m_mixer, mixerCallback);
    if (target) {
        m_target = target;
        watch();
    }
    return kNoError;
}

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

std::uint32_t AlsaDevice::addControl(Line& line, Kind kind, const Side& side, snd_mixer_elem_t* elem,
                                     const std::string& name, unsigned channels)
{
    Control c;
    c.kind = kind;
    c.side = &side;
    c.elem = elem;
    c.channels = channels;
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
        c.info.flags = kControlFlagUniform | kControlFlagMultiple;
        break;
    }
    if (elem) {
        snd_mixer_elem_set_callback_private(elem, this);
        snd_mixer_elem_set_callback(elem, elementCallback);
    }
    m_controls.push_back(std::move(c));
    line.controlIds.push_back(m_controls.back().info.controlId);
    line.info.controls = static_cast<std::uint32_t>(line.controlIds.size());
    return m_controls.back().info.controlId;
}

void AlsaDevice::addElementLine(Destination& destination, std::uint32_t destIndex, snd_mixer_elem_t* elem,
                                const Side& side, const std::string& name)
{
    Line line;
    line.info.destination = destIndex;
    line.info.source = static_cast<std::uint32_t>(destination.sources.size());
    line.info.lineId = 0x10000 * (destIndex + 1) + line.info.source;
    line.info.name = limitName(name);
    line.info.channels = elem ? channelsOf(elem, side) : 1;
    if (elem && ownVolume(elem, side))
        addControl(line, Kind::Volume, side, elem, elementName(elem) + " Volume", line.info.channels);
    if (elem && ownSwitch(elem, side))
        addControl(line, Kind::Mute, side, elem, elementName(elem) + " Switch", line.info.channels);
    destination.sources.push_back(std::move(line));
}

// The item names of a "Capture Source" control, so that the elements alsa-lib splits it into
// are listed in the control's own order.
std::vector<std::string> AlsaDevice::captureSourceItemNames() const
{
    std::vector<std::string> names;
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    if (snd_ctl_elem_id_malloc(&id) < 0 || snd_ctl_elem_info_malloc(&info) < 0) {
        snd_ctl_elem_id_free(id);
        return names;
    }
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, "Capture Source");
    snd_hctl_elem_t* helem = snd_hctl_find_elem(m_hctl, id);
    if (helem && snd_hctl_elem_info(helem, info) == 0 &&
        snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED) {
        const unsigned count = snd_ctl_elem_info_get_items(info);
        for (unsigned k = 0; k < count; ++k) {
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

// Destination 0: the "Master" element (else the first with a playback volume) gives the line's own
// volume and switch; the other playback elements are its source lines. Destination 1: the
// "Capture" element (else the first capture element with a volume that is no selector choice)
// gives the line's own level and switch; its source lines are the choices of the capture-source
// selector, listed by a multiplexer control, followed by the other elements with a capture volume
// or switch. A choice that has an
// element of the same name takes that element's capture volume (and switch, for a selector
// enumeration) as its own controls. Elements with only a playback volume are no recording inputs.
void AlsaDevice::build()
{
    std::vector<snd_mixer_elem_t*> playback, capture, exclusive;
    snd_mixer_elem_t* selector = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e)) {
        if (snd_mixer_elem_get_type(e) != SND_MIXER_ELEM_SIMPLE || !snd_mixer_selem_is_active(e))
            continue;
        if (isSelector(e)) {
            if (!selector)
                selector = e;
            continue;
        }
        if (snd_mixer_selem_is_enumerated(e))
            continue;
        if (ownVolume(e, kPlayback))
            playback.push_back(e);
        if (snd_mixer_selem_has_capture_switch_exclusive(e))
            exclusive.push_back(e);
        else if (ownVolume(e, kCapture) || ownSwitch(e, kCapture))
            capture.push_back(e);
    }

    // The element of that name, else the first with a volume of this side that is not excluded.
    auto pickMain = [](std::vector<snd_mixer_elem_t*>& list, const char* name, const Side& side,
                       const std::function<bool(snd_mixer_elem_t*)>& excluded) {
        auto it = std::find_if(list.begin(), list.end(), [&](snd_mixer_elem_t* e) {
            return std::string(snd_mixer_selem_get_name(e)) == name && snd_mixer_selem_get_index(e) == 0;
        });
        if (it == list.end())
            it = std::find_if(list.begin(), list.end(),
                              [&](snd_mixer_elem_t* e) { return ownVolume(e, side) && !excluded(e); });
        snd_mixer_elem_t* main = nullptr;
        if (it != list.end()) {
            main = *it;
            list.erase(it);
        }
        return main;
    };

    // Destination 0: playback.
    Destination& play = m_destinations[kPlaybackDestination];
    snd_mixer_elem_t* master = pickMain(playback, "Master", kPlayback, [](snd_mixer_elem_t*) { return false; });
    play.line.info.destination = kPlaybackDestination;
    play.line.info.lineId = kPlaybackDestination;
    play.line.info.name = master ? limitName(elementName(master)) : "Playback";
    play.line.info.channels = master ? channelsOf(master, kPlayback) : 1;
    if (master) {
        addControl(play.line, Kind::Volume, kPlayback, master, elementName(master) + " Volume", play.line.info.channels);
        if (ownSwitch(master, kPlayback))
            addControl(play.line, Kind::Mute, kPlayback, master, elementName(master) + " Switch",
                       play.line.info.channels);
    }
    for (snd_mixer_elem_t* e : playback)
        addElementLine(play, kPlaybackDestination, e, kPlayback, elementName(e));
    play.line.info.connections = static_cast<std::uint32_t>(play.sources.size());

    // Destination 1: recording.
    Destination& rec = m_destinations[kRecordingDestination];
    // Without a "Capture" element (as on USB cards with a selector unit) an element that is one of
    // the selector's choices stays an input: the destination then has no level of its own.
    std::vector<std::string> selectorItems;
    if (selector) {
        const int count = snd_mixer_selem_get_enum_items(selector);
        for (int k = 0; k < count; ++k) {
            char buf[128] = {};
            selectorItems.push_back(snd_mixer_selem_get_enum_item_name(selector, k, sizeof(buf) - 1, buf) < 0 ? ""
                                                                                                              : buf);
        }
    }
    snd_mixer_elem_t* adc = pickMain(capture, "Capture", kCapture, [&](snd_mixer_elem_t* e) {
        return std::any_of(selectorItems.begin(), selectorItems.end(),
                           [&](const std::string& item) { return sameName(item, snd_mixer_selem_get_name(e)); });
    });
    rec.line.info.destination = kRecordingDestination;
    rec.line.info.lineId = kRecordingDestination;
    rec.line.info.name = adc ? limitName(elementName(adc)) : "Capture";
    rec.line.info.channels = adc ? channelsOf(adc, kCapture) : 1;
    if (adc) {
        // Further elements of the same name are the levels of other converters, not inputs.
        const std::string adcName = snd_mixer_selem_get_name(adc);
        capture.erase(std::remove_if(capture.begin(), capture.end(),
                                     [&](snd_mixer_elem_t* e) { return adcName == snd_mixer_selem_get_name(e); }),
                      capture.end());
        if (ownVolume(adc, kCapture))
            addControl(rec.line, Kind::Volume, kCapture, adc, elementName(adc) + " Volume", rec.line.info.channels);
        if (ownSwitch(adc, kCapture))
            addControl(rec.line, Kind::Mute, kCapture, adc, elementName(adc) + " Switch", rec.line.info.channels);
    }

    std::vector<Choice> choices;
    auto takeCapture = [&](const std::string& name) -> snd_mixer_elem_t* {
        auto it = std::find_if(capture.begin(), capture.end(), [&](snd_mixer_elem_t* e) {
            return snd_mixer_selem_get_index(e) == 0 && sameName(snd_mixer_selem_get_name(e), name);
        });
        if (it == capture.end())
            return nullptr;
        snd_mixer_elem_t* e = *it;
        capture.erase(it);
        return e;
    };
    std::string muxName;
    if (selector) {
        muxName = elementName(selector);
        for (std::size_t k = 0; k < selectorItems.size(); ++k) {
            if (selectorItems[k].empty())
                continue;
            Choice choice;
            choice.name = limitName(selectorItems[k]);
            choice.item = static_cast<unsigned>(k);
            choices.push_back(choice);
            addElementLine(rec, kRecordingDestination, takeCapture(choice.name), kCapture, choice.name);
            choices.back().lineId = rec.sources.back().info.lineId;
        }
    } else if (!exclusive.empty()) {
        // Elements of one exclusive group, in the order of the "Capture Source" items they came from.
        muxName = "Capture Source";
        const int group = snd_mixer_selem_get_capture_group(exclusive.front());
        std::erase_if(exclusive, [&](snd_mixer_elem_t* e) { return snd_mixer_selem_get_capture_group(e) != group; });
        const std::vector<std::string> itemNames = captureSourceItemNames();
        auto rank = [&](snd_mixer_elem_t* e) {
            const auto it = std::find(itemNames.begin(), itemNames.end(), snd_mixer_selem_get_name(e));
            return snd_mixer_selem_get_index(e) == 0 ? it - itemNames.begin() : itemNames.end() - itemNames.begin();
        };
        std::stable_sort(exclusive.begin(), exclusive.end(),
                         [&](snd_mixer_elem_t* a, snd_mixer_elem_t* b) { return rank(a) < rank(b); });
        for (snd_mixer_elem_t* e : exclusive) {
            Choice choice;
            choice.name = limitName(elementName(e));
            choice.exclusive = e;
            addElementLine(rec, kRecordingDestination, e, kCapture, choice.name);
            choice.lineId = rec.sources.back().info.lineId;
            choices.push_back(choice);
            snd_mixer_elem_set_callback_private(e, this);
            snd_mixer_elem_set_callback(e, elementCallback);
        }
    }
    if (!choices.empty()) {
        const std::uint32_t id =
            addControl(rec.line, Kind::Mux, kCapture, selector, muxName, rec.line.info.channels);
        Control& mux = m_controls[id - 1];
        mux.exclusive = selector == nullptr;
        mux.info.multipleItems = static_cast<std::uint32_t>(choices.size());
        mux.choices = std::move(choices);
    }
    for (snd_mixer_elem_t* e : capture)
        addElementLine(rec, kRecordingDestination, e, kCapture, elementName(e));
    rec.line.info.connections = static_cast<std::uint32_t>(rec.sources.size());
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
    m_pollfds.resize(static_cast<std::size_t>(std::max(filled, 0)));
    for (const pollfd& p : m_pollfds) {
        const QSocketNotifier::Type type = (p.events & POLLOUT) ? QSocketNotifier::Write : QSocketNotifier::Read;
        auto* notifier = new QSocketNotifier(p.fd, type);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { onActivated(); });
        m_notifiers.push_back(notifier);
    }
}

void AlsaDevice::onActivated()
{
    if (m_gone)
        return;
    std::vector<pollfd> fds = m_pollfds;
    for (pollfd& p : fds)
        p.revents = 0;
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
    if (err < 0 && err != -EAGAIN && err != -EINTR)
        markGone();
    flush();
    return !m_gone;
}

void AlsaDevice::markGone()
{
    if (m_gone)
        return;
    m_gone = true;
    m_structureChanged = true;
    // Called from a notifier's own signal: the notifiers go later.
    for (QSocketNotifier* notifier : m_notifiers) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_notifiers.clear();
}

void AlsaDevice::flush()
{
    std::vector<std::uint32_t> changed;
    changed.swap(m_changed);
    const bool structure = m_structureChanged;
    m_structureChanged = false;
    if (!m_target || m_closing)
        return;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (std::uint32_t id : changed)
        QCoreApplication::postEvent(m_target, new MixerChangeEvent(MixerChangeEvent::ControlChange, handle(), id));
    if (structure)
        for (const Destination& d : m_destinations)
            QCoreApplication::postEvent(m_target,
                                        new MixerChangeEvent(MixerChangeEvent::LineChange, handle(), d.line.info.lineId));
}

void AlsaDevice::elementEvent(snd_mixer_elem_t* elem, unsigned int mask)
{
    if (m_closing)
        return;
    for (Control& c : m_controls) {
        bool uses = c.elem == elem;
        for (Choice& choice : c.choices)
            uses = uses || choice.exclusive == elem;
        if (!uses)
            continue;
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            // The element is freed after this call: forget it.
            if (c.elem == elem)
                c.elem = nullptr;
            for (Choice& choice : c.choices)
                if (choice.exclusive == elem)
                    choice.exclusive = nullptr;
            c.gone = true;
            m_structureChanged = true;
        } else {
            m_changed.push_back(c.info.controlId);
        }
    }
}

int elementCallback(snd_mixer_elem_t* elem, unsigned int mask)
{
    if (auto* device = static_cast<AlsaDevice*>(snd_mixer_elem_get_callback_private(elem)))
        device->elementEvent(elem, mask);
    return 0;
}

int mixerCallback(snd_mixer_t* mixer, unsigned int mask, snd_mixer_elem_t*)
{
    if (mask & SND_CTL_EVENT_MASK_ADD)
        if (auto* device = static_cast<AlsaDevice*>(snd_mixer_get_callback_private(mixer)))
            device->elementAdded();
    return 0;
}

// A request names either one channel (all channels as one) or up to the control's channels;
// volume and mute controls have no items, a multiplexer exactly its choices.
MMResult AlsaDevice::checkRequest(const Control& control, const ControlDetails& request) const
{
    if (request.channels == 0 || request.channels > std::max(control.channels, 1u))
        return kErrInvalidParam;
    if (control.kind == Kind::Mux ? request.multipleItems != control.info.multipleItems : request.multipleItems != 0)
        return kErrInvalidParam;
    return kNoError;
}

MMResult AlsaDevice::result(int err)
{
    if (err >= 0)
        return kNoError;
    if (err == -ENODEV || err == -ENXIO || err == -EIO || err == -EBADFD)
        markGone();
    flush();
    return kErrError;
}

MMResult AlsaDevice::readValues(Control& control, const ControlDetails& request, std::int32_t* values)
{
    if (const MMResult r = checkRequest(control, request); r != kNoError)
        return r;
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
            if (const int err = side.getVolume(control.elem, control.channels == 1 ? SND_MIXER_SCHN_MONO : id, &v);
                err < 0)
                return result(err);
            values[ch] = fromHardware(v, min, max);
        }
        return kNoError;
    }
    case Kind::Mute:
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
        if (!control.exclusive) {
            if (const int err = snd_mixer_selem_get_enum_item(control.elem, SND_MIXER_SCHN_MONO, &selected); err < 0)
                return result(err);
        }
        for (std::size_t k = 0; k < items; ++k) {
            const Choice& choice = control.choices[k];
            int on = 0;
            if (control.exclusive) {
                if (choice.exclusive)
                    snd_mixer_selem_get_capture_switch(choice.exclusive, SND_MIXER_SCHN_MONO, &on);
            } else {
                on = choice.item == selected;
            }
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
    if (!pump() || control.gone)
        return kErrError;
    const Side& side = *control.side;
    // One value, or all channels of a joined element, set every channel alike; otherwise the
    // first value is the left channel and the second every other channel.
    const bool alike = request.channels == 1 || (control.info.flags & kControlFlagUniform);
    int err = 0;
    switch (control.kind) {
    case Kind::Volume: {
        long min = 0, max = 0;
        err = side.volumeRange(control.elem, &min, &max);
        if (err < 0)
            break;
        err = side.setVolumeAll(control.elem, toHardware(values[alike ? 0 : 1], min, max));
        if (err >= 0 && !alike)
            err = side.setVolume(control.elem, SND_MIXER_SCHN_FRONT_LEFT, toHardware(values[0], min, max));
        break;
    }
    case Kind::Mute:
        err = side.setSwitchAll(control.elem, values[alike ? 0 : 1] ? 0 : 1);
        if (err >= 0 && !alike)
            err = side.setSwitch(control.elem, SND_MIXER_SCHN_FRONT_LEFT, values[0] ? 0 : 1);
        break;
    case Kind::Mux: {
        // The first item with a nonzero value is selected. A selector always has one item
        // selected, so a request of zeros only leaves the hardware as it is.
        const auto it = std::find_if(values, values + control.choices.size(), [](std::int32_t v) { return v != 0; });
        if (it == values + control.choices.size())
            break;
        const Choice& choice = control.choices[static_cast<std::size_t>(it - values)];
        if (control.exclusive) {
            err = choice.exclusive ? snd_mixer_selem_set_capture_switch_all(choice.exclusive, 1) : -ENODEV;
        } else {
            err = snd_mixer_selem_set_enum_item(control.elem, SND_MIXER_SCHN_MONO, choice.item);
            // A selector with one value per channel: the same item on every further channel.
            for (int ch = 1; err >= 0 && ch <= SND_MIXER_SCHN_LAST; ++ch)
                if (snd_mixer_selem_set_enum_item(control.elem, static_cast<snd_mixer_selem_channel_id_t>(ch),
                                                  choice.item) < 0)
                    break;
        }
        break;
    }
    }
    return result(err);
}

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

struct CtlDeleter {
    void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};
struct CardInfoDeleter {
    void operator()(snd_ctl_card_info_t* info) const { snd_ctl_card_info_free(info); }
};

// Name and id of the card behind a control device; false when it does not open.
bool cardInfo(const std::string& ctlName, std::string* name, std::string* id, snd_ctl_type_t* type)
{
    snd_ctl_t* raw = nullptr;
    if (snd_ctl_open(&raw, ctlName.c_str(), SND_CTL_NONBLOCK) < 0)
        return false;
    std::unique_ptr<snd_ctl_t, CtlDeleter> ctl(raw);
    snd_ctl_card_info_t* rawInfo = nullptr;
    if (snd_ctl_card_info_malloc(&rawInfo) < 0)
        return false;
    std::unique_ptr<snd_ctl_card_info_t, CardInfoDeleter> info(rawInfo);
    *type = snd_ctl_type(ctl.get());
    *name = ctlName;
    if (snd_ctl_card_info(ctl.get(), info.get()) == 0) {
        if (*snd_ctl_card_info_get_name(info.get()))
            *name = snd_ctl_card_info_get_name(info.get());
        *id = snd_ctl_card_info_get_id(info.get());
    }
    return true;
}

std::vector<DeviceEntry> discoverDevices()
{
    std::vector<DeviceEntry> devices;
    std::string name, id;
    snd_ctl_type_t type = SND_CTL_TYPE_HW;

    const QByteArray list = qgetenv(kDeviceListVariable).trimmed();
    if (!list.isEmpty()) {
        for (const QByteArray& item : list.split(',')) {
            const std::string ctlName = item.trimmed().toStdString();
            if (ctlName.empty())
                continue;
            if (!cardInfo(ctlName, &name, &id, &type))
                name = ctlName;  // listed all the same: opening it will fail
            devices.push_back({ctlName, name, -1});
        }
        return devices;
    }

    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        id.clear();
        if (!cardInfo("hw:" + std::to_string(card), &name, &id, &type))
            continue;
        devices.push_back({id.empty() ? "hw:" + std::to_string(card) : "hw:CARD=" + id, name, card});
    }
    if (cardInfo("default", &name, &id, &type) && type != SND_CTL_TYPE_HW)
        devices.push_back({"default", name, -1});
    return devices;
}

class AlsaMixerService : public MixerService {
public:
    ~AlsaMixerService() override = default;

    std::uint32_t deviceCount() override
    {
        m_devices = discoverDevices();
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
        if (const MMResult r = opened->open(entry->ctlName, target); r != kNoError)
            return r;
        *device = opened->handle();
        m_open.push_back(std::move(opened));
        return kNoError;
    }

    MMResult close(HMixer device) override
    {
        const auto it = std::find_if(m_open.begin(), m_open.end(),
                                     [&](const std::unique_ptr<AlsaDevice>& d) { return d->handle() == device; });
        if (it == m_open.end())
            return kErrInvalidHandle;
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

private:
    const DeviceEntry* entryAt(std::uint32_t index)
    {
        if (!m_discovered)
            deviceCount();
        return index < m_devices.size() ? &m_devices[index] : nullptr;
    }

    AlsaDevice* find(HMixer device) const
    {
        for (const auto& d : m_open)
            if (d->handle() == device)
                return d.get();
        return nullptr;
    }

    std::vector<DeviceEntry> m_devices;
    bool m_discovered = false;
    std::vector<std::unique_ptr<AlsaDevice>> m_open;
};

}  // namespace

std::unique_ptr<MixerService> createAlsaMixerService()
{
    return std::make_unique<AlsaMixerService>();
}

}  // namespace mixer
