// Tests of the file error mapping, the error classes and the error box with its handler guard.
#include "common/errorbox.h"
#include "common/errors.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace {

// Codes with a text of their own show that text, and others fall back to the number: 21 gives
// "E/A-Fehler 21", and 5000 shows that large codes do the same. The lookup function and the
// exception built from the bare code must agree.
TEST(FileErrors, MessagesFollowTheirCodes)
{
    struct Case {
        int code;
        const char* message;
    };
    const Case cases[] = {
        {2, "Datei nicht gefunden"},
        {3, "Ungültiger Dateiname"},
        {4, "Zu viele geöffnete Dateien"},
        {5, "Dateizugriff verweigert"},
        {100, "Versuch hinter dem Dateiende zu lesen"},
        {101, "Zu wenig Speicherplatz"},
        {106, "Ungültige numerische Eingabe"},
        {21, "E/A-Fehler 21"},
        {5000, "E/A-Fehler 5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(common::fileErrorMessage(c.code), QString::fromUtf8(c.message));
        const common::FileError error(c.code);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        // STREQ compares bytes, so the umlaut in "Ungültiger Dateiname" fails here if what() uses
        // another encoding than this source file.
        EXPECT_STREQ(error.what(), c.message);  // UTF-8
    }
}

// ENOENT alone does not decide the code: a missing file in an existing folder gives 2, a missing
// folder gives 3. An empty path or a bare relative name counts as a missing file.
TEST(FileErrors, SystemErrorsMapToCodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither file is created; the two paths differ only in whether the parent folder exists,
    // which is why a real temporary folder is needed.
    const QString inExistingFolder = dir.filePath(QStringLiteral("missing.tvd"));
    const QString inMissingFolder = dir.filePath(QStringLiteral("nofolder/missing.tvd"));

    struct Case {
        int osError;
        QString path;
        int code;
        const char* message;
    };
    // The last rows rely on Linux errno values. EIO is 5, the same number as the code for denied
    // access, so the text must be chosen from the errno and not from the resulting code: EACCES
    // gives 5 with "Dateizugriff verweigert", EIO gives 5 with "E/A-Fehler 5".
    const Case cases[] = {
        {ENOENT, inExistingFolder, 2, "Datei nicht gefunden"},
        {ENOENT, inMissingFolder, 3, "Ungültiger Dateiname"},
        {ENOENT, QString(), 2, "Datei nicht gefunden"},
        {ENOENT, QStringLiteral("relative-name-in-current-folder.cfg"), 2, "Datei nicht gefunden"},
        {ENOTDIR, inExistingFolder, 3, "Ungültiger Dateiname"},
        {EMFILE, QString(), 4, "Zu viele geöffnete Dateien"},
        {ENFILE, QString(), 4, "Zu viele geöffnete Dateien"},
        {EACCES, QString(), 5, "Dateizugriff verweigert"},
        {EPERM, QString(), 5, "Dateizugriff verweigert"},
        {EROFS, QString(), 5, "Dateizugriff verweigert"},
        {EISDIR, QString(), 5, "Dateizugriff verweigert"},
        {ENOSPC, QString(), 101, "Zu wenig Speicherplatz"},
        {EDQUOT, QString(), 101, "Zu wenig Speicherplatz"},
        {EFBIG, QString(), EFBIG, "E/A-Fehler 27"},
        // Error numbers that equal one of the codes keep their number but not its message.
        {EIO, QString(), 5, "E/A-Fehler 5"},
        {EINTR, QString(), 4, "E/A-Fehler 4"},
        {ENETUNREACH, QString(), 101, "E/A-Fehler 101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.osError << " path " << c.path.toStdString());
        EXPECT_EQ(common::fileErrorCode(c.osError, c.path), c.code);
        EXPECT_EQ(common::osFileErrorMessage(c.osError, c.path), QString::fromUtf8(c.message));
        try {
            // The raised error has to carry the errno's own message. Building it from the code
            // alone would turn EIO into "Dateizugriff verweigert", as FileError(5) does in the
            // test above.
            common::raiseFileError(c.osError, c.path);
            ADD_FAILURE() << "nothing raised";
        } catch (const common::FileError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
}

// Two different indexes show that the number in the text comes from the argument.
TEST(ListIndexErrors, NameTheIndex)
{
    EXPECT_EQ(common::ListIndexError(-1).message(), QStringLiteral("Listenindex überschreitet das Maximum (-1)"));
    EXPECT_EQ(common::ListIndexError(-25).message(), QStringLiteral("Listenindex überschreitet das Maximum (-25)"));
}

// The last character decides: a full stop is added only if its code is greater than that of '.'
// (46). '!' is 33 and ')' is 41, so both stay as they are, while '/' is 47 and gets one. An empty
// message has no last character and stays empty.
TEST(ErrorBox, TextGetsAFullStopAfterCharactersAbovePoint)
{
    struct Case {
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"Datei nicht gefunden", "Datei nicht gefunden."},
        {"'' ist kein gültiger Integerwert", "'' ist kein gültiger Integerwert."},
        {"E/A-Fehler 5", "E/A-Fehler 5."},           // digit
        {"Listenindex überschreitet das Maximum (-1)", "Listenindex überschreitet das Maximum (-1)"},  // ')' is below '.'
        {"Fertig.", "Fertig."},
        {"Achtung!", "Achtung!"},
        {"a-", "a-"},                                // '-' is below '.'
        {"a/", "a/."},                               // '/' is just above '.'
        {"Größe ä", "Größe ä."},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(common::errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.text));
    }
}

// Collects what the error box would show; restores the test main's sink afterwards.
class GuardTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The sink holds a pointer to this fixture, so TearDown must replace it before the fixture
        // is destroyed.
        common::setErrorBoxSink([this](const QString& text) { m_shown << text; });
    }
    void TearDown() override
    {
        // This sink captures nothing and can outlive the fixture; a box shown outside these tests
        // then counts as a failure instead of opening a modal window.
        common::setErrorBoxSink([](const QString& text) {
            ADD_FAILURE() << "unexpected error box: " << text.toStdString();
        });
    }
    // Texts in the order shown. GoogleTest builds a new fixture for each test, so the list starts
    // empty.
    QStringList m_shown;
};

TEST_F(GuardTest, HandlerThatEndsNormallyShowsNothing)
{
    bool ran = false;
    EXPECT_TRUE(common::runGuarded([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(m_shown.isEmpty());
}

// Whatever type is thrown, the guard returns false and passes on one text, with the full stop rule
// applied: "Kaputt" becomes "Kaputt.", but the list index text ending in ')' is unchanged. The
// thrown int carries no message and gets a fixed text.
TEST_F(GuardTest, ErrorEndsTheHandlerAndIsShownOnce)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        QString shown;
    };
    const Case cases[] = {
        {"file error", [] { throw common::FileError(2); }, QStringLiteral("Datei nicht gefunden.")},
        {"conversion error", [] { throw common::ConversionError(QStringLiteral("'x' ist kein gültiger Integerwert")); },
         QStringLiteral("'x' ist kein gültiger Integerwert.")},
        {"list index error", [] { throw common::ListIndexError(-1); },
         QStringLiteral("Listenindex überschreitet das Maximum (-1)")},
        {"standard exception", [] { throw std::runtime_error("Kaputt"); }, QStringLiteral("Kaputt.")},
        {"anything else", [] { throw 42; }, QStringLiteral("Unbekannter Fehler.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so without clearing, the second case would also see the
        // first one's text.
        m_shown.clear();
        bool reachedEnd = false;
        EXPECT_FALSE(common::runGuarded([&] {
            c.raise();
            reachedEnd = true;
        }));
        EXPECT_FALSE(reachedEnd);
        // Comparing with a list of one entry checks the text and that it was shown exactly once.
        EXPECT_EQ(m_shown, QStringList{c.shown});
    }
}

TEST(ErrorBoxWidget, IsACriticalBoxWithOkAndTheApplicationsName)
{
    // With an empty sink the call below opens the real message box.
    common::setErrorBoxSink({});
    QApplication::setApplicationDisplayName(QStringLiteral("Trilvan Test"));

    // Filled by the timer's lambda through references, which stay valid because showErrorBox does
    // not return until the box is closed.
    QString caption, text, buttonText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // The box is modal: inspect and close it from inside its own event loop.
    QTimer::singleShot(0, [&] {
        // The cast gives null if no modal widget is active or it is not a QMessageBox.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        buttonText = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->text() : QString();
        // The click ends the box's event loop, so everything to be checked is copied out first.
        box->button(QMessageBox::Ok)->click();
    });
    // The timer must be queued before this call, which blocks in the box's own event loop; that
    // loop is what runs the lambda.
    common::showErrorBox(QStringLiteral("Datei nicht gefunden"));

    // The failing sink is put back before the checks, so later tests do not open real boxes.
    common::setErrorBoxSink([](const QString& shown) {
        ADD_FAILURE() << "unexpected error box: " << shown.toStdString();
    });
    EXPECT_EQ(caption, QStringLiteral("Trilvan Test"));
    EXPECT_EQ(text, QStringLiteral("Datei nicht gefunden."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    // The label is compared exactly, so a translated one or one with a mnemonic such as "&OK"
    // would fail.
    EXPECT_EQ(buttonText, QStringLiteral("OK"));
}

}  // namespace
