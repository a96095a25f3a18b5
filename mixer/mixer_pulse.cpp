// Mixer driver over libpulse: the sound server as one mixer device (see mixer_pulse.h).
//
// libpulse runs in a threaded main loop of its own. Every request of the service is made from the
// caller's thread under the loop's lock and waited for with a deadline, so a server that stalls
// costs at most the timeout; after a timeout the connection is dropped and the next open tries
// again. Change notifications arrive in the loop's thread and are only posted to the target as
// MixerChangeEvent: they reach it through its own thread's event loop.
#include "mixer/mixer_pulse.h"

#include <QCoreApplication>
#include <QPointer>

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mixer {

// One step of the server's scale is one step of the service's: 0..65534 pass unchanged, the
// service's top 65535 is the server's 100 % (PA_VOLUME_NORM, 65536). Reading, 65535 and
// everything from 100 % up give 65535. So every volume up to 100 % except 65535 itself comes
// back exactly when it is read and written again.
std::int32_t pulseToService(std::uint32_t volume)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(volume, 65535));
}

std::uint32_t serviceToPulse(std::int64_t value)
{
    const std::int64_t v = std::clamp<std::int64_t>(value, 0, 65535);
    return v == 65535 ? PA_VOLUME_NORM : static_cast<std::uint32_t>(v);
}

namespace {

constexpr std::uint32_t kDestinations = 2;
constexpr std::uint32_t kPlaybackLine = 0;
constexpr std::uint32_t kRecordingLine = 1;
constexpr std::uint32_t kSourceLineBase = 0x20000;
// Control ids: the default sink's volume and mute, the selector, then one volume per source.
constexpr std::uint32_t kSinkVolumeId = 1;
constexpr std::uint32_t kSinkMuteId = 2;
constexpr std::uint32_t kSelectorId = 3;
constexpr std::uint32_t kFirstSourceVolumeId = 4;
// What of a source an entry of the device's state holds.
constexpr const char* kStateVolume = "volume";
constexpr const char* kStateMute = "mute";

struct SourceState {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_cvolume volume{};
    bool muted = false;
    int card = -1;  // the ALSA card the source records, where it is one
};

// The ALSA card number in a source's properties (PulseAudio's and PipeWire's names for it).
int alsaCard(const pa_proplist* properties)
{
    for (const char* key : {"alsa.card", "api.alsa.card"}) {
        const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
        if (value && *value) {
            char* end = nullptr;
            const long card = std::strtol(value, &end, 10);
            if (end && *end == '\0' && card >= 0)
                return static_cast<int>(card);
        }
    }
    return -1;
}

struct ServerState {
    std::string serverName;
    std::string defaultSink;
    std::string defaultSource;
};

struct SinkState {
    pa_cvolume volume{};
    bool muted = false;
};

class PulseDevice;

// The connection: a threaded main loop and one context. All members are used under the loop's
// lock, except where the loop thread itself calls back (it holds the lock then).
class Connection {
public:
    explicit Connection(int timeoutMs) : m_timeoutMs(timeoutMs) {}
    ~Connection()
    {
        if (m_loop)
            pa_threaded_mainloop_stop(m_loop);
        disconnect();
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // Connects unless connected; false when no server answers in time.
    bool ensureConnected()
    {
        if (!m_loop) {
            m_loop = pa_threaded_mainloop_new();
            if (m_loop && pa_threaded_mainloop_start(m_loop) < 0) {
                pa_threaded_mainloop_free(m_loop);
                m_loop = nullptr;
            }
            if (!m_loop)
                return false;
        }
        Lock lock(m_loop);
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
            return true;
        disconnect();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "trilvan");
        if (!m_context)
            return false;
        pa_context_set_state_callback(m_context, &Connection::onState, this);
        pa_context_set_subscribe_callback(m_context, &Connection::onEvent, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            disconnect();
            return false;
        }
        const bool ready = waitFor([this] {
            const pa_context_state_t s = pa_context_get_state(m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            disconnect();
            return false;
        }
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        succeeds([this](pa_context_success_cb_t cb, void* data) { return pa_context_subscribe(m_context, mask, cb, data); });
        return m_context != nullptr;
    }

    pa_threaded_mainloop* loop() const { return m_loop; }
    // The server's words for the last request that failed or was refused.
    const std::string& lastError() const { return m_lastError; }
    // The server the connection reached ("unix:/run/user/1000/pulse/native"); empty when none.
    std::string server() const
    {
        const char* name = m_context ? pa_context_get_server(m_context) : nullptr;
        return name ? name : "";
    }

    // The requests below run under the lock; false when the server did not answer in time.
    bool serverInfo(ServerState* state)
    {
        struct Reply {
            Connection* self;
            ServerState* state;
            bool ok = false;
        } reply{this, state};
        auto cb = [](pa_context*, const pa_server_info* info, void* data) {
            auto* r = static_cast<Reply*>(data);
            if (info) {
                r->state->serverName = info->server_name ? info->server_name : "";
                r->state->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                r->state->defaultSource = info->default_source_name ? info->default_source_name : "";
                r->ok = true;
            }
            pa_threaded_mainloop_signal(r->self->m_loop, 0);
        };
        return m_context && complete(pa_context_get_server_info(m_context, cb, &reply)) && reply.ok;
    }

    // The server's sources that are no monitors of outputs, in the server's order.
    bool sources(std::vector<SourceState>* list)
    {
        struct Reply {
            Connection* self;
            std::vector<SourceState>* list;
        } reply{this, list};
        list->clear();
        auto cb = [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* r = static_cast<Reply*>(data);
            if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
                SourceState s;
                s.index = info->index;
                s.name = info->name ? info->name : "";
                s.description = info->description && *info->description ? info->description : s.name;
                s.volume = info->volume;
                s.muted = info->mute != 0;
                s.card = alsaCard(info->proplist);
                r->list->push_back(std::move(s));
            }
            if (eol != 0)
                pa_threaded_mainloop_signal(r->self->m_loop, 0);
        };
        return m_context && complete(pa_context_get_source_info_list(m_context, cb, &reply));
    }

    bool source(const std::string& name, SourceState* state)
    {
        return byName<pa_source_info>(pa_context_get_source_info_by_name, name, [state](const pa_source_info& info) {
            state->index = info.index;
            state->volume = info.volume;
            state->muted = info.mute != 0;
        });
    }

    bool sink(const std::string& name, SinkState* state)
    {
        return byName<pa_sink_info>(pa_context_get_sink_info_by_name, name, [state](const pa_sink_info& info) {
            state->volume = info.volume;
            state->muted = info.mute != 0;
        });
    }

    // The recording streams of this process (the capture driver's, through ALSA's pulse plugin,
    // which connects to the server on its own).
    bool ownSourceOutputs(std::vector<std::uint32_t>* outputs)
    {
        struct Reply {
            Connection* self;
            std::vector<std::uint32_t>* outputs;
        } reply{this, outputs};
        outputs->clear();
        auto cb = [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
            auto* r = static_cast<Reply*>(data);
            if (eol == 0 && info && ownProcess(info->proplist))
                r->outputs->push_back(info->index);
            if (eol != 0)
                pa_threaded_mainloop_signal(r->self->m_loop, 0);
        };
        return m_context && complete(pa_context_get_source_output_info_list(m_context, cb, &reply));
    }

    bool moveSourceOutput(std::uint32_t output, const std::string& source)
    {
        return succeeds([&](pa_context_success_cb_t cb, void* data) {
            return pa_context_move_source_output_by_name(m_context, output, source.c_str(), cb, data);
        });
    }

    // The source that this process records from, by its index: should it go away, the
    // recording streams are ended rather than left to the server, which would move them to
    // another source (PulseAudio) or connect them to the default source (PipeWire).
    void watchRecordedSource(std::uint32_t index) { m_recordedSource = index; }

    // The writes: false when the server did not answer in time or refused (lastError says why).
    bool setSourceVolume(const std::string& name, const pa_cvolume& v)
    {
        return succeeds([&](pa_context_success_cb_t cb, void* data) {
            return pa_context_set_source_volume_by_name(m_context, name.c_str(), &v, cb, data);
        });
    }
    bool setSourceMute(const std::string& name, bool mute)
    {
        return succeeds([&](pa_context_success_cb_t cb, void* data) {
            return pa_context_set_source_mute_by_name(m_context, name.c_str(), mute, cb, data);
        });
    }
    bool setSinkVolume(const std::string& name, const pa_cvolume& v)
    {
        return succeeds([&](pa_context_success_cb_t cb, void* data) {
            return pa_context_set_sink_volume_by_name(m_context, name.c_str(), &v, cb, data);
        });
    }
    bool setSinkMute(const std::string& name, bool mute)
    {
        return succeeds([&](pa_context_success_cb_t cb, void* data) {
            return pa_context_set_sink_mute_by_name(m_context, name.c_str(), mute, cb, data);
        });
    }

    void addDevice(PulseDevice* device) { m_devices.push_back(device); }
    void removeDevice(PulseDevice* device) { std::erase(m_devices, device); }

private:
    // Runs a request that answers with a success flag and waits for it: true only when the
    // server answered in time and did what was asked. A refusal keeps the server's words.
    template <class Request>
    bool succeeds(Request request)
    {
        if (!m_context)
            return false;
        struct Reply {
            Connection* self;
            int success = 0;
        } reply{this};
        auto cb = [](pa_context*, int success, void* data) {
            auto* r = static_cast<Reply*>(data);
            r->success = success;
            pa_threaded_mainloop_signal(r->self->m_loop, 0);
        };
        pa_operation* op = request(cb, &reply);
        if (!op)
            noteError();
        if (!complete(op))
            return false;
        if (!reply.success) {
            noteError();
            return false;
        }
        return true;
    }

    void noteError()
    {
        m_lastError = m_context ? pa_strerror(pa_context_errno(m_context)) : "keine Verbindung zum Soundserver";
    }

    // A sink's or a source's description by its name; false when there is none.
    template <class Info, class Fill>
    bool byName(pa_operation* (*request)(pa_context*, const char*,
                                         void (*)(pa_context*, const Info*, int, void*), void*),
                const std::string& name, Fill fill)
    {
        struct Reply {
            Connection* self;
            Fill* fill;
            bool ok = false;
        } reply{this, &fill};
        auto cb = [](pa_context*, const Info* info, int eol, void* data) {
            auto* r = static_cast<Reply*>(data);
            if (eol == 0 && info) {
                (*r->fill)(*info);
                r->ok = true;
            }
            if (eol != 0)
                pa_threaded_mainloop_signal(r->self->m_loop, 0);
        };
        const bool ok = m_context && complete(request(m_context, name.c_str(), cb, &reply)) && reply.ok;
        if (!ok && m_context)
            noteError();
        return ok;
    }

    void disconnect()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    // Waits on the loop's condition until `done` holds or the timeout passes; a timer of the
    // loop wakes the wait at the deadline.
    template <class Done>
    bool waitFor(Done done)
    {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{m_loop};
        timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(m_timeoutMs) * PA_USEC_PER_MSEC);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        pa_time_event* event = api->time_new(
            api, &tv,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        bool ok = true;
        while (!done()) {
            if (timer.expired) {
                ok = false;
                break;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        api->time_free(event);
        return ok;
    }

    // Waits for an operation; a server that does not answer in time is dropped.
    bool complete(pa_operation* op)
    {
        if (!op)
            return false;
        const bool ok = waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }) &&
                        pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        // A lost or stalled server is not waited for again; the next open connects anew.
        if (!ok) {
            m_lastError = "Der Soundserver antwortet nicht";
            disconnect();
        }
        return ok;
    }

    static void onState(pa_context*, void* data)
    {
        pa_threaded_mainloop_signal(static_cast<Connection*>(data)->m_loop, 0);
    }
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data);

    static bool ownProcess(const pa_proplist* properties)
    {
        const char* pid = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        return pid && std::to_string(::getpid()) == pid;
    }

    // From the loop's thread, without waiting: ends this process's recording streams.
    void endOwnRecordings()
    {
        auto cb = [](pa_context* context, const pa_source_output_info* info, int eol, void*) {
            if (eol == 0 && info && ownProcess(info->proplist))
                if (pa_operation* op = pa_context_kill_source_output(context, info->index, nullptr, nullptr))
                    pa_operation_unref(op);
        };
        if (pa_operation* op = pa_context_get_source_output_info_list(m_context, cb, nullptr))
            pa_operation_unref(op);
    }

    int m_timeoutMs;
    std::uint32_t m_recordedSource = PA_INVALID_INDEX;
    std::string m_lastError;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::vector<PulseDevice*> m_devices;
};

struct Line {
    MixerLine info;
    std::vector<MixerControl> controls;
};

// One open device: the line model taken at open. Sources are addressed by name, so a source that
// goes away fails its requests instead of reaching another one.
class PulseDevice {
public:
    PulseDevice(const ServerState& server, std::vector<SourceState> sources, std::uint32_t sinkChannels)
        : m_defaultSink(server.defaultSink), m_sources(std::move(sources))
    {
        Line& play = m_destinations[0];
        play.info.destination = 0;
        play.info.lineId = kPlaybackLine;
        play.info.name = "Wiedergabe";
        play.info.channels = std::clamp<std::uint32_t>(sinkChannels, 1, 2);
        play.controls.push_back({kSinkVolumeId, kControlTypeVolume, 0, 0, "Lautstärke"});
        play.controls.push_back({kSinkMuteId, kControlTypeMute, kControlFlagUniform, 0, "Stumm"});
        play.info.controls = 2;

        Line& rec = m_destinations[1];
        rec.info.destination = 1;
        rec.info.lineId = kRecordingLine;
        rec.info.name = "Aufnahme";
        rec.info.channels = 1;
        for (std::size_t s = 0; s < m_sources.size(); ++s) {
            Line line;
            line.info.destination = 1;
            line.info.source = static_cast<std::uint32_t>(s);
            line.info.lineId = kSourceLineBase + static_cast<std::uint32_t>(s);
            line.info.name = limitName(m_sources[s].description);
            line.info.channels = std::clamp<std::uint32_t>(m_sources[s].volume.channels, 1, 2);
            line.controls.push_back(
                {kFirstSourceVolumeId + static_cast<std::uint32_t>(s), kControlTypeVolume, 0, 0, "Lautstärke"});
            line.info.controls = 1;
            m_lines.push_back(std::move(line));
        }
        rec.info.connections = static_cast<std::uint32_t>(m_lines.size());
        if (!m_lines.empty()) {
            rec.controls.push_back({kSelectorId, kControlTypeMux, kControlFlagUniform | kControlFlagMultiple,
                                    static_cast<std::uint32_t>(m_lines.size()), "Aufnahmequelle"});
            rec.info.controls = 1;
        }
    }

    HMixer handle() { return reinterpret_cast<HMixer>(this); }
    const Line* destination(std::uint32_t d) const { return d < kDestinations ? &m_destinations[d] : nullptr; }
    const Line* source(std::uint32_t d, std::uint32_t s) const
    {
        return d == 1 && s < m_lines.size() ? &m_lines[s] : nullptr;
    }
    const Line* lineById(std::uint32_t id) const
    {
        for (const Line& l : m_destinations)
            if (l.info.lineId == id)
                return &l;
        for (const Line& l : m_lines)
            if (l.info.lineId == id)
                return &l;
        return nullptr;
    }
    // The control's line, or null.
    const Line* lineOfControl(std::uint32_t controlId) const
    {
        for (const Line& l : m_destinations)
            for (const MixerControl& c : l.controls)
                if (c.controlId == controlId)
                    return &l;
        for (const Line& l : m_lines)
            if (l.controls.front().controlId == controlId)
                return &l;
        return nullptr;
    }
    const MixerControl* control(std::uint32_t controlId) const
    {
        const Line* line = lineOfControl(controlId);
        if (!line)
            return nullptr;
        for (const MixerControl& c : line->controls)
            if (c.controlId == controlId)
                return &c;
        return nullptr;
    }

    const std::string& defaultSink() const { return m_defaultSink; }
    const std::vector<SourceState>& sources() const { return m_sources; }

    void setTarget(QObject* target) { m_target = target; }

    // From the loop's thread: posts what a server event changed.
    void serverEvent(pa_subscription_event_type_t type, std::uint32_t index)
    {
        if (!m_target)
            return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        auto post = [this](MixerChangeEvent::Kind k, std::uint32_t id) {
            QCoreApplication::postEvent(m_target, new MixerChangeEvent(k, handle(), id));
        };
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
                post(MixerChangeEvent::LineChange, kRecordingLine);
                return;
            }
            for (std::size_t s = 0; s < m_sources.size(); ++s)
                if (m_sources[s].index == index)
                    post(MixerChangeEvent::ControlChange, kFirstSourceVolumeId + static_cast<std::uint32_t>(s));
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            post(MixerChangeEvent::ControlChange, kSinkVolumeId);
            post(MixerChangeEvent::ControlChange, kSinkMuteId);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            if (!m_lines.empty())
                post(MixerChangeEvent::ControlChange, kSelectorId);
        }
    }

private:
    std::string m_defaultSink;
    std::vector<SourceState> m_sources;
    Line m_destinations[kDestinations];
    std::vector<Line> m_lines;
    QObject* m_target = nullptr;  // set and cleared under the loop's lock
};

void Connection::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data)
{
    auto* self = static_cast<Connection*>(data);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE && index == self->m_recordedSource) {
        self->m_recordedSource = PA_INVALID_INDEX;
        self->endOwnRecordings();
    }
    for (PulseDevice* device : self->m_devices)
        device->serverEvent(type, index);
}

// Channel 0 is the left value, every further channel takes the right one.
void fillVolume(pa_cvolume* v, const std::int32_t* values, bool alike)
{
    const std::uint32_t left = serviceToPulse(values[0]);
    const std::uint32_t right = serviceToPulse(values[alike ? 0 : 1]);
    for (std::uint8_t ch = 0; ch < v->channels; ++ch)
        v->values[ch] = ch == 0 ? left : right;
}

void readVolume(const pa_cvolume& v, std::uint32_t channels, std::int32_t* values)
{
    for (std::uint32_t ch = 0; ch < channels; ++ch)
        values[ch] = pulseToService(v.channels == 0 ? 0 : v.values[std::min<std::uint32_t>(ch, v.channels - 1)]);
}

class PulseMixerService : public MixerService {
public:
    explicit PulseMixerService(int timeoutMs) : m_connection(timeoutMs) {}
    ~PulseMixerService() override
    {
        if (m_connection.loop()) {
            Connection::Lock lock(m_connection.loop());
            for (auto& d : m_open)
                m_connection.removeDevice(d.get());
        }
        m_open.clear();
    }

    std::uint32_t deviceCount() override
    {
        ServerState server;
        if (!refresh(&server))
            return 0;
        return 1;
    }

    MMResult open(HMixer* device, std::uint32_t index, QObject* target) override
    {
        if (!device)
            return kErrInvalidParam;
        if (index != 0)
            return kErrBadDeviceId;
        ServerState server;
        if (!refresh(&server))
            return kErrError;
        Connection::Lock lock(m_connection.loop());
        std::vector<SourceState> sources;
        if (!m_connection.sources(&sources))
            return kErrError;
        SinkState sink;
        std::uint32_t sinkChannels = 2;
        if (!server.defaultSink.empty() && m_connection.sink(server.defaultSink, &sink))
            sinkChannels = sink.volume.channels;
        auto opened = std::make_unique<PulseDevice>(server, std::move(sources), sinkChannels);
        opened->setTarget(target);
        m_connection.addDevice(opened.get());
        *device = opened->handle();
        m_open.push_back(std::move(opened));
        return kNoError;
    }

    MMResult close(HMixer device) override
    {
        const auto it = std::find_if(m_open.begin(), m_open.end(), [&](const auto& d) { return d->handle() == device; });
        if (it == m_open.end())
            return kErrInvalidHandle;
        {
            Connection::Lock lock(m_connection.loop());
            m_connection.removeDevice(it->get());
        }
        m_open.erase(it);
        return kNoError;
    }

    MMResult getDevCaps(std::uint32_t index, MixerCaps* caps) override
    {
        if (!caps)
            return kErrInvalidParam;
        if (index != 0 || m_serverName.empty())
            return kErrBadDeviceId;
        *caps = MixerCaps{};
        caps->productName = m_serverName.find("PipeWire") != std::string::npos ? "PipeWire" : "PulseAudio";
        caps->driverVersion = PA_API_VERSION;
        caps->destinations = kDestinations;
        caps->shared = true;
        return kNoError;
    }

    MMResult getDestinationLine(HMixer device, MixerLine* line) override
    {
        return describe(device, line, [line](const PulseDevice& d) { return d.destination(line->destination); });
    }

    MMResult getSourceLine(HMixer device, MixerLine* line) override
    {
        return describe(device, line, [line](const PulseDevice& d) { return d.source(line->destination, line->source); });
    }

    MMResult getLineControls(HMixer device, std::uint32_t lineId, std::uint32_t count, MixerControl* controls) override
    {
        PulseDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        const Line* l = d->lineById(lineId);
        if (!l)
            return kErrInvalidLine;
        if (count != l->controls.size() || (count > 0 && !controls))
            return kErrInvalidParam;
        std::copy(l->controls.begin(), l->controls.end(), controls);
        return kNoError;
    }

    MMResult getControlValues(HMixer device, const ControlDetails& request, std::int32_t* values) override
    {
        PulseDevice* d = nullptr;
        const MixerControl* c = nullptr;
        if (const MMResult r = lookup(device, request, values, &d, &c); r != kNoError)
            return r;
        Connection::Lock lock(m_connection.loop());
        if (c->controlId == kSinkVolumeId || c->controlId == kSinkMuteId) {
            SinkState sink;
            if (!m_connection.sink(d->defaultSink(), &sink))
                return kErrError;
            if (c->controlId == kSinkVolumeId)
                readVolume(sink.volume, request.channels, values);
            else
                std::fill_n(values, request.channels, sink.muted ? 1 : 0);
            return kNoError;
        }
        if (c->controlId == kSelectorId) {
            // The source the program records from; before any choice the server's default
            // source, which a recording then takes.
            std::string recorded = m_chosen;
            if (recorded.empty()) {
                ServerState server;
                if (!m_connection.serverInfo(&server))
                    return kErrError;
                recorded = server.defaultSource;
            }
            const auto& sources = d->sources();
            for (std::size_t k = 0; k < sources.size(); ++k)
                values[k] = sources[k].name == recorded ? 1 : 0;
            return kNoError;
        }
        SourceState source;
        if (!m_connection.source(sourceOf(*d, *c).name, &source))
            return kErrError;
        readVolume(source.volume, request.channels, values);
        return kNoError;
    }

    MMResult getControlListTexts(HMixer device, const ControlDetails& request, ListText* texts) override
    {
        PulseDevice* d = nullptr;
        const MixerControl* c = nullptr;
        if (const MMResult r = lookup(device, request, texts, &d, &c); r != kNoError)
            return r;
        if (c->controlId != kSelectorId)
            return kErrInvalidParam;
        for (std::uint32_t k = 0; k < c->multipleItems; ++k) {
            const Line* line = d->source(1, k);
            texts[k] = ListText{line->info.lineId, 0, line->info.name};
        }
        return kNoError;
    }

    MMResult setControlValues(HMixer device, const ControlDetails& request, const std::int32_t* values) override
    {
        PulseDevice* d = nullptr;
        const MixerControl* c = nullptr;
        if (const MMResult r = lookup(device, request, values, &d, &c); r != kNoError)
            return r;
        Connection::Lock lock(m_connection.loop());
        const bool alike = request.channels == 1;
        if (c->controlId == kSinkVolumeId || c->controlId == kSinkMuteId) {
            SinkState sink;
            if (!m_connection.sink(d->defaultSink(), &sink))
                return kErrError;
            if (c->controlId == kSinkMuteId)
                return m_connection.setSinkMute(d->defaultSink(), values[0] != 0) ? kNoError : kErrError;
            fillVolume(&sink.volume, values, alike);
            return m_connection.setSinkVolume(d->defaultSink(), sink.volume) ? kNoError : kErrError;
        }
        if (c->controlId == kSelectorId)
            return select(*d, values) ? kNoError : kErrError;
        SourceState source;
        const std::string& name = sourceOf(*d, *c).name;
        if (!m_connection.source(name, &source))
            return kErrError;
        fillVolume(&source.volume, values, alike);
        return m_connection.setSourceVolume(name, source.volume) ? kNoError : kErrError;
    }

    // Every input's raw volume (each channel, above 100 % too) and its mute: all that choosing
    // an input can change. The default source is not among them: the program never sets it.
    MMResult readState(HMixer device, DeviceState* state) override
    {
        if (!find(device))
            return kErrInvalidHandle;
        if (!state)
            return kErrInvalidParam;
        Connection::Lock lock(m_connection.loop());
        std::vector<SourceState> sources;
        if (!m_connection.sources(&sources))
            return kErrError;
        state->identity = "server:" + m_connection.server();
        state->entries.clear();
        for (const SourceState& source : sources) {
            std::string volume;
            for (std::uint8_t ch = 0; ch < source.volume.channels; ++ch)
                volume += (ch == 0 ? "" : " ") + std::to_string(source.volume.values[ch]);
            const std::string label = limitName(source.description);
            state->entries.push_back({source.name + "\t" + kStateVolume, volume, label + ": Lautstärke"});
            state->entries.push_back({source.name + "\t" + kStateMute, source.muted ? "1" : "0", label + ": Stummschaltung"});
        }
        return kNoError;
    }

    MMResult writeStateEntry(HMixer device, const StateEntry& entry) override
    {
        if (!find(device))
            return kErrInvalidHandle;
        const std::size_t tab = entry.key.rfind('\t');
        if (tab == std::string::npos)
            return kErrInvalidParam;
        const std::string name = entry.key.substr(0, tab);
        const std::string what = entry.key.substr(tab + 1);
        Connection::Lock lock(m_connection.loop());
        if (what == kStateMute)
            return m_connection.setSourceMute(name, entry.value == "1") ? kNoError : kErrError;
        if (what != kStateVolume)
            return kErrInvalidParam;
        pa_cvolume volume;
        pa_cvolume_init(&volume);
        std::size_t pos = 0;
        while (pos < entry.value.size() && volume.channels < PA_CHANNELS_MAX) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(entry.value.c_str() + pos, &end, 10);
            if (end == entry.value.c_str() + pos)
                break;
            volume.values[volume.channels++] = static_cast<pa_volume_t>(std::min<unsigned long>(v, PA_VOLUME_MAX));
            pos = static_cast<std::size_t>(end - entry.value.c_str());
        }
        if (volume.channels == 0)
            return kErrInvalidParam;
        return m_connection.setSourceVolume(name, volume) ? kNoError : kErrError;
    }

    // The chosen input by its name: the recording reaches it whatever the desktop's default is.
    // A chosen source that has gone is unavailable: PipeWire would connect a recording of a
    // missing source to the default source instead, and the measurement would come from there.
    // One that goes while it is recorded ends the recording (Connection::watchRecordedSource).
    CaptureSource captureSource(HMixer device) override
    {
        CaptureSource source;
        if (!find(device))
            return source;
        source.kind = CaptureSource::ServerSource;
        source.name = m_chosen;
        if (!m_chosen.empty()) {
            Connection::Lock lock(m_connection.loop());
            SourceState state;
            if (m_connection.source(m_chosen, &state))
                m_connection.watchRecordedSource(state.index);
            else
                source.kind = CaptureSource::Unavailable;
        }
        return source;
    }

    std::optional<CaptureSource> sourceForCard(int card) override
    {
        if (card < 0 || !m_connection.ensureConnected())
            return std::nullopt;
        Connection::Lock lock(m_connection.loop());
        std::vector<SourceState> sources;
        if (!m_connection.sources(&sources))
            return std::nullopt;
        for (const SourceState& s : sources)
            if (s.card == card)
                return CaptureSource{CaptureSource::ServerSource, s.name, card};
        return std::nullopt;
    }

    std::string lastErrorText() const override { return m_connection.lastError(); }

private:
    // Connects if need be and reads the server's state.
    bool refresh(ServerState* server)
    {
        if (!m_connection.ensureConnected())
            return false;
        Connection::Lock lock(m_connection.loop());
        if (!m_connection.serverInfo(server))
            return false;
        m_serverName = server->serverName;
        return true;
    }

    // The first nonzero entry becomes the source the program records from and is unmuted; the
    // source chosen before gets its mute back. The desktop's default source stays as it is. No
    // entry changes nothing: the recording keeps its source.
    bool select(PulseDevice& d, const std::int32_t* values)
    {
        const auto& sources = d.sources();
        const auto it = std::find_if(values, values + sources.size(), [](std::int32_t v) { return v != 0; });
        if (it == values + sources.size())
            return true;
        const std::string& chosen = sources[static_cast<std::size_t>(it - values)].name;
        bool ok = true;
        for (auto m = m_unmuted.begin(); m != m_unmuted.end();) {
            if (*m == chosen) {
                ++m;
                continue;
            }
            ok = m_connection.setSourceMute(*m, true) && ok;
            m = m_unmuted.erase(m);
        }
        SourceState state;
        if (!m_connection.source(chosen, &state))
            return false;
        if (state.muted) {
            if (!m_connection.setSourceMute(chosen, false))
                return false;
            m_unmuted.insert(chosen);
        }
        m_chosen = chosen;
        m_connection.watchRecordedSource(state.index);
        // A recording that runs takes the new choice at once, as a card's selector does.
        std::vector<std::uint32_t> recordings;
        if (!m_connection.ownSourceOutputs(&recordings))
            return false;
        for (std::uint32_t r : recordings)
            ok = m_connection.moveSourceOutput(r, chosen) && ok;
        return ok;
    }

    template <class Pick>
    MMResult describe(HMixer device, MixerLine* line, Pick pick) const
    {
        PulseDevice* d = find(device);
        if (!d)
            return kErrInvalidHandle;
        if (!line)
            return kErrInvalidParam;
        const Line* l = pick(*d);
        if (!l)
            return kErrInvalidLine;
        *line = l->info;
        return kNoError;
    }

    // The open device and the control that a request names, and whether the request fits it.
    MMResult lookup(HMixer device, const ControlDetails& request, const void* out, PulseDevice** d,
                    const MixerControl** c) const
    {
        *d = find(device);
        if (!*d)
            return kErrInvalidHandle;
        *c = (*d)->control(request.controlId);
        if (!*c)
            return kErrInvalidControl;
        return out && valid(**d, **c, request) ? kNoError : kErrInvalidParam;
    }

    static bool valid(const PulseDevice& d, const MixerControl& c, const ControlDetails& request)
    {
        const Line* line = d.lineOfControl(c.controlId);
        const std::uint32_t channels = (c.flags & kControlFlagUniform) ? 1 : line->info.channels;
        if (request.channels == 0 || request.channels > channels)
            return false;
        return request.multipleItems == ((c.flags & kControlFlagMultiple) ? c.multipleItems : 0);
    }

    static const SourceState& sourceOf(const PulseDevice& d, const MixerControl& c)
    {
        return d.sources()[c.controlId - kFirstSourceVolumeId];
    }

    PulseDevice* find(HMixer device) const
    {
        for (const auto& d : m_open)
            if (d->handle() == device)
                return d.get();
        return nullptr;
    }

    Connection m_connection;
    std::string m_serverName;
    std::string m_chosen;             // the source the program records from; empty: none chosen
    std::set<std::string> m_unmuted;  // sources unmuted by a selection, muted again when left
    std::vector<std::unique_ptr<PulseDevice>> m_open;
};

}  // namespace

std::unique_ptr<MixerService> createPulseMixerService(int timeoutMs)
{
    return std::make_unique<PulseMixerService>(timeoutMs);
}

}  // namespace mixer
