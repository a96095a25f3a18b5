// Mixer service: the change event type and the choice of driver for the recording input.
#include "mixer/mixerservice.h"

#include "mixer/mixer_alsa.h"
#include "mixer/mixer_pulse.h"
#include "mixer/mixer_simulated.h"

#include <QByteArray>

#include <algorithm>
#include <utility>
#include <vector>

namespace mixer {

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

QEvent::Type MixerChangeEvent::type()
{
    static const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kType;
}

MixerChangeEvent::MixerChangeEvent(Kind kind, HMixer device, std::uint32_t id)
    : QEvent(type()), kind(kind), device(device), id(id)
{
}

namespace {

// Several drivers as one: their devices one after the other, in the order of the parts.
class CompositeMixerService : public MixerService {
public:
    explicit CompositeMixerService(std::vector<std::unique_ptr<MixerService>> parts) : m_parts(std::move(parts))
    {
        deviceCount();
    }

    std::uint32_t deviceCount() override
    {
        m_counts.clear();
        std::uint32_t total = 0;
        for (const auto& part : m_parts) {
            m_counts.push_back(part->deviceCount());
            total += m_counts.back();
        }
        return total;
    }

    MMResult open(HMixer* device, std::uint32_t index, QObject* target) override
    {
        MixerService* part = locate(&index);
        if (!part)
            return kErrBadDeviceId;
        const MMResult r = part->open(device, index, target);
        if (r == kNoError && device)
            m_owners.push_back({*device, part});
        return r;
    }

    MMResult close(HMixer device) override
    {
        const auto it = std::find_if(m_owners.begin(), m_owners.end(), [&](const auto& o) { return o.first == device; });
        if (it == m_owners.end())
            return kErrInvalidHandle;
        MixerService* part = it->second;
        m_owners.erase(it);
        return part->close(device);
    }

    MMResult getDevCaps(std::uint32_t index, MixerCaps* caps) override
    {
        MixerService* part = locate(&index);
        return part ? part->getDevCaps(index, caps) : kErrBadDeviceId;
    }
    MMResult getDestinationLine(HMixer device, MixerLine* line) override
    {
        MixerService* part = owner(device);
        return part ? part->getDestinationLine(device, line) : kErrInvalidHandle;
    }
    MMResult getSourceLine(HMixer device, MixerLine* line) override
    {
        MixerService* part = owner(device);
        return part ? part->getSourceLine(device, line) : kErrInvalidHandle;
    }
    MMResult getLineControls(HMixer device, std::uint32_t lineId, std::uint32_t count, MixerControl* controls) override
    {
        MixerService* part = owner(device);
        return part ? part->getLineControls(device, lineId, count, controls) : kErrInvalidHandle;
    }
    MMResult getControlValues(HMixer device, const ControlDetails& request, std::int32_t* values) override
    {
        MixerService* part = owner(device);
        return part ? part->getControlValues(device, request, values) : kErrInvalidHandle;
    }
    MMResult getControlListTexts(HMixer device, const ControlDetails& request, ListText* texts) override
    {
        MixerService* part = owner(device);
        return part ? part->getControlListTexts(device, request, texts) : kErrInvalidHandle;
    }
    MMResult setControlValues(HMixer device, const ControlDetails& request, const std::int32_t* values) override
    {
        MixerService* part = owner(device);
        return part ? part->setControlValues(device, request, values) : kErrInvalidHandle;
    }

    MMResult readState(HMixer device, DeviceState* state) override
    {
        MixerService* part = owner(device);
        return part ? part->readState(device, state) : kErrInvalidHandle;
    }
    MMResult writeStateEntry(HMixer device, const StateEntry& entry) override
    {
        MixerService* part = owner(device);
        return part ? part->writeStateEntry(device, entry) : kErrInvalidHandle;
    }
    std::vector<std::string> unmappedInputControls(HMixer device) override
    {
        MixerService* part = owner(device);
        return part ? part->unmappedInputControls(device) : std::vector<std::string>{};
    }

    // A card that another part (the sound server) holds is recorded through that part.
    CaptureSource captureSource(HMixer device) override
    {
        MixerService* part = owner(device);
        if (!part)
            return {};
        const CaptureSource own = part->captureSource(device);
        if (own.card < 0 || own.kind == CaptureSource::ServerSource)
            return own;
        for (const auto& other : m_parts)
            if (other.get() != part)
                if (const auto held = other->sourceForCard(own.card))
                    return *held;
        return own;
    }
    std::optional<CaptureSource> sourceForCard(int card) override
    {
        for (const auto& part : m_parts)
            if (const auto held = part->sourceForCard(card))
                return held;
        return std::nullopt;
    }

    // The words of the part that answered last.
    std::string lastErrorText() const override { return m_lastPart ? m_lastPart->lastErrorText() : std::string(); }

private:
    // The part that holds device `*index`; `*index` becomes the part's own index.
    MixerService* locate(std::uint32_t* index) const
    {
        for (std::size_t p = 0; p < m_parts.size(); ++p) {
            if (*index < m_counts[p])
                return m_parts[p].get();
            *index -= m_counts[p];
        }
        return nullptr;
    }

    MixerService* owner(HMixer device)
    {
        for (const auto& o : m_owners)
            if (o.first == device)
                return m_lastPart = o.second;
        return nullptr;
    }

    std::vector<std::unique_ptr<MixerService>> m_parts;
    MixerService* m_lastPart = nullptr;
    std::vector<std::uint32_t> m_counts;
    std::vector<std::pair<HMixer, MixerService*>> m_owners;
};

}  // namespace

std::unique_ptr<MixerService> createServerAndCardsMixerService(std::unique_ptr<MixerService> server,
                                                               std::unique_ptr<MixerService> cards)
{
    // Without a sound server that answers: the ALSA cards, with a server's control device if
    // ALSA's "default" is one.
    if (!server || server->deviceCount() == 0)
        return cards ? std::move(cards) : createAlsaMixerService();
    // The server's own ALSA control device (only "Master" and "Capture") is left out. The server
    // is device 0, the choice without a configuration, only when ALSA's "default" records from
    // it; otherwise "default" is a card, which then comes first.
    std::vector<std::unique_ptr<MixerService>> parts;
    parts.push_back(std::move(server));
    parts.push_back(cards ? std::move(cards) : createAlsaMixerService(false));
    if (!alsaDefaultIsSoundServer())
        std::swap(parts[0], parts[1]);
    return std::make_unique<CompositeMixerService>(std::move(parts));
}

std::unique_ptr<MixerService> createMixerService(const QString& selection)
{
    // The demo input and a replayed recording have no sound card behind them: they get the
    // demo card's mixer, so that the input can still be chosen by its name.
    if (selection == QLatin1String("demo") || selection.startsWith(QLatin1String("file:")))
        return std::make_unique<SimulatedMixerService>(demoSoundCard());
    return createServerAndCardsMixerService(createPulseMixerService());
}

MixerService& defaultMixerService()
{
    static const std::unique_ptr<MixerService> service =
        createMixerService(QString::fromLocal8Bit(qgetenv("TRILVAN_AUDIO")));
    return *service;
}

}  // namespace mixer
