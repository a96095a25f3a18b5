// Tests of whole-file reading and crash-safe replacing, their failures and what survives them.
#include "common/errors.h"
#include "common/fileio.h"
#include "tests/support/testsupport.h"
#include "tests/support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

class FileIoTest : public testing::Test {
protected:
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // Names in the test folder, so that a left-over temporary file shows.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }

    static int fileErrorCodeOf(const std::function<void()>& operation)
    {
        try {
            operation();
        } catch (const common::FileError& error) {
            return error.code();
        }
        return 0;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileIoTest, ReadsTheWholeFileByteForByte)
{
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)  // more than one read chunk, every byte value
        bytes.append(static_cast<char>(i % 256));
    testsupport::writeFile(path("big.bin"), bytes);
    EXPECT_EQ(common::readWholeFile(path("big.bin")), bytes);
    testsupport::writeFile(path("empty.bin"), QByteArray());
    EXPECT_TRUE(common::readWholeFile(path("empty.bin")).isEmpty());
}

TEST_F(FileIoTest, ReadFailuresGiveTheirFileErrors)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"missing.tvd", 2},
        {"nofolder/missing.tvd", 3},
        {"folder", 5},  // a folder is no file to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileErrorCodeOf([&] { common::readWholeFile(path(c.name)); }), c.code);
    }
}

TEST_F(FileIoTest, ReplacingCreatesOrReplacesAndLeavesNothingElse)
{
    common::replaceFile(path("a.tvd"), "first");
    EXPECT_EQ(testsupport::fileContents(path("a.tvd")), QByteArray("first"));
    common::replaceFile(path("a.tvd"), "second, longer");
    EXPECT_EQ(testsupport::fileContents(path("a.tvd")), QByteArray("second, longer"));
    common::replaceFile(path("a.tvd"), "3");
    EXPECT_EQ(testsupport::fileContents(path("a.tvd")), QByteArray("3"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("a.tvd")});
}

TEST_F(FileIoTest, ReplacingKeepsModeAndSymbolicLink)
{
    // Owned by another user and group, which root keeps.
    testsupport::writeFile(path("real.cfg"), "old");
    const testsupport::UnprivilegedUser other = testsupport::unprivilegedUser();
    ASSERT_TRUE(testsupport::setOwnerAndMode(path("real.cfg"), other.uid, other.gid, 0640));
    ASSERT_TRUE(QFile::link(path("real.cfg"), path("link.cfg")));

    common::replaceFile(path("link.cfg"), "new");

    EXPECT_TRUE(QFileInfo(path("link.cfg")).isSymLink());
    EXPECT_EQ(testsupport::fileContents(path("real.cfg")), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("real.cfg")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, other.uid);
    EXPECT_EQ(st.st_gid, other.gid);
}

// The folder "ordner" in `dir` with `mode`, the unprivileged user's or root's; empty when it
// cannot be made.
QString userFolder(const testsupport::SharedTemporaryFolder& dir, bool own, mode_t mode)
{
    const testsupport::UnprivilegedUser user = testsupport::unprivilegedUser();
    const QString folder = dir.filePath(QStringLiteral("ordner"));
    if (!dir.isValid() || !QDir().mkdir(folder) ||
        !testsupport::setOwnerAndMode(folder, own ? user.uid : 0, own ? user.gid : 0, mode))
        return QString();
    return folder;
}

// What an ordinary user may replace, and how: the safe save where the user may write the
// file and its folder, in place where only the file, refused where not the file.
TEST(FileIoPermissions, ReplacingFollowsTheUsersPermissions)
{
    const testsupport::UnprivilegedUser user = testsupport::unprivilegedUser();
    const gid_t otherGroup = 100;  // "users": a further group of the user in the child
    enum class Outcome { Refused, Replaced, InPlace };
    struct Case {
        const char* what;
        bool ownFolder;   // the folder belongs to the user (0755); else to root
        mode_t folderMode;
        bool fileExists;
        bool ownFile;     // the file belongs to the user; else to root
        gid_t fileGroup;
        mode_t fileMode;
        Outcome outcome;
    };
    const Case cases[] = {
        {"read-only own file", true, 0755, true, true, user.gid, 0444, Outcome::Refused},
        {"root's file the user may only read", true, 0755, true, false, 0, 0644, Outcome::Refused},
        {"own file of a further group", true, 0755, true, true, otherGroup, 0640, Outcome::Replaced},
        {"root's file the user may write", true, 0755, true, false, 0, 0666, Outcome::Replaced},
        {"own file in root's folder", false, 0755, true, true, user.gid, 0644, Outcome::InPlace},
        {"new file in root's folder", false, 0755, false, true, 0, 0, Outcome::Refused},
        {"root's writable file in a shared sticky folder", false, 01777, true, false, 0, 0666, Outcome::InPlace},
        {"read-only own file in root's folder", false, 0755, true, true, user.gid, 0444, Outcome::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SharedTemporaryFolder dir;
        const QString folder = userFolder(dir, c.ownFolder, c.folderMode);
        ASSERT_FALSE(folder.isEmpty());
        const QString file = folder + QStringLiteral("/messung.tvd");
        const QByteArray native = QFile::encodeName(file);
        struct stat before {};
        if (c.fileExists) {
            testsupport::writeFile(file, "alte Messung");
            ASSERT_TRUE(testsupport::setOwnerAndMode(file, c.ownFile ? user.uid : 0, c.fileGroup, c.fileMode));
            ASSERT_EQ(::stat(native.constData(), &before), 0);
        }

        const std::string code = testsupport::runAsUnprivileged(
            [&] {
                try {
                    common::replaceFile(file, "neue Messung");
                } catch (const common::FileError& e) {
                    return std::to_string(e.code()) + " " + e.message().toStdString();
                }
                return std::string("0");
            },
            {otherGroup});

        struct stat after {};
        const bool existsAfter = ::stat(native.constData(), &after) == 0;
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(code, "5 Dateizugriff verweigert");
            EXPECT_EQ(existsAfter, c.fileExists);
        } else {
            EXPECT_EQ(code, "0");
            ASSERT_TRUE(existsAfter);
        }
        if (!c.fileExists)
            continue;
        EXPECT_EQ(testsupport::fileContents(file),
                  QByteArray(c.outcome == Outcome::Refused ? "alte Messung" : "neue Messung"));
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        if (c.ownFile || c.outcome != Outcome::Replaced) {  // root's owner and group the user cannot keep
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
        }
        // The safe save leaves a new file behind the name; the others the same one.
        EXPECT_EQ(after.st_ino != before.st_ino, c.outcome == Outcome::Replaced);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("messung.tvd")});
    }
}

TEST_F(FileIoTest, FailedReplaceKeepsTheOldFileAndRemovesTheTemporary)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    testsupport::writeFile(path("folder/keep.txt"), "inside");
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"nofolder/new.tvd", 3},
        {"folder", 5},  // a folder cannot be replaced by a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = entries();
        EXPECT_EQ(fileErrorCodeOf([&] { common::replaceFile(path(c.name), "data"); }), c.code);
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(testsupport::fileContents(path("folder/keep.txt")), QByteArray("inside"));
}

TEST_F(FileIoTest, WriteFailureHalfwayKeepsTheOldFile)
{
    // A file size limit makes the write of the temporary file fail after some bytes
    // (EFBIG), which works for any user, root included.
    testsupport::writeFile(path("old.tvd"), "old contents");
    const QByteArray big(4096, 'x');

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const int code = fileErrorCodeOf([&] { common::replaceFile(path("old.tvd"), big); });

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(testsupport::fileContents(path("old.tvd")), QByteArray("old contents"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("old.tvd")});
}

TEST_F(FileIoTest, DiskFullIsReported)
{
    // /dev/full answers every write with ENOSPC; a device is written in place, never renamed over.
    try {
        common::replaceFile(QStringLiteral("/dev/full"), "data");
        ADD_FAILURE() << "nothing raised";
    } catch (const common::FileError& error) {
        EXPECT_EQ(error.code(), 101);
        EXPECT_EQ(error.message(), QStringLiteral("Zu wenig Speicherplatz"));
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A chain of symbolic links is followed to its last target, whose contents are replaced; the
// links stay links. A loop of links is refused and creates nothing.
TEST_F(FileIoTest, ReplacingFollowsAChainOfLinksToTheLastTarget)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("daten")));
    testsupport::writeFile(path("daten/data.tvd"), "alte Messung");
    // a.tvd -> b.tvd (relative) -> daten/data.tvd (relative, in another folder)
    ASSERT_EQ(::symlink("daten/data.tvd", QFile::encodeName(path("b.tvd")).constData()), 0);
    ASSERT_EQ(::symlink("b.tvd", QFile::encodeName(path("a.tvd")).constData()), 0);

    common::replaceFile(path("a.tvd"), "neue Messung");

    EXPECT_EQ(testsupport::fileContents(path("daten/data.tvd")), QByteArray("neue Messung"));
    EXPECT_EQ(QFileInfo(path("a.tvd")).symLinkTarget(), path("b.tvd"));
    EXPECT_EQ(QFileInfo(path("b.tvd")).symLinkTarget(), path("daten/data.tvd"));
    EXPECT_EQ(QDir(path("daten")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("data.tvd")});

    ASSERT_EQ(::symlink("schleife2.tvd", QFile::encodeName(path("schleife1.tvd")).constData()), 0);
    ASSERT_EQ(::symlink("schleife1.tvd", QFile::encodeName(path("schleife2.tvd")).constData()), 0);
    const QStringList before = entries();
    EXPECT_EQ(fileErrorCodeOf([&] { common::replaceFile(path("schleife1.tvd"), "x"); }), ELOOP);
    EXPECT_EQ(entries(), before);
}

// A save that cannot be completed fails before the old file's first byte changes: a file
// size limit (RLIMIT_FSIZE) is checked, and the disk space reserved, before writing. As an
// ordinary user, in place (the folder is root's) and through a temporary file (the user's
// own folder). SIGXFSZ is ignored in the child, as a write beyond the limit would otherwise
// end it before anything could be checked.
TEST(FileIoPermissions, ASizeLimitFailsBeforeTheOldFileChanges)
{
    const testsupport::UnprivilegedUser user = testsupport::unprivilegedUser();
    struct Case {
        const char* what;
        bool ownFolder;
        qsizetype newSize;
        const char* outcome;
    };
    const QByteArray old(3000, 'a');
    const Case cases[] = {
        {"in place, beyond the limit", false, 8192, "27 E/A-Fehler 27"},
        {"through a temporary file, beyond the limit", true, 8192, "27 E/A-Fehler 27"},
        {"in place, shorter than the old file", false, 100, "0"},
        {"in place, up to the limit", false, 4096, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SharedTemporaryFolder dir;
        const QString folder = userFolder(dir, c.ownFolder, 0755);
        ASSERT_FALSE(folder.isEmpty());
        const QString file = folder + QStringLiteral("/messung.tvd");
        testsupport::writeFile(file, old);
        ASSERT_TRUE(testsupport::setOwnerAndMode(file, user.uid, user.gid, 0644));
        const QByteArray neu(c.newSize, 'n');

        const std::string outcome = testsupport::runAsUnprivileged([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return std::string("no size limit");
            try {
                common::replaceFile(file, neu);
            } catch (const common::FileError& e) {
                return std::to_string(e.code()) + " " + e.message().toStdString();
            }
            return std::string("0");
        });

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(testsupport::fileContents(file), std::string(c.outcome) == "0" ? neu : old);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("messung.tvd")});
    }
}

}  // namespace
