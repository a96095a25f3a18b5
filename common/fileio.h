// Whole-file reading and crash-safe replacing, reporting failures as file errors.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace common {

// Reads the whole file; the file is closed again before anything is raised.
// Throws FileError (2 missing file, 3 missing folder, 5 access denied, ...).
QByteArray readWholeFile(const QString& path);

// Replaces `path` with `bytes`: writes a temporary file in the same folder, flushes
// it to disk and renames it over `path`. On any failure the temporary file is removed,
// an existing file keeps its contents, and FileError is thrown. A device or pipe at
// `path` (such as /dev/full) cannot be replaced by renaming and is written directly.
void replaceFile(const QString& path, const QByteArray& bytes);

// The lines of a text file: LF or CR LF ends a line, any other CR is dropped from its
// line, 0x1A ends the file, and a last line without a line end counts. One byte is one
// character (Latin-1).
QList<QString> textLines(const QByteArray& contents);

}  // namespace common
