// One holder of the recording input, through the real windows: the run of the main window and
// the experiment windows never record at once, never lose each other's data, and each shows
// what happened to its own measurement. The sequences a teacher met, as cases.
#include "app/aufnahmetexte.h"
#include "audio/audioio.h"
#include "app/signalview.h"
#include "app/stringgrid.h"
#include "app/versuche.h"
#include "app/zahlfeld.h"
#include "audio/demorun.h"
#include "audio/wavein_file.h"
#include "tests/support/experimentsignal.h"
#include "tests/support/windowsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kBuffer = 4410;

// The question that the next command asks, answered with the button labelled `knopf`.
struct Frage {
    QString text;
    bool gestellt = false;
};
void antworte(const QString& knopf, Frage& frage)
{
    QTimer::singleShot(0, [knopf, &frage] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no question was asked";
            return;
        }
        frage.text = box->text();
        frage.gestellt = true;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == knopf) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << knopf.toStdString();
        box->reject();
    });
}

// Runs `handle` on the settings dialog that the next command opens (after a question, if
// one comes first).
void amDialog(std::function<void(QDialog&)> handle, int versuche = 200)
{
    QTimer::singleShot(versuche == 200 ? 0 : 10, [handle, versuche] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d && !qobject_cast<QMessageBox*>(d))
            handle(*d);
        else if (versuche > 0)
            amDialog(handle, versuche - 1);
        else
            ADD_FAILURE() << "no dialog";
    });
}

class MessungenTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }

    // Opens an experiment with `setze` filling its dialog.
    VersuchFenster& oeffne(QAction* item, std::function<void(QDialog&)> setze = {})
    {
        amDialog([setze](QDialog& d) {
            if (setze)
                setze(d);
            d.accept();
        });
        item->trigger();
        EXPECT_NE(m_form->versuch(), nullptr);
        return *m_form->versuch();
    }

    // A picket fence of `streifen` bands after a quiet first buffer.
    static std::vector<std::int16_t> zaun(int streifen)
    {
        const auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.05, 0.025, streifen);
        return testsupport::alsSamples(testsupport::aufnahme(phasen, kBuffer * 5, phasen.back().ende + 0.6));
    }
    // A pendulum of 1.5 s passing `durchgaenge` times.
    static std::vector<std::int16_t> pendel(int durchgaenge)
    {
        const auto phasen = testsupport::pendel(1.5, 0.02, durchgaenge);
        return testsupport::alsSamples(testsupport::aufnahme(phasen, kBuffer * 5, phasen.back().ende + 0.6));
    }
    // A demo run of ten barriers after a quiet first buffer.
    static std::vector<std::int16_t> lauf()
    {
        std::vector<std::int16_t> s(kBuffer, 0);
        const audio::DemoRun run = audio::makeDemoRun(7);
        s.insert(s.end(), run.samples.begin(), run.samples.end());
        return s;
    }
    // Hands back buffers until `fertig` holds (at most `max`).
    void nimmAufBis(const std::function<bool()>& fertig, int max = 400)
    {
        for (int i = 0; i < max && !fertig() && m_waveIn.queuedCount() > 0; ++i) {
            m_waveIn.completeBuffers(1);
            testsupport::pump();
        }
    }
    bool laufGanz() const { return m_form->Messdaten.AnzahlSchranken == 10 && m_form->Messdaten.DatenVorhanden; }
};

// Closed while "Warte auf Start": the window goes, its measurement ends and the input is free;
// the next ten-barrier run fills the grid and completes.
TEST_F(MessungenTest, ClosingAnExperimentWindowEndsItsMeasurementAndTheRunGetsEveryBarrier)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1);
    // Before any start the window states nothing missing yet.
    EXPECT_TRUE(v.zusammenfassung()->text().isEmpty());
    EXPECT_TRUE(v.anzahl()->text().isEmpty());
    m_waveIn.setSamples(std::vector<std::int16_t>(kBuffer * 4, 10), true);
    v.startKnopf()->click();
    record(2);
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Warte auf Start  "));
    ASSERT_TRUE(v.misst());
    v.close();  // no results: no question
    testsupport::pump();
    EXPECT_EQ(m_form->versuch(), nullptr);
    EXPECT_EQ(m_form->eingang().halter(), nullptr);
    record(10);
    EXPECT_FALSE(m_waveIn.isOpen()) << "the input was given back";

    m_form->Dunkelundhell1->trigger();
    m_waveIn.setSamples(lauf(), false);
    m_form->B_Start->click();
    nimmAufBis([this] { return laufGanz(); });
    EXPECT_TRUE(laufGanz());
    EXPECT_EQ(m_form->L_status->text(), QStringLiteral("  Messung beendet  "));
    for (int row = 1; row <= 10; ++row)
        EXPECT_NE(m_form->SG->cell(2, row), QStringLiteral("     ")) << row;
    // A new experiment opens again.
    oeffne(m_form->Pendel1);
    EXPECT_NE(m_form->versuch(), nullptr);
}

// "Messung starten" in the main window while a pendulum measures asks; kept, nothing changes;
// ended, the pendulum keeps its results and its recording, and the run records alone.
TEST_F(MessungenTest, StartingTheRunDuringAnExperimentAsksAndNeverRecordsBoth)
{
    VersuchFenster& v = oeffne(m_form->Pendel1, [](QDialog& d) {
        dynamic_cast<PendelDialog&>(d).periodenFeld()->setWert(10);
    });
    m_form->Dunkelzeit1->trigger();
    std::vector<std::int16_t> s = pendel(21);
    m_waveIn.setSamples(s, false);
    v.startKnopf()->click();
    nimmAufBis([&] { return v.detektor().phasen().size() >= 15; });
    ASSERT_EQ(v.detektor().phasen().size(), 15u);
    ASSERT_EQ(v.status()->text(), QStringLiteral("  Messung gestartet  "));
    const int starts = m_waveIn.callCount(audio::SimulatedWaveIn::Call::Start);

    Frage frage;
    antworte(Eingang::behaltenKnopf(), frage);
    m_form->B_Start->click();
    EXPECT_TRUE(frage.gestellt);
    EXPECT_EQ(frage.text, QStringLiteral("Im Fenster „Pendel“ läuft gerade eine Messung. Soll sie beendet werden, "
                                         "damit hier gemessen wird?"));
    EXPECT_TRUE(v.misst());
    EXPECT_FALSE(m_form->messungLaeuft());
    // The pendulum goes on to its end; its recording holds every pass it counted.
    nimmAufBis([&] { return !v.misst(); });
    EXPECT_EQ(v.detektor().phasen().size(), 21u);
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Messung beendet  "));
    EXPECT_EQ(m_waveIn.callCount(audio::SimulatedWaveIn::Call::Start), starts) << "never restarted";
    EXPECT_TRUE(m_form->aufnahme().samples().empty());

    // A new measurement in the window would replace results not yet saved: it asks.
    record(10);
    m_waveIn.setSamples(s, false);
    Frage neu;
    antworte(VersuchFenster::behaltenKnopf(), neu);
    v.startKnopf()->click();
    EXPECT_TRUE(neu.text.endsWith(QStringLiteral("um eine neue Messung zu starten?"))) << neu.text.toStdString();
    EXPECT_FALSE(v.misst());
    EXPECT_EQ(v.detektor().phasen().size(), 21u);

    // Again, and this time the pendulum is ended: its results and recording stay.
    Frage verwerfen;
    antworte(VersuchFenster::verwerfenKnopf(), verwerfen);
    v.startKnopf()->click();
    EXPECT_TRUE(verwerfen.gestellt);
    nimmAufBis([&] { return v.detektor().phasen().size() >= 16; });
    const std::size_t passes = v.detektor().phasen().size();
    const std::size_t kept = v.aufnahme().samples().size();
    Frage ende;
    antworte(Eingang::beendenKnopf(), ende);
    m_form->B_Start->click();
    EXPECT_TRUE(ende.gestellt);
    EXPECT_FALSE(v.misst());
    EXPECT_TRUE(m_form->messungLaeuft());
    EXPECT_EQ(v.status()->text(), QStringLiteral("   Abgebrochen    "));
    EXPECT_EQ(v.status()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    record(20);
    EXPECT_EQ(v.detektor().phasen().size(), passes) << "no buffer reached the pendulum after it ended";
    EXPECT_EQ(v.aufnahme().samples().size(), kept) << "its recording is its own";
    EXPECT_FALSE(m_form->aufnahme().samples().empty()) << "the run keeps its own";
    EXPECT_LT(m_form->aufnahme().samples().size(), kept);

    // The pendulum's recording saves what it counted: as many passes as its window showed.
    const QString wav = QDir::current().filePath(QStringLiteral("pendel.wav"));
    m_dialogs.answers.push_back(wav);
    v.aufnahmeSpeichernClick();
    EXPECT_EQ(testsupport::fileContents(wav),
              Aufnahme::wavFile(v.aufnahme().samples(), Aufnahme::kRate,
                                v.aufnahme().schrankenart().text().toUtf8()));
    EXPECT_EQ(v.aufnahme().samples().size(), kept);
}

// The reverse: an experiment started during the run asks; ended, the run says "Abgebrochen"
// and the experiment measures. "Abbrechen" on either side ends only that side's measurement.
TEST_F(MessungenTest, StartingAnExperimentDuringTheRunAndAbbrechenOnEitherSide)
{
    m_form->Dunkelzeit1->trigger();
    m_waveIn.setSamples(std::vector<std::int16_t>(kBuffer * 4, 10), true);
    m_form->B_Start->click();
    record(3);
    ASSERT_TRUE(m_form->messungLaeuft());
    VersuchFenster& v = oeffne(m_form->Lattenzaun1);

    // Abbrechen in the experiment window that does not measure: the run goes on.
    v.abbrechenKnopf()->click();
    EXPECT_TRUE(m_form->messungLaeuft());
    EXPECT_TRUE(m_waveIn.started());

    Frage frage;
    antworte(Eingang::beendenKnopf(), frage);
    v.startKnopf()->click();
    EXPECT_EQ(frage.text, QStringLiteral("Im Hauptfenster läuft gerade eine Messung. Soll sie beendet werden, "
                                         "damit hier gemessen wird?"));
    EXPECT_EQ(m_form->L_status->text(), QStringLiteral("   Abgebrochen    "));
    EXPECT_FALSE(m_form->messungLaeuft());
    EXPECT_TRUE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Warte auf Start  "));

    // "Abbrechen" in the main window now: its own measurement is over already; the fence
    // goes on measuring and the recording runs.
    m_form->B_abbruch->click();
    EXPECT_TRUE(v.misst());
    record(3);
    EXPECT_TRUE(m_waveIn.started());
    EXPECT_GT(v.detektor().puffer(), 2);

    // "Abbrechen" in the experiment window ends its measurement and the recording.
    v.abbrechenKnopf()->click();
    EXPECT_FALSE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("   Abgebrochen    "));
    record(10);
    EXPECT_FALSE(m_waveIn.isOpen());
}

// A finished experiment whose results are neither exported nor saved is not thrown away by a
// new one without a question; once exported, it goes without one.
TEST_F(MessungenTest, ASecondExperimentOverAnUnsavedOneAsks)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1);
    m_waveIn.setSamples(zaun(10), false);
    v.startKnopf()->click();
    nimmAufBis([&] { return !v.misst(); });
    ASSERT_EQ(v.anzahl()->text(), QStringLiteral("10 Streifen gefunden"));
    ASSERT_TRUE(v.ungesichert());

    Frage behalten;
    antworte(VersuchFenster::behaltenKnopf(), behalten);
    m_form->Pendel1->trigger();  // kept: no dialog opens
    EXPECT_EQ(behalten.text, QStringLiteral("Die Ergebnisse im Fenster „Lattenzaun“ sind weder exportiert noch als "
                                            "Aufnahme gespeichert. Sollen sie verworfen werden, um einen neuen "
                                            "Versuch zu öffnen?"));
    EXPECT_EQ(m_form->versuch(), &v);

    // Closing the window asks the same way.
    Frage schliessen;
    antworte(VersuchFenster::behaltenKnopf(), schliessen);
    EXPECT_FALSE(v.close());
    EXPECT_TRUE(schliessen.text.endsWith(QStringLiteral("um das Fenster zu schließen?")));
    EXPECT_EQ(m_form->versuch(), &v);

    // Ending the program asks too, by "Ende" and by the main window's close button; kept,
    // the program goes on with both windows.
    m_form->show();
    for (const bool ende : {true, false}) {
        Frage programm;
        antworte(VersuchFenster::behaltenKnopf(), programm);
        if (ende)
            m_form->Ende1->trigger();
        else
            EXPECT_FALSE(m_form->close());
        EXPECT_EQ(programm.text, QStringLiteral("Die Ergebnisse im Fenster „Lattenzaun“ sind weder exportiert noch "
                                                "als Aufnahme gespeichert. Sollen sie verworfen werden, um das "
                                                "Programm zu beenden?"));
        EXPECT_EQ(m_form->versuch(), &v);
        EXPECT_FALSE(m_form->isHidden());
    }

    // Exported: a new experiment replaces it without a question.
    m_dialogs.answers.push_back(QDir::current().filePath(QStringLiteral("zaun.csv")));
    v.exportierenClick();
    EXPECT_FALSE(v.ungesichert());
    VersuchFenster& p = oeffne(m_form->Pendel1);
    EXPECT_EQ(p.objectName(), QStringLiteral("Pendel"));

    // Discarded on the question: the new one opens.
    record(10);  // the fence's recording has wound down
    m_waveIn.setSamples(pendel(7), false);
    p.startKnopf()->click();
    nimmAufBis([&] { return !p.misst(); });
    ASSERT_TRUE(p.ungesichert());
    Frage verwerfen;
    antworte(VersuchFenster::verwerfenKnopf(), verwerfen);
    VersuchFenster& z = oeffne(m_form->Lattenzaun1);
    EXPECT_TRUE(verwerfen.gestellt);
    EXPECT_EQ(z.objectName(), QStringLiteral("Lattenzaun"));
}

// Discarded on the question, the program ends; a signal's way out (everything put back
// first) closes the window without a question, since nobody could answer it.
TEST_F(MessungenTest, EndingTheProgramDropsUnsavedExperimentResultsOnlyWhenTold)
{
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "after a signal" : "Ende");
        create();
        VersuchFenster& v = oeffne(m_form->Lattenzaun1);
        m_waveIn.setSamples(zaun(10), false);
        v.startKnopf()->click();
        nimmAufBis([&] { return !v.misst(); });
        ASSERT_TRUE(v.ungesichert());
        m_form->show();
        Frage frage;
        if (signal) {
            EXPECT_EQ(m_form->stelleAllesZurueck(), QString());
            EXPECT_TRUE(m_form->close());
        } else {
            antworte(VersuchFenster::verwerfenKnopf(), frage);
            m_form->Ende1->trigger();
        }
        EXPECT_EQ(frage.gestellt, !signal);
        EXPECT_TRUE(m_form->isHidden());
    }
}

// A failing input is shown in the experiment window that measures, in German: no recording
// device at the start, the device lost in mid-run; the main window is not bothered.
TEST_F(MessungenTest, AFailingInputIsShownInTheExperimentWindow)
{
    VersuchFenster& v = oeffne(m_form->Pendel1);
    const QString statusVorher = m_form->L_status->text();

    m_waveIn.failCall(audio::SimulatedWaveIn::Call::Open, 1, audio::kErrNoDevice);
    v.startKnopf()->click();
    EXPECT_FALSE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Aufnahme nicht gestartet  "));
    EXPECT_EQ(v.meldung()->text(), QStringLiteral("Es gibt kein Aufnahmegerät."));
    EXPECT_FALSE(v.meldung()->isHidden());

    m_waveIn.setSamples(pendel(21), false);
    v.startKnopf()->click();
    ASSERT_TRUE(v.misst());
    EXPECT_TRUE(v.meldung()->isHidden());
    nimmAufBis([&] { return v.detektor().phasen().size() >= 7; });
    m_waveIn.failDevice(audio::kErrDeviceLost);
    testsupport::pump();
    EXPECT_FALSE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Aufnahme ausgefallen  "));
    EXPECT_EQ(v.meldung()->text(), QStringLiteral("Das Aufnahmegerät ist ausgefallen oder wurde entfernt."));
    EXPECT_EQ(v.anzahl()->text(), QStringLiteral("3 von 10 Perioden gefunden (7 Durchgänge)"));
    EXPECT_EQ(m_form->L_status->text(), statusVorher);
    EXPECT_EQ(m_form->eingang().halter(), nullptr);
}

// A replayed file ends the measurement at its end: a 10-band recording in a 15-band
// experiment gives 10 bands and the right acceleration, and says why it ended. Through the
// real file replay, at its real-time pace.
TEST_F(MessungenTest, AReplayedFileEndsTheExperimentAtItsEnd)
{
    const auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.05, 0.025, 10);
    const QString pfad = QDir::current().filePath(QStringLiteral("zaun.wav"));
    ASSERT_TRUE(audio::writeSampleFile(pfad.toStdString(),
                                       testsupport::alsSamples(testsupport::aufnahme(phasen, 22050, phasen.back().ende + 0.3)),
                                       22050, audio::SampleFileType::Wav));
    audio::FileWaveIn datei(pfad.toStdString());
    m_form.reset();
    m_form = std::make_unique<TForm1>(MainWindowServices{&datei, &m_mixer, &m_dialogs});
    m_form->setForms(nullptr, m_form4.get());

    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog& d) {
        dynamic_cast<LattenzaunDialog&>(d).streifenFeld()->setWert(15);
    });
    v.startKnopf()->click();
    ASSERT_TRUE(v.misst());
    QElapsedTimer zeit;
    zeit.start();
    while (v.misst() && zeit.elapsed() < 20000)
        testsupport::pump();
    EXPECT_FALSE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Aufnahmedatei zu Ende  "));
    EXPECT_TRUE(v.meldung()->text().startsWith(QStringLiteral("Die abgespielte Aufnahmedatei ist zu Ende")));
    EXPECT_EQ(v.anzahl()->text(), QStringLiteral("10 von 15 Streifen gefunden"));
    EXPECT_TRUE(v.zusammenfassung()->text().startsWith(QStringLiteral("a = 9,8"))) << v.zusammenfassung()->text().toStdString();
    m_form.reset();  // before the replay it records from
}

// The run's input ending by itself is said in the main window: a replayed file's end, a
// device lost.
TEST_F(MessungenTest, TheRunsInputEndingIsSaidInTheMainWindow)
{
    m_form->Dunkelzeit1->trigger();
    struct Fall {
        audio::MMResult code;
        QString status;
        QString text;
    };
    for (const Fall& f : {Fall{audio::kErrEndOfFile, QStringLiteral("  Aufnahmedatei zu Ende  "),
                               QStringLiteral("Aufnahmedatei zu Ende\nDie abgespielte Aufnahmedatei ist zu Ende")},
                          Fall{audio::kErrDeviceLost, QStringLiteral("  Aufnahme ausgefallen  "),
                               QStringLiteral("Aufnahme ausgefallen\nDas Aufnahmegerät ist ausgefallen oder wurde "
                                              "entfernt")}}) {
        SCOPED_TRACE(f.code);
        m_waveIn.setSamples(std::vector<std::int16_t>(kBuffer * 4, 10), true);
        m_form->B_Start->click();
        record(2);
        ASSERT_TRUE(m_form->messungLaeuft());
        m_waveIn.failDevice(f.code);
        testsupport::pump();
        EXPECT_FALSE(m_form->messungLaeuft());
        EXPECT_EQ(m_form->L_status->text(), f.status);
        EXPECT_EQ(m_form->signalView()->failureText(), f.text);
        record(10);
    }
}

// A save after an unfinished run never mixes two runs: once a run has completed, a later run
// stopped after barrier 6 counts as no data, as trilvan-analyse -o has it.
TEST_F(MessungenTest, ASaveAfterAnUnfinishedRunShowsTheNoDataNotice)
{
    m_form->Dunkelundhell1->trigger();
    m_waveIn.setSamples(lauf(), false);
    m_form->B_Start->click();
    nimmAufBis([this] { return laufGanz(); });
    ASSERT_TRUE(laufGanz());
    record(10);

    m_waveIn.setSamples(lauf(), false);
    m_form->B_Start->click();
    EXPECT_FALSE(m_form->Messdaten.DatenVorhanden);
    nimmAufBis([this] { return m_form->Messdaten.AnzahlSchranken >= 6; });
    ASSERT_GE(m_form->Messdaten.AnzahlSchranken, 6);
    ASSERT_LT(m_form->Messdaten.AnzahlSchranken, 10);
    m_form->B_abbruch->click();
    QString gezeigt;
    QTimer::singleShot(0, [&gezeigt] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            gezeigt = w->objectName();
            w->close();
        }
    });
    m_form->Speichernunter1->trigger();
    EXPECT_EQ(gezeigt, QStringLiteral("Form4"));
    EXPECT_TRUE(m_dialogs.savePresets.empty());
}

// "Speichern unter" over an existing data file asks; declined, nothing is written and the
// name stays the last one.
TEST_F(MessungenTest, SavingOverAnExistingDataFileAsks)
{
    m_form->Messdaten.DatenVorhanden = true;
    const QString alt = QDir::current().filePath(QStringLiteral("stunde1.tvd"));
    testsupport::writeFile(alt, "alt");
    m_dialogs.answers.push_back(QDir::current().filePath(QStringLiteral("stunde1.txt")));
    m_dialogs.replaceAnswers.push_back(false);
    m_form->Speichernunter1->trigger();
    EXPECT_EQ(m_dialogs.replaceQuestions, std::vector<QString>{alt});
    EXPECT_EQ(testsupport::fileContents(alt), QByteArray("alt"));
    EXPECT_TRUE(m_form->Messdaten.Dateiname.isEmpty());

    m_dialogs.answers.push_back(alt);
    m_dialogs.replaceAnswers.push_back(true);
    m_form->Speichernunter1->trigger();
    EXPECT_TRUE(testsupport::fileContents(alt).startsWith("Ort ; Zeit dunkel; Zeit hell;"));
    EXPECT_EQ(m_form->Messdaten.Dateiname, alt);

    // The question itself, as the program shows it.
    QtFileDialogs qt;
    Frage frage;
    antworte(QStringLiteral("Nicht ersetzen"), frage);
    EXPECT_FALSE(qt.confirmReplace(m_form.get(), alt));
    EXPECT_EQ(frage.text, QStringLiteral("„stunde1.tvd“ existiert bereits.\nSoll die Datei ersetzt werden?"));
}

}  // namespace

namespace {

// Every text of the capture layer that can reach a window reads German.
TEST(AufnahmeTexte, EveryCaptureTextReadsGerman)
{
    namespace k = audio::componentText;
    std::vector<QString> englisch;
    for (audio::MMResult code = 0; code <= audio::kErrEndOfFile; ++code) {
        const std::string text = audio::resultText(code);
        if (text.rfind("Unknown wave input error", 0) != 0)
            englisch.push_back(QString::fromStdString(text));
    }
    EXPECT_EQ(englisch.size(), 18u) << "every code the drivers answer with";
    for (const char* t : {k::kHeaderAlloc, k::kHeaderLock, k::kBufferAlloc, k::kBufferLock, k::kAlreadyOpen,
                          k::kBuffersInUse})
        englisch.push_back(QString::fromLatin1(t));
    englisch.push_back(QLatin1String(k::kStartFailed) + QString::fromStdString(audio::resultText(audio::kErrNoMem)));
    const QRegularExpression englischeWoerter(QStringLiteral("\\b(the|is|was|error|device|recording|wave|not)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const QString& e : englisch) {
        const QString d = aufnahmeTextDeutsch(e);
        EXPECT_FALSE(d.contains(englischeWoerter)) << e.toStdString() << " -> " << d.toStdString();
        EXPECT_FALSE(d.startsWith(QStringLiteral("Fehler der Aufnahme („"))) << e.toStdString() << " is unknown";
    }
    EXPECT_EQ(aufnahmeTextDeutsch(QString::fromStdString(audio::resultText(audio::kErrNoDevice))),
              QStringLiteral("Es gibt kein Aufnahmegerät"));
    EXPECT_EQ(aufnahmeTextDeutsch(QString::fromStdString(audio::resultText(audio::kErrDeviceLost))),
              QStringLiteral("Das Aufnahmegerät ist ausgefallen oder wurde entfernt"));
    EXPECT_EQ(aufnahmeTextDeutsch(QString::fromStdString(audio::resultText(99))),
              QStringLiteral("Unbekannter Fehler 99 der Aufnahme"));
}

}  // namespace
