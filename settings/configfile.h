// The configuration file trilvan.cfg: three CR LF lines, one decimal integer each (device,
// input, minimum amplitude); then, where they are not the defaults, two further lines: the
// kind of barrier as its word ("ton", "einseitig", "sprung", "hell") and the sign of a
// step's dark edge ("positiv", "negativ").
#pragma once

#include "settings/grundeinstellungen.h"

#include <QByteArray>
#include <QString>

namespace configfile {

inline const char* const kFileName = "trilvan.cfg";

// Reads the file at start. When it cannot be opened: 0, 0 and 5000, "Ton bei Dunkel" with a
// positive sign, nothing raised. Otherwise three lines are converted in order; a line that
// does not convert throws common::ConversionError, the fields before it keeping their new
// values. Then the kind and the sign: a missing line or a word the program does not know
// means "Ton bei Dunkel" and positive, without complaint.
void read(TGrundeinstellungen& settings, const QString& path = QString::fromLatin1(kFileName));

// Converts file contents as read() does once the file is open.
void parse(const QByteArray& contents, TGrundeinstellungen& settings);

// Writes the values through a temporary file renamed over `path` only when all was
// written: the three lines, and the kind and the sign only when either is not the default
// (so that a file written before the kinds existed stays as it was). Throws
// common::FileError; the old file survives a failure.
void write(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude,
           const QString& path = QString::fromLatin1(kFileName));
void write(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude, Schrankenart::Art art,
           std::int32_t vorzeichen, const QString& path = QString::fromLatin1(kFileName));
// The file's contents for these values.
QByteArray contents(std::int32_t geraetNr, std::int32_t eingangNr, std::int32_t mindestamplitude,
                    Schrankenart::Art art = Schrankenart::Art::Ton, std::int32_t vorzeichen = 1);

}  // namespace configfile
