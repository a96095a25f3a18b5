// A real audio stack end to end: a private PulseAudio server with a null sink, paplay playing
// a generated run into it, and the main window recording the sink's monitor through the
// ALSA driver from the "pulse" device. The barriers' times must match the run's.
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "common/numfmt.h"
#include "mixer/mixer_simulated.h"
#include "tests/reliability/reliabilitysupport.h"

#include <QLabel>
#include <QPushButton>


namespace {

constexpr int kThreshold = 5000;

// Sets an environment variable for the object's lifetime.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    ~EnvironmentSetting() { qunsetenv(m_name); }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* m_name;
};

QString serverLog(const reliability::PulseServer& server)
{
    QFile log(server.logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

TEST(PulseEndToEnd, TheWindowRecordsARunPlayedIntoTheServer)
{
    testsupport::InTemporaryFolder folder;
    common::setDecimalSeparator(QLatin1Char(','));

    reliability::PulseServer server;
    ASSERT_TRUE(server.error().empty()) << server.error() << "\n" << serverLog(server).toStdString();
    // The "pulse" device records the server's default source: the null sink's monitor, at
    // full volume so that the samples pass unchanged.
    ASSERT_EQ(server.run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("t.monitor")}),
              0);
    ASSERT_EQ(server.run(QStringLiteral("pactl"), {QStringLiteral("set-sink-volume"), QStringLiteral("t"),
                                                   QStringLiteral("100%")}),
              0);

    const audio::DemoRun run = audio::makeDemoRun(41);
    const std::string wav = reliability::nativePath(folder, "lauf.wav");
    ASSERT_TRUE(audio::writeSampleFile(wav, run.samples, 22050, audio::SampleFileType::Wav));

    // Device -1 of the ALSA driver is the PCM that TRILVAN_ALSA_PCM names.
    EnvironmentSetting pcm("TRILVAN_ALSA_PCM", "pulse");
    audio::AlsaWaveIn alsa;
    ASSERT_EQ(alsa.defaultPcm(), "pulse");
    mixer::SimulatedMixerService mixer(mixer::demoSoundCard());
    TForm1 form(MainWindowServices{&alsa, &mixer, nullptr});
    form.Dunkelundhell1->trigger();
    form.B_Start->click();
    ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
    // The server's first buffer takes a while; the run is played once recording is under way.
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000))
        << form.AudioIn->errorText().toStdString();

    QProcess player;
    player.setProcessEnvironment(server.clientEnvironment());
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("t"), QString::fromStdString(wav)});
    ASSERT_TRUE(player.waitForStarted(10000));
    const bool finished = reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }, 30000);
    if (!player.waitForFinished(15000))
        player.kill();
    ASSERT_TRUE(finished) << "status '" << form.L_status->text().toStdString() << "', "
                          << form.Messdaten.AnzahlSchranken << " barriers, "
                          << QString::fromLocal8Bit(player.readAll()).toStdString();
    EXPECT_EQ(player.exitCode(), 0) << QString::fromLocal8Bit(player.readAll()).toStdString();

    EXPECT_TRUE(form.Messdaten.DatenVorhanden);
    EXPECT_EQ(form.L_status->text(), QStringLiteral("  Messung beendet  "));
    EXPECT_TRUE(form.AudioIn->errorText().isEmpty()) << form.AudioIn->errorText().toStdString();
    // The recording started at an unknown point of the stream.
    reliability::expectTimesOfRun(form.Messdaten, run, kThreshold);
    const std::int64_t start = run.firstAbove(0, kThreshold);
    std::printf("[ figures  ] pulse: %d barriers, lost frames %llu, barrier 10 dark at %.6f s (run %.6f s)\n",
                form.Messdaten.AnzahlSchranken, static_cast<unsigned long long>(form.AudioIn->lostFrames()),
                form.Messdaten.ZeitDunkel[10], static_cast<double>(run.firstAbove(9, kThreshold) - start) / 22050);
}

// The server goes away in mid-recording (the pulse plugin then reports an I/O error): the
// component winds down and says why, and a new start fails quietly while no server runs.
TEST(PulseEndToEnd, ALostServerEndsTheRecordingAndTheWindowGoesOn)
{
    testsupport::InTemporaryFolder folder;
    reliability::PulseServer server;
    ASSERT_TRUE(server.error().empty()) << server.error() << "\n" << serverLog(server).toStdString();
    ASSERT_EQ(server.run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("t.monitor")}),
              0);

    EnvironmentSetting pcm("TRILVAN_ALSA_PCM", "pulse");
    audio::AlsaWaveIn alsa;
    mixer::SimulatedMixerService mixer(mixer::demoSoundCard());
    TForm1 form(MainWindowServices{&alsa, &mixer, nullptr});
    form.Dunkelzeit1->trigger();
    form.B_Start->click();
    ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000));

    server.stop();
    ASSERT_TRUE(reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }, 20000));
    EXPECT_EQ(form.AudioIn->errorText(), QString::fromStdString(audio::resultText(audio::kErrDeviceLost)));

    form.B_Start->click();
    EXPECT_FALSE(form.AudioIn->deviceOpen());
    EXPECT_EQ(form.AudioIn->errorText(), QString::fromStdString(audio::resultText(audio::kErrNotEnabled)));
    EXPECT_EQ(form.L_status->text(), QStringLiteral("  Warte auf Start  "));
}

}  // namespace
