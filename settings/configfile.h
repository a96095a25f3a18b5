// The configuration file trilvan.cfg: three CR LF lines, one decimal integer each.
#pragma once

#include "settings/grundeinstellungen.h"

#include <QByteArray>
#include <QString>

namespace configfile {

inline const char* const kFileName = "trilvan.cfg";

// Reads the file at start. When it cannot be opened: 0, 0 and 5000, nothing raised.
// Otherwise four lines are read and three converted in order; a line that does not
// convert throws common::ConversionError, the fields before it keeping their new values.
void read(TGrundeinstellungen& settings, const QString& path = QString::fromLatin1(kFileName));

// Converts file contents as read() does once the file is open.
void parse(const QByteArray& contents, TGrundeinstellungen& settings);

// Writes the three values through a temporary file renamed over `path` only when all
// was written. Throws common::FileError; the old file survives a failure.
void write(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude,
           const QString& path = QString::fromLatin1(kFileName));

}  // namespace configfile
