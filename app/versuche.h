// The experiments of the menu "Messen" beyond the run: the small dialogs "Lattenzaun …" and
// "Pendel …" that ask for their settings, and the window that times an experiment and shows
// its results view, diagram, CSV export and recording.
#pragma once

#include "core/eventdetector.h"
#include "core/experimente.h"

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class Diagramm;
class FileDialogs;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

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

// "Lattenzaun …": band spacing in cm (default 5,0) and number of bands (default 10, up to 100).
class LattenzaunDialog : public QDialog {
    Q_OBJECT
public:
    explicit LattenzaunDialog(QWidget* parent = nullptr);
    VersuchEinstellung einstellung() const;
    QDoubleSpinBox* abstandFeld() const { return m_abstand; }
    QSpinBox* streifenFeld() const { return m_streifen; }

private:
    QDoubleSpinBox* m_abstand;
    QSpinBox* m_streifen;
};

// "Pendel …": the bob's width in cm (may stay empty) and the number of periods (default 10).
class PendelDialog : public QDialog {
    Q_OBJECT
public:
    explicit PendelDialog(QWidget* parent = nullptr);
    // None while the width is not a positive number (or empty).
    VersuchEinstellung einstellung() const;
    QLineEdit* breiteFeld() const { return m_breite; }
    QSpinBox* periodenFeld() const { return m_perioden; }
    QPushButton* okKnopf() const { return m_ok; }

private:
    void pruefe();
    QLineEdit* m_breite;
    QSpinBox* m_perioden;
    QPushButton* m_ok;
};

// The window of one experiment: "Messung starten", "Abbrechen", the status line, the results
// view (a table and the summary below it), and "Diagramm", "Exportieren (CSV)" and
// "Aufnahme speichern". The main window hands it every recorded buffer while it measures.
class VersuchFenster : public QWidget {
    Q_OBJECT
public:
    // How the window reaches the main window's recording.
    struct Aufnahmesteuerung {
        std::function<void()> starte;             // recording on, the kept samples afresh
        std::function<void()> beende;             // stop after the queued buffers
        std::function<void()> speichere;          // "Aufnahme speichern"
    };

    VersuchFenster(const VersuchEinstellung& einstellung, const std::int32_t& mindestamplitude,
                   FileDialogs& dialogs, Aufnahmesteuerung aufnahme, QWidget* parent = nullptr);

    // Whether buffers are wanted now.
    bool misst() const { return m_misst; }
    // One recorded buffer (signed 16-bit little-endian).
    void puffer(const char* buffer, std::int32_t sizeBytes);

    void messungStartenClick();
    void abbrechenClick();
    void diagrammClick();
    void exportierenClick();

    const VersuchEinstellung& einstellung() const { return m_einstellung; }
    const EventDetector& detektor() const { return m_detektor; }
    QTableWidget* tabelle() const { return m_tabelle; }
    QLabel* zusammenfassung() const { return m_zusammenfassung; }
    QLabel* status() const { return m_status; }
    QLabel* anzahl() const { return m_anzahl; }
    Diagramm* diagramm() const { return m_diagramm; }
    QPushButton* startKnopf() const { return m_start; }

    // The results as rows of fields, numbers by `format`.
    QList<QStringList> zeilen(const experimente::Zahlformat& format) const;

private:
    void aktualisiere();
    void setzeStatus(const QString& text, std::uint32_t rgb);

    VersuchEinstellung m_einstellung;
    EventDetector m_detektor;
    FileDialogs& m_dialogs;
    Aufnahmesteuerung m_aufnahme;
    bool m_misst = false;
    std::size_t m_gezeigt = static_cast<std::size_t>(-1);

    QLabel* m_status = nullptr;
    QPushButton* m_start = nullptr;
    QTableWidget* m_tabelle = nullptr;
    QLabel* m_zusammenfassung = nullptr;
    QLabel* m_anzahl = nullptr;
    Diagramm* m_diagramm = nullptr;
};
