// CSV export of a measurement: the barriers' times, then the mean speeds.
#include "core/csvexport.h"

#include "core/auswertung.h"
#include "common/fileio.h"
#include "common/numfmt.h"

#include <QStringList>
#include <algorithm>

namespace csvexport {

namespace {

// Builds the export as text, row by row, and converts it to bytes in one last step that puts the
// byte order mark in front. Rows share one helper for separators and line ends. The speeds come
// from auswertung, so its rules decide which values are left out. write() hands the finished bytes
// to common::replaceFile.
const QLatin1String kZeilenende("\r\n");

QString zeile(const QStringList& felder)
{
    return felder.join(QLatin1Char(';')) + kZeilenende;
}

// Excel with German settings reads a CSV file as UTF-8 only when it starts with the byte
// order mark; LibreOffice accepts it too.
QByteArray mitBom(const QString& text)
{
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString zahl(double wert)
{
    return common::formatGeneral(wert);
}

}  // namespace

QByteArray format(const TMessdaten& messdaten, int schranken, std::optional<double> fahnenbreite)
{
    // The loop below indexes the record directly, so it needs the clamped count.
    const int n = std::clamp(schranken, 0, kSchranken);
    QStringList kopf{QStringLiteral("Position in m"), QStringLiteral("Zeit dunkel in s"),
                     QStringLiteral("Zeit hell in s"), QStringLiteral("Dunkelzeit in s")};
    if (fahnenbreite)
        kopf.append(QStringLiteral("Geschwindigkeit in m/s"));
    QString text = zeile(kopf);
    for (int k = 1; k <= n; ++k) {
        const double dunkel = messdaten.ZeitDunkel[k];
        const double hell = messdaten.ZeitHell[k];
        QStringList felder{zahl(auswertung::position(k)), zahl(dunkel), zahl(hell), zahl(hell - dunkel)};
        if (fahnenbreite) {
            const auto v = auswertung::fahnenGeschwindigkeit(messdaten, k, *fahnenbreite);
            // A missing speed still adds an empty field, so that the row has as many fields as the
            // header.
            felder.append(v ? zahl(*v) : QString());
        }
        text += zeile(felder);
    }
    text += kZeilenende;
    text += zeile({QStringLiteral("Zeit in s"), QStringLiteral("Geschwindigkeit in m/s")});
    // Pairs without a speed have no row here, so a row's number does not tell its barrier pair.
    for (const QPointF& p : auswertung::vtPunkte(messdaten, n))
        text += zeile({zahl(p.x()), zahl(p.y())});
    return mitBom(text);
}

void write(const QString& path, const TMessdaten& messdaten, int schranken, std::optional<double> fahnenbreite)
{
    common::replaceFile(path, format(messdaten, schranken, fahnenbreite));
}

QByteArray tabelle(const QList<QStringList>& zeilen)
{
    QString text;
    for (const QStringList& felder : zeilen)
        text += zeile(felder);
    return mitBom(text);
}

QString mitEndung(const QString& name, const QString& endung)
{
    const QString neu = QLatin1Char('.') + endung;
    if (name.endsWith(neu, Qt::CaseInsensitive))
        return name;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // lastIndexOf gives -1 when nothing is found, so a name without a dot fails this test. In
    // "a.b/messung" the dot (1) lies before the slash (3) and belongs to the folder, so the
    // extension is appended.
    if (dot > slash)
        return name.left(dot) + neu;
    return name + neu;
}

QString vorschlag(const QString& dateiname, const QString& endung)
{
    // Without the check an empty name would become the bare extension, such as ".csv".
    return dateiname.isEmpty() ? QString() : mitEndung(dateiname, endung);
}

}  // namespace csvexport
