// The main window's file names and keyboard: the preset names of the save dialogs (Qt's own
// dialog and "Aufnahme speichern") and Tab through the measuring controls and the grid.
#include "app/filedialogs.h"
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "app/diagramm.h"
#include "tests/support/unprivileged.h"
#include "tests/support/windowsupport.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using testsupport::pump;

class WindowFilesTest : public testsupport::WindowTest {
protected:
    // A complete measurement of the demo run (after one quiet buffer, which the detector
    // ignores), so that the record holds data and a recording is kept.
    void measurement(TForm1& f)
    {
        f.Dunkelzeit1->trigger();
        std::vector<std::int16_t> samples(4410, 0);
        samples.insert(samples.end(), m_run.samples.begin(), m_run.samples.end());
        m_waveIn.setSamples(samples, false);
        f.B_Start->click();
        record(static_cast<int>(samples.size() / 4410) + 10);
        ASSERT_EQ(f.Messdaten.AnzahlSchranken, 10);
        ASSERT_FALSE(f.aufnahme().samples().empty());
    }

    const audio::DemoRun m_run = audio::makeDemoRun(5);

    // The preset "Aufnahme speichern" offers; the dialog is cancelled.
    QString wavPreset(TForm1& f)
    {
        m_dialogs.answers.push_back(std::nullopt);
        const std::size_t before = m_dialogs.wavPresets.size();
        f.AufnahmeSpeichern1->trigger();
        EXPECT_EQ(m_dialogs.wavPresets.size(), before + 1);
        return m_dialogs.wavPresets.empty() ? QString() : m_dialogs.wavPresets.back();
    }
};

TEST_F(WindowFilesTest, SaveDialogPresetKeepsTheTvdExtension)
{
    // Qt's own save dialog with the data file's filters: the name shown is the preset,
    // whichever entry of the filter is preselected.
    QtFileDialogs dialogs;
    const QString preset = m_dir.filePath(QStringLiteral("lauf1.tvd"));
    std::vector<QString> shown;
    auto readAndAccept = [&shown] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        shown.push_back(edit->text());
        if (shown.size() == 1)  // the second time "Alle Dateien" is preselected
            dialog->selectNameFilter(QtFileDialogs::nameFilters().value(1));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the button does
    };
    for (int i = 0; i < 2; ++i) {
        QTimer::singleShot(0, readAndAccept);
        EXPECT_TRUE(dialogs.getSaveFileName(nullptr, preset).has_value());
    }
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("lauf1.tvd"), QStringLiteral("lauf1.tvd")}));
}

TEST_F(WindowFilesTest, RecordingIsOfferedUnderANameOfItsOwn)
{
    TForm1& f = create();
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    measurement(f);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    // Named after its start time while nothing else names it, also after a load.
    const QString byTime = wavPreset(f);
    const QRegularExpression pattern(QStringLiteral("^aufnahme_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)\\.wav$"));
    const QRegularExpressionMatch match = pattern.match(byTime);
    ASSERT_TRUE(match.hasMatch()) << byTime.toStdString();
    const QDateTime started = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    EXPECT_TRUE(started >= before && started <= after) << byTime.toStdString();

    // A data file saved from its measurement names it.
    const QString lauf = m_dir.filePath(QStringLiteral("lauf1"));
    m_dialogs.answers.push_back(lauf);
    f.Speichernunter1->trigger();
    EXPECT_EQ(wavPreset(f), lauf + QStringLiteral(".wav"));

    // A loaded file neither renames it nor, saved again, gives it its name.
    testsupport::writeFile(m_dir.filePath(QStringLiteral("lang.tvd")), "Ort ; Zeit dunkel; Zeit hell;21\r\n0;0;0\r\n");
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("lang.tvd")));
    f.Laden1->trigger();
    EXPECT_EQ(wavPreset(f), lauf + QStringLiteral(".wav"));
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("kopie.tvd")));
    f.Speichernunter1->trigger();
    EXPECT_EQ(wavPreset(f), lauf + QStringLiteral(".wav"));

    // A new measurement is a new recording: none of the old names is offered.
    measurement(f);
    EXPECT_TRUE(pattern.match(wavPreset(f)).hasMatch());

    // Loaded first, then measured: the data file saved afterwards holds the measurement.
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("lang.tvd")));
    f.Laden1->trigger();
    measurement(f);
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("lauf2.tvd")));
    f.Speichernunter1->trigger();
    EXPECT_EQ(wavPreset(f), m_dir.filePath(QStringLiteral("lauf2.wav")));
}

TEST_F(WindowFilesTest, FilesTheUserMayNotWriteStayUntouched)
{
    // Every file the window writes, as an ordinary user (root may write any file): data file,
    // CSV, image and recording, each a read-only file of the user's own.
    TForm1& f = create();
    measurement(f);
    f.Diagramm1->trigger();
    ASSERT_NE(f.diagramm(), nullptr);

    testsupport::SharedTemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const testsupport::UnprivilegedUser user = testsupport::unprivilegedUser();
    ASSERT_TRUE(testsupport::setOwnerAndMode(dir.path(), user.uid, user.gid, 0755));
    const QStringList names{QStringLiteral("messung.tvd"), QStringLiteral("messung.csv"), QStringLiteral("messung.png"),
                            QStringLiteral("messung.wav")};
    for (const QString& name : names) {
        testsupport::writeFile(dir.filePath(name), "alt");
        ASSERT_TRUE(testsupport::setOwnerAndMode(dir.filePath(name), user.uid, user.gid, 0444));
        m_dialogs.answers.push_back(dir.filePath(name));
    }
    m_dialogs.replaceAnswers.push_back(true);

    const std::string report = testsupport::runAsUnprivileged([&] {
        std::string texts;
        common::setErrorBoxSink([&texts](const QString& text) { texts += text.toStdString() + "|"; });
        f.Speichernunter1->trigger();
        f.ExportierenCsv1->trigger();
        f.diagramm()->bildSpeichernKnopf()->click();
        f.AufnahmeSpeichern1->trigger();
        return texts;
    });
    m_dialogs.answers.clear();  // answered in the child
    m_dialogs.replaceAnswers.clear();

    std::string expected;
    for (const QString& name : names)
        expected += "Dateizugriff verweigert.\n\nDatei: " + dir.filePath(name).toStdString() + "|";
    EXPECT_EQ(report, expected);

    for (const QString& name : names)
        EXPECT_EQ(testsupport::fileContents(dir.filePath(name)), QByteArray("alt")) << name.toStdString();
}

TEST_F(WindowFilesTest, TabLeavesTheGridForTheNextControl)
{
    TForm1& f = create();
    f.show();
    QApplication::setActiveWindow(&f);
    f.Dunkelzeit1->trigger();
    f.B_Start->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(f.focusWidget(), f.B_Start);

    auto press = [&f](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* from = f.focusWidget();
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(from, &event);
        pump(1);
        return f.focusWidget();
    };
    // "Messung starten", the grid, "Abbrechen"; and back again.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::NoModifier), f.SG);
    EXPECT_EQ(press(Qt::Key_Tab, Qt::NoModifier), f.B_abbruch);
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), f.SG);
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), f.B_Start);
}

}  // namespace
