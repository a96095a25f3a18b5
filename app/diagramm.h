// The diagram window: the s-t and the v-t diagram of a measurement, an optional
// parabola fit with the acceleration, and saving both diagrams as a PNG image.
#pragma once

#include "core/messdaten.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <optional>

class FileDialogs;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QChart;
class QChartView;
class QScatterSeries;
class QLineSeries;

class Diagramm : public QWidget {
    Q_OBJECT
public:
    // What the window shows: the run past the barriers (s-t and v-t, with the flag width
    // field), the picket fence (s-t and v-t from the bands), or the pendulum (the periods
    // against time, in one diagram).
    enum class Art { Fahrt, Lattenzaun, Pendel };

    // A window of its own; `dialogs` asks for the image's file name.
    explicit Diagramm(FileDialogs& dialogs, QWidget* parent = nullptr, Art art = Art::Fahrt);

    // Draws barriers 1 to `schranken` of the record, as it is now; `dateiname` (the data
    // file's name, may be empty) gives the image's name offered first.
    void zeige(const TMessdaten& messdaten, int schranken, const QString& dateiname);

    // An experiment's points: s-t and v-t of the picket fence, or the periods against time
    // (in the first diagram; `zweite` is not used).
    void zeigeVersuch(const QList<QPointF>& erste, const QList<QPointF>& zweite, const QString& dateiname);

    // The "Fahnenbreite" field (cm) of the run, in metres; none while empty or not a number
    // from 0,1 to 20 (the field then says so beside it).
    std::optional<double> fahnenbreite() const;
    QLineEdit* fahnenbreiteFeld() const { return m_fahnenbreite; }

    // "Als Bild speichern": asks for a name and writes both diagrams as PNG.
    void bildSpeichernClick();
    // Writes both diagrams as PNG to `path`. Throws common::FileError.
    void speichereBild(const QString& path);
    // Both diagrams side by side, as the window shows them.
    QImage bild();

    QChart* stChart() const;
    QChart* vtChart() const;
    QCheckBox* parabelSchalter() const { return m_parabel; }
    QLabel* beschleunigungText() const { return m_beschleunigung; }
    // The legends under the diagrams (empty where one series alone is drawn).
    QLabel* stLegende() const { return m_stLegende; }
    QLabel* vtLegende() const { return m_vtLegende; }
    QPushButton* bildSpeichernKnopf() const { return m_bildSpeichern; }

private:
    void zeichneParabel();
    void zeichneFahne();

    FileDialogs& m_dialogs;
    QWidget* m_diagramme = nullptr;
    QChartView* m_stAnsicht = nullptr;
    QChartView* m_vtAnsicht = nullptr;
    QScatterSeries* m_stPunkte = nullptr;
    QScatterSeries* m_vtPunkte = nullptr;
    QLineSeries* m_stParabel = nullptr;
    QLineSeries* m_vtGerade = nullptr;
    QCheckBox* m_parabel = nullptr;
    QLabel* m_beschleunigung = nullptr;
    QLabel* m_stLegende = nullptr;
    QLabel* m_vtLegende = nullptr;
    QPushButton* m_bildSpeichern = nullptr;
    QString m_dateiname;
    Art m_art;
    QScatterSeries* m_vtFahne = nullptr;
    QLineEdit* m_fahnenbreite = nullptr;
    class ZahlFeld* m_fahnenbreiteZahl = nullptr;
    TMessdaten m_messdaten;
    int m_schranken = 0;
};
