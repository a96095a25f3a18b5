// The sound server's inputs on real servers (PulseAudio, and PipeWire with WirePlumber and
// pipewire-pulse) that each test starts and stops, set up as a desktop may be: three sources,
// each a remapped source over a null sink's monitor (the monitors are no inputs): "Mikrofon"
// (mono, 80 %), "Webcam" (4 channels at 120, 110, 100 and 90 %, the desktop's default source)
// and "Line-In" (mono, 150 %, muted). The program records the chosen source by its name; the
// desktop's default source and every other source stay as they are, and every way out of the
// program leaves each source's default, mute and raw volume of every channel as before.
#include "app/programmende.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "common/numfmt.h"
#include "mixer/amixer.h"
#include "mixer/mixer_alsa.h"
#include "mixer/mixer_pulse.h"
#include "mixer/mixer_simulated.h"
#include "settings/config_u.h"
#include "settings/sicherungsdatei.h"
#include "tests/reliability/reliabilitysupport.h"
#include "tests/support/soundserver.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include <iterator>
#include <map>

namespace {

using testsupport::SoundServer;
using ServerKind = SoundServer::Kind;

constexpr int kThreshold = 5000;

struct Input {
    QString name;     // as the settings list it
    QString source;   // the server's source
    QString sink;     // whose monitor it remaps
    int channels;
    QStringList volume;  // as pactl sets it, channel by channel
    bool muted;
};
const Input kInputs[] = {
    {QStringLiteral("Mikrofon"), QStringLiteral("ein_a"), QStringLiteral("a"), 1, {QStringLiteral("80%")}, false},
    {QStringLiteral("Webcam"), QStringLiteral("ein_w"), QStringLiteral("w"), 4,
     {QStringLiteral("120%"), QStringLiteral("110%"), QStringLiteral("100%"), QStringLiteral("90%")}, false},
    {QStringLiteral("Line-In"), QStringLiteral("ein_b"), QStringLiteral("b"), 1, {QStringLiteral("150%")}, true},
};
constexpr int kDefaultInput = 1;  // the desktop's default source: not the first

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

QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// What the desktop sees of its sources: the default source, and per source (monitors too) its
// raw volume of every channel and its mute, as pactl prints them.
struct Desktop {
    QString defaultSource;
    std::map<QString, QString> sources;

    bool operator==(const Desktop&) const = default;
};

void PrintTo(const Desktop& d, std::ostream* os)
{
    *os << "default " << d.defaultSource.toStdString();
    for (const auto& [name, state] : d.sources)
        *os << "; " << name.toStdString() << ": " << state.toStdString();
}

class ServerTest : public ::testing::Test {
protected:
    void startServer(ServerKind kind)
    {
        // No file of an earlier test's run.
        QDir(sicherungsdatei::ordner()).removeRecursively();
        m_server = std::make_unique<SoundServer>(kind);
        ASSERT_TRUE(m_server->error().empty()) << m_server->error() << "\n" << m_server->log().toStdString();
        for (const Input& input : kInputs) {
            ASSERT_TRUE(m_server->addNullSink(input.sink, input.channels) &&
                        m_server->addRemappedSource(input.source, input.sink + QStringLiteral(".monitor"),
                                                    QStringLiteral("device.description=") + input.name, input.channels))
                << m_server->error();
            ASSERT_EQ(pactl({QStringLiteral("set-sink-volume"), input.sink, QStringLiteral("100%")}), 0);
            ASSERT_EQ(pactl(QStringList{QStringLiteral("set-source-volume"), input.source} + input.volume), 0);
            ASSERT_EQ(pactl({QStringLiteral("set-source-mute"), input.source,
                             input.muted ? QStringLiteral("1") : QStringLiteral("0")}),
                      0);
        }
        // PipeWire makes a module's nodes a moment after it loaded.
        ASSERT_TRUE(reliability::waitUntil(
            [&] {
                return pactl({QStringLiteral("set-default-source"), kInputs[kDefaultInput].source}) == 0 &&
                       desktop().defaultSource == kInputs[kDefaultInput].source;
            },
            15000));
        // ALSA reads its configuration anew, so that "default" finds the server now running.
        snd_config_update_free_global();
    }

    int pactl(const QStringList& args, QString* output = nullptr) const { return m_server->pactl(args, output); }

    Desktop desktop() const
    {
        Desktop d;
        QString out;
        pactl({QStringLiteral("get-default-source")}, &out);
        d.defaultSource = out.trimmed();
        QString list;
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &list);
        for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString name = line.section(QLatin1Char('\t'), 1, 1);
            QString volume, mute;
            pactl({QStringLiteral("get-source-volume"), name}, &volume);
            pactl({QStringLiteral("get-source-mute"), name}, &mute);
            QStringList raw;
            for (const auto& m : QRegularExpression(QStringLiteral("(\\d+) /")).globalMatch(volume))
                raw << m.captured(1);
            d.sources[name] = raw.join(QLatin1Char(' ')) + (mute.contains(QStringLiteral("yes")) ? " muted" : "");
        }
        return d;
    }

    // The desktop as before, but for what choosing `inputs` one after the other changes: each at
    // 100 % in every channel, the last one unmuted, one left muted again where it was muted.
    static Desktop withChosen(const Desktop& before, std::initializer_list<int> inputs)
    {
        Desktop d = before;
        for (int k : inputs) {
            QStringList full;
            for (int ch = 0; ch < kInputs[k].channels; ++ch)
                full << QStringLiteral("65536");
            const bool muted = kInputs[k].muted && k != *std::prev(inputs.end());
            d.sources[kInputs[k].source] = full.join(QLatin1Char(' ')) + (muted ? " muted" : "");
        }
        return d;
    }

    // Takes the remapped source `source` away (as an unplugged microphone goes) and waits until
    // the server no longer lists it.
    void removeSource(const QString& source) const
    {
        QString modules;
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &modules);
        const QRegularExpressionMatch module =
            QRegularExpression(QStringLiteral("^(\\d+)\\s+module-remap-source\\s+source_name=") + source + QStringLiteral("\\s"),
                               QRegularExpression::MultilineOption)
                .match(modules);
        ASSERT_TRUE(module.hasMatch()) << modules.toStdString();
        ASSERT_EQ(pactl({QStringLiteral("unload-module"), module.captured(1)}), 0);
        ASSERT_TRUE(reliability::waitUntil([&] { return !desktop().sources.count(source); }, 10000));
    }

    // The server as the window meets it: its device and the cards.
    static std::unique_ptr<mixer::MixerService> serverMixer()
    {
        return mixer::createServerAndCardsMixerService(mixer::createPulseMixerService());
    }

    void writeConfig(int input) const
    {
        QFile config(m_folder.filePath(QStringLiteral("trilvan.cfg")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("0\r\n%1\r\n5000\r\n").arg(input).toLatin1());
    }

    // Plays the run into the sink under `input` only: recording from any other source, the
    // measurement would find nothing.
    void play(const Input& input)
    {
        m_player.setProcessEnvironment(m_server->clientEnvironment());
        m_player.setProcessChannelMode(QProcess::MergedChannels);
        m_player.start(QStringLiteral("paplay"), reliability::playerArguments(input.sink, m_wav));
        ASSERT_TRUE(m_player.waitForStarted(10000));
    }

    // Waits until `ended` holds, or the player has been done for 3 s; gives `ended`'s answer.
    bool awaitRun(const std::function<bool()>& ended)
    {
        QElapsedTimer sincePlayed;
        const bool result = reliability::waitUntil(
            [&] {
                if (ended())
                    return true;
                if (m_player.state() == QProcess::NotRunning && !sincePlayed.isValid())
                    sincePlayed.start();
                return sincePlayed.isValid() && sincePlayed.elapsed() > 3000;
            },
            40000);
        if (m_player.state() != QProcess::NotRunning)
            m_player.kill();
        m_player.waitForFinished(5000);
        return result && ended();
    }

    // The source that the recording stream of process `pid` takes, as the server says.
    QString recordedSourceOf(qint64 pid) const
    {
        QString outputs, sources;
        pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &outputs);
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &sources);
        for (const QString& block : outputs.split(QStringLiteral("Source Output #"))) {
            if (!block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
                continue;
            const QString index = QRegularExpression(QStringLiteral("Source: (\\d+)")).match(block).captured(1);
            for (const QString& line : sources.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (line.section(QLatin1Char('\t'), 0, 0) == index)
                    return line.section(QLatin1Char('\t'), 1, 1);
        }
        return {};
    }

    // What a measurement of the run played into the chosen input's sink gave: the run found (a
    // recording of any other source, which stays silent, finds nothing), on PulseAudio exactly
    // to the sample. PipeWire, when the machine is busy, loses or zeroes pieces of a recording
    // inside its graph, differently for each stream that records the same source (independent
    // parecord recordings beside the window showed it), so a lost barrier or a shifted time
    // there is the server's; the measurement's times on PipeWire are the end-to-end tests'.
    void expectRunMeasured(const TMessdaten& messdaten, bool finished, const QString& label)
    {
        // Figures: the barriers found and how far their times lie from the run's, in samples.
        double largest = 0;
        const std::int64_t start = m_run.firstAbove(0, kThreshold);
        for (int k = 1; k <= std::min(messdaten.AnzahlSchranken, 10); ++k)
            largest = std::max({largest,
                                std::fabs(messdaten.ZeitDunkel[k] * 22050 -
                                          static_cast<double>(m_run.firstAbove(k - 1, kThreshold) - start)),
                                std::fabs(messdaten.ZeitHell[k] * 22050 -
                                          static_cast<double>(m_run.lastAbove(k - 1, kThreshold) - start))});
        std::printf("[ figures  ] %s, %s: %d barriers%s, times at most %.2f samples from the run's\n",
                    SoundServer::name(m_server->kind()), qUtf8Printable(label), messdaten.AnzahlSchranken,
                    finished ? "" : " (not ended)", largest);
        if (m_server->kind() == ServerKind::PipeWire) {
            EXPECT_GE(messdaten.AnzahlSchranken, 1);
            return;
        }
        ASSERT_TRUE(finished) << messdaten.AnzahlSchranken << " barriers";
        EXPECT_EQ(messdaten.AnzahlSchranken, 10);
        reliability::expectTimesOfRun(messdaten, m_run, kThreshold);
    }

    // "Dunkel und hell", "Messung starten", the run played into `input`'s sink: the window
    // records that input's source and measures the run.
    void measure(TForm1& form, const Input& input, const QString& label)
    {
        SCOPED_TRACE("measuring " + input.name.toStdString());
        form.Dunkelundhell1->trigger();
        form.B_Start->click();
        ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
        ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000))
            << form.AudioIn->errorText().toStdString();
        const QString recorded = recordedSourceOf(QCoreApplication::applicationPid());
        EXPECT_EQ(recorded.toStdString(), input.source.toStdString());
        play(input);
        const bool finished = awaitRun([&] { return !form.AudioIn->deviceOpen(); });
        EXPECT_TRUE(form.AudioIn->errorText().isEmpty()) << form.AudioIn->errorText().toStdString();
        expectRunMeasured(form.Messdaten, finished, label + QStringLiteral(", recorded ") + recorded);
    }

    testsupport::InTemporaryFolder m_folder;
    std::unique_ptr<SoundServer> m_server;
    const audio::DemoRun m_run = audio::makeDemoRun(15);
    const std::string m_wav = [this] {
        const std::string path = reliability::nativePath(m_folder, "lauf.wav");
        audio::writeSampleFile(path, m_run.samples, 22050, audio::SampleFileType::Wav);
        return path;
    }();
    QProcess m_player;
};

class ServerMixerTest : public ServerTest, public ::testing::WithParamInterface<ServerKind> {
protected:
    void SetUp() override { startServer(GetParam()); }
};

TEST_P(ServerMixerTest, TheServersSourcesAreTheInputsMonitorsLeftOut)
{
    const auto service = serverMixer();
    TAudioMixer mixer(nullptr, service.get());
    EXPECT_EQ(mixer.DeviceCount(), 1 + cardCount());
    EXPECT_EQ(mixer.MixerId(), 0);
    EXPECT_EQ(mixer.ProductName(), QLatin1String(SoundServer::name(GetParam())));
    // The monitors (and PipeWire's dummy output's) are no inputs; a source remapped from a
    // monitor is a source of its own and listed by its description.
    EXPECT_EQ(inputNames(mixer), (QStringList{QStringLiteral("Mikrofon"), QStringLiteral("Webcam"), QStringLiteral("Line-In")}));
    // The ALSA driver alone would offer the server's ALSA control device as well.
    EXPECT_EQ(mixer::createAlsaMixerService(true)->deviceCount(), static_cast<std::uint32_t>(cardCount() + 1));

    std::int32_t left = -1, right = -1, on = -1;
    bool two = false, volumeDisabled = true, switchDisabled = true, fromList = false;
    ASSERT_TRUE(mixer.GetLineValues(1, 0, left, right, on, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, 52428);  // 80 %
    EXPECT_EQ(right, left);
    EXPECT_EQ(on, 0);
    EXPECT_TRUE(fromList);
    ASSERT_TRUE(mixer.GetLineValues(1, 1, left, right, on, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, 65535);  // 120 % reads as the scale's top
    EXPECT_EQ(right, 65535);
    EXPECT_TRUE(two);
    EXPECT_EQ(on, 1) << "before any choice a recording takes the default source";

    // A change made by another program reaches the component through the event loop.
    std::vector<std::int32_t> changed;
    mixer.OnControlChange = [&](TAudioMixer*, std::int32_t, std::int32_t id) { changed.push_back(id); };
    ASSERT_EQ(pactl({QStringLiteral("set-source-volume"), QStringLiteral("ein_a"), QStringLiteral("50%")}), 0);
    EXPECT_TRUE(reliability::waitUntil([&] { return !changed.empty(); }, 10000));
    ASSERT_TRUE(mixer.GetLineValues(1, 0, left, right, on, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, 32768);
}

// A request that the server refuses fails with the server's words: here a source that went away
// after the device was opened. At the end the rest is put back, and what cannot be is said (and
// kept for the next start).
TEST_P(ServerMixerTest, ARefusedRequestIsAFailureAndTheRestoreSaysWhatItCouldNotPutBack)
{
    writeConfig(2);
    const Desktop before = desktop();
    testsupport::ErrorBoxes boxes;
    const auto service = serverMixer();
    TForm1 form(MainWindowServices{nullptr, service.get(), nullptr});
    TForm2 form2(*form.Mixer, form.Grundeinstellungen, &form);
    form2.ComboBox2->setCurrentIndex(0);
    emit form2.ComboBox2->activated(0);
    EXPECT_EQ(desktop(), withChosen(before, {2, 0}));

    TAudioMixer opened(nullptr, service.get());
    removeSource(QStringLiteral("ein_b"));
    EXPECT_FALSE(opened.SetLineValues(1, 2, 65535, 65535, 1));
    EXPECT_EQ(opened.ErrorText(), QStringLiteral("No such entity"));

    form.Ende1->trigger();
    Desktop expected = before;
    expected.sources.erase(QStringLiteral("ein_b"));
    EXPECT_EQ(desktop(), expected);
    const QString server = QLatin1String(SoundServer::name(GetParam()));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].toStdString(),
              QStringLiteral("Nicht zurückgesetzt (beim nächsten Start wird es noch einmal versucht):\n"
                             "%1, Line-In: Lautstärke: nicht mehr vorhanden\n"
                             "%1, Line-In: Stummschaltung: nicht mehr vorhanden.")
                  .arg(server)
                  .toStdString());
    EXPECT_EQ(QDir(sicherungsdatei::ordner()).entryList(QDir::Files).size(), 1);
}

// A choice while a recording runs takes effect at once, as on a card: the recording moves to the
// new source. A chosen source that goes away is never recorded in its place from another: the
// recording ends and says so, and a new start fails and says so.
TEST_P(ServerMixerTest, TheRecordingFollowsTheChoiceAndNeverTakesAnotherSource)
{
    writeConfig(0);
    const auto service = serverMixer();
    audio::AlsaWaveIn alsa;
    TForm1 form(MainWindowServices{&alsa, service.get(), nullptr});
    TForm2 form2(*form.Mixer, form.Grundeinstellungen, &form);
    form.Dunkelundhell1->trigger();
    form.B_Start->click();
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000))
        << form.AudioIn->errorText().toStdString();
    const qint64 self = QCoreApplication::applicationPid();
    EXPECT_EQ(recordedSourceOf(self).toStdString(), "ein_a");
    form2.ComboBox2->setCurrentIndex(2);
    emit form2.ComboBox2->activated(2);
    EXPECT_EQ(recordedSourceOf(self).toStdString(), "ein_b");
    play(kInputs[2]);
    expectRunMeasured(form.Messdaten, awaitRun([&] { return !form.AudioIn->deviceOpen(); }),
                      QStringLiteral("chosen while recording, recorded ein_b"));

    form.B_Start->click();
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000));
    removeSource(QStringLiteral("ein_b"));
    EXPECT_TRUE(reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }, 10000))
        << "recording from " << recordedSourceOf(self).toStdString();
    EXPECT_EQ(form.L_status->text(), TForm1::ausfallStatus());

    form.B_Start->click();
    reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1 || !form.AudioIn->deviceOpen(); }, 5000);
    EXPECT_FALSE(form.AudioIn->deviceOpen()) << "recording from " << recordedSourceOf(self).toStdString();
    EXPECT_EQ(form.AudioIn->errorText().toStdString(), "There is no recording device");
    testsupport::ErrorBoxes boxes;  // at "Ende": Line-In's volume and mute are not there to put back
    form.Ende1->trigger();
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// Sources that come and go on the server appear in and leave the open dialog's input list; the
// chosen input stays chosen.
TEST_P(ServerMixerTest, SourcesThatComeAndGoAppearInTheOpenDialog)
{
    const auto service = serverMixer();
    TForm1 form(MainWindowServices{nullptr, service.get(), nullptr});
    TForm2 form2(*form.Mixer, form.Grundeinstellungen, &form);
    form2.show();
    form2.ComboBox2->setCurrentIndex(1);
    emit form2.ComboBox2->activated(1);

    ASSERT_TRUE(m_server->addNullSink(QStringLiteral("n")));
    ASSERT_TRUE(m_server->addRemappedSource(QStringLiteral("ein_n"), QStringLiteral("n.monitor"),
                                            QStringLiteral("device.description=Headset")));
    EXPECT_TRUE(reliability::waitUntil([&] { return itemsOf(form2.ComboBox2).contains(QStringLiteral("Headset")); },
                                       10000))
        << itemsOf(form2.ComboBox2).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(form2.ComboBox2->currentText(), QStringLiteral("Webcam"));

    removeSource(QStringLiteral("ein_n"));
    EXPECT_TRUE(reliability::waitUntil([&] { return itemsOf(form2.ComboBox2).size() == 3; }, 10000))
        << itemsOf(form2.ComboBox2).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(form2.ComboBox2->currentText(), QStringLiteral("Webcam"));
    form2.hide();
    form.Ende1->trigger();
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
    EXPECT_EQ(line.connections, 3u);
    EXPECT_EQ(service->close(handle), mixer::kNoError);
}

// A card that the server holds is recorded through the server's source for it; the server is
// device 0 only while ALSA's "default" records from it.
TEST_P(ServerMixerTest, ACardThatTheServerHoldsIsRecordedThroughItsSource)
{
    ASSERT_TRUE(m_server->addNullSink(QStringLiteral("k")));
    ASSERT_TRUE(m_server->addRemappedSource(QStringLiteral("karte_7"), QStringLiteral("k.monitor"),
                                            QStringLiteral("alsa.card=7")));
    const auto cards = [](int card) {
        mixer::SimDevice device;
        device.caps.productName = "Karte " + std::to_string(card);
        device.destinations.resize(2);
        device.destinations[0].line.lineId = 0;
        device.destinations[1].line.lineId = 1;
        device.capture.card = card;
        return device;
    };
    auto service = mixer::createServerAndCardsMixerService(
        mixer::createPulseMixerService(),
        std::make_unique<mixer::SimulatedMixerService>(mixer::SimTopology{{cards(7), cards(8)}}));
    TAudioMixer mixer(nullptr, service.get());
    ASSERT_EQ(mixer.DeviceCount(), 3);
    EXPECT_EQ(mixer.ProductName(), QLatin1String(SoundServer::name(GetParam())));
    TGrundeinstellungen settings{1, 0, 5000};
    EXPECT_EQ(Aufnahmequelle(mixer, settings),
              (mixer::CaptureSource{mixer::CaptureSource::ServerSource, "karte_7", 7}));
    settings.GeraetNr = 2;
    EXPECT_EQ(Aufnahmequelle(mixer, settings), (mixer::CaptureSource{mixer::CaptureSource::SystemDefault, "", 8}))
        << "a card the server does not hold is recorded as before";

    // Where ALSA's "default" does not record from the server (its plugin's configuration is only
    // active while ALSA reaches a server), the cards come first and the server after them.
    auto server = mixer::createPulseMixerService();
    ASSERT_EQ(server->deviceCount(), 1u);
    const QByteArray address = qgetenv("PULSE_SERVER");
    qunsetenv("PULSE_SERVER");
    snd_config_update_free_global();
    auto cardsFirst = mixer::createServerAndCardsMixerService(
        std::move(server), std::make_unique<mixer::SimulatedMixerService>(mixer::SimTopology{{cards(7), cards(8)}}));
    qputenv("PULSE_SERVER", address);
    snd_config_update_free_global();
    TAudioMixer second(nullptr, cardsFirst.get());
    ASSERT_EQ(second.DeviceCount(), 3);
    EXPECT_EQ(second.ProductName(), QStringLiteral("Karte 7"));
    second.SetMixerId(2);
    EXPECT_EQ(second.ProductName(), QLatin1String(SoundServer::name(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerMixerTest, ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                             return std::string(SoundServer::name(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// The ways out

enum class Way { Ende, CloseButton, Sigterm, Sigint, Sighup, SessionEnd, DisplayGone, Sigkill };

struct WayOut {
    Way way;
    const char* name;
    int startInput;   // configured, switched at start
    int chosenInput;  // then chosen in the dialog
    bool measure;
};
void PrintTo(const WayOut& way, std::ostream* os)
{
    *os << way.name;
}

const WayOut kWays[] = {
    {Way::Ende, "Ende", 0, 2, true},
    {Way::CloseButton, "CloseButton", 2, 1, true},
    {Way::Sigterm, "SIGTERM", 1, 0, true},
    {Way::Sigkill, "SIGKILL", 0, 1, true},
    {Way::Sigint, "SIGINT", 2, 0, false},
    {Way::Sighup, "SIGHUP", 1, 2, false},
    {Way::SessionEnd, "SessionEnd", 0, 1, false},
    {Way::DisplayGone, "DisplayGone", 2, 1, false},
};

// The program in a process of its own (tests/reliability/fensterkind.cpp), steered line by line.
class Kind {
public:
    // `endsByExit`: the process will be ended by exit() from inside its event loop, which never
    // tears Qt down; what Qt's libraries (fontconfig) still hold then is no leak of the program's,
    // so a sanitizer build does not look for leaks in that process.
    Kind(const SoundServer& server, const QString& folder, bool endsByExit)
    {
        QProcessEnvironment env = server.clientEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), qEnvironmentVariable("XDG_STATE_HOME"));
        if (endsByExit)
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(folder);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(TRILVAN_FENSTERKIND), {});
    }
    ~Kind()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

    void send(const char* command) { m_process.write(QByteArray(command) + '\n'); }

    // The next line that starts with `start`, or empty when none comes in time.
    QString await(const QString& start, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_said << line;
                if (line.startsWith(start))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
        }
        return {};
    }

    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    QProcess& process() { return m_process; }
    QString said() { return m_said.join(QLatin1Char('\n')) + QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_said;
};

class LeavingTest : public ServerTest, public ::testing::WithParamInterface<std::tuple<ServerKind, WayOut>> {
protected:
    void SetUp() override { startServer(std::get<0>(GetParam())); }
};

// Starting, choosing an input and measuring change nothing of the desktop but the chosen
// sources; leaving through any way puts everything back exactly. SIGKILL leaves them changed,
// and the next start puts back what is still as the killed run left it, and says so.
TEST_P(LeavingTest, EveryWayOutLeavesTheDesktopAsItWas)
{
    const WayOut& way = std::get<1>(GetParam());
    const Input& chosen = kInputs[way.chosenInput];
    writeConfig(way.startInput);
    const Desktop before = desktop();
    const Desktop started = withChosen(before, {way.startInput});
    const Desktop switched = withChosen(before, {way.startInput, way.chosenInput});

    if (way.way == Way::Ende || way.way == Way::CloseButton) {
        const auto service = serverMixer();
        audio::AlsaWaveIn alsa;
        TForm1 form(MainWindowServices{&alsa, service.get(), nullptr});
        TForm2 form2(*form.Mixer, form.Grundeinstellungen, &form);
        form.show();
        EXPECT_EQ(desktop(), started);
        form2.ComboBox2->setCurrentIndex(way.chosenInput);
        emit form2.ComboBox2->activated(way.chosenInput);
        EXPECT_EQ(desktop(), switched);
        if (way.measure)
            measure(form, chosen, QLatin1String(way.name));
        if (way.way == Way::Ende)
            form.Ende1->trigger();
        else
            EXPECT_TRUE(form.close());
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(desktop(), before);
        EXPECT_TRUE(QDir(sicherungsdatei::ordner()).entryList(QDir::Files).isEmpty());
        std::printf("[ figures  ] %s, %s: the desktop as before: %s\n", SoundServer::name(m_server->kind()), way.name,
                    desktop() == before ? "yes" : "no");
        return;
    }

    Kind kind(*m_server, m_folder.path(), way.way == Way::DisplayGone);
    ASSERT_FALSE(kind.await(QStringLiteral("bereit")).isEmpty()) << kind.said().toStdString();
    EXPECT_EQ(desktop(), started);
    kind.send(("waehle " + std::to_string(way.chosenInput)).c_str());
    ASSERT_FALSE(kind.await(QStringLiteral("gewaehlt")).isEmpty()) << kind.said().toStdString();
    EXPECT_EQ(desktop(), switched);
    if (way.measure) {
        kind.send("miss");
        ASSERT_FALSE(kind.await(QStringLiteral("gestartet")).isEmpty()) << kind.said().toStdString();
        const QString recorded = recordedSourceOf(kind.pid());
        EXPECT_EQ(recorded.toStdString(), chosen.source.toStdString());
        play(chosen);
        bool finished = false;
        awaitRun([&] { return finished = finished || !kind.await(QStringLiteral("gemessen"), 50).isEmpty(); });
        kind.send("stand");
        const QStringList f = kind.await(QStringLiteral("stand")).split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 22) << kind.said().toStdString();
        TMessdaten messdaten;
        messdaten.AnzahlSchranken = f[1].toInt();
        for (int k = 1; k <= 10; ++k) {
            messdaten.ZeitDunkel[k] = f[1 + k].toDouble();
            messdaten.ZeitHell[k] = f[11 + k].toDouble();
        }
        expectRunMeasured(messdaten, finished, QLatin1String(way.name) + QStringLiteral(", recorded ") + recorded);
    }

    int signal = 0;
    int expectedExit = 0;
    switch (way.way) {
    case Way::Sigterm: signal = SIGTERM; break;
    case Way::Sigint: signal = SIGINT; break;
    case Way::Sighup: signal = SIGHUP; break;
    case Way::Sigkill: signal = SIGKILL; break;
    case Way::SessionEnd: kind.send("quit"); break;
    case Way::DisplayGone: kind.send("exit"); expectedExit = 1; break;
    default: break;
    }
    if (signal != 0) {
        ASSERT_EQ(::kill(kind.pid(), signal), 0);
    }
    ASSERT_TRUE(kind.process().waitForFinished(20000)) << kind.said().toStdString();

    if (way.way != Way::Sigkill) {
        EXPECT_EQ(kind.process().exitStatus(), QProcess::NormalExit) << kind.said().toStdString();
        EXPECT_EQ(kind.process().exitCode(), signal != 0 ? ProgrammEnde::exitCode(signal) : expectedExit);
        EXPECT_EQ(desktop(), before) << kind.said().toStdString();
        EXPECT_TRUE(QDir(sicherungsdatei::ordner()).entryList(QDir::Files).isEmpty());
        std::printf("[ figures  ] %s, %s: exit code %d, the desktop as before: %s\n",
                    SoundServer::name(m_server->kind()), way.name, kind.process().exitCode(),
                    desktop() == before ? "yes" : "no");
        return;
    }

    // Killed: the desktop stays as the run left it, and its file stays behind. Since then
    // someone set the start input's volume to 30 %: that stays.
    EXPECT_EQ(kind.process().exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(desktop(), switched);
    EXPECT_EQ(QDir(sicherungsdatei::ordner()).entryList(QDir::Files).size(), 1);
    const Input& start = kInputs[way.startInput];
    ASSERT_EQ(pactl({QStringLiteral("set-source-volume"), start.source, QStringLiteral("30%")}), 0);
    Desktop expected = before;
    expected.sources[start.source] = desktop().sources[start.source];

    // The next start (on no device: it switches nothing itself) puts back and says so.
    QFile config(m_folder.filePath(QStringLiteral("trilvan.cfg")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("9\r\n0\r\n5000\r\n");
    config.close();
    testsupport::NoticeBoxes notices;
    const auto service = serverMixer();
    TForm1 form(MainWindowServices{nullptr, service.get(), nullptr});
    ASSERT_EQ(notices.texts.size(), 1u);
    const QString server = QLatin1String(SoundServer::name(std::get<0>(GetParam())));
    EXPECT_TRUE(notices.texts[0].contains(server + QStringLiteral(": zurückgesetzt: ") + chosen.name))
        << notices.texts[0].toStdString();
    EXPECT_TRUE(notices.texts[0].contains(server + QStringLiteral(": inzwischen verändert, so gelassen: ") + start.name +
                                          QStringLiteral(": Lautstärke")))
        << notices.texts[0].toStdString();
    EXPECT_EQ(desktop(), expected);
    form.Ende1->trigger();
    EXPECT_EQ(desktop(), expected);
    EXPECT_TRUE(QDir(sicherungsdatei::ordner()).entryList(QDir::Files).isEmpty());
    std::printf("[ figures  ] %s, SIGKILL: the next start said \"%s\"; the desktop as before but for the value "
                "changed since: %s\n",
                SoundServer::name(m_server->kind()), qUtf8Printable(notices.texts[0].section(QLatin1Char('\n'), 1).replace(QLatin1Char('\n'), QStringLiteral(" / "))),
                desktop() == expected ? "yes" : "no");
}

INSTANTIATE_TEST_SUITE_P(Servers, LeavingTest,
                         ::testing::Combine(::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                                            ::testing::ValuesIn(kWays)),
                         [](const ::testing::TestParamInfo<std::tuple<ServerKind, WayOut>>& info) {
                             return std::string(SoundServer::name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
