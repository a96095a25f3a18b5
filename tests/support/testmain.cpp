// Test main: GUI tests run on Qt's offscreen platform; the error box is switched off.
#include "common/errorbox.h"

#include <QApplication>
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
    return RUN_ALL_TESTS();
}
