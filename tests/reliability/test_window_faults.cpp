// Faults that must not break the main window: a capture device that fails or overruns in
// mid-recording, starts and cancels at random moments, windows destroyed while recording,
// a save to a full disk, and a configuration file of random bytes.
#include "app/keine_daten.h"
#include "app/signalview.h"
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/blockmem.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "audio/wavein_simulated.h"
#include "common/errors.h"
#include "common/fileio.h"
#include "common/numfmt.h"
#include "mixer/amixer.h"
#include "mixer/mixer_simulated.h"
#include "settings/config_u.h"
#include "tests/reliability/reliabilitysupport.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <cstring>
#include <map>
#include <random>

namespace {

using audio::SimulatedWaveIn;
using testsupport::ErrorBoxes;
using testsupport::pump;
using reliability::waitUntil;

constexpr int kThreshold = 5000;  // Mindestamplitude without a configuration file

QString deviceLostText()
{
    return QString::fromStdString(audio::resultText(audio::kErrDeviceLost));
}

// What the window says of it.
QString deviceLostDeutsch()
{
    return QStringLiteral("Das Aufnahmegerät ist ausgefallen oder wurde entfernt");
}

// The times the window must show for a run whose sample n is delivered as sample
// n - shift from `from` on (frames lost before it), counted from barrier 1's dark start.
struct ExpectedTimes {
    std::array<double, 11> dark{};
    std::array<double, 11> bright{};
};

ExpectedTimes expectedTimes(const audio::DemoRun& run, std::int64_t from = 0, std::int64_t shift = 0)
{
    auto delivered = [&](std::int64_t n) { return n >= from ? n - shift : n; };
    ExpectedTimes t;
    const std::int64_t start = delivered(run.firstAbove(0, kThreshold));
    for (int k = 1; k <= 10; ++k) {
        t.dark[k] = static_cast<double>(delivered(run.firstAbove(k - 1, kThreshold)) - start) / 22050.0;
        t.bright[k] = static_cast<double>(delivered(run.lastAbove(k - 1, kThreshold)) - start) / 22050.0;
    }
    return t;
}

void expectTimes(const TForm1& form, const ExpectedTimes& expected)
{
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE("barrier " + std::to_string(k));
        EXPECT_DOUBLE_EQ(form.Messdaten.ZeitDunkel[k], expected.dark[k]);
        EXPECT_DOUBLE_EQ(form.Messdaten.ZeitHell[k], expected.bright[k]);
        EXPECT_EQ(form.SG->cell(1, k), common::formatPattern(expected.dark[k], 3));
    }
}

class WindowFaults : public testing::Test {
protected:
    void SetUp() override
    {
        common::setDecimalSeparator(QLatin1Char(','));
        m_blocksBefore = audio::blockmem::liveBlocks();
    }

    std::unique_ptr<TForm1> createWindow(audio::WaveInService& waveIn)
    {
        auto form = std::make_unique<TForm1>(MainWindowServices{&waveIn, &m_mixer, &m_dialogs});
        form->setForms(nullptr, &m_form4);
        return form;
    }

    // Hands back buffers of the simulated device one at a time until it is closed.
    void recordUntilClosed(TForm1& form, int maxBuffers = 200)
    {
        for (int i = 0; i < maxBuffers && form.AudioIn->deviceOpen(); ++i) {
            m_waveIn.completeBuffers(1);
            pump();
        }
    }

    // Opens of the simulated device that succeeded since the last call.
    int newOpens()
    {
        int opens = 0;
        for (const SimulatedWaveIn::CallRecord& call : m_waveIn.calls())
            opens += call.call == SimulatedWaveIn::Call::Open && call.result == audio::kNoError;
        m_waveIn.clearCalls();
        return opens;
    }

    testsupport::InTemporaryFolder m_folder;
    SimulatedWaveIn m_waveIn;
    mixer::SimulatedMixerService m_mixer{mixer::demoSoundCard()};
    testsupport::ScriptedDialogs m_dialogs;
    TForm4 m_form4;
    std::size_t m_blocksBefore = 0;
};

// ---- Device failure and overruns ---------------------------------------------------------

TEST_F(WindowFaults, SimulatedDeviceFailureEndsTheRecordingAndTheNextStartRecordsAgain)
{
    auto form = createWindow(m_waveIn);
    form->Dunkelundhell1->trigger();
    const audio::DemoRun first = audio::makeDemoRun(3);
    m_waveIn.setSamples(first.samples, false);
    form->B_Start->click();
    ASSERT_TRUE(form->AudioIn->deviceOpen());
    // Into the run: three barriers have passed, then the device is gone.
    const std::int64_t failAt = first.darkEnd[2] + 100;
    while (static_cast<std::int64_t>(form->detector().PufferZaehler) * 4410 < failAt) {
        ASSERT_EQ(m_waveIn.completeBuffers(1), 1);
        pump();
    }
    ASSERT_GE(form->Messdaten.AnzahlSchranken, 3);
    const std::int32_t buffersSeen = form->detector().PufferZaehler;
    m_waveIn.failDevice();
    pump();

    // The component wound down by itself and says why; no buffer reached the detector.
    EXPECT_FALSE(form->AudioIn->deviceOpen());
    EXPECT_FALSE(m_waveIn.isOpen());
    EXPECT_EQ(form->AudioIn->errorText(), deviceLostText());
    EXPECT_EQ(form->detector().PufferZaehler, buffersSeen);
    EXPECT_FALSE(form->Messdaten.DatenVorhanden);
    // The window says so at once: the status line in red, the reason in the signal view,
    // and the times measured so far stay in the grid.
    EXPECT_EQ(form->L_status->text(), TForm1::ausfallStatus());
    EXPECT_EQ(form->L_status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(form->signalView()->failureText(), TForm1::ausfallText() + QLatin1Char('\n') + deviceLostDeutsch());
    const ExpectedTimes sofar = expectedTimes(first);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(form->SG->cell(1, k), common::formatPattern(sofar.dark[k], 3)) << "barrier " << k;
    EXPECT_FALSE(form->aufnahme().isRunning());

    // The window goes on: a table view, the measuring mode, and a new measurement that
    // records a whole run on a new device.
    form->vtTabelle1->trigger();
    form->Dunkelundhell1->trigger();
    const audio::DemoRun second = audio::makeDemoRun(4);
    m_waveIn.setSamples(second.samples, false);
    m_waveIn.clearCalls();
    form->B_Start->click();
    EXPECT_EQ(newOpens(), 1);
    ASSERT_TRUE(form->AudioIn->deviceOpen());
    EXPECT_EQ(form->signalView()->failureText(), QString());
    recordUntilClosed(*form);
    EXPECT_FALSE(form->AudioIn->deviceOpen());
    EXPECT_TRUE(form->Messdaten.DatenVorhanden);
    EXPECT_EQ(form->L_status->text(), QStringLiteral("  Messung beendet  "));
    // A measurement that ends normally closes the device too: no failure is said.
    EXPECT_EQ(form->signalView()->failureText(), QString());
    expectTimes(*form, expectedTimes(second));
}

// Frames the driver lost count into the times: the component tells the window where in a
// buffer they are missing, so barriers after the loss keep the times of the whole run; the
// loss is reported for the recording, the stretch where samples are missing is named, and
// the kept recording holds it as silence of its length, marked.
TEST_F(WindowFaults, LostFramesCountIntoTheTimesAndAreKeptAsSilence)
{
    auto form = createWindow(m_waveIn);
    form->Dunkelundhell1->trigger();
    const audio::DemoRun run = audio::makeDemoRun(5);
    // The loss falls into the quiet stretch between barriers 3 and 4, in mid-buffer.
    const std::int64_t gapStart = run.darkEnd[2] + 20;
    const std::int64_t lost = std::min<std::int64_t>(3000, (run.darkStart[3] - 20 - gapStart));
    ASSERT_GT(lost, 400);
    ASSERT_NE(gapStart % 4410, 0);
    std::vector<std::int16_t> delivered(run.samples.begin(), run.samples.begin() + gapStart);
    delivered.insert(delivered.end(), run.samples.begin() + gapStart + lost, run.samples.end());
    m_waveIn.setSamples(delivered, false);

    form->B_Start->click();
    bool reported = false;
    for (int i = 0; i < 200 && form->AudioIn->deviceOpen(); ++i) {
        // The driver tells the loss with the buffer that holds its place.
        const std::int64_t next = form->detector().PufferZaehler;
        if (!reported && (next + 1) * 4410 > gapStart) {
            m_waveIn.loseFrames(static_cast<std::uint64_t>(lost), static_cast<std::uint32_t>(gapStart - next * 4410));
            reported = true;
        }
        m_waveIn.completeBuffers(1);
        pump();
    }
    ASSERT_FALSE(form->AudioIn->deviceOpen());
    EXPECT_EQ(form->AudioIn->lostFrames(), static_cast<std::uint64_t>(lost));
    EXPECT_TRUE(form->Messdaten.DatenVorhanden);
    expectTimes(*form, expectedTimes(run));

    const std::int64_t zero = run.firstAbove(0, kThreshold);
    EXPECT_EQ(form->signalView()->gapText(),
              QStringLiteral("zwischen %1 s und %2 s fehlen Abtastwerte (%3 s)")
                  .arg(common::formatPattern(static_cast<double>(gapStart - zero) / 22050.0, 2),
                       common::formatPattern(static_cast<double>(gapStart + lost - zero) / 22050.0, 2),
                       common::formatPattern(static_cast<double>(lost) / 22050.0, 3)));
    const auto& kept = form->aufnahme().samples();
    ASSERT_GT(kept.size(), static_cast<std::size_t>(gapStart + lost));
    std::vector<std::int16_t> withSilence(run.samples.begin(), run.samples.begin() + static_cast<std::ptrdiff_t>(kept.size()));
    std::fill(withSilence.begin() + gapStart, withSilence.begin() + gapStart + lost, 0);
    EXPECT_EQ(kept, withSilence);
    EXPECT_EQ(form->aufnahme().marken(),
              (std::vector<Aufnahme::Marke>{{static_cast<std::size_t>(gapStart), static_cast<std::size_t>(lost)}}));

    // A new recording starts its own count.
    form->B_Start->click();
    EXPECT_EQ(form->AudioIn->lostFrames(), 0u);
    EXPECT_EQ(form->signalView()->gapText(), QString());
    form->B_abbruch->click();
    recordUntilClosed(*form);
}

// The ALSA driver on a capture device that fails after 6000 frames (our test plugin): the
// window's component winds down with the driver's text, and each new start records again
// until the device fails anew. An overrun goes on recording and counts its lost frames.
TEST_F(WindowFaults, AlsaDeviceFailuresThroughTheWindow)
{
    const std::string conf = reliability::nativePath(m_folder, "fault.conf");
    std::string text = std::string("pcm_type.trilvanfault { lib \"") + TRILVAN_PCMFAULT_PLUGIN + "\" }\n";
    // The device fails no sooner than 300 ms after its start: it is unpaced, and the window
    // queues its buffers only after starting it.
    for (const char* mode : {"eio", "disconnect", "overrun"})
        text += std::string("pcm.h10fault_") + mode + " { type trilvanfault mode \"" + mode +
                "\" after 6000 delay 300 }\n";
    reliability::AlsaTestConfig config(conf, text);
    ASSERT_TRUE(config.written());

    for (const char* mode : {"eio", "disconnect"}) {
        SCOPED_TRACE(mode);
        audio::AlsaWaveIn alsa(std::string("h10fault_") + mode);
        auto form = createWindow(alsa);
        form->Dunkelzeit1->trigger();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE("start " + std::to_string(attempt));
            form->B_abbruch->click();
            form->B_Start->click();
            ASSERT_TRUE(form->AudioIn->deviceOpen()) << form->AudioIn->errorText().toStdString();
            ASSERT_TRUE(waitUntil([&] { return !form->AudioIn->deviceOpen(); }));
            // The first buffer (4410 frames) arrived; the second failed at frame 6000, and
            // the window says so at once.
            EXPECT_EQ(form->detector().PufferZaehler, 1);
            EXPECT_EQ(form->AudioIn->errorText(), deviceLostText());
            EXPECT_TRUE(waitUntil([&] { return form->L_status->text() == TForm1::ausfallStatus(); }, 5000))
                << form->L_status->text().toStdString();
            EXPECT_EQ(form->signalView()->failureText(), TForm1::ausfallText() + QLatin1Char('\n') + deviceLostDeutsch());
        }
    }

    audio::AlsaWaveIn alsa("h10fault_overrun");
    auto form = createWindow(alsa);
    form->Dunkelzeit1->trigger();
    form->B_Start->click();
    ASSERT_TRUE(form->AudioIn->deviceOpen()) << form->AudioIn->errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return form->detector().PufferZaehler >= 4; }));
    form->B_abbruch->click();
    ASSERT_TRUE(waitUntil([&] { return !form->AudioIn->deviceOpen(); }));
    EXPECT_GT(form->AudioIn->lostFrames(), 0u);
    EXPECT_TRUE(form->AudioIn->errorText().isEmpty()) << form->AudioIn->errorText().toStdString();
}

// ---- Many starts, cancels and windows -----------------------------------------------------

// A recording signal whose buffers say which recording and which buffer of it they are:
// sample 0 holds the recording's number, sample 1 the buffer's; the rest is three short
// barriers per buffer, so that measurements also end by themselves.
class StampedSignal {
public:
    int recording = 0;

    SimulatedWaveIn::Source source()
    {
        return [this](char* dest, std::size_t count) {
            std::vector<std::int16_t> samples(count / 2, 0);
            int& sequence = m_next[recording];
            if (samples.size() > 3500) {
                samples[0] = static_cast<std::int16_t>(recording % 4000);
                samples[1] = static_cast<std::int16_t>(sequence % 4000);
                for (const int barrier : {1000, 2200, 3400}) {
                    for (int i = barrier; i < barrier + 40; ++i)
                        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i % 2 ? 12000 : -12000);
                }
            }
            ++sequence;
            std::memcpy(dest, samples.data(), samples.size() * 2);
        };
    }

    static std::pair<int, int> stampOf(const char* buffer)
    {
        std::int16_t s[2];
        std::memcpy(s, buffer, sizeof s);
        return {s[0], s[1]};
    }

private:
    std::map<int, int> m_next;
};

TEST_F(WindowFaults, StartsAndCancelsAtRandomMomentsDeliverOnlyTheCurrentRecording)
{
    StampedSignal signal;
    m_waveIn.setSource(signal.source());
    auto form = createWindow(m_waveIn);
    const std::size_t blocksWithWindow = audio::blockmem::liveBlocks();
    form->Dunkelundhell1->trigger();

    std::map<int, int> nextBuffer;  // per recording: the buffer number due next
    int delivered = 0;
    int mismatches = 0;
    // Watches what reaches the window's own handler (detector, kept recording, signal view).
    const TBufferEvent windowHandler = form->AudioIn->OnBufferFilled;
    form->AudioIn->OnBufferFilled = [&](char* buffer, std::int32_t& size) {
        const auto [recording, number] = StampedSignal::stampOf(buffer);
        // Only buffers of the recording now open, each once and in order from its first.
        if (recording != signal.recording % 4000 || number != nextBuffer[recording] % 4000
            || !form->AudioIn->deviceOpen())
            ++mismatches;
        nextBuffer[recording] = number + 1;
        ++delivered;
        return windowHandler(buffer, size);
    };

    std::mt19937 rng(20261215);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // A random moment: some buffers come back, some notifications are dispatched, or not.
    auto randomMoment = [&] {
        for (int step = pick(0, 8); step > 0; --step) {
            switch (pick(0, 4)) {
            case 0:
            case 1: m_waveIn.completeBuffers(pick(1, 4)); break;
            case 2: pump(1); break;
            case 3: QCoreApplication::sendPostedEvents(); break;
            default: break;
            }
        }
    };

    constexpr int kCycles = 1000;
    int recordings = 0;
    int finished = 0;  // measurements that reached their tenth barrier before the cancel
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        form->B_Start->click();
        const int opened = newOpens();
        ASSERT_LE(opened, 1);
        if (opened) {
            signal.recording = ++recordings;
            nextBuffer[recordings % 4000] = 0;
        }
        randomMoment();
        finished += form->L_status->text() == QStringLiteral("  Messung beendet  ");
        form->B_abbruch->click();
        randomMoment();
        if (pick(0, 1))  // now and then the recording winds down completely
            recordUntilClosed(*form, 10);
    }
    recordUntilClosed(*form);
    pump();
    EXPECT_EQ(mismatches, 0);
    EXPECT_FALSE(m_waveIn.isOpen());
    EXPECT_EQ(audio::blockmem::liveBlocks(), blocksWithWindow);
    // The cycles did open many recordings and deliver their buffers.
    EXPECT_GT(recordings, kCycles / 4);
    EXPECT_GT(delivered, kCycles);
    std::printf("[ figures  ] %d start/cancel cycles, %d recordings opened, %d buffers delivered, %d finished\n",
                kCycles, recordings, delivered, finished);

    // Afterwards a measurement is exactly right.
    form->AudioIn->OnBufferFilled = windowHandler;
    const audio::DemoRun run = audio::makeDemoRun(8);
    m_waveIn.setSamples(run.samples, false);
    form->B_Start->click();
    ASSERT_TRUE(form->AudioIn->deviceOpen());
    recordUntilClosed(*form);
    EXPECT_TRUE(form->Messdaten.DatenVorhanden);
    expectTimes(*form, expectedTimes(run));
}

TEST_F(WindowFaults, WindowsDestroyedWhileRecordingLeaveNothingBehind)
{
    StampedSignal signal;
    m_waveIn.setSource(signal.source());
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::size_t heapBefore = 0;

    constexpr int kWindows = 1000;
    constexpr int kWarmUp = 100;  // windows after which the toolkit's caches have filled
    int mismatches = 0;
    for (int i = 1; i <= kWindows; ++i) {
        int next = 0;
        auto form = createWindow(m_waveIn);
        form->Dunkelzeit1->trigger();
        signal.recording = i;
        const TBufferEvent windowHandler = form->AudioIn->OnBufferFilled;
        form->AudioIn->OnBufferFilled = [&, windowHandler, i](char* buffer, std::int32_t& size) {
            const auto [recording, number] = StampedSignal::stampOf(buffer);
            mismatches += recording != i % 4000 || number != next++;
            return windowHandler(buffer, size);
        };
        form->B_Start->click();
        ASSERT_TRUE(form->AudioIn->deviceOpen());
        // Buffers handed back, some delivered, some still on their way.
        m_waveIn.completeBuffers(pick(0, 4));
        if (pick(0, 1))
            pump(pick(1, 2));
        if (pick(0, 3) == 0)
            m_waveIn.completeBuffers(pick(1, 4));
        form.reset();  // the window goes without "Ende"
        ASSERT_FALSE(m_waveIn.isOpen()) << "window " << i;
        ASSERT_EQ(audio::blockmem::liveBlocks(), m_blocksBefore) << "window " << i;
        pump(1);  // notifications left for the window that is gone
        // The simulated drivers log every call; that log is not the program's memory.
        m_waveIn.clearCalls();
        m_mixer.clearCalls();
        if (i == kWarmUp)
            heapBefore = reliability::liveHeapBytes();
    }
    EXPECT_EQ(mismatches, 0);
    // Nothing piles up on the heap: 900 windows may not leave 256 KB behind.
    pump();
    const std::size_t heapAfter = reliability::liveHeapBytes();
    EXPECT_LT(heapAfter, heapBefore + 256 * 1024) << heapBefore << " -> " << heapAfter;
    std::printf("[ figures  ] %d windows created and destroyed while recording (simulated driver)\n", kWindows);
}

// The same through the ALSA driver, whose capture thread has to be stopped at each end.
TEST_F(WindowFaults, WindowsDestroyedWhileRecordingThroughAlsa)
{
    std::vector<std::int16_t> samples(22050 * 6, 0);
    const std::string raw = reliability::nativePath(m_folder, "quiet.raw");
    ASSERT_TRUE(audio::writeSampleFile(raw, samples, 22050, audio::SampleFileType::Raw));
    reliability::AlsaTestConfig config(reliability::nativePath(m_folder, "file.conf"),
                                       "pcm.h10quiet {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                                       "  infile \"" + raw + "\"\n  format \"raw\"\n}\n");
    ASSERT_TRUE(config.written());
    audio::AlsaWaveIn alsa("h10quiet");
    std::mt19937 rng(11);
    constexpr int kWindows = 100;
    for (int i = 0; i < kWindows; ++i) {
        auto form = createWindow(alsa);
        form->Dunkelzeit1->trigger();
        form->B_Start->click();
        ASSERT_TRUE(form->AudioIn->deviceOpen()) << form->AudioIn->errorText().toStdString();
        const int buffers = std::uniform_int_distribution<int>(0, 3)(rng);
        ASSERT_TRUE(waitUntil([&] { return form->detector().PufferZaehler >= buffers; }));
        form.reset();
        ASSERT_EQ(audio::blockmem::liveBlocks(), m_blocksBefore) << "window " << i;
        pump(1);
    }
    std::printf("[ figures  ] %d windows created and destroyed while recording (ALSA driver)\n", kWindows);
}

// ---- Full disk and a damaged configuration file ------------------------------------------

TEST_F(WindowFaults, SaveToAFullDiskShowsTheErrorAndKeepsTheOldFile)
{
    auto form = createWindow(m_waveIn);
    form->Dunkelundhell1->trigger();
    auto measure = [&](std::uint64_t seed) {
        m_waveIn.setSamples(audio::makeDemoRun(seed).samples, false);
        form->B_Start->click();
        recordUntilClosed(*form);
        ASSERT_TRUE(form->Messdaten.DatenVorhanden);
    };
    measure(21);
    const QString oldFile = m_folder.filePath(QStringLiteral("messung.tvd"));
    m_dialogs.answers = {oldFile};
    form->Speichernunter1->trigger();
    QFile saved(oldFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = saved.readAll();
    saved.close();
    ASSERT_FALSE(oldBytes.isEmpty());

    // The next measurement goes to a name on a full disk: /dev/full behind a link.
    measure(22);
    const QString fullName = m_folder.filePath(QStringLiteral("voll.tvd"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), fullName));
    {
        ErrorBoxes boxes;
        m_dialogs.answers = {fullName};
        m_dialogs.replaceAnswers = {true};  // the link exists: the save asks first
        form->Speichernunter1->trigger();
        EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Zu wenig Speicherplatz.\n\nDatei: ") + fullName});
    }
    QFile again(oldFile);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), oldBytes);
    again.close();
    EXPECT_TRUE(QFileInfo(fullName).isSymLink());
    EXPECT_EQ(QFileInfo(fullName).symLinkTarget(), QStringLiteral("/dev/full"));
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("messung.tvd"), QStringLiteral("voll.tvd")}));

    // The window goes on: the measurement is still there and saves where there is room.
    EXPECT_TRUE(form->Messdaten.DatenVorhanden);
    m_dialogs.answers = {oldFile};
    m_dialogs.replaceAnswers = {true};
    form->Speichernunter1->trigger();
    QFile replaced(oldFile);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_NE(replaced.readAll(), oldBytes);
}

TEST_F(WindowFaults, ConfigurationFileOfRandomBytesGivesOneConversionErrorAndTheProgramStarts)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        QByteArray bytes(1024 * 1024, Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(rng() & 0xFF);
        QFile cfg(m_folder.filePath(QStringLiteral("trilvan.cfg")));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cfg.write(bytes);
        cfg.close();

        // The first of the three lines that is no integer is the one the box names.
        const QList<QString> lines = common::textLines(bytes);
        QString rejected;
        bool found = false;
        for (int i = 0; i < 3 && !found; ++i) {
            const QString line = i < lines.size() ? lines[i] : QString();
            try {
                common::toInteger(line);
            } catch (const common::ConversionError&) {
                rejected = line;
                found = true;
            }
        }
        ASSERT_TRUE(found);

        // Start-up as the program does it: main window, settings dialog, no-data notice.
        ErrorBoxes boxes;
        TForm1 form1(MainWindowServices{&m_waveIn, &m_mixer, &m_dialogs});
        TForm2 form2(*form1.Mixer, form1.Grundeinstellungen, &form1);
        TForm4 form4(&form1);
        form1.setForms(&form2, &form4);
        form1.show();
        pump();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0],
                  common::errorBoxShownText(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(rejected)) +
                      QStringLiteral("\n\n") + common::dateiZeile(QStringLiteral("trilvan.cfg")));
        EXPECT_TRUE(form1.isVisible());
        // The rest of the creation handler was skipped: L_mixer stays at its design place.
        EXPECT_EQ(form1.L_mixer->pos(), QPoint(144, 72));

        // The window works: a measuring mode and a recording that runs.
        form1.Dunkelzeit1->trigger();
        EXPECT_TRUE(form1.SG->isVisible());
        form1.B_Start->click();
        EXPECT_TRUE(form1.AudioIn->deviceOpen());
        form1.B_abbruch->click();
        for (int i = 0; i < 10 && form1.AudioIn->deviceOpen(); ++i) {
            m_waveIn.completeBuffers(1);
            pump();
        }
        EXPECT_FALSE(form1.AudioIn->deviceOpen());
        EXPECT_EQ(boxes.texts.size(), 1u);
    }
}

// A megabyte of zero bytes (as a file system may leave after a crash) is one line of a
// million characters. The box names it by its beginning and end: a box with all of it took
// about 25 seconds to lay out before the program could go on.
TEST_F(WindowFaults, ConfigurationFileOfZeroBytesGivesAShortErrorBox)
{
    QFile cfg(m_folder.filePath(QStringLiteral("trilvan.cfg")));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(QByteArray(1024 * 1024, '\0'));
    cfg.close();

    ErrorBoxes boxes;
    auto form = createWindow(m_waveIn);
    ASSERT_EQ(boxes.texts.size(), 1u);
    const QString datei = QStringLiteral("\n\n") + common::dateiZeile(QStringLiteral("trilvan.cfg"));
    ASSERT_TRUE(boxes.texts[0].endsWith(datei));
    const QString shown = boxes.texts[0].chopped(datei.size());
    EXPECT_EQ(shown.size(), 303);
    const QString sentence = QStringLiteral("' ist kein gültiger Integerwert.");
    EXPECT_EQ(shown, QLatin1Char('\'') + QString(199, QChar(0)) + QStringLiteral(" … ")
                         + QString(100 - sentence.size(), QChar(0)) + sentence);
    form->Dunkelzeit1->trigger();
    EXPECT_FALSE(form->SG->isHidden());
}

TEST(ErrorBoxShownText, OverlongTextsAreShownByTheirBeginningAndEnd)
{
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const QString a302(302, QLatin1Char('a'));
    const QString longLine = QString(1000000, QLatin1Char('x')) + QStringLiteral("' ist kein gültiger Gleitkommawert");
    const QString headPair = QString(199, QLatin1Char('a')) + smiley + QString(500, QLatin1Char('b'));
    const QString tailPair = QString(500, QLatin1Char('a')) + smiley + QString(98, QLatin1Char('b'));
    const struct {
        const char* what;
        QString message;
        QString shown;
    } cases[] = {
        {"short, full stop appended", QStringLiteral("kurz"), QStringLiteral("kurz.")},
        {"303 characters with the full stop", a302, a302 + QLatin1Char('.')},
        {"one character more", a302 + QLatin1Char('a'), QString(200, QLatin1Char('a')) + QStringLiteral(" … ") + QString(99, QLatin1Char('a')) + QLatin1Char('.')},
        {"a megabyte", longLine, longLine.left(200) + QStringLiteral(" … ") + longLine.right(99) + QLatin1Char('.')},
        {"pair at the head's end", headPair, QString(199, QLatin1Char('a')) + QStringLiteral(" … ") + headPair.right(99) + QLatin1Char('.')},
        {"pair at the tail's start", tailPair, tailPair.left(200) + QStringLiteral(" … ") + QString(98, QLatin1Char('b')) + QLatin1Char('.')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(common::errorBoxShownText(c.message).toStdString(), c.shown.toStdString());
    }
}

}  // namespace
