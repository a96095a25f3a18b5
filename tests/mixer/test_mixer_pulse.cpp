// The sound server's mixer driver without a server: its volume scale, and that a server that
// does not answer only means that there is no such device.
#include "mixer/mixer_alsa.h"
#include "mixer/mixer_pulse.h"
#include "mixer/mixerservice.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(PulseMixerVolume, TheServersScaleMapsStepForStepWithFullVolumeAtTheTop)
{
    struct Case {
        std::uint32_t server;
        std::int32_t service;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {26214, 26214}, {32768, 32768}, {65534, 65534},
                          {65536, 65535} /* 100 % */, {65535, 65535}, {98304, 65535} /* 150 % */};
    for (const Case& c : cases)
        EXPECT_EQ(mixer::pulseToService(c.server), c.service) << c.server;
    EXPECT_EQ(mixer::serviceToPulse(65535), 65536u);  // full volume is the server's 100 %
    EXPECT_EQ(mixer::serviceToPulse(0), 0u);
    EXPECT_EQ(mixer::serviceToPulse(-1), 0u);
    EXPECT_EQ(mixer::serviceToPulse(70000), 65536u);
    // Every volume up to 100 % comes back as it was, but for the one step below 100 %.
    for (std::uint32_t v = 0; v <= 65536; ++v) {
        if (v != 65535) {
            ASSERT_EQ(mixer::serviceToPulse(mixer::pulseToService(v)), v);
        }
    }
}

TEST(PulseMixerService, NoServerMeansNoDeviceAndTheCardsAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath(QStringLiteral("nobody-listens"))).toLocal8Bit());

    const auto pulse = mixer::createPulseMixerService();
    EXPECT_EQ(pulse->deviceCount(), 0u);
    mixer::HMixer handle = nullptr;
    EXPECT_NE(pulse->open(&handle, 0, nullptr), mixer::kNoError);
    mixer::MixerCaps caps;
    EXPECT_EQ(pulse->getDevCaps(0, &caps), mixer::kErrBadDeviceId);

    // The composite is then the ALSA driver with the server's ALSA device offered as before.
    const auto composite = mixer::createServerAndCardsMixerService(mixer::createPulseMixerService());
    EXPECT_EQ(composite->deviceCount(), mixer::createAlsaMixerService()->deviceCount());

    if (old.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", old);
}

}  // namespace
