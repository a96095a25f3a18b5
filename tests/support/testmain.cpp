// Test main: GUI tests run on Qt's offscreen platform; the error and notice boxes are switched
// off; XDG_STATE_HOME is a temporary folder of the run.
#include "common/errorbox.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trilvan"));
    common::setErrorBoxSink([](const QString& text) {
        ADD_FAILURE() << "unexpected error box: " << text.toStdString();
    });
    common::setNoticeBoxSink([](const QString& text) {
        ADD_FAILURE() << "unexpected notice box: " << text.toStdString();
    });
    // What the program keeps for a start after a crash goes to a folder of this run, never to
    // the user's own state folder.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    return RUN_ALL_TESTS();
}
