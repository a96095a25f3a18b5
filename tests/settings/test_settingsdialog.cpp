// Tests of the settings dialog against the simulated mixer: lists, selections, scroll bar,
// "Auswählen" with its file, the close box, and the choice of an input from the dialog.
#include "settings/configfile.h"
#include "settings/config_u.h"
#include "settings/mixerselection.h"
#include "settingstestsupport.h"
#include "tests/support/unprivileged.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace settingstest;
using mixer::SimulatedMixerService;
using Op = SimulatedMixerService::Op;

// The user types `text` into the list's edit field, key by key.
void type(QComboBox* box, const QString& text)
{
    // sendEvent delivers at once, so the handlers of one key have run before the next is sent. The
    // upper-case code serves as the key code, which is how Qt numbers letters ('x' gives Key_X),
    // while the event's text keeps the character as typed. Text already in the field is only
    // replaced if the caller selects it first.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(box->lineEdit(), &press);
    }
}

// Holds one dialog per test and builds it late, so that a test can first set up its cards with
// start() and fill in m_settings.
class SettingsDialog : public SettingsFixture {
protected:
    // Creates the dialog on the first call and returns the same one afterwards. The lists are
    // filled from the mixer while it is built, so start() and m_settings must come first; a test
    // that runs several setups resets m_form before each.
    TForm2& form()
    {
        if (!m_form)
            m_form = std::make_unique<TForm2>(mixer(), m_settings);
        return *m_form;
    }

    // Shown as the main window shows it, but without a modal loop.
    TForm2& shownForm()
    {
        // show() returns at once, unlike exec(), so the test can go on and operate the dialog;
        // result() can still be read after it has closed.
        form().show();
        return *m_form;
    }

    void TearDown() override
    {
        // The dialog was built on the fixture's mixer and settings, so it has to go before the
        // base class takes them down.
        m_form.reset();
        SettingsFixture::TearDown();
    }

    std::unique_ptr<TForm2> m_form;
};

// Compares texts, positions and ranges of the dialog as built, without any card, so nothing here
// depends on what a mixer reports.
TEST_F(SettingsDialog, DesignSettings)
{
    start({});
    TForm2& f = form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Auswahl der Grundeinstellungen"));
    EXPECT_EQ(f.geometry(), QRect(249, 208, 526, 354));
    EXPECT_EQ(f.GroupBox1->title(), QStringLiteral("  Soundkarte für Aufnahme auswählen  "));
    EXPECT_EQ(f.GroupBox1->geometry(), QRect(32, 24, 425, 281));
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Soundkarte :"));
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Eingangskanal :"));
    EXPECT_EQ(f.B_wahl->text(), QStringLiteral("Auswählen"));
    EXPECT_EQ(f.B_wahl->geometry(), QRect(200, 232, 75, 25));
    EXPECT_TRUE(f.ComboBox1->isEditable());
    EXPECT_TRUE(f.ComboBox2->isEditable());
    EXPECT_EQ(f.ComboBox1->geometry().topLeft(), QPoint(176, 72));
    EXPECT_EQ(f.ComboBox2->geometry().topLeft(), QPoint(176, 128));
    EXPECT_EQ(f.ComboBox1->width(), 145);
    EXPECT_EQ(f.ScrollBar1->orientation(), Qt::Horizontal);
    EXPECT_EQ(f.ScrollBar1->geometry(), QRect(176, 184, 217, 16));
    // The limits 1000 and 15000 are what other tests rely on when they expect a value outside them
    // to be moved. Step and page step are both 1, so a click into the track moves no further than
    // an arrow.
    EXPECT_EQ(f.ScrollBar1->minimum(), 1000);
    EXPECT_EQ(f.ScrollBar1->maximum(), 15000);
    EXPECT_EQ(f.ScrollBar1->singleStep(), 1);
    EXPECT_EQ(f.ScrollBar1->pageStep(), 1);
    EXPECT_EQ(f.L_mixer->pos(), QPoint(32, 32));
    EXPECT_EQ(f.Label3->pos(), QPoint(32, 184));
    // Tab order: the device list, the input list, the button, the scroll bar.
    const QList<QWidget*> controls{f.ComboBox1, f.ComboBox2, f.B_wahl, f.ScrollBar1};
    // The focus chain is a ring that also holds widgets other than the four controls, so those are
    // skipped. The walk ends when it is back at the first list or has found all four; the second
    // condition saves going round the rest of the ring.
    QList<QWidget*> order{f.ComboBox1};
    for (QWidget* w = f.ComboBox1->nextInFocusChain(); w != f.ComboBox1 && order.size() < 4;
         w = w->nextInFocusChain()) {
        if (controls.contains(w) && !order.contains(w))
            order << w;
    }
    EXPECT_EQ(order, controls);
}

// Everything is already in place after construction: the dialog is not shown here, yet both lists,
// the selection, the scroll bar and the label agree with the settings.
TEST_F(SettingsDialog, OneDeviceShowsItsInputsWithTheConfiguredOneSelected)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 1, 7000};
    TForm2& f = form();

    EXPECT_EQ(f.L_mixer->text(), QStringLiteral("1 Schnittstelle(n) im System"));
    EXPECT_EQ(items(f.ComboBox1), QStringList{QStringLiteral("Karte A")});
    EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("Karte A"));
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 1);
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("B"));
    EXPECT_EQ(f.ScrollBar1->value(), 7000);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :7000"));
    EXPECT_EQ(mixer().MixerId(), 0);
    // Creating the dialog switches no input and leaves the settings alone.
    EXPECT_TRUE(sim().callsOf(Op::SetControlValues).empty());
    expectSettings(m_settings, 0, 1, 7000);
}

// The list has the indices 0 to 2, so 3 is the first one beyond it. The inputs are still listed in
// full; only the selection is absent, with index -1 for each of the four values.
TEST_F(SettingsDialog, ConfiguredInputOutsideTheListSelectsNone)
{
    for (const int eingangNr : {3, 99, -1, -7}) {
        SCOPED_TRACE(eingangNr);
        // The dialog of the previous pass refers to the earlier setup and must be gone before
        // start() makes a new one; form() then builds a fresh dialog.
        m_form.reset();
        start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
        m_settings = {0, eingangNr, 5000};
        TForm2& f = form();
        EXPECT_EQ(items(f.ComboBox2), (QStringList{"A", "B", "C"}));
        EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
    }
}

// GeraetNr is 1, but the dialog starts on device 0 and applies EingangNr to the inputs of that
// device. Confirming without touching anything therefore stores device 0 in place of 1.
TEST_F(SettingsDialog, TwoDevicesOpenOnTheFirstWhateverGeraetNrSays)
{
    start({card("Karte A", {"A1", "A2"}, Switch::Mute), card("Karte B", {"B1", "B2", "B3"}, Switch::Mux)});
    m_settings = {1, 0, 5000};
    TForm2& f = shownForm();

    EXPECT_EQ(f.L_mixer->text(), QStringLiteral("2 Schnittstelle(n) im System"));
    EXPECT_EQ(items(f.ComboBox1), (QStringList{"Karte A", "Karte B"}));
    EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"A1", "A2"}));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(mixer().MixerId(), 0);

    // The click takes the current indices of the two lists and the position of the scroll bar,
    // writes them to the file and to the settings and closes the dialog as accepted.
    f.B_wahl->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(fileLines(), (QStringList{"0", "0", "5000"}));
    expectSettings(m_settings, 0, 0, 5000);
}

TEST_F(SettingsDialog, ChoosingTheSecondDeviceOpensItAndRefillsTheInputs)
{
    start({card("Karte A", {"A1", "A2"}, Switch::Mute), card("Karte B", {"B1", "B2", "B3"}, Switch::Mux)});
    m_settings = {0, 1, 5000};
    TForm2& f = shownForm();
    // Building the dialog has already made calls to the mixer; only those caused by the choice
    // below are to be counted.
    sim().clearCalls();

    pick(f.ComboBox1, 1);
    EXPECT_EQ(mixer().MixerId(), 1);
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"B1", "B2", "B3"}));
    // EingangNr 1 would exist in the new list too, but it was chosen for the other card, so no
    // input is selected after a change of device.
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
    EXPECT_TRUE(f.ComboBox2->currentText().isEmpty());
    EXPECT_TRUE(sim().callsOf(Op::SetControlValues).empty()) << "no input is switched";
    expectSettings(m_settings, 0, 1, 5000);

    // Back to the first device, then confirmed with an input of it.
    pick(f.ComboBox1, 0);
    EXPECT_EQ(mixer().MixerId(), 0);
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"A1", "A2"}));
    // The inputs were refilled by the change of device, so input 2 can be picked only after it;
    // Karte A has no third input.
    pick(f.ComboBox1, 1);
    pick(f.ComboBox2, 2);
    f.B_wahl->click();
    EXPECT_EQ(fileLines(), (QStringList{"1", "2", "5000"}));
    expectSettings(m_settings, 1, 2, 5000);
}

// setCurrentIndex moves the selection without running the change handlers, whereas pick() acts as
// the user and does run them. So the device stays 0 and the inputs listed remain those of Karte A,
// although the device list now stands on Karte B.
TEST_F(SettingsDialog, SettingAnIndexFromTheProgramRunsNoHandler)
{
    start({card("Karte A", {"A1", "A2"}, Switch::Mute), card("Karte B", {"B1", "B2", "B3"}, Switch::Mute)});
    TForm2& f = form();
    // Clears the calls made while the dialog was built, so that the last check can demand that
    // there are none at all, not even reading ones.
    sim().clearCalls();
    f.ComboBox1->setCurrentIndex(1);
    f.ComboBox2->setCurrentIndex(1);
    EXPECT_EQ(mixer().MixerId(), 0);
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"A1", "A2"}));
    EXPECT_TRUE(sim().calls().empty());
}

// Typed text belongs to no item, so the index of the device list becomes -1. The handler still
// runs and fills the input list again from the device that is open, here device 1.
TEST_F(SettingsDialog, TypingIntoTheDeviceListKeepsTheOpenDeviceAndRefillsFromIt)
{
    start({card("Karte A", {"A1", "A2"}, Switch::Mute), card("Karte B", {"B1", "B2", "B3"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = form();
    pick(f.ComboBox1, 1);
    pick(f.ComboBox2, 2);

    // Selects the text "Karte B", so that the key replaces it instead of being added to it.
    f.ComboBox1->lineEdit()->selectAll();
    type(f.ComboBox1, QStringLiteral("x"));
    EXPECT_EQ(f.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("x"));
    EXPECT_EQ(mixer().MixerId(), 1);
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"B1", "B2", "B3"}));
    // Input 2 had been picked before; that the index is now -1 shows that the list was filled
    // anew.
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);

    f.B_wahl->click();
    // The indices are stored as they stand, so typed text ends up as -1 for device and input, even
    // though Karte B is still open.
    EXPECT_EQ(fileLines(), (QStringList{"-1", "-1", "5000"}));
}

// The label follows the scroll bar at every move, while the settings and the file change only with
// the button. Someone who tries out a value and closes the dialog thus changes nothing.
TEST_F(SettingsDialog, ScrollBarShowsItsPositionAtOnceAndIsStoredOnlyByAuswaehlen)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();

    f.ScrollBar1->setValue(8000);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :8000"));
    EXPECT_EQ(m_settings.Mindestamplitude, 5000);
    EXPECT_FALSE(QFile::exists(QStringLiteral("trilvan.cfg")));

    // An arrow click and a click into the track each move by 1.
    f.ScrollBar1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f.ScrollBar1->value(), 8001);
    f.ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(f.ScrollBar1->value(), 8000);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :8000"));

    f.B_wahl->click();
    EXPECT_EQ(m_settings.Mindestamplitude, 8000);
    // The amplitude is the third line of the file. value(2) returns an empty string if the file
    // has fewer lines, so the test fails with a message instead of stopping.
    EXPECT_EQ(fileLines().value(2), QStringLiteral("8000"));
}

// A configured 20000 puts the bar at 15000 and 500 puts it at 1000, while 15000 itself is still
// within the range. The button stores the position of the bar, so confirming brings such a value
// into the range.
TEST_F(SettingsDialog, AmplitudeOutsideTheRangeStandsAtTheNearerLimit)
{
    struct Case {
        int configured;
        int position;
    };
    for (const Case c : {Case{20000, 15000}, Case{500, 1000}, Case{0, 1000}, Case{15000, 15000}}) {
        SCOPED_TRACE(c.configured);
        m_form.reset();
        start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
        m_settings = {0, 0, c.configured};
        TForm2& f = shownForm();
        EXPECT_EQ(f.ScrollBar1->value(), c.position);
        // The label still names the configured value, for example 20000 while the bar stands at
        // 15000. It takes on the bar's value once the bar moves.
        EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :%1").arg(c.configured));
        f.B_wahl->click();
        EXPECT_EQ(m_settings.Mindestamplitude, c.position);
        EXPECT_EQ(fileLines().value(2), QString::number(c.position));
    }
}

// The close box hides the dialog without destroying it, so everything picked in it survives in the
// widgets although the settings keep their old values.
TEST_F(SettingsDialog, CloseBoxWritesNothingAndKeepsTheStateForTheNextShowing)
{
    start({card("Karte A", {"A1", "A2"}, Switch::Mute), card("Karte B", {"B1", "B2", "B3"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    pick(f.ComboBox1, 1);
    pick(f.ComboBox2, 2);
    f.ScrollBar1->setValue(9000);

    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(QStringLiteral("trilvan.cfg")));
    expectSettings(m_settings, 0, 0, 5000);
    EXPECT_EQ(mixer().MixerId(), 1) << "the device the list opened stays open";

    // This is the same object shown again, not a new one: it comes up with device 1, input 2 and
    // 9000 and does not go back to the settings {0, 0, 5000}.
    f.show();
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"B1", "B2", "B3"}));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 2);
    EXPECT_EQ(f.ScrollBar1->value(), 9000);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :9000"));
}

// In many dialogs Return triggers the default button. Here it must not, since the lists are
// editable and a user may press it just to finish typing.
TEST_F(SettingsDialog, ReturnInAnEditFieldDoesNotConfirm)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    TForm2& f = shownForm();
    f.ComboBox2->lineEdit()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(f.ComboBox2->lineEdit(), &press);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(QFile::exists(QStringLiteral("trilvan.cfg")));

    // Typed text that names an item stays typed text: Return does not pick the item.
    f.ComboBox2->lineEdit()->selectAll();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(f.ComboBox2->lineEdit(), &typed);
    // These two conditions make the next step meaningful: if typing alone had completed the text
    // to "B" or selected the item, the effect of Return could not be told apart. Text and item
    // differ only in case.
    ASSERT_EQ(f.ComboBox2->currentText(), QStringLiteral("b"));
    ASSERT_EQ(f.ComboBox2->currentIndex(), -1);
    QCoreApplication::sendEvent(f.ComboBox2->lineEdit(), &press);
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("b"));
}

// With no item to select, the two edit fields show a request to choose as plain text and both
// indices are -1.
TEST_F(SettingsDialog, NoDeviceAtAll)
{
    start({});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    EXPECT_EQ(f.L_mixer->text(), QStringLiteral("0 Schnittstelle(n) im System"));
    EXPECT_EQ(f.ComboBox1->count(), 0);
    EXPECT_EQ(f.ComboBox2->count(), 0);
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("Gerät auswählen"));
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("Eingang auswählen"));

    f.B_wahl->click();
    // The click is accepted even so and stores -1 for device and input; the amplitude still comes
    // from the scroll bar.
    EXPECT_EQ(fileLines(), (QStringList{"-1", "-1", "5000"}));
    expectSettings(m_settings, -1, -1, 5000);
}

TEST_F(SettingsDialog, DeviceWithoutRecordingInputsListsNone)
{
    struct Case {
        const char* name;
        std::function<void(SimulatedMixerService&)> prepare;
        // A function instead of a finished device, so that each row builds its card only when its
        // turn comes.
        std::function<mixer::SimDevice()> device;
    };
    const Case cases[] = {
        {"single destination", {}, [] { return cardWithoutRecording("Nur Wiedergabe"); }},
        {"device that fails to open",
         [](SimulatedMixerService& s) { s.failOn(SimulatedMixerService::Failure(Op::Open).forDevice(0)); },
         [] { return card("Kaputt", {"A", "B"}, Switch::Mute); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_form.reset();
        start({c.device()}, c.prepare);
        m_settings = {0, 0, 5000};
        TForm2& f = form();
        // The device is counted and listed although it offers no inputs; only the second list
        // stays empty.
        EXPECT_EQ(f.L_mixer->text(), QStringLiteral("1 Schnittstelle(n) im System"));
        EXPECT_EQ(f.ComboBox1->count(), 1);
        EXPECT_EQ(f.ComboBox2->count(), 0);
        // Picking the device runs the change handler, which fills the inputs again. The result
        // must be the same as when the dialog was built.
        pick(f.ComboBox1, 0);
        EXPECT_EQ(f.ComboBox2->count(), 0);
    }
}

TEST_F(SettingsDialog, AuswaehlenWritesAFileThatTheNextStartReads)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    pick(f.ComboBox2, 2);
    f.ScrollBar1->setValue(6000);
    f.B_wahl->click();

    // Compares raw bytes, since the line ends are part of the format: CR LF after each of the
    // three values, also after the last one.
    EXPECT_EQ(fileBytes(), QByteArray("0\r\n2\r\n6000\r\n"));
    expectSettings(m_settings, 0, 2, 6000);
    // A fresh object, so that input 2 and amplitude 6000 can only have come from the file.
    TGrundeinstellungen read;
    configfile::read(read);
    expectSettings(read, 0, 2, 6000);
}

// The file is written before the settings are changed and before the dialog closes. If writing
// fails, all three stay consistent: no file, old settings, and the dialog open with the choice
// still in it.
TEST_F(SettingsDialog, FailedWriteKeepsTheDialogOpenAndTheSettingsUnchanged)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    pick(f.ComboBox2, 1);
    f.ScrollBar1->setValue(7000);
    // A folder of the same name stands in the way of the file. Opening it for writing fails for
    // every user, also for root, whom file permissions would not stop.
    ASSERT_TRUE(QDir::current().mkdir(QStringLiteral("trilvan.cfg")));

    {
        // Collects the error messages while it exists, so that the click returns without a box
        // waiting for someone to close it. The block ends its life before the second attempt.
        testsupport::ErrorBoxes boxes;
        f.B_wahl->click();
        // The message as it was, and on a line of its own the file it concerns.
        EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Dateizugriff verweigert.\n\nDatei: ") +
                                                    QDir::current().absoluteFilePath(QStringLiteral("trilvan.cfg"))});
    }
    EXPECT_TRUE(f.isVisible());
    expectSettings(m_settings, 0, 0, 5000);

    // Once the file can be written, the same click stores and closes.
    ASSERT_TRUE(QDir::current().rmdir(QStringLiteral("trilvan.cfg")));
    // The dialog still holds input 1 and 7000 from before the failure, so nothing has to be
    // entered again.
    f.B_wahl->click();
    EXPECT_FALSE(f.isVisible());
    expectSettings(m_settings, 0, 1, 7000);
    EXPECT_EQ(fileLines(), (QStringList{"0", "1", "7000"}));
}

TEST_F(SettingsDialog, ConfigurationFileTheUserMayNotWriteIsRefused)
{
    // As an ordinary user (root may write any file): a read-only trilvan.cfg of the user's
    // own stays as it is, and the dialog stays open with the settings unchanged.
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    // Differs from the 5000 in the file and the settings, so that a write or a change that should
    // not happen would be seen.
    f.ScrollBar1->setValue(7000);
    testsupport::SharedTemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const testsupport::UnprivilegedUser user = testsupport::unprivilegedUser();
    // The folder belongs to the user and is writable for them. The refusal must therefore come
    // from the file's own mode 0444 and not from the folder.
    ASSERT_TRUE(testsupport::setOwnerAndMode(dir.path(), user.uid, user.gid, 0755));
    const QString cfg = dir.filePath(QStringLiteral("trilvan.cfg"));
    testsupport::writeFile(cfg, "0\r\n0\r\n5000\r\n");
    ASSERT_TRUE(testsupport::setOwnerAndMode(cfg, user.uid, user.gid, 0444));

    // Only the returned string comes back for checking, so it holds all that matters: whether the
    // dialog is open, each message, and the amplitude in the settings. The folder is changed in
    // here because the dialog writes trilvan.cfg to the current one.
    const std::string report = testsupport::runAsUnprivileged([&] {
        if (!QDir::setCurrent(dir.path()))
            return std::string("cannot enter the folder");
        std::vector<QString> texts;
        common::setErrorBoxSink([&texts](const QString& text) { texts.push_back(text); });
        f.B_wahl->click();
        std::string result = f.isVisible() ? "open" : "closed";
        for (const QString& t : texts)
            result += " | " + t.toStdString();
        return result + " | " + std::to_string(m_settings.Mindestamplitude);
    });

    // Exactly one message lies between "open" and 5000; a second one would add another part, and a
    // setting that had been changed would read 7000.
    EXPECT_EQ(report, "open | Dateizugriff verweigert.\n\nDatei: " + cfg.toStdString() + " | 5000");
    EXPECT_EQ(testsupport::fileContents(cfg), QByteArray("0\r\n0\r\n5000\r\n"));
}

// A suggestion outside the range is moved to the nearer limit, and a note names both numbers: 693
// becomes 1000. Within the range, the limits 1000 and 15000 included, the note is empty.
TEST_F(SettingsDialog, SuggestionOutsideTheRangeSaysWhatWasSet)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    struct Case {
        int suggestion;
        int position;
        const char* note;
    };
    const Case cases[] = {
        {693, 1000, "Vorschlag 693 liegt unter dem kleinsten Wert: Mindestamplitude auf 1000 gesetzt."},
        {7000, 7000, ""},
        {20000, 15000, "Vorschlag 20000 liegt über dem größten Wert: Mindestamplitude auf 15000 gesetzt."},
        {15000, 15000, ""},
        {1000, 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggestion);
        // The source is asked when the button is clicked, not when it is set. Capturing c by
        // reference is enough because it refers to an element of the table, which lives until the
        // end of the test.
        f.setSuggestionSource([&c]() -> std::optional<int> { return c.suggestion; });
        f.B_vorschlag->click();
        EXPECT_EQ(f.ScrollBar1->value(), c.position);
        EXPECT_EQ(f.L_vorschlag->text(), QString::fromUtf8(c.note));
        // The label counts as visible even when its text is empty, so just the text tells whether
        // there is a note.
        EXPECT_TRUE(f.L_vorschlag->isVisibleTo(&f));
    }
    // The note goes as soon as the scroll bar moves again.
    f.setSuggestionSource([]() -> std::optional<int> { return 500; });
    f.B_vorschlag->click();
    ASSERT_FALSE(f.L_vorschlag->text().isEmpty());
    // The suggestion of 500 has put the bar at 1000. Setting 1000 again would be no change and
    // emit no signal, hence 1001.
    f.ScrollBar1->setValue(1001);
    EXPECT_TRUE(f.L_vorschlag->text().isEmpty());
}

TEST_F(SettingsDialog, TabReachesTheScrollBar)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    // A widget has the focus in Qt's sense only within the active window. The focus frame checked
    // further down depends on that.
    QApplication::setActiveWindow(&f);
    f.B_wahl->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(f.focusWidget(), f.B_wahl);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(f.B_wahl, &tab);
    EXPECT_EQ(f.focusWidget(), f.ScrollBar1);
    // There the keyboard moves it.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(f.ScrollBar1, &home);
    EXPECT_EQ(f.ScrollBar1->value(), 1000);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :1000"));
    // The arrows go the way they point (Right raised nothing before: it went down).
    struct Taste {
        Qt::Key key;
        int wert;
    };
    f.ScrollBar1->setValue(5000);
    // The steps build on one another: from 5000 the keys lead to 5001, 5002, 5001, 5002 and 5001.
    // Right and Up raise the value, Left and Down lower it.
    for (const Taste t : {Taste{Qt::Key_Right, 5001}, Taste{Qt::Key_Right, 5002}, Taste{Qt::Key_Left, 5001},
                          Taste{Qt::Key_Up, 5002}, Taste{Qt::Key_Down, 5001}}) {
        QKeyEvent key(QEvent::KeyPress, t.key, Qt::NoModifier);
        QCoreApplication::sendEvent(f.ScrollBar1, &key);
        EXPECT_EQ(f.ScrollBar1->value(), t.wert) << t.key;
    }
    // It shows that it has the focus: a frame in the highlight colour, gone without the focus.
    auto hervorgehoben = [&f] {
        // Draws the scroll bar into an image and counts the pixels of the highlight colour in the
        // second row from the top, where the upper edge of the frame runs. Half the width serves
        // as the threshold, so a frame with gaps at the corners still counts and single pixels of
        // that colour do not.
        const QImage bild = f.ScrollBar1->grab().toImage();
        const QRgb farbe = f.ScrollBar1->palette().color(QPalette::Highlight).rgb();
        int n = 0;
        for (int x = 0; x < bild.width(); ++x)
            n += bild.pixel(x, 1) == farbe ? 1 : 0;
        return n;
    };
    EXPECT_GT(hervorgehoben(), f.ScrollBar1->width() / 2);
    f.B_wahl->setFocus(Qt::OtherFocusReason);
    EXPECT_LT(hervorgehoben(), f.ScrollBar1->width() / 2);
}

// The input list's change event: choosing an input switches device GeraetNr at once.

TEST_F(SettingsDialog, PickingAnInputSwitchesItOnDeviceGeraetNr)
{
    start({card("Karte A", {"A1", "A2"}, Switch::Mute), card("Karte B", {"B1", "B2", "B3"}, Switch::Mute)});
    m_settings = {1, 0, 5000};
    TForm2& f = form();
    // The list shows device 0's inputs; the choice goes to device 1 as the indices stand.
    const auto before0 = state(0);
    pick(f.ComboBox2, 1);
    EXPECT_EQ(state(0), before0);
    EXPECT_EQ(volumes(1), (std::vector<std::int32_t>{0, 0, kFull, kFull, startLeft(2), startRight(2)}))
        << "only as many lines as the list holds are switched";
    EXPECT_EQ(mutes(1), (std::vector<std::int32_t>{0, 0, 1}));
    // The choice opens the devices in turn, so device 1 is open afterwards although the dialog
    // still shows the inputs of device 0.
    EXPECT_EQ(mixer().MixerId(), 1);
}

TEST_F(SettingsDialog, TypedInputTextSwitchesEveryListedLineOff)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 1, 5000};
    TForm2& f = form();
    // Brings one input to full volume first, so that switching it off by typing becomes visible.
    pick(f.ComboBox2, 1);
    EXPECT_EQ(volumes(0), both({0, kFull, 0}));

    f.ComboBox2->lineEdit()->selectAll();
    // Typing runs the same handler as picking, but with index -1: every listed line is turned down
    // and none is turned up. Off means volume 0 here as well, while the mutes are cleared.
    type(f.ComboBox2, QStringLiteral("xy"));
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("xy"));
    EXPECT_EQ(items(f.ComboBox2), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(volumes(0), both({0, 0, 0}));
    EXPECT_EQ(mutes(0), (std::vector<std::int32_t>{0, 0, 0}));
}

// Runs a whole session in the order the program needs: snapshot, settings, switching, choice in
// the dialog, confirmation, restore. The steps depend on what the earlier ones left in the mixer.
TEST_F(SettingsDialog, DemoCardLineInIsSelectedNamedAndPutBackAtEnde)
{
    start(mixer::demoSoundCard().devices);
    // The demo card's controls have the ids 1 to 8 (5: the multiplexer, 6 to 8: the inputs' volumes).
    const auto demoState = [this] {
        // Reads each control by its id instead of going through the inputs, so a control that no
        // other check looks at is compared too.
        std::vector<std::vector<std::int32_t>> result;
        for (std::uint32_t id = 1; id <= 8; ++id)
            result.push_back(sim().values(0, id));
        return result;
    };
    const auto before = demoState();

    // Start-up as the main window runs it, without a configuration file.
    TMixerSicherung sicherung;
    // The snapshot must come before SchalteEingang; taken later it would hold the switched
    // volumes, and the restore would bring back those.
    SichereMixer(mixer(), sicherung);
    configfile::read(m_settings);
    SchalteEingang(mixer(), m_settings);
    EXPECT_EQ(sim().values(0, 5), (std::vector<std::int32_t>{1, 0, 0}));
    TForm2& f = shownForm();
    EXPECT_EQ(Aufnahmezeile(mixer(), m_settings),
              QStringLiteral("SOUNDKARTE :  Demo-Soundkarte       EINGANG:  Mikrofon        "
                             "MINDESTAMPLITUDE :  5000"));

    // The position in this list is also the position in the multiplexer's values, so index 1 must
    // be Line-In for the checks below to mean anything.
    ASSERT_EQ(items(f.ComboBox2), (QStringList{"Mikrofon", "Line-In", "CD"}));
    pick(f.ComboBox2, 1);
    EXPECT_EQ(sim().values(0, 5), (std::vector<std::int32_t>{0, 1, 0})) << "Line-In selected";
    EXPECT_EQ(sim().values(0, 7), (std::vector<std::int32_t>{kFull, kFull}));
    EXPECT_EQ(sim().values(0, 6), (std::vector<std::int32_t>{0}));
    // The pick has already switched the mixer, but the settings still name input 0. Only this
    // click stores input 1, and the recording line, which is built from the settings, then names
    // Line-In.
    f.B_wahl->click();
    EXPECT_EQ(Aufnahmezeile(mixer(), m_settings),
              QStringLiteral("SOUNDKARTE :  Demo-Soundkarte       EINGANG:  Line-In        "
                             "MINDESTAMPLITUDE :  5000"));

    StelleMixerZurueck(mixer(), sicherung);
    // Compares all eight controls with their values from before the start, so neither the
    // switching at start nor the choice in the dialog may leave a trace.
    EXPECT_EQ(demoState(), before);
}

}  // namespace
