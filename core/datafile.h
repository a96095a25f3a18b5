// The measurement data file (.tvd): eleven CR LF lines, fields separated by ";",
// numbers in the regional format. Free of widgets.
#pragma once

#include "core/messdaten.h"

#include <QByteArray>
#include <QString>

namespace datafile {

// The file's bytes for a record: header with Spaltenzahl and Aufloesung, ten barrier lines.
QByteArray format(const TMessdaten& record);

// Writes the file through a temporary file in the same folder that is renamed over
// `path` only when everything was written; the old file survives a failure.
// Throws common::FileError.
void write(const QString& path, const TMessdaten& record);

// Reads `path` into `record`: Aufloesung from the header's last character, ZeitDunkel
// and ZeitHell from the data lines. Reading stops after the tenth data line. The record
// changes only when all of that has been read. Throws common::FileError,
// common::ConversionError or common::LineTooLongError (a line over 64 KiB).
void read(const QString& path, TMessdaten& record);

// Parses file contents as read() does, into `record` (which it changes as it goes).
void parse(const QByteArray& contents, TMessdaten& record);

// The part from the last "." after the last "/" replaced by ".tvd"; else ".tvd" appended.
QString withTvdExtension(const QString& name);

}  // namespace datafile
