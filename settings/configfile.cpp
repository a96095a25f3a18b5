// Reading the configuration file at start and replacing it when the settings are chosen.
#include "settings/configfile.h"

#include "common/fileio.h"
#include "common/numfmt.h"

#include <QFile>
#include <QList>

namespace configfile {

void read(TGrundeinstellungen& settings, const QString& path)
{
    // Probe: a file that cannot be opened (missing, unreadable, a folder) means defaults.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        settings.GeraetNr = 0;
        settings.EingangNr = 0;
        settings.Mindestamplitude = 5000;
        settings.Art = Schrankenart::Art::Ton;
        settings.Vorzeichen = 1;
        return;
    }
    // A file that cannot be read reads as empty, like every line beyond its end.
    const QByteArray contents = file.error() == QFileDevice::NoError ? file.readAll() : QByteArray();
    file.close();
    parse(contents, settings);
}

void parse(const QByteArray& contents, TGrundeinstellungen& settings)
{
    // Lines end as in every text file of the program (LF or CR LF; a lone CR is dropped).
    // Each field takes its value as soon as its line converts, so a failure keeps the
    // fields before it.
    const QList<QString> lines = common::textLines(contents);
    const auto line = [&lines](int index) { return index < lines.size() ? lines[index] : QString(); };
    settings.GeraetNr = common::toInteger(line(0));
    settings.EingangNr = common::toInteger(line(1));
    settings.Mindestamplitude = common::toInteger(line(2));
    settings.Art = Schrankenart::ausWort(line(3).trimmed()).value_or(Schrankenart::Art::Ton);
    settings.Vorzeichen = Schrankenart::vorzeichenAusWort(line(4).trimmed()).value_or(1);
}

QByteArray contents(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude,
                    Schrankenart::Art art, std::int32_t vorzeichen)
{
    QByteArray bytes = QByteArray::number(geraetNr) + "\r\n" + QByteArray::number(eingangNr) + "\r\n"
                       + QByteArray::number(mindestamplitude) + "\r\n";
    const int sign = vorzeichen < 0 ? -1 : 1;
    if (art != Schrankenart::Art::Ton || sign != 1)
        bytes += Schrankenart::wort(art).toLatin1() + "\r\n" + Schrankenart::vorzeichenWort(sign).toLatin1() + "\r\n";
    return bytes;
}

void write(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude, const QString& path)
{
    common::replaceFile(path, contents(geraetNr, eingangNr, mindestamplitude));
}

void write(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude, Schrankenart::Art art,
           std::int32_t vorzeichen, const QString& path)
{
    common::replaceFile(path, contents(geraetNr, eingangNr, mindestamplitude, art, vorzeichen));
}

}  // namespace configfile
