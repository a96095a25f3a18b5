// The kind of barrier in the settings dialog: offered below the group box with the sign of a
// step, kept by "Auswählen" in trilvan.cfg and the settings, read back at the next start;
// left as it was by the close box; what the minimum amplitude means for the chosen kind.
#include "settings/configfile.h"
#include "settings/config_u.h"
#include "settingstestsupport.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

using namespace settingstest;

class SchrankenartDialog : public SettingsFixture {
protected:
    TForm2& shownForm()
    {
        m_form = std::make_unique<TForm2>(mixer(), m_settings);
        m_form->show();
        return *m_form;
    }
    void TearDown() override
    {
        m_form.reset();
        SettingsFixture::TearDown();
    }
    std::unique_ptr<TForm2> m_form;
};

TEST_F(SchrankenartDialog, OffersTheKindsBelowTheGroupBoxWithinTheDialog)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    EXPECT_EQ(f.L_schrankenart->text(), QStringLiteral("Schrankenart :"));
    EXPECT_EQ(items(f.CB_schrankenart),
              (QStringList{"Ton bei Dunkel", "Ton einseitig", "Spannungssprung", "Ton bei Hell"}));
    EXPECT_EQ(items(f.CB_vorzeichen), (QStringList{"positiv", "negativ"}));
    EXPECT_FALSE(f.CB_schrankenart->isEditable());
    // In the columns of the group box's labels and lists, below it, inside the dialog.
    const int below = f.GroupBox1->geometry().bottom();
    for (QWidget* w : {static_cast<QWidget*>(f.L_schrankenart), static_cast<QWidget*>(f.CB_schrankenart),
                       static_cast<QWidget*>(f.CB_vorzeichen)}) {
        EXPECT_GT(w->geometry().top(), below) << w->metaObject()->className();
        EXPECT_TRUE(f.rect().contains(w->geometry())) << w->metaObject()->className();
    }
    EXPECT_EQ(f.CB_schrankenart->x(), f.GroupBox1->x() + f.ComboBox1->x());
    EXPECT_LE(f.CB_vorzeichen->geometry().right(), f.GroupBox1->geometry().right());

    // "Ton bei Dunkel" at first; the sign only counts for a step.
    EXPECT_EQ(f.CB_schrankenart->currentText(), QStringLiteral("Ton bei Dunkel"));
    EXPECT_FALSE(f.CB_vorzeichen->isEnabled());
    struct Case {
        int index;
        bool sign;
        const char* meaning;  // in the tool tips of the list and the scroll bar
    };
    for (const Case c : {Case{1, false, "Ton zählt"}, Case{2, true, "kleinste Sprunghöhe"},
                         Case{3, false, "länger als eine Periode"}, Case{0, false, "Betrag"}}) {
        pick(f.CB_schrankenart, c.index);
        SCOPED_TRACE(f.CB_schrankenart->currentText().toStdString());
        EXPECT_EQ(f.CB_vorzeichen->isEnabled(), c.sign);
        EXPECT_TRUE(f.CB_schrankenart->toolTip().contains(QString::fromUtf8(c.meaning)))
            << f.CB_schrankenart->toolTip().toStdString();
        EXPECT_EQ(f.ScrollBar1->toolTip(), f.CB_schrankenart->toolTip());
    }
    // Nothing is stored before "Auswählen".
    EXPECT_EQ(m_settings.Art, Schrankenart::Art::Ton);
    EXPECT_FALSE(QFile::exists(QStringLiteral("trilvan.cfg")));
}

TEST_F(SchrankenartDialog, AuswaehlenKeepsKindAndSignThatTheNextStartReads)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 1, 5000};
    TForm2& f = shownForm();
    pick(f.CB_schrankenart, 2);
    pick(f.CB_vorzeichen, 1);
    f.B_wahl->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fileLines(), (QStringList{"0", "1", "5000", "sprung", "negativ"}));
    EXPECT_EQ(m_settings.Art, Schrankenart::Art::Sprung);
    EXPECT_EQ(m_settings.Vorzeichen, -1);

    // The next start reads them, and its dialog shows them.
    TGrundeinstellungen read;
    configfile::read(read);
    expectSettings(read, 0, 1, 5000);
    EXPECT_EQ(read.Art, Schrankenart::Art::Sprung);
    EXPECT_EQ(read.Vorzeichen, -1);
    m_settings = read;
    TForm2& again = shownForm();
    EXPECT_EQ(again.CB_schrankenart->currentText(), QStringLiteral("Spannungssprung"));
    EXPECT_EQ(again.CB_vorzeichen->currentText(), QStringLiteral("negativ"));
    EXPECT_TRUE(again.CB_vorzeichen->isEnabled());

    // Back to "Ton bei Dunkel" with the sign put back: the file has its three lines again.
    pick(again.CB_schrankenart, 0);
    pick(again.CB_vorzeichen, 0);
    again.B_wahl->click();
    EXPECT_EQ(fileLines(), (QStringList{"0", "1", "5000"}));
    EXPECT_EQ(m_settings.Art, Schrankenart::Art::Ton);
    EXPECT_EQ(m_settings.Vorzeichen, 1);
}

TEST_F(SchrankenartDialog, CloseBoxStoresNoKindAndTheListKeepsItsChoice)
{
    start({card("Karte A", {"A", "B", "C"}, Switch::Mute)});
    m_settings = {0, 0, 5000};
    TForm2& f = shownForm();
    pick(f.CB_schrankenart, 3);
    f.close();
    EXPECT_EQ(m_settings.Art, Schrankenart::Art::Ton);
    EXPECT_FALSE(QFile::exists(QStringLiteral("trilvan.cfg")));
    f.show();
    EXPECT_EQ(f.CB_schrankenart->currentText(), QStringLiteral("Ton bei Hell"));
}

}  // namespace
