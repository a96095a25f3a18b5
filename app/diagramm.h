// The diagram window: the s-t and the v-t diagram of a measurement, an optional
// parabola fit with the acceleration, and saving both diagrams as a PNG image.
#pragma once

#include "app/core/messdaten.h"

#include <QImage>
#include <QWidget>

class FileDialogs;
class QCheckBox;
class QLabel;
class QPushButton;
class QChart;
class QChartView;
class QScatterSeries;
class QLineSeries;

class Diagramm : public QWidget {
    Q_OBJECT
public:
    // A window of its own; `dialogs` asks for the image's file name.
    explicit Diagramm(FileDialogs& dialogs, QWidget* parent = nullptr);

    // Draws barriers 1 to `schranken` of the record, as it is now; `dateiname` (the data
    // file's name, may be empty) gives the image's name offered first.
    void zeige(const TMessdaten& messdaten, int schranken, const QString& dateiname);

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
    QPushButton* bildSpeichernKnopf() const { return m_bildSpeichern; }

private:
    void zeichneParabel();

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
    QPushButton* m_bildSpeichern = nullptr;
    QString m_dateiname;
};
