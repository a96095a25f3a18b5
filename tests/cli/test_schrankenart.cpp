// trilvan-analyse with the kinds of barrier: a phototransistor on a coupled microphone input,
// a 555's tone and a modulated beam, each timed by its kind through the whole command (the
// data file it writes holds the full times); the kind a kept recording names, and what an
// option given on the command line changes of it; the experiments with a kind.
#include "core/aufnahme.h"
#include "core/datafile.h"
#include "cli/analyse.h"
#include "cli_support.h"
#include "common/numfmt.h"
#include "tests/support/analogchain.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace clitest;
namespace ac = analogchain;

// The normal cart, its first dark phase beginning half a sample after a sample, so that
// the first dark sample (time zero) is no matter of rounding.
std::vector<ac::DarkPhase> run()
{
    return ac::cartRun(0.4, 1.5, 0.1, 0.03, 1.0 + 0.5 / ac::kRate);
}

Schrankenart kind(Schrankenart::Art art)
{
    Schrankenart s;
    s.art = art;
    return s;
}

class SchrankenartCommandTest : public CliTest {
protected:
    // The command's run of `arguments` on `wav`, saving the data file; the errors of each
    // dark and bright time against `expected`, in samples. The data file holds the times
    // from barrier 1's dark start; where that lies in the recording, the same analysis in
    // the process tells (with `art`), whose times must be the file's.
    struct Timed {
        Outcome outcome;
        std::vector<double> errors;
        double worst = 0.0;
    };

    Timed timed(QStringList arguments, const QString& wav, const Schrankenart& art,
                const std::vector<ac::Expected>& expected)
    {
        const QString tvd = path(QStringLiteral("lauf.tvd"));
        arguments << QStringLiteral("-o") << tvd << wav;
        Timed t;
        t.outcome = analyseInProcess(arguments);
        EXPECT_EQ(t.outcome.exitCode, 0) << t.outcome.err.toStdString();
        TMessdaten record;
        if (!QFile::exists(tvd)) {
            ADD_FAILURE() << "no data file: " << t.outcome.err.toStdString();
            return t;
        }
        datafile::read(tvd, record);
        cli::AnalyseOptions options;
        options.schranke = art;
        const cli::AnalyseResult same = cli::analyseRecording(wav, options);
        for (int k = 1; k <= kSchranken; ++k) {
            // The file keeps 15 significant digits: the same sample.
            EXPECT_EQ(std::llround(record.ZeitDunkel[k] * ac::kRate), std::llround(same.messdaten.ZeitDunkel[k] * ac::kRate));
            EXPECT_EQ(std::llround(record.ZeitHell[k] * ac::kRate), std::llround(same.messdaten.ZeitHell[k] * ac::kRate));
            const ac::Expected& e = expected[static_cast<std::size_t>(k - 1)];
            t.errors.push_back(
                static_cast<double>(same.startNr + std::llround(record.ZeitDunkel[k] * ac::kRate) - e.first));
            t.errors.push_back(static_cast<double>(same.startNr + std::llround(record.ZeitHell[k] * ac::kRate) - e.last));
        }
        for (const double error : t.errors)
            t.worst = std::max(t.worst, std::abs(error));
        return t;
    }

    QString write(const ac::BarrierSignal& barrier, const ac::Chain& chain, const std::vector<ac::DarkPhase>& phases)
    {
        const QString wav = path(QStringLiteral("lauf.wav"));
        std::string error;
        EXPECT_TRUE(ac::writeWav(wav.toStdString(), ac::record(phases, barrier, chain, ac::lengthFor(phases)), &error))
            << error;
        return wav;
    }

    static void print(const char* what, const Timed& t)
    {
        std::string line;
        for (const double e : t.errors)
            line += " " + std::to_string(static_cast<int>(e));
        std::printf("%s: Abweichungen (dunkel, hell je Schranke) in Abtastwerten:%s\n", what, line.c_str());
    }
};

TEST_F(SchrankenartCommandTest, SprungTimesAPhototransistorOnACoupledMicrophoneInputWithinOneSample)
{
    const ac::BarrierSignal phototransistor = ac::barrier(ac::Barrier::LevelStep, 12000);
    const std::vector<ac::DarkPhase> phases = run();
    const QString wav = write(phototransistor, ac::microphoneInput(), phases);

    const Timed t = timed({QStringLiteral("--dezimalzeichen"), QStringLiteral(","), QStringLiteral("--schrankenart"),
                           QStringLiteral("sprung")},
                          wav, kind(Schrankenart::Art::Sprung), ac::expectedSamples(phases, phototransistor, 1.0, kThreshold));
    print("sprung", t);
    EXPECT_LE(t.worst, 1.0);
    EXPECT_FALSE(t.outcome.err.contains(QStringLiteral("Warnung:"))) << t.outcome.err.toStdString();
    // The coupling's time constant, 1 / (2 pi 10 Hz) = 15,9 ms, is estimated and said.
    const QString prefix = wav + QStringLiteral(": Zeitkonstante der Kopplung: ");
    const qsizetype at = t.outcome.err.indexOf(prefix);
    ASSERT_GE(at, 0) << t.outcome.err.toStdString();
    const double ms = t.outcome.err.mid(at + prefix.size(), 4).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    std::printf("Zeitkonstante geschätzt %.1f ms, wahr %.1f ms\n", ms, 1000.0 / (2.0 * 3.14159265358979 * 10.0));
    EXPECT_NEAR(ms, 15.9, 0.5);

    // The tone rule on the same recording says that it cannot time it.
    const Outcome tone = analyseInProcess({wav});
    EXPECT_TRUE(tone.err.contains(QStringLiteral("Warnung:"))) << tone.err.toStdString();
}

TEST_F(SchrankenartCommandTest, EinseitigTimesA555ToneToItsLastHighSample)
{
    const ac::BarrierSignal tone = ac::barrier(ac::Barrier::UnipolarTone, 16000);
    const std::vector<ac::DarkPhase> phases = run();
    const QString wav = write(tone, ac::microphoneInput(), phases);
    const Timed t = timed({QStringLiteral("--schrankenart"), QStringLiteral("einseitig")}, wav,
                          kind(Schrankenart::Art::Einseitig), ac::expectedSamples(phases, tone, 1.0, kThreshold));
    print("einseitig", t);
    EXPECT_LE(t.worst, 1.0);
    EXPECT_FALSE(t.outcome.err.contains(QStringLiteral("Warnung:"))) << t.outcome.err.toStdString();
}

TEST_F(SchrankenartCommandTest, HellTimesAModulatedBeamWhereItsToneVanishes)
{
    const ac::BarrierSignal beam = ac::barrier(ac::Barrier::ToneWhileBright, 12000);
    const std::vector<ac::DarkPhase> phases = run();
    const QString wav = write(beam, ac::microphoneInput(), phases);
    const std::vector<ac::Expected> expected = ac::expectedToneVanishes(phases, beam, 1.0, kThreshold);
    const Timed t = timed({QStringLiteral("--schrankenart"), QStringLiteral("hell")}, wav, kind(Schrankenart::Art::Hell),
                          expected);
    print("hell", t);
    // Within half a tone period and a sample of where the tone's level falls below the
    // minimum amplitude or rises above it again.
    EXPECT_LE(t.worst, expected.front().tolerance);
    EXPECT_FALSE(t.outcome.err.contains(QStringLiteral("Warnung:"))) << t.outcome.err.toStdString();
}

TEST_F(SchrankenartCommandTest, KeptRecordingNamesItsKindAndTheCommandLineOverridesIt)
{
    // A kept recording of a falling step, measured as one.
    const ac::BarrierSignal falling = ac::barrier(ac::Barrier::LevelStep, -12000);
    const std::vector<ac::DarkPhase> phases = run();
    const ac::Recording rec = ac::record(phases, falling, ac::microphoneInput(), ac::lengthFor(phases));
    Schrankenart art;
    art.art = Schrankenart::Art::Sprung;
    art.vorzeichen = -1;
    const QString wav = path(QStringLiteral("aufnahme.wav"));
    testsupport::writeFile(wav, Aufnahme::wavFile(rec.samples, ac::kRate, art.text().toUtf8()));
    const std::vector<ac::Expected> expected = ac::expectedSamples(phases, falling, 1.0, kThreshold);

    const Timed stored = timed({}, wav, art, expected);
    EXPECT_TRUE(stored.outcome.err.contains(wav + QStringLiteral(": Schrankenart aus der Aufnahme: Spannungssprung.\n")))
        << stored.outcome.err.toStdString();
    EXPECT_LE(stored.worst, 1.0);
    EXPECT_FALSE(stored.outcome.err.contains(QStringLiteral("Warnung:")));

    // Told otherwise: the sign from the command line, and a warning that the steps go the
    // other way.
    const Outcome sign = analyseInProcess({QStringLiteral("--vorzeichen"), QStringLiteral("positiv"), wav});
    EXPECT_TRUE(sign.err.contains(QStringLiteral("Warnung: ") + wav + QStringLiteral(": Während die Schranke hell war")))
        << sign.err.toStdString();
    // Another kind: none of the recording's.
    const Outcome tone = analyseInProcess({QStringLiteral("--schrankenart"), QStringLiteral("ton"), wav});
    EXPECT_FALSE(tone.err.contains(QStringLiteral("aus der Aufnahme")));
    EXPECT_TRUE(tone.err.contains(QStringLiteral("Warnung:")));
}

TEST_F(SchrankenartCommandTest, PendulumWithAStepIsTimedByTheKind)
{
    const ac::BarrierSignal phototransistor = ac::barrier(ac::Barrier::LevelStep, 12000);
    const QString wav = write(phototransistor, ac::microphoneInput(), ac::pendulum());
    const Outcome run =
        analyseInProcess({QStringLiteral("--dezimalzeichen"), QStringLiteral(","), QStringLiteral("--versuch"),
                          QStringLiteral("pendel"), QStringLiteral("--schrankenart"), QStringLiteral("sprung"), wav});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Mittlere Periode in s;2,0000"))) << run.out.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Warnung:"))) << run.err.toStdString();
}

}  // namespace
