// The sound server's inputs in the settings, on real servers (PulseAudio, and PipeWire with
// WirePlumber and pipewire-pulse) that each test starts and stops: two null sinks "a" and "b",
// whose monitors are no inputs, and over each monitor a remapped source of its own ("Mikrofon"
// over a's, "Line-In" over b's), which is an input like a microphone. The window records through
// ALSA's "default", which goes to the server's default source.
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "common/numfmt.h"
#include "mixer/amixer.h"
#include "mixer/mixer_alsa.h"
#include "mixer/mixer_pulse.h"
#include "settings/config_u.h"
#include "tests/reliability/reliabilitysupport.h"
#include "tests/support/soundserver.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace {

using testsupport::SoundServer;
using ServerKind = SoundServer::Kind;

constexpr int kThreshold = 5000;

struct Input {
    QString name;    // as the settings list it
    QString source;  // the server's source
    QString sink;    // whose monitor it records
};
const Input kInputs[] = {{QStringLiteral("Mikrofon"), QStringLiteral("ein_a"), QStringLiteral("a")},
                         {QStringLiteral("Line-In"), QStringLiteral("ein_b"), QStringLiteral("b")}};

int cardCount()
{
    int card = -1, count = 0;
    while (snd_card_next(&card) == 0 && card >= 0)
        ++count;
    return count;
}

QStringList inputNames(const TAudioMixer& mixer)
{
    QStringList names;
    const TMixerDestination* rec = mixer.DestinationList()->DestinationAt(1);
    for (int i = 0; rec && i < rec->ConnectionList().Count(); ++i)
        names << Leitungsname(*rec->ConnectionList().ConnectionAt(i));
    return names;
}

class ServerMixerTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<SoundServer>(GetParam());
        ASSERT_TRUE(m_server->error().empty()) << m_server->error() << "\n" << m_server->log().toStdString();
        ASSERT_TRUE(m_server->addNullSink(QStringLiteral("a")) && m_server->addNullSink(QStringLiteral("b")) &&
                    m_server->addRemappedSource(QStringLiteral("ein_a"), QStringLiteral("a.monitor"),
                                                QStringLiteral("Mikrofon")) &&
                    m_server->addRemappedSource(QStringLiteral("ein_b"), QStringLiteral("b.monitor"),
                                                QStringLiteral("Line-In")))
            << m_server->error();
        for (const char* sink : {"a", "b"})
            ASSERT_EQ(pactl({QStringLiteral("set-sink-volume"), QLatin1String(sink), QStringLiteral("100%")}), 0);
        // ALSA reads its configuration anew, so that "default" finds the server now running.
        snd_config_update_free_global();
    }

    int pactl(const QStringList& args, QString* output = nullptr) const { return m_server->pactl(args, output); }

    QString defaultSource() const
    {
        QString out;
        pactl({QStringLiteral("get-default-source")}, &out);
        return out.trimmed();
    }
    // The first channel's volume on the server's scale, -1 when it cannot be read.
    int sourceVolume(const QString& source) const
    {
        QString out;
        if (pactl({QStringLiteral("get-source-volume"), source}, &out) != 0)
            return -1;
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":\\s*(\\d+)\\s*/")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    bool sourceMuted(const QString& source) const
    {
        QString out;
        pactl({QStringLiteral("get-source-mute"), source}, &out);
        return out.contains(QStringLiteral("yes"));
    }

    // The server as the window meets it: the server's device first, then the cards.
    static std::unique_ptr<mixer::MixerService> serverMixer()
    {
        return mixer::createServerAndCardsMixerService(mixer::createPulseMixerService());
    }

    std::unique_ptr<SoundServer> m_server;
};

TEST_P(ServerMixerTest, TheServersSourcesAreTheInputsMonitorsLeftOut)
{
    ASSERT_EQ(pactl({QStringLiteral("set-source-volume"), QStringLiteral("ein_a"), QStringLiteral("40%")}), 0);
    ASSERT_EQ(pactl({QStringLiteral("set-default-source"), QStringLiteral("ein_b")}), 0);

    const auto service = serverMixer();
    TAudioMixer mixer(nullptr, service.get());
    EXPECT_EQ(mixer.DeviceCount(), 1 + cardCount());
    EXPECT_EQ(mixer.MixerId(), 0);
    EXPECT_EQ(mixer.ProductName(), QLatin1String(SoundServer::name(GetParam())));
    // The monitors "a.monitor" and "b.monitor" (and PipeWire's dummy output's) are no inputs;
    // a source remapped from a monitor is a source of its own and listed by its description.
    EXPECT_EQ(inputNames(mixer), (QStringList{QStringLiteral("Mikrofon"), QStringLiteral("Line-In")}));
    // The ALSA driver alone would offer the server's ALSA control device as well.
    EXPECT_EQ(mixer::createAlsaMixerService(true)->deviceCount(), static_cast<std::uint32_t>(cardCount() + 1));

    std::int32_t left = -1, right = -1, on = -1;
    bool two = false, volumeDisabled = true, switchDisabled = true, fromList = false;
    ASSERT_TRUE(mixer.GetLineValues(1, 0, left, right, on, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, mixer::pulseToService(26214));  // 40 %
    EXPECT_EQ(right, left);
    EXPECT_EQ(on, 0);
    EXPECT_TRUE(fromList);
    ASSERT_TRUE(mixer.GetLineValues(1, 1, left, right, on, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, 65535);  // 100 %
    EXPECT_EQ(on, 1);        // the default source is the selected input
    EXPECT_TRUE(fromList);

    // A change made by another program reaches the component through the event loop.
    std::vector<std::int32_t> changed;
    mixer.OnControlChange = [&](TAudioMixer*, std::int32_t, std::int32_t id) { changed.push_back(id); };
    ASSERT_EQ(pactl({QStringLiteral("set-source-volume"), QStringLiteral("ein_a"), QStringLiteral("50%")}), 0);
    EXPECT_TRUE(reliability::waitUntil([&] { return !changed.empty(); }, 10000));
    ASSERT_TRUE(mixer.GetLineValues(1, 0, left, right, on, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, 32768);
}

TEST_P(ServerMixerTest, ChoosingAnInputRecordsFromIt)
{
    testsupport::InTemporaryFolder folder;
    common::setDecimalSeparator(QLatin1Char(','));
    ASSERT_EQ(pactl({QStringLiteral("set-default-source"), QStringLiteral("a.monitor")}), 0);
    QFile config(folder.filePath(QStringLiteral("trilvan.cfg")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("0\r\n0\r\n5000\r\n");
    config.close();

    const audio::DemoRun run = audio::makeDemoRun(15);
    const std::string wav = reliability::nativePath(folder, "lauf.wav");
    ASSERT_TRUE(audio::writeSampleFile(wav, run.samples, 22050, audio::SampleFileType::Wav));

    const auto service = serverMixer();
    audio::AlsaWaveIn alsa;
    TForm1 form(MainWindowServices{&alsa, service.get(), nullptr});
    TForm2 form2(*form.Mixer, form.Grundeinstellungen, &form);
    ASSERT_EQ(form2.ComboBox2->count(), 2);

    // The second input first: the first is already chosen at start.
    for (int k : {1, 0}) {
        const Input& input = kInputs[k];
        SCOPED_TRACE(input.name.toStdString());
        form2.ComboBox2->setCurrentIndex(k);
        emit form2.ComboBox2->activated(k);
        EXPECT_EQ(defaultSource(), input.source);

        form.Dunkelundhell1->trigger();
        QElapsedTimer sinceStart;
        sinceStart.start();
        form.B_Start->click();
        ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
        ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000))
            << form.AudioIn->errorText().toStdString();
        const qint64 startDelay = sinceStart.elapsed();

        // Played into the chosen input's sink only: recording from any other source, the
        // measurement would never end.
        QProcess player;
        player.setProcessEnvironment(m_server->clientEnvironment());
        player.setProcessChannelMode(QProcess::MergedChannels);
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), input.sink, QString::fromStdString(wav)});
        ASSERT_TRUE(player.waitForStarted(10000));
        const bool finished = reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }, 30000);
        if (!player.waitForFinished(15000))
            player.kill();
        if (!finished)
            form.B_abbruch->click();
        ASSERT_TRUE(finished) << "status '" << form.L_status->text().toStdString() << "', "
                              << form.Messdaten.AnzahlSchranken << " barriers";

        EXPECT_TRUE(form.AudioIn->errorText().isEmpty()) << form.AudioIn->errorText().toStdString();
        reliability::expectTimesOfRun(form.Messdaten, run, kThreshold);
        std::printf("[ figures  ] %s, %s: first buffer %lld ms after the start, %llu frames lost\n",
                    SoundServer::name(GetParam()), input.name.toUtf8().constData(),
                    static_cast<long long>(startDelay), static_cast<unsigned long long>(form.AudioIn->lostFrames()));
    }
}

// "Ende" puts the default source, the volumes and the mutes back as they were before the start,
// whether the default source was a monitor, which no input names, or an input, even a muted one.
TEST_P(ServerMixerTest, EndePutsDefaultSourceVolumesAndMutesBack)
{
    struct Start {
        QString source;
        bool lineInMuted;
    };
    for (const Start& before : {Start{QStringLiteral("a.monitor"), false}, Start{QStringLiteral("ein_b"), true}}) {
        const QString& startSource = before.source;
        SCOPED_TRACE(startSource.toStdString());
        testsupport::InTemporaryFolder folder;
        ASSERT_EQ(pactl({QStringLiteral("set-default-source"), startSource}), 0);
        ASSERT_EQ(pactl({QStringLiteral("set-source-volume"), QStringLiteral("ein_a"), QStringLiteral("40%")}), 0);
        ASSERT_EQ(pactl({QStringLiteral("set-source-mute"), QStringLiteral("ein_a"), QStringLiteral("1")}), 0);
        ASSERT_EQ(pactl({QStringLiteral("set-source-volume"), QStringLiteral("ein_b"), QStringLiteral("70%")}), 0);
        ASSERT_EQ(pactl({QStringLiteral("set-source-mute"), QStringLiteral("ein_b"),
                         before.lineInMuted ? QStringLiteral("1") : QStringLiteral("0")}),
                  0);
        QFile config(folder.filePath(QStringLiteral("trilvan.cfg")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("0\r\n1\r\n5000\r\n");
        config.close();

        const auto service = serverMixer();
        TForm1 form(MainWindowServices{nullptr, service.get(), nullptr});
        // At start the configured input, Line-In, is on at full volume and the other at none.
        EXPECT_EQ(defaultSource(), QStringLiteral("ein_b"));
        EXPECT_EQ(sourceVolume(QStringLiteral("ein_b")), 65536);
        EXPECT_EQ(sourceVolume(QStringLiteral("ein_a")), 0);
        EXPECT_FALSE(sourceMuted(QStringLiteral("ein_b")));

        // Choosing the muted Mikrofon unmutes it, since a muted input records nothing.
        TForm2 form2(*form.Mixer, form.Grundeinstellungen, &form);
        form2.ComboBox2->setCurrentIndex(0);
        emit form2.ComboBox2->activated(0);
        EXPECT_EQ(defaultSource(), QStringLiteral("ein_a"));
        EXPECT_EQ(sourceVolume(QStringLiteral("ein_a")), 65536);
        EXPECT_FALSE(sourceMuted(QStringLiteral("ein_a")));
        EXPECT_EQ(sourceVolume(QStringLiteral("ein_b")), 0);

        form.Ende1->trigger();
        EXPECT_EQ(defaultSource(), startSource);
        EXPECT_EQ(sourceVolume(QStringLiteral("ein_a")), 26214);
        EXPECT_TRUE(sourceMuted(QStringLiteral("ein_a")));
        EXPECT_EQ(sourceVolume(QStringLiteral("ein_b")), 45875);
        EXPECT_EQ(sourceMuted(QStringLiteral("ein_b")), before.lineInMuted);
    }
}

// A server that accepts the connection but does not answer is no device (the driver gives up
// after its timeout instead of waiting); once it answers again, it is found again.
TEST_P(ServerMixerTest, AServerThatDoesNotAnswerIsNoDeviceUntilItAnswers)
{
    const auto service = mixer::createPulseMixerService(500);
    ASSERT_EQ(service->deviceCount(), 1u);
    mixer::HMixer handle = nullptr;
    ASSERT_EQ(service->open(&handle, 0, nullptr), mixer::kNoError);
    ASSERT_EQ(service->close(handle), mixer::kNoError);

    ASSERT_EQ(::kill(m_server->protocolPid(), SIGSTOP), 0);
    const auto later = mixer::createPulseMixerService(500);
    EXPECT_EQ(later->deviceCount(), 0u);
    EXPECT_NE(service->open(&handle, 0, nullptr), mixer::kNoError);
    ASSERT_EQ(::kill(m_server->protocolPid(), SIGCONT), 0);

    EXPECT_EQ(later->deviceCount(), 1u);
    ASSERT_EQ(service->open(&handle, 0, nullptr), mixer::kNoError);
    mixer::MixerLine line;
    line.destination = 1;
    ASSERT_EQ(service->getDestinationLine(handle, &line), mixer::kNoError);
    EXPECT_EQ(line.connections, 2u);
    EXPECT_EQ(service->close(handle), mixer::kNoError);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerMixerTest, ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                             return std::string(SoundServer::name(info.param));
                         });

}  // namespace
