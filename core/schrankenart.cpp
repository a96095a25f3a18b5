// Names, words and the one-line text of the kinds of barrier.
#include "core/schrankenart.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

// Translates a barrier's kind and parameters into stored words, German display texts and a
// one-line record, and reads that record back. text() builds the line from wort and
// vorzeichenWort, and ausText takes it apart through ausWort and vorzeichenAusWort. The words and
// keys are therefore a storage format: changing one makes lines already written lose that part, or
// be rejected altogether if it concerns the kind.
QString Schrankenart::wort(Art art)
{
    switch (art) {
    case Art::Ton:
        return QStringLiteral("ton");
    case Art::Einseitig:
        return QStringLiteral("einseitig");
    case Art::Sprung:
        return QStringLiteral("sprung");
    case Art::Hell:
        return QStringLiteral("hell");
    }
    return QString();
}

std::optional<Schrankenart::Art> Schrankenart::ausWort(const QString& wort)
{
    // Comparing against wort() keeps both directions in step, but a new kind must also be added to
    // this list to be readable. The match is exact, including case.
    for (Art art : {Art::Ton, Art::Einseitig, Art::Sprung, Art::Hell})
        if (wort == Schrankenart::wort(art))
            return art;
    return std::nullopt;
}

QString Schrankenart::vorzeichenWort(int vorzeichen)
{
    // Zero counts as positive.
    return vorzeichen < 0 ? QStringLiteral("negativ") : QStringLiteral("positiv");
}

std::optional<int> Schrankenart::vorzeichenAusWort(const QString& wort)
{
    if (wort == QStringLiteral("positiv"))
        return 1;
    if (wort == QStringLiteral("negativ"))
        return -1;
    return std::nullopt;
}

QString Schrankenart::name(Art art)
{
    switch (art) {
    case Art::Ton:
        return QStringLiteral("Ton bei Dunkel");
    case Art::Einseitig:
        return QStringLiteral("Ton einseitig");
    case Art::Sprung:
        return QStringLiteral("Spannungssprung");
    case Art::Hell:
        return QStringLiteral("Ton bei Hell");
    }
    return QString();
}

QString Schrankenart::mindestamplitudeBedeutung(Art art)
{
    switch (art) {
    case Art::Ton:
        return QStringLiteral("Ein Abtastwert, dessen Betrag über der Mindestamplitude liegt, zählt als dunkel.");
    case Art::Einseitig:
        return QStringLiteral("Der Ton zählt, wo er die Mindestamplitude übersteigt; am Eingang schwingt er um "
                              "die halbe Spannung der Schranke.");
    case Art::Sprung:
        return QStringLiteral("Die Mindestamplitude ist die kleinste Sprunghöhe, die als Flanke zählt.");
    case Art::Hell:
        return QStringLiteral("Der Ton zählt als da, wo er die Mindestamplitude übersteigt; dunkel ist es, wo er "
                              "länger als eine Periode darunter bleibt.");
    }
    return QString();
}

QString Schrankenart::text() const
{
    QStringList parts{QStringLiteral("schrankenart=") + wort(art)};
    // A tone's line drops the sign and time constant, so a tone with vorzeichen -1 comes back from
    // ausText with the default +1.
    if (art == Art::Sprung) {
        parts << QStringLiteral("vorzeichen=") + vorzeichenWort(vorzeichen);
        // The C locale keeps the decimal point whatever the system's language. Six significant
        // digits remain, so 0.01234567 is stored as 0.0123457.
        if (zeitkonstante > 0.0)
            parts << QStringLiteral("zeitkonstante=") + QLocale::c().toString(zeitkonstante, 'g', 6);
    }
    parts << QStringLiteral("mindestamplitude=") + QString::number(mindestamplitude);
    return parts.join(QLatin1Char(';'));
}

std::optional<Schrankenart> Schrankenart::ausText(const QString& text)
{
    // Starts from the defaults: a missing or rejected value leaves its field as it was, and of
    // repeated valid keys the last wins.
    Schrankenart result;
    bool artGefunden = false;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = part.left(eq).trimmed();
        const QString value = part.mid(eq + 1).trimmed();
        if (key == QStringLiteral("schrankenart")) {
            if (const auto art = ausWort(value)) {
                result.art = *art;
                artGefunden = true;
            }
        } else if (key == QStringLiteral("vorzeichen")) {
            if (const auto v = vorzeichenAusWort(value))
                result.vorzeichen = *v;
        } else if (key == QStringLiteral("zeitkonstante")) {
            bool ok = false;
            const double t = QLocale::c().toDouble(value, &ok);
            // Zero is refused too, which leaves the default 0, meaning the constant is estimated.
            if (ok && std::isfinite(t) && t > 0.0 && t < 10.0)
                result.zeitkonstante = t;
        } else if (key == QStringLiteral("mindestamplitude")) {
            bool ok = false;
            const int m = value.toInt(&ok);
            // The upper limit is the largest positive 16-bit sample.
            if (ok && m >= 0 && m <= 32767)
                result.mindestamplitude = m;
        }
    }
    // Only the kind is mandatory: "mindestamplitude=3000" alone gives nothing, while
    // "schrankenart=hell" alone gives that kind with amplitude 5000.
    if (!artGefunden)
        return std::nullopt;
    return result;
}
