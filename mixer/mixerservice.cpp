// Mixer service: the change event type and the choice of driver for the recording input.
#include "mixer/mixerservice.h"

#include "mixer/mixer_alsa.h"
#include "mixer/mixer_simulated.h"

#include <QByteArray>

namespace mixer {

QEvent::Type MixerChangeEvent::type()
{
    static const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kType;
}

MixerChangeEvent::MixerChangeEvent(Kind kind, HMixer device, std::uint32_t id)
    : QEvent(type()), kind(kind), device(device), id(id)
{
}

std::unique_ptr<MixerService> createMixerService(const QString& selection)
{
    // The demo input and a replayed recording have no sound card behind them: they get the
    // demo card's mixer, so that the input can still be chosen by its name.
    if (selection == QLatin1String("demo") || selection.startsWith(QLatin1String("file:")))
        return std::make_unique<SimulatedMixerService>(demoSoundCard());
    return createAlsaMixerService();
}

MixerService& defaultMixerService()
{
    static const std::unique_ptr<MixerService> service =
        createMixerService(QString::fromLocal8Bit(qgetenv("TRILVAN_AUDIO")));
    return *service;
}

}  // namespace mixer
