// Real sound servers end to end: a private PulseAudio, and a private PipeWire with
// WirePlumber and pipewire-pulse, each with a null sink whose monitor the main window
// records through the ALSA driver's "pulse" device. A run played into the sink is timed
// exactly; a server paused with SIGSTOP goes on and its gap is reported as the frames
// missing against the wall clock; a server killed is said at once, and the next start
// after it is back records again.
#include "app/signalview.h"
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "common/numfmt.h"
#include "mixer/mixer_simulated.h"
#include "tests/reliability/reliabilitysupport.h"
#include "tests/support/soundserver.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using reliability::EnvironmentSetting;
using testsupport::SoundServer;

constexpr int kThreshold = 5000;
constexpr double kRate = 22050;
constexpr double kBufferSeconds = 0.2;

// When each buffer reached the window, in seconds on the test's monotonic clock.
class BufferClock {
public:
    explicit BufferClock(TForm1& form)
    {
        m_timer.start();
        auto inner = form.AudioIn->OnBufferFilled;
        form.AudioIn->OnBufferFilled = [this, inner](char* buffer, std::int32_t& size) {
            arrivals.push_back(now());
            return inner(buffer, size);
        };
    }
    double now() const { return static_cast<double>(m_timer.nsecsElapsed()) * 1e-9; }

    // Where the stream's time zero lies by the wall clock, from buffers first to last - 1:
    // the mean of each arrival less the stream time of that buffer.
    double origin(std::size_t first, std::size_t last) const
    {
        double sum = 0;
        for (std::size_t i = first; i < last; ++i)
            sum += arrivals[i] - static_cast<double>(i) * kBufferSeconds;
        return sum / static_cast<double>(last - first);
    }

    std::vector<double> arrivals;

private:
    QElapsedTimer m_timer;
};

// A pulse train: a short loud pulse every second, so that a recording of it shows where
// frames went missing or were filled in (a pause of the server is shorter than a second
// of stream).
constexpr std::int64_t kPulseSpacing = 22050;

std::vector<std::int16_t> pulseTrain(int seconds)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * kPulseSpacing, 0);
    for (std::size_t at = kPulseSpacing / 2; at + 40 < samples.size(); at += kPulseSpacing)
        for (std::size_t i = at; i < at + 40; ++i)
            samples[i] = static_cast<std::int16_t>(i % 2 ? 12000 : -12000);
    return samples;
}

// Frames missing from a recording of the pulse train (negative: filled in), from the
// spacing of the pulses in it.
std::int64_t gapInRecording(const std::vector<std::int16_t>& samples)
{
    std::vector<std::int64_t> pulses;
    std::int64_t last = -kPulseSpacing;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) > kThreshold) {
            if (static_cast<std::int64_t>(i) - last > 1000)
                pulses.push_back(static_cast<std::int64_t>(i));
            last = static_cast<std::int64_t>(i);
        }
    }
    std::int64_t gap = 0;
    for (std::size_t k = 1; k < pulses.size(); ++k) {
        const std::int64_t spacing = pulses[k] - pulses[k - 1];
        if (std::llabs(spacing - kPulseSpacing) > 10)
            gap += kPulseSpacing - spacing;
    }
    return gap;
}

bool readWav(const std::string& path, std::vector<std::int16_t>* samples)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.channels != 1)
        return false;
    samples->resize(static_cast<std::size_t>(info.frames));
    const sf_count_t n = sf_readf_short(f, samples->data(), info.frames);
    sf_close(f);
    return n == info.frames;
}

class SoundServerEndToEnd : public testing::TestWithParam<SoundServer::Kind> {
protected:
    void SetUp() override
    {
        common::setDecimalSeparator(QLatin1Char(','));
        m_server = std::make_unique<SoundServer>(GetParam());
        ASSERT_TRUE(m_server->error().empty()) << m_server->error() << "\n" << m_server->log().toStdString();
    }

    const char* kind() const { return SoundServer::name(GetParam()); }
    // Runs the event loop for `ms` milliseconds.
    static void runFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        reliability::waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
    }

    testsupport::InTemporaryFolder m_folder;
    std::unique_ptr<SoundServer> m_server;
    // Device -1 of the ALSA driver is the PCM that TRILVAN_ALSA_PCM names.
    EnvironmentSetting m_pcm{"TRILVAN_ALSA_PCM", "pulse"};
    audio::AlsaWaveIn m_alsa;
    mixer::SimulatedMixerService m_mixer{mixer::demoSoundCard()};
};

TEST_P(SoundServerEndToEnd, TheWindowTimesARunPlayedIntoTheServerExactly)
{
    ASSERT_EQ(m_alsa.defaultPcm(), "pulse");
    const audio::DemoRun run = audio::makeDemoRun(41);
    const std::string wav = reliability::nativePath(m_folder, "lauf.wav");
    ASSERT_TRUE(audio::writeSampleFile(wav, run.samples, 22050, audio::SampleFileType::Wav));

    TForm1 form(MainWindowServices{&m_alsa, &m_mixer, nullptr});
    form.Dunkelundhell1->trigger();
    form.B_Start->click();
    ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
    // The server's first buffer takes a while; the run is played once recording is under way.
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000))
        << form.AudioIn->errorText().toStdString();

    QProcess player;
    player.setProcessEnvironment(m_server->clientEnvironment());
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(QStringLiteral("paplay"), reliability::playerArguments(QStringLiteral("t"), wav));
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
    // Nothing was counted into the measurement. (PipeWire delays the recording for good when
    // the player leaves its graph, by up to 150 ms; while the recording drains after the
    // tenth barrier that looks like a loss and may be counted, after every time.)
    EXPECT_TRUE(form.detector().luecken().empty());
    std::printf("[ figures  ] %s: lost frames counted in the recording: %llu\n", kind(),
                static_cast<unsigned long long>(form.AudioIn->lostFrames()));
    EXPECT_EQ(form.signalView()->failureText(), QString());
    // The recording started at an unknown point of the stream; the times are counted from
    // barrier 1.
    reliability::expectTimesOfRun(form.Messdaten, run, kThreshold);
}

// A slow start is no stall: every start delivers its first buffer, however long the
// server takes (PulseAudio takes one to two seconds).
TEST_P(SoundServerEndToEnd, EveryStartDeliversItsFirstBuffer)
{
    TForm1 form(MainWindowServices{&m_alsa, &m_mixer, nullptr});
    form.Dunkelzeit1->trigger();
    std::string delays;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("start " + std::to_string(attempt));
        QElapsedTimer t;
        t.start();
        form.B_Start->click();
        ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
        ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 1; }, 20000));
        delays += " " + std::to_string(static_cast<double>(t.nsecsElapsed()) * 1e-9).substr(0, 5);
        EXPECT_EQ(form.L_status->text(), QStringLiteral("  Warte auf Start  "));
        form.B_abbruch->click();
        ASSERT_TRUE(reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }));
        EXPECT_TRUE(form.AudioIn->errorText().isEmpty()) << form.AudioIn->errorText().toStdString();
    }
    std::printf("[ figures  ] %s: StartCapture to first buffer (s):%s\n", kind(), delays.c_str());
}

// The server's graph stops for a while (SIGSTOP) in mid-measurement and then goes on. The
// measurement goes on too; what the stream lacks against the wall clock across the pause
// (from the buffers' arrival times well before and well after it) is what the window
// reports as lost, within 10 % or, where little is missing, the least loss counted. A
// pulse train played meanwhile shows, for the note, what the saved recording lacks.
TEST_P(SoundServerEndToEnd, APausedServerIsSurvivedAndItsGapReported)
{
    const std::string wav = reliability::nativePath(m_folder, "pulse.wav");
    ASSERT_TRUE(audio::writeSampleFile(wav, pulseTrain(30), 22050, audio::SampleFileType::Wav));
    for (const int pauseMs : {1000, 3000}) {
        SCOPED_TRACE(std::to_string(pauseMs) + " ms");
        TForm1 form(MainWindowServices{&m_alsa, &m_mixer, nullptr});
        form.Dunkelzeit1->trigger();
        // A high threshold: the pulses must not end the measurement.
        form.Grundeinstellungen.Mindestamplitude = 32767;
        BufferClock clock(form);
        form.B_Start->click();
        ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
        QProcess player;
        player.setProcessEnvironment(m_server->clientEnvironment());
        player.start(QStringLiteral("paplay"), reliability::playerArguments(QStringLiteral("t"), wav));
        ASSERT_TRUE(player.waitForStarted(10000));
        // The first buffers may come in a burst after a slow start; ten buffers well after
        // it show where the stream stands before the pause.
        ASSERT_TRUE(reliability::waitUntil([&] { return !clock.arrivals.empty(); }, 30000));
        const double first = clock.arrivals.front();
        ASSERT_TRUE(reliability::waitUntil(
            [&] {
                return std::count_if(clock.arrivals.begin(), clock.arrivals.end(),
                                     [&](double a) { return a > first + 1.5; }) >= 10;
            },
            30000));
        const std::size_t before = clock.arrivals.size();
        EXPECT_EQ(form.AudioIn->lostFrames(), 0u);

        ASSERT_EQ(::kill(m_server->graphPid(), SIGSTOP), 0);
        runFor(pauseMs);
        ASSERT_EQ(::kill(m_server->graphPid(), SIGCONT), 0);
        const double resumed = clock.now();
        // The backlog that the server delivers at once after the pause is over within a
        // second; ten buffers after that show where the stream stands.
        auto steady = [&] {
            return std::count_if(clock.arrivals.begin(), clock.arrivals.end(),
                                 [&](double a) { return a > resumed + 1.5; });
        };
        ASSERT_TRUE(reliability::waitUntil([&] { return steady() >= 10; }, 30000))
            << form.AudioIn->errorText().toStdString();
        const std::size_t after = clock.arrivals.size() - 10;

        EXPECT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
        EXPECT_EQ(form.L_status->text(), QStringLiteral("  Warte auf Start  "));
        EXPECT_EQ(form.signalView()->failureText(), QString());
        const double missing = (clock.origin(after, clock.arrivals.size()) - clock.origin(before - 10, before)) * kRate;
        const auto lost = static_cast<double>(form.AudioIn->lostFrames());
        // Through a sound server a shortfall below four periods of the driver (4 x 1102
        // frames) is no loss: PipeWire delays a recording by up to 147 ms for good when its
        // graph's quantum changes, which a resumed graph may do.
        EXPECT_NEAR(lost, missing, std::max(0.1 * std::fabs(missing), 4 * 1102.0));
        if (lost > 0) {
            EXPECT_EQ(form.signalView()->lostText(),
                      QStringLiteral("Verloren: %1 Abtastwerte (%2 s)")
                          .arg(form.AudioIn->lostFrames())
                          .arg(common::formatPattern(lost / kRate, 3)));
        }
        form.B_abbruch->click();
        player.kill();
        player.waitForFinished(5000);
        const std::string saved = reliability::nativePath(m_folder, "aufnahme.wav");
        form.aufnahme().save(QString::fromStdString(saved));
        std::vector<std::int16_t> recorded;
        ASSERT_TRUE(readWav(saved, &recorded));
        std::printf("[ figures  ] %s: paused %d ms: reported lost %.0f frames, missing against the wall clock "
                    "%.0f frames, missing in the saved recording %lld frames\n",
                    kind(), pauseMs, lost, missing, static_cast<long long>(gapInRecording(recorded)));
        ASSERT_TRUE(reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }));
        // The gap stays said until the next start.
        EXPECT_EQ(form.signalView()->lostText().isEmpty(), lost == 0);
    }
}

// The server is killed in mid-measurement: the window says so at once (status line in red,
// the component's text in the signal view). A start while no server runs says why it did
// not start; once the server is back, the next start records again.
TEST_P(SoundServerEndToEnd, AKilledServerIsSaidAtOnceAndTheNextStartAfterItsReturnRecords)
{
    TForm1 form(MainWindowServices{&m_alsa, &m_mixer, nullptr});
    form.Dunkelzeit1->trigger();
    form.B_Start->click();
    ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 3; }, 20000));

    QElapsedTimer t;
    t.start();
    m_server->stop(true);
    ASSERT_TRUE(reliability::waitUntil([&] { return form.L_status->text() == TForm1::ausfallStatus(); }, 20000))
        << form.L_status->text().toStdString();
    std::printf("[ figures  ] %s: failure shown %.3f s after the kill\n", kind(),
                static_cast<double>(t.nsecsElapsed()) * 1e-9);
    EXPECT_FALSE(form.AudioIn->deviceOpen());
    EXPECT_EQ(form.L_status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    const QString lost = QString::fromStdString(audio::resultText(audio::kErrDeviceLost));
    EXPECT_EQ(form.AudioIn->errorText(), lost);
    EXPECT_EQ(form.signalView()->failureText(),
              TForm1::ausfallText() + QStringLiteral("\nDas Aufnahmegerät ist ausgefallen oder wurde entfernt"));

    form.B_Start->click();
    EXPECT_FALSE(form.AudioIn->deviceOpen());
    EXPECT_EQ(form.signalView()->failureText(),
              TForm1::startFehlerText() + QStringLiteral("\nDer Aufnahmetreiber ließ sich nicht einschalten"));

    ASSERT_TRUE(m_server->start()) << m_server->error() << "\n" << m_server->log().toStdString();
    // The server answers its clients a moment before its graph takes streams (PipeWire
    // refused a stream now and then right after its return): a start that fails then is
    // repeated, as a teacher would press again; none may keep the window from recording.
    int attempts = 0;
    for (form.B_Start->click(), attempts = 1; !form.AudioIn->deviceOpen() && attempts < 40; ++attempts) {
        runFor(250);
        form.B_Start->click();
    }
    std::printf("[ figures  ] %s: recording again at start %d after the server's return\n", kind(), attempts);
    ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
    EXPECT_EQ(form.signalView()->failureText(), QString());
    ASSERT_TRUE(reliability::waitUntil([&] { return form.detector().PufferZaehler >= 2; }, 20000))
        << form.AudioIn->errorText().toStdString();
    EXPECT_EQ(form.L_status->text(), QStringLiteral("  Warte auf Start  "));
    form.B_abbruch->click();
    ASSERT_TRUE(reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }));
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerEndToEnd,
                         testing::Values(SoundServer::Kind::PulseAudio, SoundServer::Kind::PipeWire),
                         [](const testing::TestParamInfo<SoundServer::Kind>& info) {
                             return std::string(SoundServer::name(info.param));
                         });

}  // namespace
