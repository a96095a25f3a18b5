// Whole-file reading and crash-safe replacing through POSIX calls, so that errno is exact.
#include "common/fileio.h"

#include "common/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <limits>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

// Writes everything; false with errno set on failure.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Opens a new file with a name of its own next to `target`; -1 with errno on failure.
int createTemporary(const QString& target, QByteArray& tempName)
{
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = info.absolutePath() + QLatin1String("/.") + info.fileName()
                             + QLatin1Char('.')
                             + QString::number(QRandomGenerator::global()->generate(), 36)
                             + QLatin1String(".tmp");
        tempName = QFile::encodeName(name);
        const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// 0, or EFBIG when the process may not write a file of `size` bytes (RLIMIT_FSIZE): checked
// before writing, since a write beyond the limit raises SIGXFSZ, which ends the program.
int sizeAllowed(qsizetype size)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<rlim_t>(size) > limit.rlim_cur ? EFBIG : 0;
}

// Reserves the disk space of `size` bytes for the open regular file `fd`, whose size is
// `oldSize`: 0, or the error (a full disk) after giving the file its old size back.
int reserve(int fd, qsizetype size, off_t oldSize)
{
    if (size == 0)
        return 0;
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0)
        return 0;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size != oldSize)
        (void)::ftruncate(fd, oldSize);
    return error;
}

// Writes `bytes` over the existing file `native` in place, for devices and for files in a
// folder where no temporary file can be made. A regular file is checked against the size
// limit and gets its space reserved before its first byte changes, so that a full disk or a
// size limit leaves it as it was; it is cut to the new size only after the new contents.
void writeInPlace(const QString& path, const QByteArray& native, const QByteArray& bytes, bool regular)
{
    if (regular) {
        if (const int error = sizeAllowed(bytes.size()))
            raiseFileError(error, path);
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | (regular ? 0 : O_TRUNC));
    if (fd < 0)
        raiseFileError(errno, path);
    bool ok = true;
    int error = 0;
    if (regular) {
        struct stat old {};
        if (::fstat(fd, &old) != 0) {
            ok = false;
            error = errno;
        } else if ((error = reserve(fd, bytes.size(), old.st_size)) != 0) {
            ok = false;
        }
    }
    if (ok) {
        ok = writeAll(fd, bytes);
        if (ok && regular)
            ok = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
        error = errno;
    }
    if (!ok) {
        ::close(fd);
        raiseFileError(error, path);
    }
    if (::close(fd) != 0)
        raiseFileError(errno, path);
}

// The file that `path` names after every symbolic link on the way has been followed (a
// chain a -> b -> data follows to data); a link whose target does not exist names that
// target. Throws FileError for a loop of links (ELOOP).
QString finalTarget(const QString& path)
{
    QString target = path;
    for (int hops = 0;; ++hops) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        if (hops >= 40)
            raiseFileError(ELOOP, path);
        target = info.symLinkTarget();
    }
}

// The user may not create or rename files in the folder (or over that file).
bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM;
}

}  // namespace

QByteArray readWholeFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseFileError(errno, path);

    QByteArray contents;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            raiseFileError(error, path);
        }
        if (got == 0)
            break;
        contents.append(chunk, got);
    }
    ::close(fd);  // read-only: nothing can be lost here
    return contents;
}

void replaceFile(const QString& path, const QByteArray& bytes)
{
    // Symbolic links stay; the file that the last of them points to is replaced.
    const QString target = finalTarget(path);
    const QByteArray native = QFile::encodeName(target);

    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        writeInPlace(path, native, bytes, false);
        return;
    }
    // Renaming needs only the folder's write permission; a file the user may not write
    // is refused as opening it for writing would be, and stays untouched.
    if (exists && S_ISREG(old.st_mode) && ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0)
        raiseFileError(errno, path);

    if (const int error = sizeAllowed(bytes.size()))
        raiseFileError(error, path);
    QByteArray tempName;
    const int fd = createTemporary(target, tempName);
    if (fd < 0) {
        const int error = errno;
        // A writable file in a folder the user may not write: written in place.
        if (exists && S_ISREG(old.st_mode) && folderRefuses(error)) {
            writeInPlace(path, native, bytes, true);
            return;
        }
        raiseFileError(error, path);
    }

    // The space first: a full disk fails before anything is written.
    int error = reserve(fd, bytes.size(), 0);
    bool ok = error == 0 && writeAll(fd, bytes);
    if (ok && exists) {
        // The replaced file's owner and group stay where the user may set them (root: both;
        // others: a group they belong to); then its mode, which a change of owner may clear.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    if (ok)
        ok = ::fsync(fd) == 0;
    if (error == 0)
        error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tempName.constData(), native.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tempName.constData());
        // A folder with the sticky bit refuses to rename over another user's file that
        // the user may still write: written in place.
        if (exists && S_ISREG(old.st_mode) && folderRefuses(error)) {
            writeInPlace(path, native, bytes, true);
            return;
        }
        raiseFileError(error, path);
    }

    // Make the rename itself durable; the data are safe either way.
    const int dirFd = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

TextLineReader::TextLineReader(const QString& path, qsizetype maxLineLength)
    : m_path(path), m_maxLineLength(maxLineLength)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        raiseFileError(errno, path);
}

TextLineReader::TextLineReader(QByteArray contents, qsizetype maxLineLength)
    : m_maxLineLength(maxLineLength), m_buffer(std::move(contents)), m_atEnd(true)
{
}

TextLineReader::~TextLineReader()
{
    if (m_fd >= 0)
        ::close(m_fd);  // read-only: nothing can be lost here
}

bool TextLineReader::readMore()
{
    if (m_atEnd)
        return false;
    // What lies before the current line is done with.
    m_buffer.remove(0, m_start);
    m_scan -= m_start;
    m_start = 0;
    constexpr qsizetype kChunk = 65536;
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + kChunk);
    for (;;) {
        const ssize_t got = ::read(m_fd, m_buffer.data() + had, static_cast<size_t>(kChunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            m_buffer.resize(had);
            raiseFileError(error, m_path);
        }
        m_buffer.resize(had + got);
        if (got == 0)
            m_atEnd = true;
        return got > 0;
    }
}

std::optional<QString> TextLineReader::next()
{
    for (;;) {
        const char* data = m_buffer.constData();
        while (m_scan < m_buffer.size() && data[m_scan] != '\n' && data[m_scan] != '\x1A')
            ++m_scan;
        const qsizetype length = m_scan - m_start;
        if (length > m_maxLineLength)
            throw LineTooLongError(m_lineNumber + 1, m_maxLineLength);
        const bool lineEnd = m_scan < m_buffer.size() && data[m_scan] == '\n';
        const bool fileEnd = m_scan < m_buffer.size() && data[m_scan] == '\x1A';
        if (lineEnd || fileEnd || !readMore()) {
            if (!lineEnd && length == 0)  // nothing after the last line end
                return std::nullopt;
            QByteArray line = m_buffer.mid(m_start, length);
            line.replace('\r', QByteArray());
            if (lineEnd) {
                m_start = m_scan + 1;
                m_scan = m_start;
            } else {  // 0x1A or the end: no more lines
                m_atEnd = true;
                m_buffer.clear();
                m_start = m_scan = 0;
            }
            ++m_lineNumber;
            return QString::fromLatin1(line);
        }
    }
}

QList<QString> textLines(const QByteArray& contents)
{
    TextLineReader reader(contents, std::numeric_limits<qsizetype>::max());
    QList<QString> lines;
    while (auto line = reader.next())
        lines.append(*line);
    return lines;
}

}  // namespace common
