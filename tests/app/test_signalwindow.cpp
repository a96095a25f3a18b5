// The signal view and the kept recording in the main window: placement clear of the other
// controls, visibility, a demo run through the simulated driver into the view and the
// recording, the recording re-analysed by trilvan-analyse, "Aufnahme speichern", and the
// suggestion reaching the settings dialog.
#include "app/filedialogs.h"
#include "app/keine_daten.h"
#include "app/signalview.h"
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_simulated.h"
#include "common/errorbox.h"
#include "common/numfmt.h"
#include "mixer/amixer.h"
#include "mixer/mixer_simulated.h"
#include "settings/config_u.h"
#include "tests/support/windowsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>

namespace {

using testsupport::ErrorBoxes;
using testsupport::pump;
using testsupport::ScriptedDialogs;

class SignalWindowTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }

    TForm1& form() { return *m_form; }

    // Red pixels in the middle third of the plot, where "kein Signal"
    // or a failure's reason stands (no signal is recorded there in these tests).
    int redTextPixels()
    {
        SignalView* view = m_form->signalView();
        const QImage image = view->grab().toImage();
        const QRect plot = view->plotRect();
        const QRect middle(plot.left(), plot.top() + plot.height() / 3, plot.width(), plot.height() / 3);
        int count = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
            {
                // Text is drawn smoothed: every clearly red pixel counts.
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 150 && c.green() < 100 && c.blue() < 100;
            }
        return count;
    }

    // The demo run after one quiet buffer, which the detector ignores.
    static std::vector<std::int16_t> demoStream(const audio::DemoRun& run)
    {
        std::vector<std::int16_t> samples(4410, 0);
        samples.insert(samples.end(), run.samples.begin(), run.samples.end());
        return samples;
    }
};

TEST_F(SignalWindowTest, ViewStandsBesideTheGridClearOfEveryControl)
{
    TForm1& f = form();
    f.show();
    struct Case {
        int width;
        int height;
        QAction* mode;
    };
    const Case cases[] = {{1032, 748, f.Dunkelzeit1}, {1032, 748, f.Dunkelundhell1},
                          {696, 480, f.Dunkelzeit1}, {696, 480, f.Dunkelundhell1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.mode->text().toStdString());
        f.resize(c.width, c.height);
        pump();
        c.mode->trigger();
        pump();
        const SignalView* view = f.signalView();
        ASSERT_TRUE(view->isVisible());
        EXPECT_GE(view->width(), 120);
        EXPECT_EQ(view->y(), f.SG->y());
        EXPECT_LE(view->geometry().right(), f.width() - 1);
        // The status line at its widest text.
        f.L_status->setText(QStringLiteral("  Messung gestartet  "));
        f.L_status->adjustSize();
        for (const QWidget* control : {static_cast<QWidget*>(f.B_Start), static_cast<QWidget*>(f.B_abbruch),
                                       static_cast<QWidget*>(f.GB1), static_cast<QWidget*>(f.L_status),
                                       static_cast<QWidget*>(f.L_mixer), static_cast<QWidget*>(f.SG)}) {
            ASSERT_EQ(control->parentWidget(), view->parentWidget());
            EXPECT_FALSE(control->geometry().intersects(view->geometry()))
                << control->metaObject()->className() << " " << control->x() << "," << control->y();
        }
    }
    // Too narrow a window leaves the view out rather than cover anything.
    f.resize(560, 480);
    pump();
    EXPECT_FALSE(f.signalView()->isVisible());
}

TEST_F(SignalWindowTest, ShownOnlyWithTheMeasuringControls)
{
    TForm1& f = form();
    auto shown = [&f] { return f.signalView()->isVisibleTo(&f); };
    EXPECT_FALSE(shown());
    f.Dunkelundhell1->trigger();
    EXPECT_TRUE(shown());
    f.stTabelle1->trigger();
    EXPECT_FALSE(shown());
    f.Dunkelzeit1->trigger();
    EXPECT_TRUE(shown());
    f.vtTabelle1->trigger();
    EXPECT_FALSE(shown());
    f.Dunkelzeit1->trigger();
    m_dialogs.answers.push_back(std::nullopt);
    f.Laden1->trigger();  // cancelled
    EXPECT_FALSE(shown());
}

// A whole demo run: the view sees every buffer and marks every dark start, the suggestion
// lies between the levels, and the kept recording, saved and analysed again by
// trilvan-analyse at the window's threshold, gives the window's v-t table.
TEST_F(SignalWindowTest, DemoRunIsShownKeptAndAnalysedAgainToTheSameTable)
{
    const audio::DemoRun run = audio::makeDemoRun(11);
    const std::vector<std::int16_t> stream = demoStream(run);
    struct Case {
        int threshold;
        bool tenMs;
    };
    for (const Case c : {Case{5000, false}, Case{12000, true}}) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " 10 ms " << c.tenMs);
        TForm1& f = form();
        f.Grundeinstellungen.Mindestamplitude = c.threshold;
        f.Dunkelundhell1->trigger();
        (c.tenMs ? f.RB1 : f.RB2)->click();
        m_waveIn.setSamples(stream, false);
        f.B_Start->click();
        EXPECT_TRUE(f.aufnahme().isRunning());
        record(static_cast<int>(stream.size() / 4410) + 10);
        ASSERT_EQ(f.Messdaten.AnzahlSchranken, 10);
        EXPECT_FALSE(f.AudioIn->deviceOpen());

        // The view: every delivered sample, the first buffer included, and ten dark starts.
        const SignalMonitor& monitor = f.signalMonitor();
        const std::int64_t seen = monitor.samplesSeen();
        EXPECT_EQ(seen % 4410, 0);
        EXPECT_GT(seen, 4410 + run.darkEnd[9]);
        const std::vector<double> marks = monitor.darkMarksInView();
        ASSERT_EQ(marks.size(), 10u);
        const std::int64_t span = std::int64_t{SignalMonitor::kViewBlocks} * SignalMonitor::kBlock;
        const std::int64_t viewStart = seen / SignalMonitor::kBlock * SignalMonitor::kBlock - span;
        for (int k = 0; k < 10; ++k) {
            const double at = static_cast<double>(viewStart) + marks[static_cast<std::size_t>(k)] * static_cast<double>(span);
            EXPECT_NEAR(at, static_cast<double>(4410 + run.firstAbove(k, c.threshold)), 1.0) << k;
        }
        const auto suggestion = monitor.suggestion();
        ASSERT_TRUE(suggestion.has_value());
        EXPECT_GT(suggestion->threshold, audio::DemoRun::kNoiseAmplitude);
        EXPECT_LT(suggestion->threshold, audio::DemoRun::kToneAmplitude);

        // The kept recording: exactly the delivered stream, from the start to the end.
        EXPECT_FALSE(f.aufnahme().isRunning());
        ASSERT_EQ(static_cast<std::int64_t>(f.aufnahme().samples().size()), seen);
        EXPECT_TRUE(std::equal(f.aufnahme().samples().begin(), f.aufnahme().samples().end(), stream.begin()));

        // Saved (the extension is added) and analysed again.
        m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("lauf")));
        f.AufnahmeSpeichern1->trigger();
        const QString wav = m_dir.filePath(QStringLiteral("lauf.wav"));
        ASSERT_TRUE(QFile::exists(wav));
        QProcess analyse;
        analyse.start(QStringLiteral(TRILVAN_BINARY_DIR "/bin/trilvan-analyse"),
                      {QStringLiteral("--mindestamplitude"), QString::number(c.threshold), QStringLiteral("--aufloesung"),
                       c.tenMs ? QStringLiteral("0") : QStringLiteral("1"), QStringLiteral("--dezimalzeichen"),
                       QStringLiteral(","), wav});
        ASSERT_TRUE(analyse.waitForFinished(60000));
        ASSERT_EQ(analyse.exitCode(), 0) << analyse.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(analyse.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 11);
        EXPECT_EQ(lines[0], QStringLiteral("Schranke;Zeit dunkel;Zeit hell"));
        // The program prints the v-t table: the dark times as measured, the bright times as
        // stored (the live grid shows them less 0.2 ms).
        QStringList liveDark;
        for (int k = 1; k <= 10; ++k)
            liveDark << f.SG->cell(1, k);
        f.vtTabelle1->trigger();
        for (int k = 1; k <= 10; ++k) {
            const QString windowRow = f.SG->cell(0, k) + QLatin1Char(';') + f.SG->cell(1, k) + QLatin1Char(';') +
                                      f.SG->cell(2, k);
            EXPECT_EQ(lines[k], windowRow) << k;
            EXPECT_EQ(lines[k].section(QLatin1Char(';'), 1, 1), liveDark[k - 1]) << k;
        }
        create();
    }
}

TEST_F(SignalWindowTest, KeepingEndsWithTheMeasurement)
{
    TForm1& f = form();
    f.Dunkelundhell1->trigger();
    std::vector<std::int16_t> quiet(4410 * 20, 10);
    m_waveIn.setSamples(quiet, true);

    // "Abbrechen": the buffers up to it are kept.
    f.B_Start->click();
    record(3);
    f.B_abbruch->click();
    EXPECT_FALSE(f.aufnahme().isRunning());
    record(10);
    EXPECT_EQ(f.aufnahme().samples().size(), 3u * 4410u);

    // A start while recording begins a new recording on the running stream.
    f.B_Start->click();
    record(2);
    f.B_Start->click();
    EXPECT_TRUE(f.aufnahme().samples().empty());
    record(1);
    EXPECT_EQ(f.aufnahme().samples().size(), 4410u);
    f.B_abbruch->click();
    record(10);
}

TEST_F(SignalWindowTest, FramesLostToAnOverrunAreSaid)
{
    TForm1& f = form();
    f.Dunkelzeit1->trigger();
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 10), true);
    f.B_Start->click();
    record(2);
    EXPECT_EQ(f.signalView()->lostText(), QString());
    m_waveIn.loseFrames(2205);
    record(1);
    EXPECT_EQ(f.signalView()->lostText(), QStringLiteral("Verloren: 2205 Abtastwerte (0,100 s)"));
    f.B_abbruch->click();
    record(10);

    // The next recording starts counting afresh.
    f.B_Start->click();
    record(1);
    EXPECT_EQ(f.signalView()->lostText(), QString());
    f.B_abbruch->click();
    record(10);
}

// A start that fails keeps the controls as they are (grid blanked, status unchanged) and
// says why in the signal view, in red where "kein Signal" stands, until a start succeeds.
TEST_F(SignalWindowTest, AFailedStartSaysWhyInTheSignalView)
{
    using audio::SimulatedWaveIn;
    struct Case {
        const char* name;
        SimulatedWaveIn::Call call;
        audio::MMResult code;
        QString reason;
    };
    // The component's English texts, in German where they reach the window.
    const QString noDevice = QStringLiteral("Es gibt kein Aufnahmegerät");
    const QString busy = QStringLiteral("Das Aufnahmegerät wird von einem anderen Programm benutzt");
    const QString notStarted = QStringLiteral("Die Aufnahme ließ sich nicht starten: Zu wenig Speicher für die Aufnahme");
    const Case cases[] = {{"no recording device", SimulatedWaveIn::Call::Open, audio::kErrNoDevice, noDevice},
                          {"device busy", SimulatedWaveIn::Call::Open, audio::kErrAllocated, busy},
                          {"start refused", SimulatedWaveIn::Call::Start, audio::kErrNoMem, notStarted}};
    TForm1& f = form();
    f.Dunkelzeit1->trigger();
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 10), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.SG->setCell(1, 1, QStringLiteral("1,234"));
        const QString status = f.L_status->text();
        m_waveIn.failCall(c.call, 1, c.code);
        f.B_Start->click();
        EXPECT_FALSE(f.AudioIn->deviceOpen());
        EXPECT_EQ(f.SG->cell(1, 1), QStringLiteral("     "));
        EXPECT_EQ(f.L_status->text(), status);
        EXPECT_EQ(f.signalView()->failureText(), TForm1::startFehlerText() + QLatin1Char('\n') + c.reason);
        pump();
        EXPECT_EQ(f.signalView()->failureText(), TForm1::startFehlerText() + QLatin1Char('\n') + c.reason);
        EXPECT_GT(redTextPixels(), 50) << "the reason is drawn in the middle of the plot";
    }
    f.B_Start->click();
    ASSERT_TRUE(f.AudioIn->deviceOpen());
    EXPECT_EQ(f.signalView()->failureText(), QString());
    EXPECT_EQ(redTextPixels(), 0);
    record(2);
    f.B_abbruch->click();
    record(10);
    EXPECT_EQ(f.signalView()->failureText(), QString());
}

TEST_F(SignalWindowTest, StartWhileTheDeviceWindsDownKeepsTheLastRecording)
{
    const audio::DemoRun run = audio::makeDemoRun(3);
    TForm1& f = form();
    f.Dunkelzeit1->trigger();
    m_waveIn.setSamples(demoStream(run), false);
    f.B_Start->click();
    for (int i = 0; i < 100 && f.Messdaten.AnzahlSchranken < 10; ++i) {
        m_waveIn.completeBuffers(1);
        pump();
    }
    ASSERT_TRUE(f.AudioIn->deviceOpen());  // its queued buffers are still out
    const std::size_t kept = f.aufnahme().samples().size();
    ASSERT_GT(kept, 0u);

    f.B_Start->click();  // opens nothing, and says so
    EXPECT_FALSE(f.aufnahme().isRunning());
    EXPECT_EQ(f.signalView()->failureText(),
              TForm1::startFehlerText() +
                  QStringLiteral("\nDas Aufnahmegerät ist noch geöffnet: die letzte Aufnahme läuft gerade aus"));
    EXPECT_EQ(f.aufnahme().samples().size(), kept);
    record(10);
    EXPECT_EQ(f.aufnahme().samples().size(), kept);

    f.B_Start->click();  // the device is closed now: a new measurement
    EXPECT_TRUE(f.aufnahme().isRunning());
    EXPECT_TRUE(f.aufnahme().samples().empty());
    f.B_abbruch->click();
    record(10);
}

TEST_F(SignalWindowTest, SavingWithoutARecordingSaysSoAndACancelWritesNothing)
{
    TForm1& f = form();
    {
        ErrorBoxes boxes;
        f.AufnahmeSpeichern1->trigger();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], QStringLiteral("Keine Aufnahme vorhanden."));
    }
    EXPECT_TRUE(m_dialogs.wavPresets.empty());

    f.Dunkelzeit1->trigger();
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 0), true);
    f.B_Start->click();
    record(2);
    f.B_abbruch->click();
    record(10);
    m_dialogs.answers.push_back(std::nullopt);
    f.AufnahmeSpeichern1->trigger();
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.wav")}, QDir::Files).size(), 0);
}

TEST_F(SignalWindowTest, SettingsDialogOffersTheWindowsSuggestion)
{
    TForm1& f = form();
    TForm2 form2(*f.Mixer, f.Grundeinstellungen, &f);
    f.setForms(&form2, m_form4.get());
    EXPECT_FALSE(form2.B_vorschlag->isEnabled());

    f.Dunkelundhell1->trigger();
    m_waveIn.setSamples(demoStream(audio::makeDemoRun(5)), false);
    f.B_Start->click();
    record(100);
    const auto suggestion = f.signalMonitor().suggestion();
    ASSERT_TRUE(suggestion.has_value());
    form2.updateSuggestion();
    ASSERT_TRUE(form2.B_vorschlag->isEnabled());
    form2.B_vorschlag->click();
    EXPECT_EQ(form2.ScrollBar1->value(), std::clamp(suggestion->threshold, 1000, 15000));
    EXPECT_EQ(f.Grundeinstellungen.Mindestamplitude, 5000);  // until "Auswählen"
}

}  // namespace
