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
    // Four lines are read; the fourth is not used. Each field takes its value as soon
    // as its line converts, so a failure keeps the fields before it.
    const QList<QString> lines = common::textLines(contents);
    const auto line = [&lines](int index) { return index < lines.size() ? lines[index] : QString(); };
    settings.GeraetNr = common::toInteger(line(0));
    settings.EingangNr = common::toInteger(line(1));
    settings.Mindestamplitude = common::toInteger(line(2));
}

void write(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude, const QString& path)
{
    const QByteArray bytes = QByteArray::number(geraetNr) + "\r\n" + QByteArray::number(eingangNr) + "\r\n"
                             + QByteArray::number(mindestamplitude) + "\r\n";
    common::replaceFile(path, bytes);
}

}  // namespace configfile
