// Qt's own texts in German: buttons, the file dialog and a platform text, whatever the locale.
#include "common/qttexte.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

struct Texts {
    QString cancel;
    QString save;
    QString fileNameLabel;
    QString platformCancel;
};

Texts qtTexts()
{
    Texts t;
    // The texts are read from real widgets built on each call, so they show whichever translator
    // is installed at that moment. The returned strings are independent of the widgets, which are
    // gone by then.
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    t.cancel = box.button(QDialogButtonBox::Cancel)->text();
    t.save = box.button(QDialogButtonBox::Save)->text();
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // If the label is not found the text stays empty, and the comparisons in the test fail instead
    // of a null pointer being used.
    if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel")))
        t.fileNameLabel = label->text();
    t.platformCancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    return t;
}

TEST(QtTexte, QtsOwnButtonsAndDialogsSpeakGerman)
{
    // The tests run in the C locale: without the translations Qt speaks English.
    const Texts english = qtTexts();
    ASSERT_EQ(english.cancel, QStringLiteral("Cancel"));

    QTranslator* translator = common::installGermanQtTexts();
    ASSERT_NE(translator, nullptr);
    const Texts german = qtTexts();
    // The translator is removed and deleted before the comparisons, so a failing one cannot leave
    // later tests with German texts. The test owns the returned object.
    QCoreApplication::removeTranslator(translator);
    delete translator;

    EXPECT_EQ(german.cancel, QStringLiteral("Abbrechen"));
    EXPECT_EQ(german.save, QStringLiteral("Speichern"));
    EXPECT_EQ(german.platformCancel, QStringLiteral("Abbrechen"));
    EXPECT_EQ(english.fileNameLabel, QStringLiteral("File &name:"));
    EXPECT_EQ(german.fileNameLabel, QStringLiteral("Datei&name:"));
}

}  // namespace
