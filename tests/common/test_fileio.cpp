// Tests of whole-file reading and crash-safe replacing, their failures and what survives them.
#include "common/errors.h"
#include "common/fileio.h"
#include "tests/support/testsupport.h"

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
    testsupport::writeFile(path("real.cfg"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path("real.cfg")).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(path("real.cfg"), path("link.cfg")));

    common::replaceFile(path("link.cfg"), "new");

    EXPECT_TRUE(QFileInfo(path("link.cfg")).isSymLink());
    EXPECT_EQ(testsupport::fileContents(path("real.cfg")), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("real.cfg")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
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

}  // namespace
