// Positions, mean speeds and the least-squares parabola of a measurement.
#include "core/auswertung.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace auswertung {

namespace {

// Turns a record's dark and bright times into position and speed points, and fits a parabola
// through points by least squares. The functions that loop over barriers clamp the count first, so
// they index the record from 1 to at most kSchranken, and they drop values that give no usable
// point. The fit takes a plain point list and uses one 3x3 solver for both coefficients and
// uncertainty. MessUmfang alone keeps state, a count that takes precedence over the record's.
int begrenzt(int schranken)
{
    return std::clamp(schranken, 0, kSchranken);
}

// Solves the 3x3 system m x = b by elimination with partial pivoting; none when a
// pivot vanishes against the matrix's scale.
std::optional<std::array<double, 3>> loese(std::array<std::array<double, 4>, 3> m)
{
    double scale = 0.0;
    for (const auto& row : m)
        for (int c = 0; c < 3; ++c)
            scale = std::max(scale, std::abs(row[c]));
    if (scale == 0.0)
        return std::nullopt;
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col]))
                pivot = r;
        if (std::abs(m[pivot][col]) <= 1e-12 * scale)
            return std::nullopt;
        // Column 3 holds the right-hand side, so swapping whole rows moves b along with its
        // equation.
        std::swap(m[col], m[pivot]);
        for (int r = col + 1; r < 3; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 4; ++c)
                m[r][c] -= f * m[col][c];
        }
    }
    std::array<double, 3> x{};
    for (int r = 2; r >= 0; --r) {
        double sum = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            sum -= m[r][c] * x[c];
        x[r] = sum / m[r][r];
    }
    return x;
}

}  // namespace

double position(int k)
{
    return (k - 1) / 10.0;
}

QList<QPointF> stPunkte(const TMessdaten& messdaten, int schranken)
{
    QList<QPointF> punkte;
    for (int k = 1; k <= begrenzt(schranken); ++k)
        if (std::isfinite(messdaten.ZeitDunkel[k]))
            punkte.append(QPointF(messdaten.ZeitDunkel[k], position(k)));
    return punkte;
}

QList<QPointF> vtPunkte(const TMessdaten& messdaten, int schranken)
{
    QList<QPointF> punkte;
    for (int k = 1; k < begrenzt(schranken); ++k) {
        const double t1 = messdaten.ZeitDunkel[k];
        const double t2 = messdaten.ZeitDunkel[k + 1];
        const double dauer = t2 - t1;
        if (!(dauer > 0.0) || !std::isfinite(dauer))
            continue;
        // Under constant acceleration the mean speed is the speed at half the time. Dark times
        // 0.20 and 0.25 give the point (0.225, 2.0).
        punkte.append(QPointF(t1 + dauer / 2.0, kAbstand / dauer));
    }
    return punkte;
}

std::optional<double> fahnenGeschwindigkeit(const TMessdaten& messdaten, int k, double breite)
{
    // k is not clamped here, so callers must keep it within 1 to kSchranken. A 0.02 m flag that is
    // dark for 0.01 s gives 2 m/s.
    const double dauer = messdaten.ZeitHell[k] - messdaten.ZeitDunkel[k];
    if (!(dauer > 0.0) || !std::isfinite(dauer))
        return std::nullopt;
    return breite / dauer;
}

QList<QPointF> fahnenPunkte(const TMessdaten& messdaten, int schranken, double breite)
{
    QList<QPointF> punkte;
    for (int k = 1; k <= begrenzt(schranken); ++k)
        if (const auto v = fahnenGeschwindigkeit(messdaten, k, breite))
            punkte.append(QPointF((messdaten.ZeitDunkel[k] + messdaten.ZeitHell[k]) / 2.0, *v));
    return punkte;
}

std::optional<Parabel> passeParabelAn(const QList<QPointF>& punkte)
{
    QList<double> zeiten;
    for (const QPointF& p : punkte)
        zeiten.append(p.x());
    std::sort(zeiten.begin(), zeiten.end());
    // std::unique drops only equal neighbours, hence the sort; times 0, 0.1, 0.1, 0.3 count as
    // three.
    if (std::unique(zeiten.begin(), zeiten.end()) - zeiten.begin() < 3)
        return std::nullopt;

    // Fit in u = (t - mitte) / breite, which lies in [-1, 1], so that the normal
    // equations stay well conditioned; then convert back to t.
    const double mitte = (zeiten.front() + zeiten.back()) / 2.0;
    const double breite = (zeiten.back() - zeiten.front()) / 2.0;
    std::array<double, 5> su{};  // sums of u^0 .. u^4
    std::array<double, 3> sus{};  // sums of u^0 s .. u^2 s
    for (const QPointF& p : punkte) {
        const double u = (p.x() - mitte) / breite;
        double pot = 1.0;
        for (int i = 0; i < 5; ++i) {
            su[i] += pot;
            if (i < 3)
                sus[i] += pot * p.y();
            pot *= u;
        }
    }
    // Entry (r, c) is the sum of u^(r + c), so powers up to 4 are enough.
    const std::array<std::array<double, 3>, 3> normal{{{su[0], su[1], su[2]}, {su[1], su[2], su[3]}, {su[2], su[3], su[4]}}};
    auto mitRechterSeite = [&normal](const std::array<double, 3>& b) {
        std::array<std::array<double, 4>, 3> m{};
        for (int r = 0; r < 3; ++r)
            m[r] = {normal[r][0], normal[r][1], normal[r][2], b[r]};
        return m;
    };
    const auto c = loese(mitRechterSeite(sus));
    if (!c)
        return std::nullopt;

    // s = c0 + c1 u + c2 u^2 with u = (t - m) / h.
    const double m = mitte;
    const double h = breite;
    Parabel p;
    // The coefficient of t^2 is c2 / h^2, and a is twice that: c2 = 0.05 and h = 0.1 give a = 10.
    p.a = 2.0 * (*c)[2] / (h * h);
    p.v0 = (*c)[1] / h - 2.0 * (*c)[2] * m / (h * h);
    p.s0 = (*c)[0] - (*c)[1] * m / h + (*c)[2] * m * m / (h * h);

    // u(c2)^2 = residual variance x (N^-1)_22, N the normal matrix; a = 2 c2 / h^2.
    const auto n = static_cast<double>(punkte.size());
    // The three coefficients use up three points; n - 3 is the divisor below and would be 0 for n
    // = 3.
    if (n > 3) {
        double quadrate = 0.0;
        for (const QPointF& q : punkte) {
            const double u = (q.x() - mitte) / breite;
            const double r = q.y() - ((*c)[0] + (*c)[1] * u + (*c)[2] * u * u);
            quadrate += r * r;
        }
        // Solving for (0, 0, 1) gives the last column of N^-1, whose last entry is the one needed.
        // max() keeps a negative rounding result out of the square root.
        if (const auto spalte = loese(mitRechterSeite({0.0, 0.0, 1.0})))
            p.aUnsicherheit = 2.0 * std::sqrt(quadrate / (n - 3) * std::max((*spalte)[2], 0.0)) / (h * h);
    }
    return p;
}

// A kept count wins over the argument: after an abort at 4, an argument of 10 still gives 4, until
// beiStart() drops the kept count.
int MessUmfang::schranken(std::int32_t anzahlSchranken) const
{
    return begrenzt(m_fest.value_or(anzahlSchranken));
}

}  // namespace auswertung
