// The gaps of a measurement: placing them, joining close ones, and saying where they are.
#include "core/luecke.h"

#include "common/numfmt.h"

#include <QStringList>

namespace {

// Places reported losses on a measurement's running sample numbers and words them in German for
// the reader. Luecken::puffer hands platziere the losses of a buffer in ascending position, so a
// new gap needs comparing only with the last one in m_liste. The text functions later divide those
// sample numbers by this rate to get seconds.
constexpr double kRate = 22050.0;

}  // namespace

void Luecken::platziere(std::int64_t nummer, const FehlendeWerte& f)
{
    Luecke neu;
    // Negative fields count as 0. With nummer 10000, frueher 100, anzahl 4410 and spaeter 50, the
    // stretch runs from 9900 to 14460.
    neu.von = nummer - std::max<std::int64_t>(f.frueher, 0);
    neu.bis = nummer + std::max<std::int64_t>(f.anzahl, 0) + std::max<std::int64_t>(f.spaeter, 0);
    neu.anzahl = std::max<std::int64_t>(f.anzahl, 0);
    neu.unsicherheit = std::max<std::int64_t>(f.unsicherheit, 0);
    // Losses that follow each other closely (a stall counted in steps, losses that repeat)
    // are one stretch to the reader.
    if (!m_liste.empty() && neu.von <= m_liste.back().bis + kZusammen) {
        Luecke& letzte = m_liste.back();
        // The new loss may reach further back than the stretch it joins, hence the minimum; the
        // uncertainties add up to the worst case.
        letzte.von = std::min(letzte.von, neu.von);
        letzte.bis = std::max(letzte.bis, neu.bis);
        letzte.anzahl += neu.anzahl;
        letzte.unsicherheit += neu.unsicherheit;
        return;
    }
    m_liste.push_back(neu);
}

QString lueckenText(const Luecke& luecke, std::optional<std::int64_t> nullpunkt)
{
    QString menge = common::formatPattern(static_cast<double>(luecke.anzahl) / kRate, 3) + QStringLiteral(" s");
    if (luecke.unsicherheit > 0)
        menge += QStringLiteral(" ± ") +
                 common::formatPattern(static_cast<double>(luecke.unsicherheit) / kRate, 3) + QStringLiteral(" s");
    // A gap ending exactly at time zero still counts as before it.
    if (!nullpunkt || luecke.bis <= *nullpunkt)
        return QStringLiteral("vor dem ersten Dunkelwerden fehlen Abtastwerte (%1)").arg(menge);
    const double von = static_cast<double>(std::max(luecke.von, *nullpunkt) - *nullpunkt) / kRate;
    const double bis = static_cast<double>(luecke.bis - *nullpunkt) / kRate;
    return QStringLiteral("zwischen %1 s und %2 s fehlen Abtastwerte (%3)")
        .arg(common::formatPattern(von, 2), common::formatPattern(bis, 2), menge);
}

QString lueckenTexte(const std::vector<Luecke>& luecken, std::optional<std::int64_t> nullpunkt)
{
    QStringList zeilen;
    for (const Luecke& l : luecken)
        zeilen.append(lueckenText(l, nullpunkt));
    return zeilen.join(QLatin1Char('\n'));
}
