// Whole-file reading and crash-safe replacing, reporting failures as file errors.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace common {

// Reads the whole file; the file is closed again before anything is raised.
// Throws FileError (2 missing file, 3 missing folder, 5 access denied, ...).
QByteArray readWholeFile(const QString& path);

// Replaces `path` with `bytes`: writes a temporary file in the same folder, flushes
// it to disk and renames it over `path`, keeping the old file's owner, group and mode
// where the user may set them. On any failure the temporary file is removed, an
// existing file keeps its contents, and FileError is thrown. Symbolic links are followed
// to the last one's target, which is replaced; the links stay. An existing file the user
// may not write is refused with code 5 and stays untouched; one the user may write in a
// folder where no temporary file can be made or renamed is written in place, as is a
// device or pipe at `path` (such as /dev/full). In place, the file size limit is checked
// and the disk space reserved before the first byte changes, so that a size limit (EFBIG)
// or a full disk (101) leaves the old contents; only a crash while the new bytes are being
// written can leave a file that begins with new bytes and ends with old ones.
void replaceFile(const QString& path, const QByteArray& bytes);

// Reads the lines of a text file one at a time, reading no more of the file than the lines
// asked for: LF or CR LF ends a line, any other CR is dropped from its line, 0x1A ends the
// file, and a last line without a line end counts. One byte is one character (Latin-1).
// A line of more than `maxLineLength` bytes before its line end ends the reading with
// LineTooLongError, so that no file (not even /dev/zero) is held in memory unbounded.
class TextLineReader {
public:
    static constexpr qsizetype kMaxLineLength = 65536;

    // Opens `path` for reading; throws FileError. The file is closed when the reader goes.
    explicit TextLineReader(const QString& path, qsizetype maxLineLength = kMaxLineLength);
    // Lines of bytes already in memory.
    explicit TextLineReader(QByteArray contents, qsizetype maxLineLength = kMaxLineLength);
    ~TextLineReader();
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    // The next line, or nothing at the end of the file. Throws FileError when reading
    // fails and LineTooLongError.
    std::optional<QString> next();

private:
    // Appends the next piece of the file to m_buffer; false at its end.
    bool readMore();

    QString m_path;
    int m_fd = -1;
    qsizetype m_maxLineLength;
    QByteArray m_buffer;
    qsizetype m_start = 0;  // where the current line begins in m_buffer
    qsizetype m_scan = 0;   // how far m_buffer has been searched for its end
    bool m_atEnd = false;
    int m_lineNumber = 0;
};

// All lines of `contents`, split as TextLineReader splits them, of any length.
QList<QString> textLines(const QByteArray& contents);

}  // namespace common
