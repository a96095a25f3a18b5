// The experiments of the menu "Messen" beyond the run: the small dialogs "Lattenzaun …" and
// "Pendel …" that ask for their settings, and the window that times an experiment and shows
// its results view, diagram, CSV export and recording.
#pragma once

#include "app/eingang.h"
#include "core/aufnahme.h"
#include "core/eventdetector.h"
#include "core/signalchecker.h"
#include "core/experimente.h"

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <optional>

class Diagramm;
class FileDialogs;
class QLabel;
class QPushButton;
class QTableWidget;
class ZahlFeld;

// What an experiment is asked to measure.
struct VersuchEinstellung {
    enum class Art { Lattenzaun, Pendel };
    Art art = Art::Lattenzaun;
    double streifenabstand = experimente::kStandardStreifenabstand;  // m
    int streifen = experimente::kStandardStreifen;
    std::optional<double> breite;  // m, the pendulum bob's width
    int perioden = experimente::kStandardPerioden;

    // Dark phases the measurement waits for.
    int grenze() const;
};

// What the dialogs accept: the band spacing 0,5 to 50 cm, 3 to 100 bands (the acceleration
// needs three), the bob's width 0,1 to 20 cm or none, 1 to 100 periods.
struct VersuchBereiche {
    static constexpr double kAbstandMinCm = 0.5;
    static constexpr double kAbstandMaxCm = 50.0;
    static constexpr int kStreifenMin = 3;
    static constexpr double kBreiteMinCm = 0.1;
    static constexpr double kBreiteMaxCm = 20.0;
};

// "Lattenzaun …": band spacing in cm (default 5,0) and number of bands (default 10). The
// first field is selected when the dialog opens; "OK" refuses a value outside the range
// with the sentence beside its field.
class LattenzaunDialog : public QDialog {
    Q_OBJECT
public:
    explicit LattenzaunDialog(QWidget* parent = nullptr);
    VersuchEinstellung einstellung() const;
    ZahlFeld* abstandFeld() const { return m_abstand; }
    ZahlFeld* streifenFeld() const { return m_streifen; }
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZahlFeld* m_abstand;
    ZahlFeld* m_streifen;
};

// "Pendel …": the bob's width in cm (may stay empty) and the number of periods (default 10).
class PendelDialog : public QDialog {
    Q_OBJECT
public:
    explicit PendelDialog(QWidget* parent = nullptr);
    VersuchEinstellung einstellung() const;
    ZahlFeld* breiteFeld() const { return m_breite; }
    ZahlFeld* periodenFeld() const { return m_perioden; }
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ZahlFeld* m_breite;
    ZahlFeld* m_perioden;
};

// The window of one experiment: "Messung starten", "Abbrechen", the status line, a line
// that says why the input ended or did not start, the results view (a table, the summary
// and what its "±" is), and "Diagramm", "Exportieren (CSV)" and "Aufnahme speichern".
// A measurement that holds the input from "Messung starten" to its end; closing the window
// ends it and gives the input back.
class VersuchFenster : public QWidget, private Messung {
    Q_OBJECT
public:
    VersuchFenster(const VersuchEinstellung& einstellung, const std::int32_t& mindestamplitude,
                   FileDialogs& dialogs, Eingang& eingang, QWidget* parent = nullptr);
    ~VersuchFenster() override;

    // It measures: it holds the input.
    bool misst() const;
    // Where "Messung starten" takes the kind of barrier from (without: "Ton bei Dunkel").
    void setSchrankenart(std::function<Schrankenart()> quelle) { m_schrankenart = std::move(quelle); }

    void messungStartenClick();
    void abbrechenClick();
    void diagrammClick();
    void exportierenClick();
    void aufnahmeSpeichernClick();

    // Ends its measurement, if it measures, and gives the input back.
    void beende();
    // Whether the window may go (closed, or replaced by a new experiment `wozu`): without a
    // question when it holds no results that are not yet exported or saved as a recording
    // (a measurement still waiting for its start ends silently); otherwise the user is asked.
    bool darfGehen(const QString& wozu);
    // Results that are neither exported as CSV nor kept as a saved recording.
    bool ungesichert() const;

    const VersuchEinstellung& einstellung() const { return m_einstellung; }
    const EventDetector& detektor() const { return m_detektor; }
    const Aufnahme& aufnahme() const { return m_aufnahme; }
    QTableWidget* tabelle() const { return m_tabelle; }
    QLabel* zusammenfassung() const { return m_zusammenfassung; }
    QLabel* erlaeuterung() const { return m_erlaeuterung; }
    QLabel* status() const { return m_status; }
    QLabel* meldung() const { return m_meldung; }
    QLabel* anzahl() const { return m_anzahl; }
    // The signal checker's warnings, and the checker.
    QLabel* warnungen() const { return m_warnungen; }
    const SignalChecker& signalChecker() const { return m_pruefer; }
    // Where in the measurement samples are missing, in red below the status; hidden without.
    QLabel* luecken() const { return m_luecken; }
    Diagramm* diagramm() const { return m_diagramm; }
    QPushButton* startKnopf() const { return m_start; }
    QPushButton* abbrechenKnopf() const { return m_abbrechen; }

    // The results as rows of fields, numbers by `format`.
    QList<QStringList> zeilen(const experimente::Zahlformat& format) const;

    // The question of darfGehen() and its answers.
    static QString verwerfenKnopf() { return QStringLiteral("Verwerfen"); }
    static QString behaltenKnopf() { return QStringLiteral("Behalten"); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // As a measurement that holds the input.
    QString messort() const override;
    void puffer(const char* buffer, std::int32_t sizeBytes) override;
    void fehlendeWerte(const FehlendeWerte& f) override { m_detektor.fehlendeWerte(f); }
    void abgeloest() override;
    void eingangBeendet(const QString& grund, bool dateiEnde) override;
    Aufnahme* behalteneAufnahme() override { return &m_aufnahme; }

    void aktualisiere();
    // The signal checker's warnings about this measurement below the results, one
    // "Warnung: …" line each; hidden while there is none.
    void zeigeWarnungen();
    void setzeStatus(const QString& text, std::uint32_t rgb);
    void setzeMeldung(const QString& text);

    VersuchEinstellung m_einstellung;
    EventDetector m_detektor;
    SignalChecker m_pruefer;  // fed the same buffers as the detector
    SignalFindings m_gezeigteBefunde;
    FileDialogs& m_dialogs;
    Eingang& m_eingang;
    Aufnahme m_aufnahme;
    std::function<Schrankenart()> m_schrankenart;
    bool m_gestartet = false;  // "Messung starten" has been pressed once
    bool m_gesichert = false;  // the results shown are exported or their recording saved
    QString m_aufnahmeName;    // the name the recording was last saved under
    std::size_t m_gezeigt = static_cast<std::size_t>(-1);

    QLabel* m_status = nullptr;
    QLabel* m_meldung = nullptr;
    QLabel* m_luecken = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_abbrechen = nullptr;
    QTableWidget* m_tabelle = nullptr;
    QLabel* m_zusammenfassung = nullptr;
    QLabel* m_erlaeuterung = nullptr;
    QLabel* m_anzahl = nullptr;
    QLabel* m_warnungen = nullptr;
    Diagramm* m_diagramm = nullptr;
};
