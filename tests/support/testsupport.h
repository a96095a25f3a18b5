// Helpers of the Qt tests: the error box collected, a temporary current folder, and
// dispatching posted events.
#pragma once

#include "common/errorbox.h"

#include <QCoreApplication>
#include <QDir>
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

}  // namespace testsupport
