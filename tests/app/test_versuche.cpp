// The experiments in the window: the menu's dialogs, a picket fence and a pendulum timed
// from the simulated input, their results views, diagrams, CSV export and recording, and the
// flag width of the run's diagram window.
#include "core/csvexport.h"
#include "app/diagramm.h"
#include "app/versuche.h"
#include "app/zahlfeld.h"
#include "export_support.h"
#include "tests/support/experimentsignal.h"
#include "tests/support/windowsupport.h"

#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One sound buffer holds 4410 samples, which is 0.2 s at 22050 Hz. Five buffers therefore make a
// second: `kBuffer * 5` below stands for the sampling rate, and seconds times five gives a number
// of buffers.
constexpr int kBuffer = 4410;

// Runs `handle` on the modal dialog that the next command opens.
void amDialog(std::function<void(QDialog&)> handle)
{
    // A command that opens a modal dialog does not return until the dialog is closed, so this must
    // be called before the command. The timer then fires inside the dialog's own event loop.
    // `handle` is copied because this function has returned by then, and it has to close the
    // dialog or the test stays in the command.
    QTimer::singleShot(0, [handle] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            handle(*d);
        else
            ADD_FAILURE() << "no modal dialog";
    });
}

QStringList zeile(const QTableWidget& t, int row)
{
    QStringList l;
    // A cell without an item becomes an empty string, so the list keeps one entry per column and
    // can be indexed by column number.
    for (int c = 0; c < t.columnCount(); ++c)
        l << (t.item(row, c) ? t.item(row, c)->text() : QString());
    return l;
}

QScatterSeries* serie(QChart* chart, const char* name)
{
    // Series are told apart by their object name. The result is null when no series has the name,
    // and also when the one that has it is not a scatter series.
    for (QAbstractSeries* s : chart->series())
        if (s->objectName() == QLatin1String(name))
            return qobject_cast<QScatterSeries*>(s);
    return nullptr;
}

class VersuchTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }

    // Opens an experiment through its menu item, with `setze` filling the dialog.
    VersuchFenster& oeffne(QAction* item, std::function<void(QDialog&)> setze)
    {
        // `accept()` checks the fields and keeps the dialog open when one is refused, so `setze`
        // has to leave valid values. An empty `setze` opens the experiment with the dialog's
        // defaults.
        amDialog([setze](QDialog& d) {
            setze(d);
            d.accept();
        });
        item->trigger();
        EXPECT_NE(m_form->versuch(), nullptr);
        return *m_form->versuch();
    }

    // Plays `phasen` (22050 Hz) through the simulated input after "Messung starten".
    void spiele(VersuchFenster& v, const std::vector<testsupport::Dunkel>& phasen, double sekunden)
    {
        m_waveIn.setSamples(testsupport::alsSamples(testsupport::aufnahme(phasen, kBuffer * 5, sekunden)), false);
        v.startKnopf()->click();
        // The product is cut to whole buffers, for example 5.3 s gives 26. The ten extra ones
        // cover the remainder and let the device hand back its queued buffers and close after the
        // measurement has ended.
        record(static_cast<int>(sekunden * 5) + 10);
    }
};

TEST_F(VersuchTest, DialogsOfferTheirDefaultsAndLimits)
{
    amDialog([](QDialog& d) {
        auto& dialog = dynamic_cast<LattenzaunDialog&>(d);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Lattenzaun"));
        EXPECT_EQ(dialog.abstandFeld()->feld()->text(), QStringLiteral("5,0"));
        EXPECT_EQ(dialog.streifenFeld()->feld()->text(), QStringLiteral("10"));
        d.reject();
    });
    m_form->Lattenzaun1->trigger();
    EXPECT_EQ(m_form->versuch(), nullptr);  // cancelled: nothing opened

    // This dialog is never shown. Its fields and `einstellung()` can be read without an event
    // loop, so no `amDialog` is needed.
    PendelDialog pendel;
    EXPECT_TRUE(pendel.breiteFeld()->feld()->text().isEmpty());
    EXPECT_EQ(pendel.periodenFeld()->feld()->text(), QStringLiteral("10"));
    // An empty width is passed on as "no value", not as 0, so later code can tell that no speed is
    // wanted.
    EXPECT_FALSE(pendel.einstellung().breite);
}

// What a teacher typed: the first field selected on opening (typing replaces it), comma and
// point alike, the value taken as typed, a value outside the range refused with a sentence
// beside the field (the dialog stays open), the unit beside the field.
TEST_F(VersuchTest, FieldsCannotBeMisread)
{
    struct Fall {
        const char* getippt;
        std::optional<double> cm;  // none: refused
    };
    for (const Fall& f : {Fall{"2", 2.0}, Fall{"2.5", 2.5}, Fall{"2,5", 2.5}, Fall{"2,25", 2.25}, Fall{"0,4", {}},
                          Fall{"60", {}}, Fall{"1e9", {}}, Fall{"2 cm", {}}, Fall{"", {}}}) {
        SCOPED_TRACE(f.getippt);
        bool geprueft = false;
        // Capturing by reference works here because the dialog runs, and the handler with it,
        // inside `trigger()` below, while the case and `geprueft` still exist.
        amDialog([&](QDialog& d) {
            auto& dialog = dynamic_cast<LattenzaunDialog&>(d);
            QLineEdit* feld = dialog.abstandFeld()->feld();
            EXPECT_EQ(d.focusWidget(), feld);
            EXPECT_EQ(feld->selectedText(), feld->text());
            // `insert` acts on the selection as a keystroke does. If the field were not selected
            // on opening, "2" would be added to the default "5,0" and the value would be wrong.
            feld->insert(QString::fromUtf8(f.getippt));  // as typed: replaces the selection
            dialog.accept();
            if (f.cm) {
                EXPECT_EQ(d.result(), QDialog::Accepted);
                EXPECT_TRUE(dialog.abstandFeld()->meldung()->isHidden());
            } else {
                EXPECT_TRUE(d.isVisible()) << "refused: the dialog stays";
                EXPECT_EQ(dialog.abstandFeld()->meldung()->text(),
                          QStringLiteral("Bitte eine Zahl von 0,5 bis 50 cm eingeben."));
                EXPECT_FALSE(dialog.abstandFeld()->meldung()->isHidden());
                EXPECT_EQ(d.focusWidget(), feld);
                // After a refusal the dialog is still open, and without this `trigger()` would not
                // come back.
                d.reject();
            }
            // Set last, so that the check after `trigger()` fails if the handler never ran on a
            // dialog.
            geprueft = true;
        });
        if (m_form->versuch())
            m_form->versuch()->close();
        m_form->Lattenzaun1->trigger();
        EXPECT_TRUE(geprueft);
        if (f.cm) {
            ASSERT_NE(m_form->versuch(), nullptr);
            // The dialog takes centimetres and the setting holds metres: "2,25" has to arrive as
            // 0.0225.
            EXPECT_DOUBLE_EQ(m_form->versuch()->einstellung().streifenabstand, *f.cm / 100.0);
        }
    }
    // The last accepted case was "2,25". Its window was closed in the next round, but the form
    // still holds it, and the five refused inputs after it have put nothing in its place. The
    // title also shows that the second decimal is not rounded away.
    EXPECT_EQ(m_form->versuch()->windowTitle(), QStringLiteral("Lattenzaun: 10 Streifen im Abstand von 2,25 cm"));

    // The pendulum's width: empty is allowed, the range is stated, "OK" is never greyed.
    PendelDialog pendel;
    struct Breite {
        const char* text;
        bool ok;
        double meter;
    };
    // The width is optional but not lax: an empty field passes, while 0, a negative number or a
    // value outside 0.1 to 20 cm is refused. `meter` is 0 where there is no value to compare,
    // which covers the empty field as well as the refused ones.
    for (const Breite& b : {Breite{"2,5", true, 0.025}, Breite{"2.5", true, 0.025}, Breite{"", true, 0},
                            Breite{"abc", false, 0}, Breite{"0", false, 0}, Breite{"0,0001", false, 0},
                            Breite{"1e9", false, 0}, Breite{"-1", false, 0}}) {
        SCOPED_TRACE(b.text);
        pendel.breiteFeld()->feld()->setText(QString::fromUtf8(b.text));
        EXPECT_EQ(pendel.breiteFeld()->pruefe(), b.ok);
        // The message has to follow each check in both directions, shown on a refusal and hidden
        // on a valid text.
        EXPECT_EQ(pendel.breiteFeld()->meldung()->isHidden(), b.ok);
        if (!b.ok) {
            EXPECT_EQ(pendel.breiteFeld()->meldung()->text(),
                      QStringLiteral("Bitte eine Zahl von 0,1 bis 20 cm eingeben. Oder das Feld leer lassen."));
        }
        if (b.ok && b.meter > 0) {
            EXPECT_DOUBLE_EQ(*pendel.einstellung().breite, b.meter);
        }
    }
    // "2,5" is a proper number and lies within 1 to 100, so only the demand for a whole number can
    // refuse it.
    pendel.periodenFeld()->feld()->setText(QStringLiteral("2,5"));
    EXPECT_FALSE(pendel.periodenFeld()->pruefe());
    EXPECT_EQ(pendel.periodenFeld()->meldung()->text(), QStringLiteral("Bitte eine ganze Zahl von 1 bis 100 eingeben."));
    pendel.periodenFeld()->feld()->setText(QStringLiteral("1"));
    // The loop above left "-1" in the width field, and `accept()` would refuse the dialog because
    // of it.
    pendel.breiteFeld()->feld()->clear();
    pendel.accept();
    EXPECT_EQ(pendel.result(), QDialog::Accepted);
    EXPECT_EQ(pendel.einstellung().perioden, 1);
}

TEST_F(VersuchTest, PicketFenceIsTimedIntoItsResultsViewAndStopsTheRecording)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog& d) {
        auto& dialog = dynamic_cast<LattenzaunDialog&>(d);
        dialog.abstandFeld()->setWert(4.0);
        dialog.streifenFeld()->setWert(12);
    });
    EXPECT_EQ(v.einstellung().streifen, 12);
    EXPECT_DOUBLE_EQ(v.einstellung().streifenabstand, 0.04);
    // The signal has two bands more than the 12 asked for, so the measurement has to end by its
    // own limit and not because the signal runs out.
    const auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.04, 0.02, 14);
    const std::int32_t barriersBefore = m_form->Messdaten.AnzahlSchranken;
    spiele(v, phasen, phasen.back().ende + 1.0);

    const QTableWidget& t = *v.tabelle();
    ASSERT_EQ(t.rowCount(), 12);  // the limit, though the fence had 14 bands
    EXPECT_EQ(zeile(t, 0)[0], QStringLiteral("1"));
    QStringList kopf;
    for (int c = 0; c < t.columnCount(); ++c)
        kopf << t.horizontalHeaderItem(c)->text();
    EXPECT_EQ(kopf, (QStringList{"Streifen", "Zeit in s", "Weg in m", "Geschwindigkeit in m/s"}));
    // Time and distance both count from the first band, which is why its row is zero in both.
    EXPECT_EQ(zeile(t, 0).mid(1, 2), (QStringList{"0,00000", "0,000"}));
    // The twelfth band lies 11 spacings after the first: 11 x 0.04 m = 0.44 m.
    EXPECT_EQ(zeile(t, 11)[2], QStringLiteral("0,440"));
    // A speed belongs to the interval from one band to the next, so the last row has none.
    EXPECT_TRUE(zeile(t, 11)[3].isEmpty());
    // The uncertainty with two significant digits, the value rounded to match, and what it is.
    EXPECT_EQ(v.zusammenfassung()->text(), QStringLiteral("a = 9,8093 ± 0,0035 m/s²"));
    EXPECT_EQ(v.erlaeuterung()->text(),
              QStringLiteral("± ist die Standardunsicherheit von a aus der Ausgleichsparabel durch 12 Streifen."));
    EXPECT_EQ(v.anzahl()->text(), QStringLiteral("12 Streifen gefunden"));
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Messung beendet  "));
    EXPECT_FALSE(v.misst());
    // Nobody pressed "Abbrechen" here: reaching the twelfth band ended the measurement and
    // released the device.
    EXPECT_FALSE(m_waveIn.isOpen());
    // The run's record, detector and kept recording saw nothing of it: the recording is the
    // experiment's own.
    EXPECT_EQ(m_form->Messdaten.AnzahlSchranken, barriersBefore);
    EXPECT_TRUE(m_form->aufnahme().samples().empty());
    EXPECT_FALSE(v.aufnahme().samples().empty());
}

TEST_F(VersuchTest, TooFewBandsSayHowManyAndCancelStops)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog&) {});
    // Bands 2 and 3 merge: a bright gap of 4 samples.
    auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.05, 0.025, 6);
    // The indexes count from 0, so these are bands 2 and 3. A gap of 4 samples lasts about 0.18
    // ms, too short to separate them, and the six bands are found as five.
    phasen[1].ende = phasen[2].start - 4.0 / 22050;
    m_waveIn.setSamples(testsupport::alsSamples(testsupport::aufnahme(phasen, 22050, phasen.back().ende + 0.5)), true);
    v.startKnopf()->click();
    record(8);
    // Five bands are fewer than the ten asked for, so the measurement goes on waiting, with the
    // rows found so far already in the table.
    EXPECT_TRUE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Messung gestartet  "));
    EXPECT_EQ(v.anzahl()->text(), QStringLiteral("5 von 10 Streifen gefunden"));
    EXPECT_EQ(v.tabelle()->rowCount(), 5);
    v.abbrechenClick();
    // Cancelling does not close the device at once. The buffers still queued have to come back
    // first.
    record(10);
    EXPECT_EQ(v.status()->text(), QStringLiteral("   Abgebrochen    "));
    EXPECT_FALSE(m_waveIn.isOpen());
}

TEST_F(VersuchTest, PendulumViewDiagramCsvAndRecording)
{
    VersuchFenster& v = oeffne(m_form->Pendel1, [](QDialog& d) {
        auto& dialog = dynamic_cast<PendelDialog&>(d);
        dialog.breiteFeld()->feld()->setText(QStringLiteral("2,0"));
        dialog.periodenFeld()->setWert(3);
    });
    // Nine passes are played although three periods need fewer, so the end of the measurement
    // comes from the limit.
    const auto phasen = testsupport::pendel(1.5, 0.02, 9);
    spiele(v, phasen, phasen.back().ende + 0.6);

    const QTableWidget& t = *v.tabelle();
    ASSERT_EQ(t.rowCount(), 3);
    ASSERT_EQ(t.columnCount(), 3);
    EXPECT_EQ(t.horizontalHeaderItem(2)->text(), QStringLiteral("Geschwindigkeit in m/s"));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(zeile(t, r)[1], QStringLiteral("1,50000"));
    // 2 cm at 1.2 m/s: the dark time is known to a sample of its 367.
    EXPECT_NEAR(common::toNumber(zeile(t, 0)[2]), 1.2, 0.01);
    EXPECT_EQ(v.zusammenfassung()->text(), QStringLiteral("T = 1,50000 ± 0,00000 s"));
    // A period runs from one pass to the next but one, and each period starts where the last one
    // ended: passes 1 to 3, 3 to 5 and 5 to 7. That makes 2 x 3 + 1 passes, and the other two of
    // the nine are not recorded.
    EXPECT_EQ(v.detektor().phasen().size(), 7u);  // three periods need seven passes

    v.diagrammClick();
    ASSERT_NE(v.diagramm(), nullptr);
    EXPECT_EQ(v.diagramm()->stChart()->title(), QStringLiteral("Periodendauer"));
    EXPECT_EQ(serie(v.diagramm()->stChart(), "stPunkte")->points().size(), 3);
    EXPECT_FALSE(v.diagramm()->parabelSchalter()->isVisible());

    // The name is given without an extension, and the export has to add ".csv" itself.
    const QString csv = QDir::current().filePath(QStringLiteral("pendel"));
    m_dialogs.answers.push_back(csv);
    v.exportierenClick();
    const QByteArray bytes = testsupport::fileContents(csv + QStringLiteral(".csv"));
    // The file starts with the UTF-8 byte order mark. Its numbers drop trailing zeros, so the
    // 1,50000 of the table is 1,5 here.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" "Periode;Periodendauer in s;Geschwindigkeit in m/s\r\n1;1,5;1,2"))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("Mittlere Periode in s;1,5;0;0\r\n")) << bytes.toStdString();

    const QString wav = QDir::current().filePath(QStringLiteral("pendel.wav"));
    m_dialogs.answers.push_back(wav);
    for (QPushButton* b : v.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Aufnahme speichern"))
            b->click();
    const Aufnahme& aufnahme = v.aufnahme();
    // Compared byte for byte with a file built from the kept samples, so the header, the rate and
    // the stored description of the barrier type are checked along with the sound.
    EXPECT_EQ(testsupport::fileContents(wav),
              Aufnahme::wavFile(aufnahme.samples(), Aufnahme::kRate, aufnahme.schrankenart().text().toUtf8()));
}

// Samples the recording lost between two passes count into the periods after them: the
// results are those of the whole recording, and the window names the stretch.
TEST_F(VersuchTest, LostSamplesKeepThePeriodsAndAreNamed)
{
    VersuchFenster& v = oeffne(m_form->Pendel1, [](QDialog& d) {
        dynamic_cast<PendelDialog&>(d).periodenFeld()->setWert(3);
    });
    const auto phasen = testsupport::pendel(1.5, 0.02, 9);
    const std::vector<std::int16_t> whole =
        testsupport::alsSamples(testsupport::aufnahme(phasen, kBuffer * 5, phasen.back().ende + 0.6));
    // 0.3 s lost at 1.5 s, between the passes at 1.35 s and 2.1 s, in mid-buffer.
    const std::size_t at = 3 * 22050 / 2;
    // 6615 samples at 22050 Hz are 0.3 s. They are cut out of the delivered stream, so everything
    // after the cut arrives 0.3 s early unless the loss is counted.
    const std::size_t lost = 6615;
    std::vector<std::int16_t> delivered(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    delivered.insert(delivered.end(), whole.begin() + static_cast<std::ptrdiff_t>(at + lost), whole.end());
    m_waveIn.setSamples(delivered, false);
    v.startKnopf()->click();
    EXPECT_FALSE(v.luecken()->isVisible());
    // `spiele` cannot be used here because the loss has to be announced just before one particular
    // buffer. The loop ends when the device holds no more buffers, and 100 is only a bound.
    for (int b = 0; b < 100 && m_waveIn.queuedCount() > 0; ++b) {
        // Sample 33075 lies in buffer 7, counted from 0, at offset 2205. The loss is reported at
        // exactly the place where the samples were cut out.
        if (b == static_cast<int>(at / kBuffer))
            m_waveIn.loseFrames(lost, static_cast<std::uint32_t>(at % kBuffer));
        m_waveIn.completeBuffers(1);
        testsupport::pump();
    }
    // If the lost samples were not counted, the period containing the gap would come out as 1.2 s
    // instead of 1.5 s.
    EXPECT_EQ(v.zusammenfassung()->text(), QStringLiteral("T = 1,50000 ± 0,00000 s"));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(zeile(*v.tabelle(), r)[1], QStringLiteral("1,50000"));
    EXPECT_TRUE(v.luecken()->isVisibleTo(&v));
    // The window counts time from the start of the first pass, not from the start of the
    // recording. With a first pass at 0.6 s, the gap from 1.5 s to 1.8 s would be named as 0.90 s
    // to 1.20 s.
    const double zero = static_cast<double>(v.detektor().phasen().front().start) / 22050.0;
    EXPECT_EQ(v.luecken()->text(), QStringLiteral("zwischen %1 s und %2 s fehlen Abtastwerte (0,300 s)")
                                        .arg(common::formatPattern(1.5 - zero, 2), common::formatPattern(1.8 - zero, 2)));
    // A new measurement starts without (its question about the results not yet saved
    // answered by discarding them).
    amDialog([](QDialog& d) {
        for (QAbstractButton* button : dynamic_cast<QMessageBox&>(d).buttons())
            if (button->text() == VersuchFenster::verwerfenKnopf())
                button->click();
    });
    // This click opens the question and returns only once it is answered, so the handler above had
    // to be set up first.
    v.startKnopf()->click();
    EXPECT_FALSE(v.luecken()->isVisibleTo(&v));
    v.abbrechenClick();
}

TEST_F(VersuchTest, PicketFenceDiagramShowsTheFittedParabola)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog&) {});
    // Ten bands match the dialog's default, so the measurement ends by itself and the fit uses all
    // of them.
    const auto phasen = testsupport::lattenzaun(9.81, 1.0, 0.05, 0.025, 10);
    spiele(v, phasen, phasen.back().ende + 0.5);
    v.diagrammClick();
    Diagramm& d = *v.diagramm();
    EXPECT_EQ(serie(d.stChart(), "stPunkte")->points().size(), 10);
    // Ten bands have nine intervals between them, and each interval gives one speed.
    EXPECT_EQ(serie(d.vtChart(), "vtPunkte")->points().size(), 9);
    EXPECT_TRUE(d.parabelSchalter()->isChecked());
    const QString a = d.beschleunigungText()->text();
    EXPECT_TRUE(a.startsWith(QStringLiteral("Beschleunigung a = 9,8")) && a.endsWith(QStringLiteral(" m/s²")))
        << a.toStdString();
    EXPECT_EQ(d.fahnenbreiteFeld(), nullptr);  // only the run's diagram has it
}

TEST_F(VersuchTest, FlagWidthGivesTheSpeedAtEachBarrierInTheDiagramAndTheCsv)
{
    TMessdaten m = testsupport::fuenfSchranken();
    m.ZeitHell[3] = m.ZeitDunkel[3];  // a single-sample dark phase: no speed
    m_form->Messdaten = m;
    m_form->Diagramm1->trigger();
    Diagramm& d = *m_form->diagramm();
    QScatterSeries* fahne = serie(d.vtChart(), "vtFahne");
    ASSERT_NE(fahne, nullptr);
    EXPECT_TRUE(fahne->points().isEmpty());
    // Text that is not a number, zero and a negative width all count as no width: the series stays
    // empty.
    for (const char* ungueltig : {"abc", "0", "-2"}) {
        d.fahnenbreiteFeld()->setText(QString::fromUtf8(ungueltig));
        EXPECT_TRUE(fahne->points().isEmpty()) << ungueltig;
    }
    d.fahnenbreiteFeld()->setText(QStringLiteral("1,0"));
    // Five barriers give four points, because the one with a dark time of zero is left out instead
    // of being divided by zero.
    ASSERT_EQ(fahne->points().size(), 4);
    // The speed is the mean over the dark phase and is drawn at its middle: dark from 0 to 0.02 s
    // gives 0.01 s.
    EXPECT_DOUBLE_EQ(fahne->points()[0].x(), 0.01);
    EXPECT_NEAR(fahne->points()[0].y(), 0.5, 1e-12);  // 1 cm in 0.02 s
    // The skipped barrier at 0.45 s leaves no placeholder, so index 2 already belongs to the
    // barrier after it.
    EXPECT_DOUBLE_EQ(fahne->points()[2].x(), 0.61);

    const QString csv = QDir::current().filePath(QStringLiteral("fahne.csv"));
    m_dialogs.answers.push_back(csv);
    // The export is started from the main window but takes the width from the open diagram, so the
    // diagram has to stay open with its field filled.
    m_form->ExportierenCsv1->trigger();
    const QString text = QString::fromUtf8(testsupport::fileContents(csv));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "Position in m;Zeit dunkel in s;Zeit hell in s;Dunkelzeit in s;Geschwindigkeit in m/s\r\n0;0;0,02;0,02;0,5\r\n")))
        << text.toStdString();
    // The barrier without a speed keeps its row. Its last field is empty, not 0, and the semicolon
    // before it keeps the number of columns the same.
    EXPECT_TRUE(text.contains(QStringLiteral("0,2;0,45;0,45;0;\r\n"))) << text.toStdString();
    // Without a width the export is as before.
    d.fahnenbreiteFeld()->clear();
    EXPECT_TRUE(fahne->points().isEmpty());
    // An emptied field has to act exactly like calling the export with no width at all, so the
    // speed column disappears again.
    EXPECT_EQ(csvexport::format(m, 5, d.fahnenbreite()), csvexport::format(m, 5));
}

}  // namespace
