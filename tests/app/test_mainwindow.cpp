// Main window offscreen: start-up, layout, visibility, a measurement from the simulated
// driver into the grid, table views, data file commands, settings and "Ende".
#include "app/filedialogs.h"
#include "app/keine_daten.h"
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

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>

namespace {

using testsupport::ErrorBoxes;
using testsupport::pump;
using testsupport::ScriptedDialogs;

// Drives the main window through its menu actions and buttons and checks its public members
// directly. Recording input, mixer, file answers and the window itself come from the base fixture.
// A test first prepares what start-up or a command will read (configuration file, samples, dialog
// answers), then calls create() and triggers actions. Order matters, because the window takes in
// its configuration while it is being created.
class MainWindowTest : public testsupport::WindowTest {
protected:
    // Has to run before create(), since the values are already expected in Grundeinstellungen when
    // create() returns. The bytes go out unchanged, so callers write the \r\n themselves.
    // ASSERT_TRUE in this helper leaves only the helper: if the file can't be opened, the failure
    // is recorded but the calling test goes on.
    void writeConfig(const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(QStringLiteral("trilvan.cfg")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// The label's state is told by colour as well as text: red (255, 0, 0) while waiting and when
// finished, green (0, 128, 0) once the measurement has started.
QColor statusColour(const TForm1& f)
{
    return f.L_status->palette().color(QPalette::WindowText);
}

TEST_F(MainWindowTest, StartsWithItsDesignAndTheDefaults)
{
    TForm1& f = create();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("    Zeiterfassung auf der Trilvan mit Soundkarte , Zandrowe 2008"));
    EXPECT_EQ(f.Messdaten.AnzahlSchranken, 0);
    EXPECT_FALSE(f.Messdaten.DatenVorhanden);
    EXPECT_EQ(f.Messdaten.Aufloesung, 1);
    EXPECT_EQ(f.Messdaten.Spaltenzahl, 2);
    EXPECT_TRUE(f.Messdaten.Dateiname.isEmpty());
    // The time arrays are used from index 1 to 10, matching grid rows 1 to 10, because row 0 holds
    // the headings.
    for (int k = 1; k <= 10; ++k) {
        EXPECT_EQ(f.Messdaten.ZeitDunkel[k], 0.0);
        EXPECT_EQ(f.Messdaten.ZeitHell[k], 0.0);
    }
    // No configuration file: the defaults.
    EXPECT_EQ(f.Grundeinstellungen.GeraetNr, 0);
    EXPECT_EQ(f.Grundeinstellungen.EingangNr, 0);
    EXPECT_EQ(f.Grundeinstellungen.Mindestamplitude, 5000);

    // isHidden() reads the widget's own hidden state, so the check does not depend on whether the
    // window itself is on screen.
    for (QWidget* w : {static_cast<QWidget*>(f.SG), static_cast<QWidget*>(f.B_Start),
                       static_cast<QWidget*>(f.B_abbruch), static_cast<QWidget*>(f.GB1),
                       static_cast<QWidget*>(f.L_status)})
        EXPECT_TRUE(w->isHidden()) << w->metaObject()->className();
    EXPECT_FALSE(f.L_mixer->isHidden());
    EXPECT_EQ(f.L_mixer->text(), QString(12, QLatin1Char(' ')));
    // Placed from the design size 696 x 480.
    EXPECT_EQ(f.L_mixer->pos(), QPoint(139, 24));

    EXPECT_EQ(f.SG->cell(0, 0), QStringLiteral("Schranke"));
    EXPECT_EQ(f.SG->cell(1, 0), QStringLiteral("Zeit dunkel"));
    EXPECT_EQ(f.SG->cell(2, 0), QStringLiteral("Zeit hell"));
    EXPECT_EQ(f.SG->cell(3, 0), QString());
    EXPECT_EQ(f.SG->cell(0, 1), QStringLiteral("0,0 m"));
    EXPECT_EQ(f.SG->cell(0, 10), QStringLiteral("0,9 m"));

    EXPECT_EQ(f.B_Start->text(), QStringLiteral("Messung starten"));
    EXPECT_EQ(f.B_abbruch->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(f.GB1->title(), QStringLiteral("Auflösung"));
    EXPECT_EQ(f.RB1->text(), QStringLiteral("10 ms"));
    EXPECT_EQ(f.RB2->text(), QStringLiteral("  1 ms"));
    EXPECT_TRUE(f.RB2->isChecked());
    EXPECT_FALSE(f.RB1->isChecked());
    // 8820 bytes are 4410 samples of 16 bits, or 0.2 s at 22050 samples per second. The tests
    // below lay out their sample vectors in steps of this 4410.
    EXPECT_EQ(f.AudioIn->BufferSize(), 8820);
    EXPECT_EQ(f.AudioIn->FrameRate(), 22050);
    EXPECT_EQ(f.AudioIn->NumBuffers(), 4);
    EXPECT_EQ(f.AudioIn->WaveDevice(), -1);
    EXPECT_EQ(f.Mixer->MixerId(), 0);
}

TEST_F(MainWindowTest, PositionLabelsFollowTheDecimalSeparator)
{
    // The separator is shared by the whole program, so the test ends on the comma that the other
    // tests expect. The label for row k stands for (k - 1) / 10 metres: row 4 gives 0.3, row 10
    // gives 0.9.
    common::setDecimalSeparator(QLatin1Char('.'));
    EXPECT_EQ(TForm1::positionLabel(1), QStringLiteral("0.0 m"));
    EXPECT_EQ(TForm1::positionLabel(4), QStringLiteral("0.3 m"));
    common::setDecimalSeparator(QLatin1Char(','));
    EXPECT_EQ(TForm1::positionLabel(10), QStringLiteral("0,9 m"));
}

TEST_F(MainWindowTest, MenuHasItsItemsInOrder)
{
    TForm1& f = create();
    const QList<QAction*> top = f.menuBar()->actions();
    ASSERT_EQ(top.size(), 4);
    EXPECT_EQ(top[0]->text(), QStringLiteral("Datei"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("Messen"));
    EXPECT_EQ(top[2]->text(), QStringLiteral("Tabelle"));
    EXPECT_EQ(top[3]->text(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(top[3]->menu(), nullptr);  // a command of its own

    // Separators are listed too and yield an empty text, which is why "" appears in the expected
    // lists.
    auto texts = [](QAction* a) {
        QStringList list;
        for (QAction* sub : a->menu()->actions())
            list << sub->text();
        return list;
    };
    // The parentheses around the list are needed: without them the preprocessor would split the
    // macro arguments at the commas inside the braces.
    EXPECT_EQ(texts(top[0]), (QStringList{"Laden", "Speichern unter", "Exportieren (CSV)", "Aufnahme speichern", "Ende"}));
    // The two measuring modes, a separator, then the experiments.
    EXPECT_EQ(texts(top[1]), (QStringList{"Dunkelzeit", "Dunkel und hell", "", "Lattenzaun …", "Pendel …", "", "Schranke prüfen …"}));
    EXPECT_TRUE(top[1]->menu()->actions()[2]->isSeparator());
    EXPECT_EQ(texts(top[2]), (QStringList{"s-t-Tabelle", "v-t-Tabelle", "Diagramm"}));
    for (QAction* a : top) {
        // "Einstellungen" has no submenu, so menu() is null there and must not be dereferenced.
        if (!a->menu())
            continue;
        for (QAction* sub : a->menu()->actions())
            EXPECT_TRUE(sub->shortcut().isEmpty()) << sub->text().toStdString();
    }
}

TEST_F(MainWindowTest, MeasuringModesPlaceTheControlsFromTheWindowSize)
{
    TForm1& f = create();
    // The size has to be set before the command, because the command computes the positions from
    // the size it finds. With a width of 1032, x comes to 0.05 x 1032 = 51.6, so 52, for the
    // buttons.
    f.resize(1032, 748);

    f.Dunkelzeit1->trigger();
    EXPECT_EQ(f.Messdaten.Spaltenzahl, 2);
    EXPECT_EQ(f.B_Start->pos(), QPoint(52, 152));
    EXPECT_EQ(f.B_abbruch->pos(), QPoint(52, 192));
    EXPECT_EQ(f.GB1->pos(), QPoint(52, 235));
    EXPECT_EQ(f.L_status->pos(), QPoint(206, 75));
    EXPECT_EQ(f.SG->pos(), QPoint(206, 112));
    EXPECT_EQ(f.SG->width(), 252);
    EXPECT_EQ(f.SG->height(), 345);
    EXPECT_EQ(f.SG->colCount(), 2);
    EXPECT_EQ(f.L_status->text(), QString(21, QLatin1Char(' ')));
    EXPECT_EQ(f.L_mixer->pos(), QPoint(139, 24));  // never moves after creation

    f.Dunkelundhell1->trigger();
    EXPECT_EQ(f.Messdaten.Spaltenzahl, 3);
    // The grid grows by 126 pixels per column: 2 x 126 = 252 in the dark mode, 3 x 126 = 378 with
    // the bright times.
    EXPECT_EQ(f.SG->width(), 378);
    EXPECT_EQ(f.SG->colCount(), 3);

    // An exact half goes to the even neighbour: 0.05 x 1010 = 50.5 -> 50, 0.05 x 1030 = 51.5 -> 52.
    f.resize(1010, 748);
    f.Dunkelzeit1->trigger();
    EXPECT_EQ(f.B_Start->x(), 50);
    f.resize(1030, 748);
    f.Dunkelzeit1->trigger();
    EXPECT_EQ(f.B_Start->x(), 52);
}

TEST_F(MainWindowTest, VisibilityFollowsTheLastCommand)
{
    TForm1& f = create();
    // isVisibleTo(&f) answers whether the widget would be seen if the window were shown, so it
    // works without showing it. The flags stand in the order grid, start button, cancel button,
    // resolution box, status line, settings line.
    auto shown = [&f] {
        return std::vector<bool>{f.SG->isVisibleTo(&f), f.B_Start->isVisibleTo(&f), f.B_abbruch->isVisibleTo(&f),
                                 f.GB1->isVisibleTo(&f), f.L_status->isVisibleTo(&f), f.L_mixer->isVisibleTo(&f)};
    };
    using V = std::vector<bool>;
    EXPECT_EQ(shown(), (V{false, false, false, false, false, true}));
    f.Dunkelundhell1->trigger();
    EXPECT_EQ(shown(), (V{true, true, true, true, true, true}));
    f.stTabelle1->trigger();
    EXPECT_EQ(shown(), (V{true, false, false, false, false, false}));
    f.Dunkelzeit1->trigger();
    EXPECT_EQ(shown(), (V{true, true, true, true, true, true}));
    f.vtTabelle1->trigger();
    EXPECT_EQ(shown(), (V{true, false, false, false, false, false}));
    // Answers are queued before the command, because the file dialog asks for one while trigger()
    // is still running. nullopt stands for a cancelled dialog.
    m_dialogs.answers.push_back(std::nullopt);
    f.Laden1->trigger();  // cancelled: only the menu is left
    EXPECT_EQ(shown(), (V{false, false, false, false, false, false}));
}

TEST_F(MainWindowTest, RecordingSettingsLineNamesCardInputAndThreshold)
{
    TForm1& f = create();
    f.Dunkelzeit1->trigger();
    EXPECT_EQ(f.L_mixer->text(),
              QStringLiteral("SOUNDKARTE :  Demo-Soundkarte       EINGANG:  Mikrofon        MINDESTAMPLITUDE :  5000"));
}

TEST_F(MainWindowTest, ConfigurationFileReachesTheDetectorThreshold)
{
    // The three lines are device, input and minimum amplitude, in that order.
    writeConfig("0\r\n1\r\n7000\r\n");
    TForm1& f = create();
    EXPECT_EQ(f.Grundeinstellungen.EingangNr, 1);
    EXPECT_EQ(f.Grundeinstellungen.Mindestamplitude, 7000);

    // A sample of 7000 is not dark, 7001 is.
    f.Dunkelzeit1->trigger();
    // Three buffers of 4410 samples. Both peaks lie in the second one, since the first buffer
    // after a start is ignored.
    std::vector<std::int16_t> samples(4410 * 3, 0);
    samples[4410 + 10] = 7000;
    samples[4410 + 20] = 7001;
    m_waveIn.setSamples(samples, false);
    f.B_Start->click();
    record(3);
    // StartNr counts from the very first sample, the ignored buffer included: 4410 + 20 = 4430. A
    // value of 4420 would mean that a sample equal to the threshold already counts as dark.
    EXPECT_EQ(f.detector().StartNr, 4410 + 20);
    EXPECT_EQ(f.Messdaten.AnzahlSchranken, 1);
}

TEST_F(MainWindowTest, ConfigurationErrorSkipsTheRestOfTheStart)
{
    writeConfig("2\r\nx\r\n");
    // Must exist before create(), because the error is reported during start-up and the box text
    // is collected here.
    ErrorBoxes boxes;
    TForm1& f = create();
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The message word for word, the file on a line of its own.
    EXPECT_EQ(boxes.texts[0], QStringLiteral("'x' ist kein gültiger Integerwert.\n\nDatei: ") +
                                  QDir::current().absoluteFilePath(QStringLiteral("trilvan.cfg")));
    // Values are taken over line by line: the 2 from the first line is kept although the second
    // line fails. The threshold that was not reached is 0, not the default of 5000.
    EXPECT_EQ(f.Grundeinstellungen.GeraetNr, 2);
    EXPECT_EQ(f.Grundeinstellungen.EingangNr, 0);
    EXPECT_EQ(f.Grundeinstellungen.Mindestamplitude, 0);
    // L_mixer was not placed: it stands at its design position.
    EXPECT_EQ(f.L_mixer->pos(), QPoint(144, 72));
}

// A whole demo run from the simulated driver into the grid, in both modes and resolutions.
TEST_F(MainWindowTest, MeasurementFillsTheGridAndStopsAfterTheTenthBarrier)
{
    // The expected times are worked out below from this same run with the default threshold of
    // 5000, so they have to follow if the threshold changes.
    const audio::DemoRun run = audio::makeDemoRun(7);
    struct Case {
        bool darkAndBright;
        bool tenMs;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.darkAndBright << " 10 ms " << c.tenMs);
        // Each pass needs a window in its start-up state, so that counters and grid contents of
        // the pass before cannot satisfy the checks.
        create();
        TForm1& f = *m_form;
        (c.darkAndBright ? f.Dunkelundhell1 : f.Dunkelzeit1)->trigger();
        (c.tenMs ? f.RB1 : f.RB2)->click();
        // The first buffer after a start is ignored: the run begins after it.
        std::vector<std::int16_t> samples(4410, 0);
        samples.insert(samples.end(), run.samples.begin(), run.samples.end());
        m_waveIn.setSamples(samples, false);
        f.B_Start->click();
        EXPECT_EQ(f.L_status->text(), QString(21, QLatin1Char(' ')));  // until the first buffer
        // Completing the buffer is not enough by itself; the events are pumped as well before the
        // label is read.
        m_waveIn.completeBuffers(1);
        pump();
        EXPECT_EQ(f.L_status->text(), QStringLiteral("  Warte auf Start  "));
        EXPECT_EQ(statusColour(f), QColor(255, 0, 0));

        // The division drops a last, partly filled buffer. The ten extra rounds cover it and leave
        // time for the outstanding buffers to come back, so that the device is closed afterwards.
        record(static_cast<int>(samples.size() / 4410) + 10);
        EXPECT_FALSE(f.AudioIn->deviceOpen());
        EXPECT_EQ(f.L_status->text(), QStringLiteral("  Messung beendet  "));
        EXPECT_EQ(statusColour(f), QColor(255, 0, 0));
        EXPECT_TRUE(f.Messdaten.DatenVorhanden);
        EXPECT_EQ(f.Messdaten.AnzahlSchranken, 10);

        const int decimals = c.tenMs ? 2 : 3;
        // All times count from the moment the first barrier turns dark, so ZeitDunkel[1] is 0 and
        // the 4410 quiet samples in front cancel out. A barrier that turns dark 2205 samples later
        // gets 2205 / 22050 = 0.1 s.
        const std::int64_t start = run.firstAbove(0, 5000);
        for (int k = 1; k <= 10; ++k) {
            // The run numbers its barriers from 0, the record from 1, hence k - 1.
            const double dark = double(run.firstAbove(k - 1, 5000) - start) / 22050.0;
            const double bright = double(run.lastAbove(k - 1, 5000) - start) / 22050.0;
            EXPECT_DOUBLE_EQ(f.Messdaten.ZeitDunkel[k], dark) << k;
            EXPECT_DOUBLE_EQ(f.Messdaten.ZeitHell[k], bright) << k;
            EXPECT_EQ(f.SG->cell(1, k), common::formatPattern(dark, decimals)) << k;
            // The live grid shows the bright time less 0.0002 s, while the record keeps the
            // uncorrected value. A stored 0.1006 is shown as 0,100 and not as 0,101.
            EXPECT_EQ(f.SG->cell(2, k), common::formatPattern(bright - 0.0002, decimals)) << k;
        }
        // Bright times are stored in column 2 also when it is not shown.
        EXPECT_EQ(f.SG->columnCount(), c.darkAndBright ? 3 : 2);
        // Takes the window down before the next pass hands new samples to the shared simulated
        // driver.
        m_form.reset();
    }
}

// Changing the column count must not lose cells: the measurement writes bright times into column 2
// even in the two-column mode, and a later view with more columns has to find them.
TEST_F(MainWindowTest, GridStoresColumnsBeyondItsCountWithoutShowingThem)
{
    TForm1& f = create();
    f.Dunkelzeit1->trigger();
    f.SG->setCell(2, 3, QStringLiteral("1,234"));
    f.SG->setCell(3, 3, QStringLiteral("x"));
    EXPECT_EQ(f.SG->columnCount(), 2);
    EXPECT_EQ(f.SG->cell(2, 3), QStringLiteral("1,234"));
    f.SG->setColCount(4);
    // setCell() and cell() take the column first, item() takes the row first. The pointer is
    // asserted because the next line dereferences it.
    ASSERT_NE(f.SG->item(3, 2), nullptr);
    EXPECT_EQ(f.SG->item(3, 2)->text(), QStringLiteral("1,234"));
    EXPECT_EQ(f.SG->item(3, 3)->text(), QStringLiteral("x"));
}

TEST_F(MainWindowTest, CancelStopsAndBlanksTheGrid)
{
    TForm1& f = create();
    f.Dunkelundhell1->trigger();
    std::vector<std::int16_t> samples(4410 * 4, 0);
    // The peak is the first sample of the third buffer, behind the ignored one and a quiet one.
    samples[4410 * 2] = 20000;  // one barrier: dark and at once bright again
    m_waveIn.setSamples(samples, true);
    f.B_Start->click();
    record(4);
    EXPECT_EQ(f.Messdaten.AnzahlSchranken, 1);
    EXPECT_EQ(f.L_status->text(), QStringLiteral("  Messung gestartet  "));
    EXPECT_EQ(statusColour(f), QColor(0, 128, 0));
    EXPECT_NE(f.SG->cell(1, 1), QStringLiteral("     "));

    f.B_abbruch->click();
    // Cancelling sets the counter to 10, the count at which a full run ends, though only one
    // barrier was met. The counter alone therefore does not tell whether there is data;
    // DatenVorhanden, still false below, does.
    EXPECT_EQ(f.Messdaten.AnzahlSchranken, 10);
    EXPECT_EQ(f.L_status->text(), QStringLiteral("   Abgebrochen    "));
    EXPECT_EQ(statusColour(f), QColor(0, 128, 0));  // the colour stays
    for (int row = 1; row <= 10; ++row) {
        EXPECT_EQ(f.SG->cell(0, row), TForm1::positionLabel(row));
        // A blanked cell holds five spaces and not an empty string, so comparisons must use the
        // same text.
        EXPECT_EQ(f.SG->cell(1, row), QStringLiteral("     "));
        EXPECT_EQ(f.SG->cell(2, row), QStringLiteral("     "));
    }
    EXPECT_FALSE(f.Messdaten.DatenVorhanden);
    record(10);  // the queued buffers come back, nothing more is delivered
    EXPECT_FALSE(f.AudioIn->deviceOpen());
    EXPECT_EQ(f.L_status->text(), QStringLiteral("   Abgebrochen    "));
}

TEST_F(MainWindowTest, TableViewsShowTheRecord)
{
    TForm1& f = create();
    // The view also works without a measurement: it formats the zeros of the fresh record, with
    // three decimals because Aufloesung is 1.
    f.stTabelle1->trigger();  // at start: ten rows of 0,000
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(f.SG->cell(1, k), QStringLiteral("0,000"));
    EXPECT_EQ(f.SG->colCount(), 2);

    // Written straight into the record: the views read it at the moment their command runs, so the
    // next trigger must show these values.
    f.Messdaten.ZeitDunkel[2] = 0.0559637;
    f.Messdaten.ZeitHell[2] = 0.5;
    f.vtTabelle1->trigger();
    EXPECT_EQ(f.Messdaten.Spaltenzahl, 3);
    EXPECT_EQ(f.SG->cell(1, 2), QStringLiteral("0,056"));
    EXPECT_EQ(f.SG->cell(2, 2), QStringLiteral("0,500"));  // stored, without the live correction

    f.Messdaten.Aufloesung = 0;
    f.stTabelle1->trigger();
    // With Aufloesung 0 the same 0.0559637 is rounded to two decimals, 0,06 instead of 0,056.
    EXPECT_EQ(f.SG->cell(1, 2), QStringLiteral("0,06"));
    EXPECT_EQ(f.SG->cell(2, 2), QStringLiteral("     "));  // blanked and hidden
    EXPECT_EQ(f.SG->colCount(), 2);

    f.Messdaten.Aufloesung = 7;  // a loaded file may set any digit
    f.vtTabelle1->trigger();
    // 7 gives two decimals just as 0 does; of the values tried here, only 1 gives three.
    EXPECT_EQ(f.SG->cell(2, 2), QStringLiteral("0,50"));
}

TEST_F(MainWindowTest, SaveWithoutDataShowsTheNoticeAndWritesNothing)
{
    TForm1& f = create();
    QString shown;
    // The timer has to be set before the command, because trigger() does not return until the
    // modal notice is closed. The callback runs inside the notice's own event loop, notes its name
    // and closes it. If no modal window appears, shown stays empty and the check fails.
    QTimer::singleShot(0, [&shown] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown = w->objectName();
            w->close();
        }
    });
    f.Speichernunter1->trigger();
    EXPECT_EQ(shown, QStringLiteral("Form4"));
    // No preset recorded means that the file dialog was not even opened.
    EXPECT_TRUE(m_dialogs.savePresets.empty());
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(MainWindowTest, SaveAndLoadRoundTrip)
{
    TForm1& f = create();
    // Set by hand, because without it the save command only shows the notice.
    f.Messdaten.DatenVorhanden = true;
    for (int k = 1; k <= 10; ++k) {
        f.Messdaten.ZeitDunkel[k] = k * 0.123456789012345;
        f.Messdaten.ZeitHell[k] = k * 0.13;
    }
    // Differs from the start value 1, so that the 0 found after loading must come from the file.
    f.Messdaten.Aufloesung = 0;
    f.Dunkelundhell1->trigger();

    const QString chosen = m_dir.filePath(QStringLiteral("lauf1.txt"));
    m_dialogs.answers.push_back(chosen);
    f.Speichernunter1->trigger();
    // The extension that was typed is replaced: lauf1.txt becomes lauf1.tvd, and that name is the
    // one kept in Dateiname.
    const QString saved = m_dir.filePath(QStringLiteral("lauf1.tvd"));
    EXPECT_EQ(f.Messdaten.Dateiname, saved);
    ASSERT_TRUE(QFile::exists(saved));
    EXPECT_FALSE(QFile::exists(chosen));
    EXPECT_EQ(m_dialogs.savePresets.back(), QString());

    // A cancelled save writes nothing and keeps the name, which it presets next time.
    m_dialogs.answers.push_back(std::nullopt);
    f.Speichernunter1->trigger();
    EXPECT_EQ(m_dialogs.savePresets.back(), saved);
    EXPECT_EQ(f.Messdaten.Dateiname, saved);

    // Start afresh and load: the s-t view of the same times.
    create();
    TForm1& g = *m_form;
    m_dialogs.answers.push_back(saved);
    g.Laden1->trigger();
    EXPECT_TRUE(g.Messdaten.DatenVorhanden);
    EXPECT_EQ(g.Messdaten.Dateiname, saved);
    EXPECT_EQ(g.Messdaten.Spaltenzahl, 2);
    EXPECT_EQ(g.Messdaten.Aufloesung, 0);
    EXPECT_TRUE(g.SG->isVisibleTo(&g));
    EXPECT_TRUE(g.B_Start->isHidden());
    for (int k = 1; k <= 10; ++k) {
        // The times pass through decimal text in the file, so they are compared within a tolerance
        // and not bit for bit.
        EXPECT_NEAR(g.Messdaten.ZeitDunkel[k], k * 0.123456789012345, 1e-14) << k;
        EXPECT_EQ(g.SG->cell(1, k), common::formatPattern(k * 0.123456789012345, 2)) << k;
    }
    EXPECT_TRUE(g.RB2->isChecked());  // the radio buttons are not touched by a load
}

// What stays unchanged is the times, the resolution and the data flag. The chosen name is stored
// even though the load fails, and the grid and controls are hidden.
TEST_F(MainWindowTest, FailedLoadShowsTheFileErrorAndChangesNothing)
{
    TForm1& f = create();
    // A marker value: if a failed load wrote into the record, it would be gone.
    f.Messdaten.ZeitDunkel[1] = 0.25;
    f.Dunkelzeit1->trigger();
    ErrorBoxes boxes;

    const QString missing = m_dir.filePath(QStringLiteral("gibtsnicht.tvd"));
    m_dialogs.answers.push_back(missing);
    f.Laden1->trigger();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Datei nicht gefunden.\n\n") + common::dateiZeile(missing));
    EXPECT_EQ(f.Messdaten.Dateiname, missing);
    EXPECT_FALSE(f.Messdaten.DatenVorhanden);
    EXPECT_TRUE(f.SG->isHidden());
    EXPECT_TRUE(f.B_Start->isHidden());

    // A file that fails in its third data line leaves the record as it was.
    const QString bad = m_dir.filePath(QStringLiteral("kaputt.tvd"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The two good lines in front matter: a loader that stored each line as it read it would have
    // replaced the 0.25 by 1 before reaching the x.
    file.write("Ort ; Zeit dunkel; Zeit hell;20\r\n0;1;2\r\n0,1;3;4\r\n0,2;x;5\r\n");
    // Closing writes out the buffered bytes, so the load below sees the complete file.
    file.close();
    m_dialogs.answers.push_back(bad);
    f.Laden1->trigger();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], QStringLiteral("'x' ist kein gültiger Gleitkommawert.\n\nDatei: ") + bad);
    EXPECT_EQ(f.Messdaten.ZeitDunkel[1], 0.25);
    EXPECT_EQ(f.Messdaten.Aufloesung, 1);
    EXPECT_FALSE(f.Messdaten.DatenVorhanden);

    // A line over 64 KiB, and /dev/zero with its endless first line, end the load unread.
    const QString lang = m_dir.filePath(QStringLiteral("lang.tvd"));
    // The second line has 4 + 70000 = 70004 characters, above the limit of 65536.
    testsupport::writeFile(lang, "Ort ; Zeit dunkel; Zeit hell;20\r\n0;9;" + QByteArray(70000, '9') + "\r\n");
    // Both answers are queued at once and used up in order, one for each of the two load commands.
    m_dialogs.answers.push_back(lang);
    m_dialogs.answers.push_back(QStringLiteral("/dev/zero"));
    f.Laden1->trigger();
    f.Laden1->trigger();
    ASSERT_EQ(boxes.texts.size(), 4u);
    EXPECT_EQ(boxes.texts[2], QStringLiteral("Zeile 2 der Datei ist länger als 65536 Zeichen.\n\nDatei: ") + lang);
    EXPECT_EQ(boxes.texts[3], QStringLiteral("Zeile 1 der Datei ist länger als 65536 Zeichen.\n\nDatei: /dev/zero"));
    EXPECT_EQ(f.Messdaten.ZeitDunkel[1], 0.25);
    EXPECT_EQ(f.Messdaten.Aufloesung, 1);
    EXPECT_FALSE(f.Messdaten.DatenVorhanden);
    EXPECT_TRUE(f.SG->isHidden());
}

TEST_F(MainWindowTest, EinstellungenShowsTheDialogModally)
{
    TForm1& f = create();
    // A local object with the window as its parent: it is destroyed at the end of the test, ahead
    // of the window in m_form, and Qt then removes it from the parent's children, so it is not
    // deleted twice.
    TForm2 form2(*f.Mixer, f.Grundeinstellungen, &f);
    f.setForms(&form2, m_form4.get());
    QString shown;
    // Set before the command for the same reason as in the save test: trigger() blocks until the
    // dialog is closed.
    QTimer::singleShot(0, [&shown] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown = w->objectName();
            w->close();
        }
    });
    f.Einstellungen1->trigger();
    EXPECT_EQ(shown, QStringLiteral("Form2"));
    EXPECT_EQ(form2.windowTitle(), QStringLiteral("Auswahl der Grundeinstellungen"));
}

// The demo card's recording side: control ids as the simulated card gives them.
std::vector<std::int32_t> muxValues(mixer::SimulatedMixerService& service)
{
    // A second mixer object on the same service, used just to find the control id. The values are
    // then read from the service itself, so they show the state of the card and not what the
    // window believes it to be.
    TAudioMixer probe(nullptr, &service);
    const TMixerDestination* rec = probe.DestinationList()->DestinationAt(1);
    for (int i = 0; i < rec->ControlList().Count(); ++i) {
        const mixer::MixerControl* c = rec->ControlList().ControlAt(i);
        if (c->controlType == mixer::kControlTypeMux)
            return service.values(0, c->controlId);
    }
    // Without a mux control the result is empty. Two empty results would compare equal, which is
    // why the tests also check the exact values after start-up.
    return {};
}

TEST_F(MainWindowTest, EndeStopsRecordingAndPutsTheMixerBack)
{
    // Has to be read before create(), because start-up already switches the input.
    const std::vector<std::int32_t> before = muxValues(m_mixer);
    writeConfig("0\r\n1\r\n5000\r\n");
    TForm1& f = create();
    f.show();
    // The configured input (Line-In) is selected at start.
    EXPECT_EQ(muxValues(m_mixer), (std::vector<std::int32_t>{0, 1, 0}));
    // Makes the last check meaningful: had start-up changed nothing, finding the old values at the
    // end would prove nothing.
    EXPECT_NE(muxValues(m_mixer), before);

    f.Dunkelzeit1->trigger();
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 0), true);
    f.B_Start->click();
    // Asserted so that "Ende" really meets a running recording.
    ASSERT_TRUE(f.AudioIn->deviceOpen());
    f.Ende1->trigger();
    EXPECT_FALSE(f.AudioIn->deviceOpen());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(muxValues(m_mixer), before);
}

// The close button ends the program as "Ende" does: the recording stops, the mixer is put back
// (once, also when "Ende" closes the window).
TEST_F(MainWindowTest, CloseBoxStopsRecordingAndPutsTheMixerBack)
{
    const std::vector<std::int32_t> before = muxValues(m_mixer);
    writeConfig("0\r\n2\r\n5000\r\n");
    TForm1& f = create();
    f.show();
    // Input 2 selects the third entry, as input 1 selects the second in the test above.
    EXPECT_EQ(muxValues(m_mixer), (std::vector<std::int32_t>{0, 0, 1}));

    f.Dunkelzeit1->trigger();
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 0), true);
    f.B_Start->click();
    ASSERT_TRUE(f.AudioIn->deviceOpen());
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.AudioIn->deviceOpen());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(muxValues(m_mixer), before);
    // Closing has already put everything back, so a further call finds nothing to do and returns
    // an empty result.
    EXPECT_TRUE(f.stelleAllesZurueck().isEmpty()) << "already done";
}

}  // namespace
