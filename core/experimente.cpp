// Picket fence and pendulum: times, speeds, the fitted acceleration and the mean period.
#include "core/experimente.h"

#include "common/numfmt.h"

#include <cmath>

namespace experimente {

double sekunden(std::int64_t samples)
{
    return static_cast<double>(samples) / EventDetector::AbtastRate;
}

// Neighbouring periods share a pass, hence two passes per period and one more to close the last:
// 10 periods need 21 passes, from which the loop in wertePendelAus makes exactly 10.
int durchgaengeFuer(int perioden)
{
    return 2 * perioden + 1;
}

// Uses only the start of each dark phase, so the width of a band does not enter the result.
// Without phases, abstand and erwartet are still set and anzahlText can report that nothing was
// found.
LattenzaunErgebnis werteLattenzaunAus(const std::vector<DunkelPhase>& phasen, double abstand, int erwartet)
{
    LattenzaunErgebnis e;
    e.abstand = abstand;
    e.erwartet = erwartet;
    if (phasen.empty())
        return e;
    const std::int64_t null = phasen.front().start;
    for (std::size_t k = 0; k < phasen.size(); ++k)
        e.streifen.push_back({sekunden(phasen[k].start - null), static_cast<double>(k) * abstand, {}, 0.0});
    // Runs after all times are in place, because each speed needs the next band's time. A single
    // band gives no pass through the loop.
    for (std::size_t k = 0; k + 1 < e.streifen.size(); ++k) {
        const double dauer = e.streifen[k + 1].zeit - e.streifen[k].zeit;
        if (dauer > 0.0) {
            // With a spacing of 0.05 m and dark starts 2205 samples apart, dauer is 0.1 s and the
            // speed 0.5 m/s, placed 0.05 s after the band's own time.
            e.streifen[k].geschwindigkeit = abstand / dauer;
            // Under constant acceleration the mean speed over an interval equals the momentary
            // speed at its middle, so the v(t) points lie on the straight line there.
            e.streifen[k].geschwindigkeitsZeit = e.streifen[k].zeit + dauer / 2.0;
        }
    }
    e.parabel = auswertung::passeParabelAn(e.stPunkte());
    return e;
}

QList<QPointF> LattenzaunErgebnis::stPunkte() const
{
    QList<QPointF> punkte;
    for (const Streifen& s : streifen)
        punkte.append(QPointF(s.zeit, s.weg));
    return punkte;
}

// Leaves out bands without a speed, so this list is shorter than stPunkte and its indices do not
// match those of streifen.
QList<QPointF> LattenzaunErgebnis::vtPunkte() const
{
    QList<QPointF> punkte;
    for (const Streifen& s : streifen)
        if (s.geschwindigkeit)
            punkte.append(QPointF(s.geschwindigkeitsZeit, *s.geschwindigkeit));
    return punkte;
}

PendelErgebnis wertePendelAus(const std::vector<DunkelPhase>& phasen, std::optional<double> breite, int erwartet)
{
    PendelErgebnis e;
    e.breite = breite;
    e.erwartet = erwartet;
    e.durchgaenge = static_cast<int>(phasen.size());
    if (phasen.empty())
        return e;
    // A pass's time is the middle of its dark phase: the bob is centred on the beam then,
    // whatever its speed. Kept in half samples, so that every sum is exact.
    auto mitte2 = [&phasen](std::size_t i) { return phasen[i].start + phasen[i].ende; };
    // Twice the first pass's running number; differences from it must be halved after conversion
    // to seconds.
    const std::int64_t null2 = mitte2(0);
    // Periods follow each other: passes 1 to 3, 3 to 5, and so on.
    for (std::size_t i = 0; i + 2 < phasen.size(); i += 2) {
        Periode p;
        // Phases 100 to 200 and 44200 to 44300 give the doubled middles 300 and 88500; their
        // difference 88200 converts to 4 s, halved 2 s.
        p.dauer = sekunden(mitte2(i + 2) - mitte2(i)) / 2.0;
        p.zeit = sekunden(mitte2(i + 1) - null2) / 2.0;
        // A plain difference in whole samples, so it is not halved. A phase of one sample has
        // equal start and end, giving 0 and no speed.
        const double dunkel = sekunden(phasen[i].ende - phasen[i].start);
        if (breite && dunkel > 0.0)
            p.geschwindigkeit = *breite / dunkel;
        e.perioden.push_back(p);
    }
    const auto n = static_cast<double>(e.perioden.size());
    // One or two passes make no period; mittel then stays empty, which zeilen and zusammenfassung
    // test for. A fourth pass adds none either: it only counts in durchgaenge.
    if (n >= 1) {
        double summe = 0.0;
        for (const Periode& p : e.perioden)
            summe += p.dauer;
        e.mittel = summe / n;
    }
    if (n >= 2) {
        double quadrate = 0.0;
        for (const Periode& p : e.perioden)
            quadrate += (p.dauer - *e.mittel) * (p.dauer - *e.mittel);
        // Divides by n - 1 because the mean comes from the same values; a single period would
        // divide by zero. Periods of 2.00 and 2.02 s give about 0.014 s here and 0.010 s for the
        // mean.
        e.standardabweichung = std::sqrt(quadrate / (n - 1));
        e.unsicherheit = *e.standardabweichung / std::sqrt(n);
    }
    return e;
}

QList<QPointF> PendelErgebnis::periodenPunkte() const
{
    QList<QPointF> punkte;
    for (const Periode& p : perioden)
        punkte.append(QPointF(p.zeit, p.dauer));
    return punkte;
}

namespace {

QString optional(const std::optional<double>& wert, const std::function<QString(double)>& format)
{
    return wert ? format(*wert) : QString();
}

}  // namespace

QList<QStringList> zeilen(const LattenzaunErgebnis& e, const Zahlformat& format)
{
    QList<QStringList> z;
    z.append({QStringLiteral("Streifen"), QStringLiteral("Zeit in s"), QStringLiteral("Weg in m"),
              QStringLiteral("Geschwindigkeit in m/s")});
    for (std::size_t k = 0; k < e.streifen.size(); ++k) {
        const Streifen& s = e.streifen[k];
        z.append({QString::number(k + 1), format.zeit(s.zeit), format.wert(s.weg), optional(s.geschwindigkeit, format.wert)});
    }
    if (e.parabel)
        z.append({QStringLiteral("Beschleunigung in m/s²"), format.wert(e.parabel->a),
                  optional(e.parabel->aUnsicherheit, format.wert)});
    return z;
}

QList<QStringList> zeilen(const PendelErgebnis& e, const Zahlformat& format)
{
    QList<QStringList> z;
    QStringList kopf{QStringLiteral("Periode"), QStringLiteral("Periodendauer in s")};
    // The rows below test breite again, not the single speed, so that their columns match this
    // header even where a speed is undetermined.
    if (e.breite)
        kopf.append(QStringLiteral("Geschwindigkeit in m/s"));
    z.append(kopf);
    for (std::size_t i = 0; i < e.perioden.size(); ++i) {
        QStringList zeile{QString::number(i + 1), format.zeit(e.perioden[i].dauer)};
        if (e.breite)
            zeile.append(optional(e.perioden[i].geschwindigkeit, format.wert));
        z.append(zeile);
    }
    // This row has four fields whatever the header's width, so rows of the table can differ in
    // length.
    if (e.mittel)
        z.append({QStringLiteral("Mittlere Periode in s"), format.zeit(*e.mittel),
                  optional(e.standardabweichung, format.zeit), optional(e.unsicherheit, format.zeit)});
    return z;
}

QString anzahlText(const LattenzaunErgebnis& e)
{
    const int n = static_cast<int>(e.streifen.size());
    if (n == 0)
        return QStringLiteral("keinen Streifen gefunden");
    if (n >= e.erwartet)
        return QStringLiteral("%1 Streifen gefunden").arg(n);
    return QStringLiteral("%1 von %2 Streifen gefunden").arg(n).arg(e.erwartet);
}

QString anzahlText(const PendelErgebnis& e)
{
    const int n = static_cast<int>(e.perioden.size());
    const QString durchgaenge = e.durchgaenge == 1 ? QStringLiteral("1 Durchgang")
                                                   : QStringLiteral("%1 Durchgänge").arg(e.durchgaenge);
    if (n >= e.erwartet)
        return n == 1 ? QStringLiteral("1 Periode gefunden") : QStringLiteral("%1 Perioden gefunden").arg(n);
    // The passes are named because they show how far the next period got: 7 and 8 passes both make
    // 3 periods.
    return QStringLiteral("%1 von %2 Perioden gefunden (%3)").arg(n).arg(e.erwartet).arg(durchgaenge);
}

QString zusammenfassung(const LattenzaunErgebnis& e)
{
    if (!e.parabel)
        return QStringLiteral("Für die Beschleunigung fehlen Messwerte (mindestens drei Streifen).");
    if (!e.parabel->aUnsicherheit)
        return QStringLiteral("a = ") + common::formatPattern(e.parabel->a, 2) + QStringLiteral(" m/s²");
    const auto t = common::formatMitUnsicherheit(e.parabel->a, *e.parabel->aUnsicherheit, 2);
    // Both texts go into one arg call, which replaces the markers in a single pass, so an inserted
    // text is not searched for markers again.
    return QStringLiteral("a = %1 ± %2 m/s²").arg(t.wert, t.unsicherheit);
}

QString zusammenfassung(const PendelErgebnis& e)
{
    if (!e.mittel)
        return QStringLiteral("Für eine Periode fehlen Messwerte (mindestens drei Durchgänge).");
    if (!e.unsicherheit)
        return QStringLiteral("T = ") + common::formatPattern(*e.mittel, 5) + QStringLiteral(" s");
    const auto t = common::formatMitUnsicherheit(*e.mittel, *e.unsicherheit, 5);
    return QStringLiteral("T = %1 ± %2 s").arg(t.wert, t.unsicherheit);
}

QString erlaeuterung(const LattenzaunErgebnis& e)
{
    // The same two conditions under which zusammenfassung writes no "±"; they must change
    // together.
    if (!e.parabel || !e.parabel->aUnsicherheit)
        return QString();
    return QStringLiteral("± ist die Standardunsicherheit von a aus der Ausgleichsparabel durch %1 Streifen.")
        .arg(e.streifen.size());
}

QString erlaeuterung(const PendelErgebnis& e)
{
    // Covers standardabweichung as well, which is dereferenced below: wertePendelAus sets both
    // together, from two periods on.
    if (!e.unsicherheit)
        return QString();
    // The single periods' spread, with two significant digits as well.
    const QString streuung = common::formatMitUnsicherheit(0.0, *e.standardabweichung, 5).unsicherheit;
    return QStringLiteral("± ist die Unsicherheit des Mittelwerts: die Standardabweichung der einzelnen "
                          "Perioden, %1 s, geteilt durch die Wurzel aus ihrer Anzahl %2.")
        .arg(streuung)
        .arg(e.perioden.size());
}

}  // namespace experimente
