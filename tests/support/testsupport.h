// Helpers of the Qt tests: the error box collected, a temporary current folder, dispatching
// posted events, whole files written and read, and a locale with a decimal comma.
#pragma once

#include "common/errorbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace testsupport {

// Collects what the error box would have shown (the text with its full stop) while it lives;
// afterwards an error box fails the test again.
class ErrorBoxes {
public:
    ErrorBoxes()
    {
        common::setErrorBoxSink([this](const QString& text) { texts.push_back(text); });
    }
    ~ErrorBoxes()
    {
        common::setErrorBoxSink(
            [](const QString& text) { ADD_FAILURE() << "unexpected error box: " << text.toStdString(); });
    }
    ErrorBoxes(const ErrorBoxes&) = delete;
    ErrorBoxes& operator=(const ErrorBoxes&) = delete;

    std::vector<QString> texts;
};

// The same for notice boxes.
class NoticeBoxes {
public:
    NoticeBoxes()
    {
        common::setNoticeBoxSink([this](const QString& text) { texts.push_back(text); });
    }
    ~NoticeBoxes()
    {
        common::setNoticeBoxSink(
            [](const QString& text) { ADD_FAILURE() << "unexpected notice box: " << text.toStdString(); });
    }
    NoticeBoxes(const NoticeBoxes&) = delete;
    NoticeBoxes& operator=(const NoticeBoxes&) = delete;

    std::vector<QString> texts;
};

// Makes a temporary folder the current one while it lives (trilvan.cfg is read from there).
class InTemporaryFolder {
public:
    InTemporaryFolder() : m_oldDir(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~InTemporaryFolder() { QDir::setCurrent(m_oldDir); }
    InTemporaryFolder(const InTemporaryFolder&) = delete;
    InTemporaryFolder& operator=(const InTemporaryFolder&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_oldDir;
};

// Dispatches what has been posted, without waiting for anything.
inline void pump(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

// Writes `bytes` as the whole of `file`.
inline void writeFile(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The whole of `file`; empty (and a failure) when it cannot be read.
inline QByteArray fileContents(const QString& file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return f.readAll();
}

// Builds the locale "xx_KOMMA" (decimal comma, numbers only) into `dir`, so that the machine
// needs no installed locale; use it with LOCPATH=dir and LC_ALL or LC_NUMERIC=xx_KOMMA.
// localedef complains about the categories the source leaves out and exits non-zero; only
// its LC_NUMERIC is used.
inline ::testing::AssertionResult buildCommaLocale(const QString& dir)
{
    const QString data = QStringLiteral(TRILVAN_SOURCE_DIR "/tests/common/data/");
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-c"), QStringLiteral("-i"), data + QStringLiteral("decimal-comma-numbers-only.locale"),
                     QStringLiteral("-f"), data + QStringLiteral("comma-and-point-only.charmap"),
                     QDir(dir).filePath(QStringLiteral("xx_KOMMA"))});
    localedef.waitForFinished(-1);
    if (!QFile::exists(QDir(dir).filePath(QStringLiteral("xx_KOMMA/LC_NUMERIC"))))
        return ::testing::AssertionFailure() << "localedef: " << localedef.readAll().toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport

// Failing comparisons of texts print the text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
