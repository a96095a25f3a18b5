// The kind of barrier in the main window: taken from trilvan.cfg, used from a start of a
// measurement on (a change in the settings waits for the next one), by the run, by the
// experiments, by their signal checkers and by the kept recording, which names it in its WAV
// file.
#include "app/trilvan_u.h"
#include "app/versuche.h"
#include "audio/audioio.h"
#include "core/aufnahme.h"
#include "core/signalchecker.h"
#include "tests/support/analogchain.h"
#include "tests/support/windowsupport.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <sndfile.h>

namespace {

using testsupport::pump;
namespace ac = analogchain;

bool warns(const SignalChecker& checker, SignalWarning::Kind kind)
{
    for (const SignalWarning& w : checker.warnings())
        if (w.kind == kind)
            return true;
    return false;
}

class SchrankenartWindowTest : public testsupport::WindowTest {
protected:
    // A phototransistor switching down into the dark, on an input coupled at 20 Hz; the
    // first buffer after the start (ignored) is part of the recording's first second.
    struct Run {
        std::vector<std::int16_t> samples;
        std::vector<ac::Expected> expected;
    };
    static Run fallingSteps()
    {
        const std::vector<ac::DarkPhase> phases = ac::cart(ac::Cart::Normal);
        const ac::BarrierSignal step = ac::barrier(ac::Barrier::LevelStep, -12000);
        return {ac::record(phases, step, ac::baseChain(), ac::lengthFor(phases)).channel(0),
                ac::expectedSamples(phases, step, 1.0, 5000)};
    }

    // The largest error of the window's times against the truth, in samples.
    static std::int64_t worstError(TForm1& f, const Run& run)
    {
        std::int64_t worst = 0;
        for (int k = 1; k <= kSchranken; ++k) {
            const ac::Expected& e = run.expected[static_cast<std::size_t>(k - 1)];
            const std::int64_t start = f.detector().StartNr;
            const std::int64_t dark = start + std::llround(f.Messdaten.ZeitDunkel[k] * 22050);
            const std::int64_t bright = start + std::llround(f.Messdaten.ZeitHell[k] * 22050);
            worst = std::max({worst, std::abs(dark - e.first), std::abs(bright - e.last)});
        }
        return worst;
    }
};

TEST_F(SchrankenartWindowTest, KindFromTheConfigurationTimesTheRun)
{
    testsupport::writeFile(m_dir.filePath(QStringLiteral("trilvan.cfg")), "0\r\n0\r\n5000\r\nsprung\r\nnegativ\r\n");
    TForm1& f = create();
    EXPECT_EQ(f.Grundeinstellungen.Art, Schrankenart::Art::Sprung);
    EXPECT_EQ(f.Grundeinstellungen.Vorzeichen, -1);

    const Run run = fallingSteps();
    f.Dunkelundhell1->trigger();
    m_waveIn.setSamples(run.samples, false);
    f.B_Start->click();
    record(static_cast<int>(run.samples.size() / 4410) + 2);
    EXPECT_EQ(f.detector().schrankenart().art, Schrankenart::Art::Sprung);
    ASSERT_EQ(f.Messdaten.AnzahlSchranken, 10);
    EXPECT_TRUE(f.Messdaten.DatenVorhanden);
    EXPECT_LE(worstError(f, run), 1);
}

TEST_F(SchrankenartWindowTest, ChangedKindHoldsFromTheNextStartAndTheRecordingNamesItsOwn)
{
    TForm1& f = create();
    const Run run = fallingSteps();
    f.Dunkelundhell1->trigger();
    m_waveIn.setSamples(run.samples, false);
    f.B_Start->click();
    record(5);
    // Chosen while the tone rule measures: nothing changes for this measurement.
    f.Grundeinstellungen.Art = Schrankenart::Art::Sprung;
    f.Grundeinstellungen.Vorzeichen = -1;
    record(static_cast<int>(run.samples.size() / 4410) + 2);
    EXPECT_EQ(f.detector().schrankenart().art, Schrankenart::Art::Ton);
    EXPECT_EQ(f.aufnahme().schrankenart().art, Schrankenart::Art::Ton);
    // The tone rule's checker sees the steps' spike pairs and names the kind to choose.
    EXPECT_TRUE(warns(f.signalChecker(), SignalWarning::Kind::LevelStep));
    f.B_abbruch->click();
    record(10);
    ASSERT_FALSE(f.AudioIn->deviceOpen());

    // The next start measures with the new kind, and its recording says so.
    m_waveIn.setSamples(run.samples, false);
    f.B_Start->click();
    record(static_cast<int>(run.samples.size() / 4410) + 2);
    EXPECT_EQ(f.detector().schrankenart().art, Schrankenart::Art::Sprung);
    ASSERT_EQ(f.Messdaten.AnzahlSchranken, 10);
    EXPECT_LE(worstError(f, run), 1);
    // To the step's own rule the spikes are the signal: nothing to warn of.
    for (const SignalWarning& w : f.signalChecker().warnings())
        ADD_FAILURE() << w.text.toStdString();
    const Schrankenart kept = f.aufnahme().schrankenart();
    EXPECT_EQ(kept.art, Schrankenart::Art::Sprung);
    EXPECT_EQ(kept.vorzeichen, -1);

    const QString wav = m_dir.filePath(QStringLiteral("lauf.wav"));
    m_dialogs.answers.push_back(wav);
    f.AufnahmeSpeichern1->trigger();
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    const char* comment = sf_get_string(file, SF_STR_COMMENT);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(Schrankenart::ausText(QString::fromUtf8(comment)), kept);
    sf_close(file);
}

TEST_F(SchrankenartWindowTest, ExperimentTakesTheKindAtItsStart)
{
    TForm1& f = create();
    f.Grundeinstellungen.Art = Schrankenart::Art::Hell;
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->accept();
        else
            ADD_FAILURE() << "no modal dialog";
    });
    f.Pendel1->trigger();
    ASSERT_NE(f.versuch(), nullptr);
    VersuchFenster& v = *f.versuch();
    m_waveIn.setSamples(std::vector<std::int16_t>(4410 * 4, 0), false);
    v.startKnopf()->click();
    record(2);
    EXPECT_EQ(v.detektor().schrankenart().art, Schrankenart::Art::Hell);
    EXPECT_EQ(v.aufnahme().schrankenart().art, Schrankenart::Art::Hell);
    // Silence to a barrier that sounds while bright: dark from the start, said by its checker.
    EXPECT_TRUE(warns(v.signalChecker(), SignalWarning::Kind::DarkAtStart));
    v.abbrechenClick();
    record(5);
}

}  // namespace
