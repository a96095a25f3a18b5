// Whole-file reading and crash-safe replacing through POSIX calls, so that errno is exact.
#include "common/fileio.h"

#include "common/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

void writeDirectly(const QString& path, const QByteArray& native, const QByteArray& bytes)
{
    const int fd = ::open(native.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        raiseFileError(errno, path);
    if (!writeAll(fd, bytes)) {
        const int error = errno;
        ::close(fd);
        raiseFileError(error, path);
    }
    if (::close(fd) != 0)
        raiseFileError(errno, path);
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
    // A symbolic link stays; the file it points to is replaced.
    QString target = path;
    const QFileInfo linkInfo(path);
    if (linkInfo.isSymLink())
        target = linkInfo.symLinkTarget();
    const QByteArray native = QFile::encodeName(target);

    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        writeDirectly(path, native, bytes);
        return;
    }

    QByteArray tempName;
    const int fd = createTemporary(target, tempName);
    if (fd < 0)
        raiseFileError(errno, path);

    bool ok = writeAll(fd, bytes);
    if (ok && exists)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    int error = errno;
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

QList<QString> textLines(const QByteArray& contents)
{
    QByteArray text = contents;
    const qsizetype end = text.indexOf('\x1A');
    if (end >= 0)
        text.truncate(end);

    QList<QString> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype stop = text.indexOf('\n', start);
        if (stop < 0)
            stop = text.size();
        QByteArray line = text.mid(start, stop - start);
        line.replace('\r', QByteArray());
        lines.append(QString::fromLatin1(line));
        start = stop + 1;
    }
    return lines;
}

}  // namespace common
