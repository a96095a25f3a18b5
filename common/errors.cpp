// The application's error classes and the mapping of system errors to file error codes.
#include "common/errors.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <utility>

namespace common {

// Maps errno values to the program's own file error codes and German texts, and builds the
// exceptions that carry them. raiseFileError derives both from the same errno and path, the number
// through fileErrorCode and the wording through osFileErrorMessage. The base class also stores the
// message as UTF-8, because what() returns a pointer into that array; it is converted from the
// member, the parameter having been moved from.
AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

FileError::FileError(int code)
    : AppError(fileErrorMessage(code))
    , m_code(code)
{
}

FileError::FileError(int code, QString message)
    : AppError(std::move(message))
    , m_code(code)
{
}

ListIndexError::ListIndexError(int index)
    : AppError(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index))
{
}

LineTooLongError::LineTooLongError(int line, qsizetype limit)
    : AppError(QStringLiteral("Zeile %1 der Datei ist länger als %2 Zeichen").arg(line).arg(limit))
{
}

QString fileErrorMessage(int code)
{
    switch (code) {
    case kFileNotFound:
        return QStringLiteral("Datei nicht gefunden");
    case kPathNotFound:
        return QStringLiteral("Ungültiger Dateiname");
    case kTooManyOpenFiles:
        return QStringLiteral("Zu viele geöffnete Dateien");
    case kAccessDenied:
        return QStringLiteral("Dateizugriff verweigert");
    case kReadBeyondEnd:
        return QStringLiteral("Versuch hinter dem Dateiende zu lesen");
    case kDiskFull:
        return QStringLiteral("Zu wenig Speicherplatz");
    case kInvalidNumericInput:
        return QStringLiteral("Ungültige numerische Eingabe");
    default:
        return QStringLiteral("E/A-Fehler %1").arg(code);
    }
}

int fileErrorCode(int osError, const QString& path)
{
    switch (osError) {
    case ENOENT: {
        if (path.isEmpty())
            return kFileNotFound;
        // For /a/b/x.txt this asks about /a/b: if that is a folder, only the file is missing.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        return folder.isDir() ? kFileNotFound : kPathNotFound;
    }
    case ENOTDIR:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // opening a folder as a file: refused access, as a user sees it
        return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    default:
        return osError;
    }
}

QString osFileErrorMessage(int osError, const QString& path)
{
    const int code = fileErrorCode(osError, path);
    // EIO is 5 and comes back as 5, which would read as kAccessDenied, so the bare number is
    // reported. ENOENT is 2 and may rightly map to 2, hence its exemption.
    if (code == osError && osError != ENOENT)  // passed through unmapped
        return QStringLiteral("E/A-Fehler %1").arg(osError);
    return fileErrorMessage(code);
}

void raiseFileError(int osError, const QString& path)
{
    throw FileError(fileErrorCode(osError, path), osFileErrorMessage(osError, path));
}

QString errorBoxText(const QString& message)
{
    // A final letter or digit gets a full stop; '!' (33), ')' (41) and '.' (46) do not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

}  // namespace common
