// Main window "Zeiterfassung": menu, measuring controls, result grid, status line and
// recording settings line; runs a measurement from the capture component into the grid.
#pragma once

#include "app/eingang.h"
#include "core/aufnahme.h"
#include "core/auswertung.h"
#include "core/detector.h"
#include "core/messdaten.h"
#include "core/signalchecker.h"
#include "core/signalmonitor.h"
#include "core/sprungpegel.h"
#include "settings/grundeinstellungen.h"
#include "settings/mixerselection.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class Diagramm;
class FileDialogs;
class SignalView;
class TAudioIn;
class TAudioMixer;
class TStringGrid;
class TForm2;
class TForm4;
class VersuchFenster;

namespace audio {
class WaveInService;
}
namespace mixer {
class MixerService;
}

// What the main window records, mixes and asks file names through. Null members default
// to the program's own services (chosen from the environment); tests pass theirs.
struct MainWindowServices {
    audio::WaveInService* waveIn = nullptr;
    mixer::MixerService* mixer = nullptr;
    FileDialogs* dialogs = nullptr;
};

class TForm1 : public QMainWindow, private GateDetectorView, private Messung {
    Q_OBJECT
public:
    explicit TForm1(MainWindowServices services = MainWindowServices(), QWidget* parent = nullptr);
    ~TForm1() override;

    // The windows created after this one, for "Einstellungen" and the no-data notice.
    void setForms(TForm2* form2, TForm4* form4);

    // Components, in the order the window declares them.
    TAudioIn* AudioIn = nullptr;
    QPushButton* B_Start = nullptr;
    TStringGrid* SG = nullptr;
    TAudioMixer* Mixer = nullptr;
    QLabel* L_status = nullptr;
    QPushButton* B_abbruch = nullptr;
    QGroupBox* GB1 = nullptr;
    QRadioButton* RB1 = nullptr;
    QRadioButton* RB2 = nullptr;
    QLabel* L_mixer = nullptr;

    QAction* Datei1 = nullptr;
    QAction* Laden1 = nullptr;
    QAction* Speichernunter1 = nullptr;
    QAction* ExportierenCsv1 = nullptr;
    QAction* AufnahmeSpeichern1 = nullptr;
    QAction* Ende1 = nullptr;
    QAction* Messen1 = nullptr;
    QAction* Dunkelzeit1 = nullptr;
    QAction* Dunkelundhell1 = nullptr;
    QAction* Lattenzaun1 = nullptr;
    QAction* Pendel1 = nullptr;
    QAction* SchrankePruefen1 = nullptr;
    QAction* Tabelle1 = nullptr;
    QAction* stTabelle1 = nullptr;
    QAction* vtTabelle1 = nullptr;
    QAction* Diagramm1 = nullptr;
    QAction* Einstellungen1 = nullptr;

    // Records that live as long as the program.
    TMessdaten Messdaten;
    TGrundeinstellungen Grundeinstellungen;
    TMixerSicherung MixerSicherung;

    GateDetector& detector() { return m_detector; }

    // Handlers (each menu and button command runs through the error box guard).
    void FormCreate();
    void Dunkelzeit1Click();
    void Dunkelundhell1Click();
    void StarteMessung();
    void ZeigeTabelle();
    void Einstellungen1Click();
    void Ende1Click();
    // Every way out ("Ende", the close button, a signal, the end of the desktop session) ends
    // through this, once: stops a recording at once and puts the mixers back. What could not be
    // put back, in words; empty when everything was (or when it already ran).
    QString stelleAllesZurueck();
    void B_StartClick();
    void B_abbruchClick();
    void RB1Click();
    void RB2Click();
    void stTabelle1Click();
    void vtTabelle1Click();
    void Speichernunter1Click();
    void Laden1Click();
    // "Diagramm": the s-t and v-t diagrams of the barriers that hold a measurement.
    void Diagramm1Click();
    // "Exportieren (CSV)": those barriers and their mean speeds for a spreadsheet.
    void ExportierenCsv1Click();

    // "Aufnahme speichern": the kept recording of the last measurement as a WAV file.
    void AufnahmeSpeichern1Click();

    // "Lattenzaun …" and "Pendel …": ask for the experiment's settings, then open its window,
    // which holds the input while it measures. One experiment window at a time: one whose
    // results are not yet saved is not replaced without a question.
    void Lattenzaun1Click();
    void Pendel1Click();
    VersuchFenster* versuch() const;

    // "Schranke prüfen …" (under "Messen", and in the settings dialog): the check of the
    // barrier on the chosen input, a measurement that holds the input while it records.
    // Answers the proposal taken over with "Übernehmen". From the menu, a proposal opens the
    // settings dialog with it filled in, to be stored there with "Auswählen".
    std::optional<Schrankenart> pruefeSchranke(QWidget* fenster, const TGrundeinstellungen& wahl);
    void SchrankePruefen1Click();
    // The check's window while it is open.
    class SchrankenFenster* schrankenFenster() const { return m_schrankenFenster; }

    // The recording input and who holds it (the run or an experiment).
    Eingang& eingang() { return m_eingang; }
    // The run holds the input.
    bool messungLaeuft() const { return m_eingang.haelt(*this); }

    // The diagram window, once "Diagramm" has opened it.
    Diagramm* diagramm() const { return m_diagramm; }

    // The signal view beside the grid while a measuring mode is shown, what it shows, and
    // the samples kept since the last "Messung starten".
    SignalView* signalView() const { return m_signalView; }
    const SignalMonitor& signalMonitor() const { return m_monitor; }
    const SprungPegel& sprungPegel() const { return m_sprungPegel; }
    const Aufnahme& aufnahme() const { return m_aufnahme; }

    // What the signal checker says about the run's times: a line of its own below the grid
    // (and in the signal view), each warning beginning "Warnung:"; hidden while there is
    // none. Where the window leaves too little room below the grid, the line holds the
    // warnings in a few words and its tooltip the full sentences. An experiment's window
    // checks and says its own.
    const SignalChecker& signalChecker() const { return m_checker; }
    QLabel* warnungZeile() const { return m_warnungZeile; }

    // The position label of grid row `row` (1 to 10): "0,0 m" to "0,9 m".
    static QString positionLabel(int row);

    // Texts of a recording that could not start or failed while measuring.
    static QString startFehlerText() { return QStringLiteral("Aufnahme nicht gestartet"); }
    static QString ausfallText() { return QStringLiteral("Aufnahme ausgefallen"); }
    // The status line after a failure, in red.
    static QString ausfallStatus() { return QStringLiteral("  Aufnahme ausgefallen  "); }
    // The status line and the signal view's text when a replayed recording file has ended.
    static QString dateiEndeStatus() { return QStringLiteral("  Aufnahmedatei zu Ende  "); }
    static QString dateiEndeText() { return QStringLiteral("Aufnahmedatei zu Ende"); }

private:
    void writeCell(int column, int row, const QString& text) override;
    void setStatus(const QString& text, std::uint32_t rgb) override;
    void stopAfterDrain() override;

    // The run as a measurement that holds the input.
    QString messort() const override { return QStringLiteral("im Hauptfenster"); }
    void puffer(const char* buffer, std::int32_t sizeBytes) override;
    void fehlendeWerte(const FehlendeWerte& f) override;
    void abgeloest() override;
    // The input ended by itself while the run recorded (device or sound server gone, a
    // stall, the replayed file's end): said at once.
    void eingangBeendet(const QString& grund, bool dateiEnde) override;
    Aufnahme* behalteneAufnahme() override { return &m_aufnahme; }

    void buildMenu();
    void buildControls();
    void zeigeTabelleAnsicht(int spaltenzahl, bool mitHellzeit);
    // Places the signal view right of the grid, in the window's free width; hides it when
    // too little is left.
    void placeSignalView();
    // Places the warning line below the grid, across the window's free width.
    void placeWarnungZeile();
    // After every buffer: the checker's warnings into the line, the view and the
    // experiment's window, where they changed.
    void zeigeWarnungen();
    void resizeEvent(QResizeEvent* event) override;
    // Before the user ends the program ("Ende", the close button): an experiment's results not
    // yet saved are dropped only when the user says so. Signals and the end of the session
    // do not ask (they put everything back first, and nobody could answer).
    bool versuchDarfGehen();
    // The close button (and the system menu) ends the program as "Ende" does.
    void closeEvent(QCloseEvent* event) override;
    void hideMeasuringControls();
    // The window's outer width and height, from which the controls are placed.
    QSize outerSize() const;
    static int scaled(double factor, int length);
    // Asks for the experiment's settings with `dialog` and opens its window in place of the
    // last one, if the user lets that go.
    void oeffneVersuch(class QDialog& dialog, const std::function<struct VersuchEinstellung()>& einstellung);
    // The run's recording starts (or goes on) with a barrier of the kind `art`; false when it
    // could not.
    bool starteAufnahme(const Schrankenart& art);

    GateDetector m_detector;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    FileDialogs* m_dialogs;
    TForm2* m_form2 = nullptr;
    TForm4* m_form4 = nullptr;
    Diagramm* m_diagramm = nullptr;
    auswertung::MessUmfang m_messUmfang;
    SignalMonitor m_monitor;
    // A step's recovered level, drawn in the signal view: fed beside the monitor, started
    // with the run's kind.
    SprungPegel m_sprungPegel;
    Aufnahme m_aufnahme;
    SignalView* m_signalView = nullptr;
    bool m_signalShown = false;  // a measuring mode shows the signal view
    SignalChecker m_checker;
    SignalFindings m_gezeigteBefunde;  // what the warnings shown were made from
    QLabel* m_warnungZeile = nullptr;
    QString m_warnungVoll;  // one "Warnung: " line per warning, in full
    QString m_warnungKurz;  // the same in a few words, on one line
    // The name last given to the kept recording (its WAV file, or the data file saved from
    // its measurement) and which recording it belongs to (Aufnahme::nummer()); the recording
    // that was kept when a file was last loaded into the record.
    QString m_aufnahmeName;
    std::uint64_t m_aufnahmeNameNummer = 0;
    std::uint64_t m_geladenBeiAufnahme = 0;
    QPointer<VersuchFenster> m_versuch;
    class SchrankenFenster* m_schrankenFenster = nullptr;
    Eingang m_eingang{&AudioIn};
    bool m_zurueckgestellt = false;  // stelleAllesZurueck has run
};
