// Evaluation of the experiments beyond the ten-barrier run: the picket fence ("Lattenzaun":
// bands at a known spacing pass one barrier; s(t), mean speeds, the acceleration) and the
// pendulum ("Pendel": a bob passes one barrier twice per period). Free of widgets.
#pragma once

#include "core/auswertung.h"
#include "core/eventdetector.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace experimente {

// Seconds of a number of samples at the detector's rate.
double sekunden(std::int64_t samples);

// The bands that a picket fence measurement asks for: 1 to kHoechstStreifen, default 10.
constexpr int kStandardStreifen = 10;
constexpr int kHoechstStreifen = 100;
constexpr double kStandardStreifenabstand = 0.05;  // m
// Periods a pendulum measurement asks for: 1 to kHoechstPerioden, default 10.
constexpr int kStandardPerioden = 10;
constexpr int kHoechstPerioden = 100;

// Dark phases a pendulum measurement of `perioden` periods needs: a period runs from one pass
// to the pass after next, and the periods follow each other (passes 1 to 3, 3 to 5, ...).
int durchgaengeFuer(int perioden);

struct Streifen {
    double zeit = 0.0;  // s, from the first band's dark start
    double weg = 0.0;   // (k - 1) x spacing, m
    // The mean speed between this band and the next (m/s) and the middle of that interval
    // (s); none for the last band, or where the time difference is not positive.
    std::optional<double> geschwindigkeit;
    double geschwindigkeitsZeit = 0.0;
};

struct LattenzaunErgebnis {
    double abstand = 0.0;  // m
    int erwartet = 0;      // bands asked for
    std::vector<Streifen> streifen;
    // The least-squares parabola through s(t), from three bands on; its aUnsicherheit from
    // four bands on.
    std::optional<auswertung::Parabel> parabel;

    QList<QPointF> stPunkte() const;
    QList<QPointF> vtPunkte() const;
};

LattenzaunErgebnis werteLattenzaunAus(const std::vector<DunkelPhase>& phasen, double abstand, int erwartet);

struct Periode {
    double dauer = 0.0;  // s, from one pass to the pass after next
    double zeit = 0.0;   // s, the middle pass's time from the first pass
    // With a width: width / dark time of the period's first pass (m/s), where that dark
    // time is positive.
    std::optional<double> geschwindigkeit;
};

struct PendelErgebnis {
    std::optional<double> breite;  // m
    int erwartet = 0;              // periods asked for
    int durchgaenge = 0;           // passes found
    std::vector<Periode> perioden;
    std::optional<double> mittel;               // mean period, from one period on
    std::optional<double> standardabweichung;   // of the single periods, from two periods on
    // The mean period's standard uncertainty: standardabweichung / sqrt(number of periods).
    std::optional<double> unsicherheit;

    QList<QPointF> periodenPunkte() const;
};

PendelErgebnis wertePendelAus(const std::vector<DunkelPhase>& phasen, std::optional<double> breite, int erwartet);

// The result as rows of fields: a header, one row per band or period, then the closing
// row where the result allows one ("Beschleunigung in m/s²", value, uncertainty; or
// "Mittlere Periode in s", value, standard deviation of the single periods, uncertainty of
// the mean). An undetermined uncertainty or speed is an empty field. `zeit` formats times,
// `wert` every other number.
struct Zahlformat {
    std::function<QString(double)> zeit;
    std::function<QString(double)> wert;
};
QList<QStringList> zeilen(const LattenzaunErgebnis& ergebnis, const Zahlformat& format);
QList<QStringList> zeilen(const PendelErgebnis& ergebnis, const Zahlformat& format);

// How many were found, when fewer than asked: "7 von 10 Streifen gefunden",
// "3 von 10 Perioden gefunden (7 Durchgänge)"; all found: "10 Streifen gefunden".
QString anzahlText(const LattenzaunErgebnis& ergebnis);
QString anzahlText(const PendelErgebnis& ergebnis);

// The summary under a results view, the uncertainty with two significant digits and the
// value rounded to match: "a = 0,14998 ± 0,00011 m/s²", "T = 2,006067 ± 0,000012 s".
QString zusammenfassung(const LattenzaunErgebnis& ergebnis);
QString zusammenfassung(const PendelErgebnis& ergebnis);
// The line under the summary that says what its "±" is; empty where it has none.
QString erlaeuterung(const LattenzaunErgebnis& ergebnis);
QString erlaeuterung(const PendelErgebnis& ergebnis);

}  // namespace experimente
