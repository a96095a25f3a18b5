// Evaluation of a measurement for the diagrams and the export: the s-t points, the mean
// speeds between neighbouring barriers and a parabola fitted through the s-t points.
// Free of widgets.
#pragma once

#include "core/messdaten.h"

#include <QList>
#include <QPointF>
#include <cstdint>
#include <optional>

namespace auswertung {

// Distance between neighbouring barriers in m.
constexpr double kAbstand = 0.1;

// Position of barrier k (1 to 10) in m: 0 for barrier 1, 0.9 for barrier 10.
double position(int k);

// The s-t points (ZeitDunkel[k], position(k)) of barriers 1 to `schranken` (clamped to
// 0..10). A barrier whose time is not a finite number is left out.
QList<QPointF> stPunkte(const TMessdaten& messdaten, int schranken);

// The v-t points of barriers 1 to `schranken`: for each neighbouring pair k, k+1 the mean
// speed kAbstand / (ZeitDunkel[k+1] - ZeitDunkel[k]) at the middle of the two times. A pair
// whose difference is not positive (or not finite) has no speed and is left out rather
// than divided by.
QList<QPointF> vtPunkte(const TMessdaten& messdaten, int schranken);

// The speed at barrier k from a flag of `breite` metres: breite / (ZeitHell[k] - ZeitDunkel[k]);
// none where that difference is not positive (or not finite).
std::optional<double> fahnenGeschwindigkeit(const TMessdaten& messdaten, int k, double breite);

// The flag speeds of barriers 1 to `schranken` as v-t points, each at the middle of its dark
// phase; barriers without a speed are left out.
QList<QPointF> fahnenPunkte(const TMessdaten& messdaten, int schranken, double breite);

// s(t) = s0 + v0 t + a t^2 / 2.
struct Parabel {
    double s0 = 0.0;
    double v0 = 0.0;
    double a = 0.0;  // the acceleration: twice the coefficient of t^2
    // The standard uncertainty of `a` from the residuals; only with four or more points,
    // since three determine the parabola exactly.
    std::optional<double> aUnsicherheit;
    double weg(double t) const { return s0 + v0 * t + 0.5 * a * t * t; }
    double geschwindigkeit(double t) const { return v0 + a * t; }
};

// The least-squares parabola through `punkte` (x time, y position). None when the points
// hold fewer than three different times, so that no parabola is determined.
std::optional<Parabel> passeParabelAn(const QList<QPointF>& punkte);

// Which barriers of the record hold times of the same run. While a measurement runs and
// after it completes, these are barriers 1 to AnzahlSchranken. "Abbrechen" sets
// AnzahlSchranken to 10 although fewer barriers may have been passed, so the count
// reached before it is kept; a load fills all ten; "Messung starten" follows
// AnzahlSchranken again.
class MessUmfang {
public:
    void beiStart() { m_fest.reset(); }
    // Before "Abbrechen" changes AnzahlSchranken; a count already kept stays.
    void beiAbbruch(std::int32_t anzahlSchranken)
    {
        if (!m_fest)
            m_fest = anzahlSchranken;
    }
    void beiLaden() { m_fest = kSchranken; }
    // The number of barriers to show, 0 to 10.
    int schranken(std::int32_t anzahlSchranken) const;

private:
    std::optional<std::int32_t> m_fest;
};

}  // namespace auswertung
