// Writing and reading the measurement data file (.tvd) in the regional number format.
#include "core/datafile.h"

#include "common/errors.h"
#include "common/fileio.h"
#include "common/numfmt.h"

#include <QList>
#include <optional>

namespace datafile {

namespace {

const char* const kHeader = "Ort ; Zeit dunkel; Zeit hell;";

void parseHeader(const QString& header, TMessdaten& record)
{
    // Only the last character counts; a header of one character gives an empty text.
    const QString digit = header.size() < 2 ? QString() : header.right(1);
    record.Aufloesung = common::toInteger(digit);
}

void parseDataLine(const QString& line, int barrier, TMessdaten& record)
{
    if (line.isEmpty())
        return;
    const QList<QString> fields = line.split(QLatin1Char(';'));
    if (fields.size() == 1) {
        record.ZeitHell[barrier] = common::toNumber(line);
        return;
    }
    // fields[0] is the position, never converted; every field followed by ";" is the
    // dark time (the last one wins); the text after the last ";" is the bright time.
    for (qsizetype i = 1; i + 1 < fields.size(); ++i)
        record.ZeitDunkel[barrier] = common::toNumber(fields[i]);
    if (!fields.last().isEmpty())
        record.ZeitHell[barrier] = common::toNumber(fields.last());
}

}  // namespace

QByteArray format(const TMessdaten& record)
{
    // Spaltenzahl and Aufloesung are 2/3 and 0/1 here; a negative value, which the
    // program never holds, would be written with its minus sign.
    QString text = QLatin1String(kHeader) + QString::number(record.Spaltenzahl)
                   + QString::number(record.Aufloesung) + QLatin1String("\r\n");
    for (int k = 1; k <= kSchranken; ++k) {
        const long double position = static_cast<long double>(k - 1) * 0.1L;
        text += common::formatGeneral(position) + QLatin1Char(';')
                + common::formatGeneral(record.ZeitDunkel[k]) + QLatin1Char(';')
                + common::formatGeneral(record.ZeitHell[k]) + QLatin1String("\r\n");
    }
    return text.toLatin1();
}

void write(const QString& path, const TMessdaten& record)
{
    common::replaceFile(path, format(record));
}

namespace {

// The header and up to ten data lines; the rest of the file is not read.
void parseLines(common::TextLineReader& reader, TMessdaten& record)
{
    const std::optional<QString> header = reader.next();
    if (!header)
        return;
    parseHeader(*header, record);
    // Data line j belongs to barrier j.
    for (int j = 1; j <= kSchranken; ++j) {
        const std::optional<QString> line = reader.next();
        if (!line)
            return;
        parseDataLine(*line, j, record);
    }
}

}  // namespace

void read(const QString& path, TMessdaten& record)
{
    // Parsing works on a copy: a failure leaves the record as it was. The reader closes
    // the file as the error leaves this function, before any error shows.
    TMessdaten loaded = record;
    {
        common::TextLineReader reader(path);
        parseLines(reader, loaded);
    }
    record.ZeitDunkel = loaded.ZeitDunkel;
    record.ZeitHell = loaded.ZeitHell;
    record.Aufloesung = loaded.Aufloesung;
}

void parse(const QByteArray& contents, TMessdaten& record)
{
    common::TextLineReader reader(contents);
    parseLines(reader, record);
}

QString withTvdExtension(const QString& name)
{
    // Any dot after the last folder separator starts the extension, a leading one included.
    const qsizetype nameStart = name.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= nameStart)
        return name.left(dot) + QLatin1String(".tvd");
    return name + QLatin1String(".tvd");
}

}  // namespace datafile
