// "Schranke prüfen" through the real windows: a phototransistor on a microphone input coupled
// at 10 Hz, with hum, interrupted twice by hand and replayed as a recording (the file
// input), is recognised in the window opened from the settings dialog; "Übernehmen" sets the
// kind and the amplitude in the dialog, "Auswählen" keeps them in the settings and
// trilvan.cfg; and the program started anew with that file times a cart past ten barriers
// on the same input within 1 sample. A silent input is said with the input's name, and
// nothing can be taken over.
#include "app/schrankenfenster.h"
#include "app/signalview.h"
#include "app/trilvan_u.h"
#include "audio/wavein_file.h"
#include "mixer/amixer.h"
#include "settings/config_u.h"
#include "app/keine_daten.h"
#include "tests/support/analogchain.h"
#include "tests/support/windowsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using testsupport::pump;
namespace ac = analogchain;

class SchrankenFensterTest : public testsupport::WindowTest {};

TEST_F(SchrankenFensterTest, RecognisesAPhototransistorAndItsProposalTimesTheCart)
{
    const ac::BarrierSignal fototransistor = ac::barrier(ac::Barrier::LevelStep, 12000);
    const std::vector<ac::DarkPhase> hand = ac::handInterruptions(2, 7);
    const QString handWav = QDir::current().filePath(QStringLiteral("hand.wav"));
    ASSERT_TRUE(ac::writeWav(handWav.toStdString(),
                             ac::record(hand, fototransistor, ac::microphoneInput(), ac::lengthFor(hand))));

    audio::FileWaveIn handFile(handWav.toStdString());
    m_form.reset();
    m_form = std::make_unique<TForm1>(MainWindowServices{&handFile, &m_mixer, &m_dialogs});
    TForm1& f = *m_form;
    TForm2 form2(*f.Mixer, f.Grundeinstellungen);
    f.setForms(&form2, m_form4.get());
    ASSERT_TRUE(form2.B_pruefen->isEnabled());

    // Played as a teacher would: "Einstellungen", "Schranke prüfen …", wait for the finding,
    // "Übernehmen", then "Auswählen".
    QString befund, aufforderung, kindInView, pegelImFenster;
    double pegelHoechster = 0.0;
    bool uebernehmenVorher = true;
    int schritt = 0;
    QElapsedTimer zeit;
    zeit.start();
    QTimer spieler;
    QObject::connect(&spieler, &QTimer::timeout, [&] {
        SchrankenFenster* s = f.schrankenFenster();
        if (schritt == 0 && form2.isVisible()) {
            schritt = 1;
            // Outside this slot: a timer does not fire again while its slot runs, and the
            // click returns only when the check's window has closed.
            QTimer::singleShot(0, form2.B_pruefen, &QPushButton::click);
            return;
        }
        if (schritt == 1 && s && s->isVisible()) {
            if (s->pruefung().befund().stand == SchrankenBefund::Stand::Hoert) {
                uebernehmenVorher = uebernehmenVorher && s->uebernehmenKnopf()->isEnabled();
                aufforderung = s->aufforderung()->text();
            }
            if (s->pruefung().befund().stand != SchrankenBefund::Stand::Hoert &&
                s->pruefung().befund().stand != SchrankenBefund::Stand::Weiter) {
                befund = s->befund()->text();
                kindInView = s->signalView()->schrankenartText();
                pegelImFenster = s->signalView()->pegelLegende();
                for (const double v : s->signalView()->pegelSpalten())
                    if (!std::isnan(v))
                        pegelHoechster = std::max(pegelHoechster, v);
                schritt = 2;
                if (s->uebernehmenKnopf()->isEnabled())
                    s->uebernehmenKnopf()->click();
                else
                    s->reject();
            } else if (zeit.elapsed() > 30000) {
                s->reject();
            }
            return;
        }
        if (schritt == 2 && !s && form2.isVisible()) {
            schritt = 3;
            spieler.stop();
            EXPECT_EQ(form2.CB_schrankenart->currentText(), QStringLiteral("Spannungssprung"));
            EXPECT_EQ(form2.CB_vorzeichen->currentText(), QStringLiteral("positiv"));
            QTimer::singleShot(0, form2.B_wahl, &QPushButton::click);
        }
    });
    spieler.start(20);
    f.Einstellungen1Click();
    spieler.stop();

    EXPECT_EQ(schritt, 3) << befund.toStdString();
    EXPECT_FALSE(uebernehmenVorher) << "nothing can be taken over before a finding";
    EXPECT_EQ(aufforderung, SchrankenPruefung::aufforderung());
    std::printf("Befund: %s\n", befund.toStdString().c_str());
    EXPECT_TRUE(befund.startsWith(QStringLiteral("Erkannt: Spannungssprung"))) << befund.toStdString();
    EXPECT_TRUE(befund.contains(QStringLiteral("Vorschlag: Schrankenart Spannungssprung, Mindestamplitude ")));
    EXPECT_FALSE(f.eingang().halter()) << "the check gives the input back";
    EXPECT_EQ(kindInView, QStringLiteral("Schrankenart: Spannungssprung (Vorschlag)"));
    // The signal shows the step's level as the proposal recovers it: the interruption in
    // view at the height of the step (12000, hum and noise aside).
    EXPECT_EQ(pegelImFenster, QStringLiteral("Schrankenpegel"));
    EXPECT_NEAR(pegelHoechster, 12000.0, 600.0);

    // Kept in the settings and in trilvan.cfg.
    EXPECT_EQ(f.Grundeinstellungen.Art, Schrankenart::Art::Sprung);
    EXPECT_EQ(f.Grundeinstellungen.Vorzeichen, 1);
    const int amplitude = f.Grundeinstellungen.Mindestamplitude;
    EXPECT_EQ(form2.ScrollBar1->value(), amplitude);
    EXPECT_TRUE(befund.contains(QStringLiteral("Mindestamplitude %1.").arg(amplitude)));
    QFile cfg(QStringLiteral("trilvan.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_EQ(cfg.readAll(), QByteArray("0\r\n0\r\n") + QByteArray::number(amplitude) + "\r\nsprung\r\npositiv\r\n");
    cfg.close();
    f.setForms(nullptr, m_form4.get());
    m_form.reset();

    // The program started anew on a cart's run through the same input times every barrier
    // within 1 sample with what the check proposed.
    const std::vector<ac::DarkPhase> wagen = ac::cart(ac::Cart::Normal);
    const QString wagenWav = QDir::current().filePath(QStringLiteral("wagen.wav"));
    ASSERT_TRUE(ac::writeWav(wagenWav.toStdString(),
                             ac::record(wagen, fototransistor, ac::microphoneInput(), ac::lengthFor(wagen))));
    audio::FileWaveIn wagenFile(wagenWav.toStdString());
    m_form = std::make_unique<TForm1>(MainWindowServices{&wagenFile, &m_mixer, &m_dialogs});
    TForm1& g = *m_form;
    EXPECT_EQ(g.Grundeinstellungen.Art, Schrankenart::Art::Sprung);
    EXPECT_EQ(g.Grundeinstellungen.Mindestamplitude, amplitude);
    g.Dunkelundhell1->trigger();
    // The signal view says which kind the run measures with.
    EXPECT_EQ(g.signalView()->schrankenartText(), QStringLiteral("Schrankenart: Spannungssprung"));
    g.B_Start->click();
    zeit.restart();
    while (g.Messdaten.AnzahlSchranken < 10 && g.messungLaeuft() && zeit.elapsed() < 20000)
        pump();
    ASSERT_EQ(g.Messdaten.AnzahlSchranken, 10);
    const std::vector<ac::Expected> erwartet = ac::expectedSamples(wagen, fototransistor, 1.0, amplitude);
    std::int64_t schlimmster = 0;
    for (int k = 1; k <= 10; ++k) {
        const ac::Expected& e = erwartet[static_cast<std::size_t>(k - 1)];
        const std::int64_t start = g.detector().StartNr;
        schlimmster = std::max<std::int64_t>({schlimmster, std::abs(start + std::llround(g.Messdaten.ZeitDunkel[k] * 22050) - e.first),
                                std::abs(start + std::llround(g.Messdaten.ZeitHell[k] * 22050) - e.last)});
    }
    std::printf("Mindestamplitude %d, Wagen: größte Abweichung %lld Abtastwerte\n", amplitude,
                static_cast<long long>(schlimmster));
    EXPECT_LE(schlimmster, 1);
    // The run's signal view draws the step's level beside the samples: the cart's flags at
    // the step's height.
    EXPECT_EQ(g.signalView()->pegelLegende(), QStringLiteral("Schrankenpegel"));
    double hoechster = 0.0;
    for (const double v : g.signalView()->pegelSpalten())
        if (!std::isnan(v))
            hoechster = std::max(hoechster, v);
    EXPECT_NEAR(hoechster, 12000.0, 600.0);
    g.Ende1Click();
    m_form.reset();  // before the replay it records from
}

TEST_F(SchrankenFensterTest, SilentInputIsSaidWithTheInputsNameAndGainAndNothingIsTakenOver)
{
    TForm1& f = create();
    const std::int32_t vorher = f.Grundeinstellungen.Mindestamplitude;
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 0), true);
    QString befund, befundBeiNull;
    bool uebernehmen = true;
    QTimer::singleShot(0, [&] {
        SchrankenFenster* s = f.schrankenFenster();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->windowTitle(), QStringLiteral("Schranke prüfen"));
        record(30);
        befund = s->befund()->text();
        uebernehmen = s->uebernehmenKnopf()->isEnabled();
        // The teacher turns the microphone down to nothing, then checks again: the mixer is
        // read anew.
        f.Mixer->SetLineValues(1, 0, 0, 0, -1);
        s->neuKnopf()->click();
        record(30);
        befundBeiNull = s->befund()->text();
        s->reject();
    });
    f.SchrankePruefen1->trigger();
    // The start chose the microphone on the demo card at full volume; its selector has it
    // chosen, and it has no mute switch of its own.
    EXPECT_TRUE(befund.startsWith(QStringLiteral("Am Eingang „Mikrofon“ der Soundkarte „Demo-Soundkarte“ kommt "
                                                 "nichts an: seit ")))
        << befund.toStdString();
    EXPECT_TRUE(befund.contains(QStringLiteral("Im Mixer steht sein Aufnahmepegel auf 100 %. Ist die Schranke an "
                                               "diesem Eingang angeschlossen und eingeschaltet und der Eingang nicht "
                                               "stumm geschaltet?")))
        << befund.toStdString();
    EXPECT_TRUE(befundBeiNull.contains(QStringLiteral("Im Mixer steht sein Aufnahmepegel auf 0 %. Wählen Sie den "
                                                      "Eingang unter „Einstellungen“ neu aus")))
        << befundBeiNull.toStdString();
    EXPECT_FALSE(uebernehmen);
    EXPECT_EQ(f.Grundeinstellungen.Mindestamplitude, vorher);
    EXPECT_FALSE(f.eingang().halter()) << "closing the check gives the input back";
}

// Choosing another input in the settings dialog switches the card to it at once, before
// "Auswählen": the check started from the dialog then hears that input and names it, not the
// stored one.
TEST_F(SchrankenFensterTest, FromTheSettingsDialogTheStatementNamesTheInputChosenThere)
{
    TForm1& f = create();
    TForm2 form2(*f.Mixer, f.Grundeinstellungen);
    f.setForms(&form2, m_form4.get());
    m_waveIn.setSamples(std::vector<std::int16_t>(4410, 0), true);
    ASSERT_EQ(f.Grundeinstellungen.EingangNr, 0);  // the microphone
    QString befund;
    int schritt = 0;
    QTimer spieler;
    QObject::connect(&spieler, &QTimer::timeout, [&] {
        SchrankenFenster* s = f.schrankenFenster();
        if (schritt == 0 && form2.isVisible()) {
            schritt = 1;
            form2.ComboBox2->setCurrentIndex(form2.ComboBox2->findText(QStringLiteral("Line-In")));
            QTimer::singleShot(0, form2.B_pruefen, &QPushButton::click);
        } else if (schritt == 1 && s && s->isVisible()) {
            schritt = 2;
            record(30);
            befund = s->befund()->text();
            s->reject();
        } else if (schritt == 2 && !s && form2.isVisible()) {
            schritt = 3;
            spieler.stop();
            form2.reject();
        }
    });
    spieler.start(20);
    f.Einstellungen1Click();
    spieler.stop();

    EXPECT_EQ(schritt, 3);
    EXPECT_TRUE(befund.startsWith(QStringLiteral("Am Eingang „Line-In“ der Soundkarte „Demo-Soundkarte“ kommt "
                                                 "nichts an: seit ")))
        << befund.toStdString();
    EXPECT_EQ(f.Grundeinstellungen.EingangNr, 0) << "nothing is stored without \"Auswählen\"";
    f.setForms(nullptr, m_form4.get());
}

}  // namespace
