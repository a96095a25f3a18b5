// The CSV export for spreadsheets: UTF-8 with a byte order mark, ";" between fields,
// numbers with the regional decimal separator, CR LF line ends. Free of widgets.
#pragma once

#include "core/messdaten.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace csvexport {

// The file's bytes for barriers 1 to `schranken` (clamped to 0..10): the header
// "Position in m;Zeit dunkel in s;Zeit hell in s;Dunkelzeit in s" and one row per barrier
// (Dunkelzeit = ZeitHell - ZeitDunkel), an empty line, then the header
// "Zeit in s;Geschwindigkeit in m/s" and one row per mean speed between neighbouring
// barriers. Numbers by the general number formatter (up to 15 significant digits).
// With a flag width `fahnenbreite` (m), the barrier rows get a fifth field
// "Geschwindigkeit in m/s": the width over the dark time, empty where that is not positive.
QByteArray format(const TMessdaten& messdaten, int schranken, std::optional<double> fahnenbreite = {});

// Writes format() to `path`, replacing an existing file only when everything was
// written. Throws common::FileError.
void write(const QString& path, const TMessdaten& messdaten, int schranken, std::optional<double> fahnenbreite = {});

// Rows of fields as such a file's bytes: ";" between fields, CR LF, the byte order mark.
QByteArray tabelle(const QList<QStringList>& zeilen);

// `name` with the extension `endung` (without the dot): kept when the name already has
// it in any letter case; otherwise the part from the last "." after the last "/" is
// replaced, or the extension appended. So an export never lands on a .tvd file.
QString mitEndung(const QString& name, const QString& endung);

// The export's name offered first: the data file's name with `endung`, or nothing.
QString vorschlag(const QString& dateiname, const QString& endung);

}  // namespace csvexport
