// trilvan-analyse with --versuch: generated recordings of a picket fence and a pendulum with
// known physics, at 22050 Hz mono and 44100 Hz stereo; merged bands, fewer events than
// asked, the output's format and the usage errors of the new options.
#include "cli/command.h"
#include "cli_support.h"
#include "common/numfmt.h"
#include "tests/support/experimentsignal.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

namespace {

using namespace clitest;
using testsupport::Dunkel;

// Each test here follows the same path: write() turns computed dark phases into a sound file,
// analyse() runs the command on it within the test's process, and the Outcome's exit code, output
// and messages are checked.
class ExperimentCommandTest : public CliTest {
protected:
    static Outcome analyse(const QStringList& arguments) { return analyseInProcess(arguments); }

    // The phases as a recording at `rate` with `channels` channels.
    QString write(const QString& name, const std::vector<Dunkel>& phasen, int rate, int channels, double sekunden,
                  int rauschen = 60)
    {
        const QString file = path(name);
        // The signal is computed once for the given rate; the channel count only reaches
        // writeSound, so mono and stereo files of one case start from the same samples.
        writeSound(file, testsupport::aufnahme(phasen, rate, sekunden, rauschen), rate, channels,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        return file;
    }
};

// The output's lines split into fields.
QList<QStringList> rows(const QString& out)
{
    QList<QStringList> r;
    // Empty lines are dropped above, so the newline ending the output adds no row, but empty
    // fields are kept here. The tests need that: a missing speed or uncertainty shows as an empty
    // last field, not as a shorter row.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        r.append(line.split(QLatin1Char(';')));
    return r;
}

// Reads a field written with either decimal sign. An empty or malformed field fails the test
// without stopping it and yields 0, so fields that may be empty are checked with isEmpty()
// instead.
double number(const QString& field)
{
    QString s = field;
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = s.toDouble(&ok);
    EXPECT_TRUE(ok) << field.toStdString();
    return v;
}

struct Aufnahmeart {
    int rate;
    int channels;
};

// Gives names such as 44100Hz_2ch. GoogleTest allows only letters, digits and underscores here,
// and two parameters must not share a name.
std::string artName(const testing::TestParamInfo<Aufnahmeart>& info)
{
    return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) + "ch";
}

// The fixture already brings in testing::Test through CliTest, so only the parameter interface is
// added; TestWithParam would bring in a second test base.
class KnownPhysics : public ExperimentCommandTest, public testing::WithParamInterface<Aufnahmeart> {};

TEST_P(KnownPhysics, PicketFenceDroppedAndThrownGivesGWithinAThirdPercent)
{
    struct Fall {
        const char* name;
        double g;
        double v0;
        double abstand;
        int streifen;
    };
    const Fall faelle[] = {{"dropped from rest", 9.81, 0.0, 0.05, 10},
                           {"thrown down", 9.81, 1.5, 0.05, 10},
                           {"on the moon, 20 bands of 2 cm", 1.62, 0.0, 0.02, 20}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto phasen = testsupport::lattenzaun(f.g, f.v0, f.abstand, f.abstand / 2, f.streifen);
        // The recording goes on for half a second after the last band, so that band's end lies
        // well inside it. The file name is the same for every case, so each file has to be
        // analysed before the next is written.
        const QString file =
            write(QStringLiteral("zaun.wav"), phasen, GetParam().rate, GetParam().channels, phasen.back().ende + 0.5);
        const Outcome run = analyse({QStringLiteral("--dezimalzeichen"), QStringLiteral("."),
                                     QStringLiteral("--versuch"), QStringLiteral("lattenzaun"),
                                     QStringLiteral("--streifenabstand"), QString::number(f.abstand),
                                     QStringLiteral("--streifen"), QString::number(f.streifen), file});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const auto r = rows(run.out);
        // One header, one line per band and the closing line: 10 bands give 12 rows. This has to
        // be an ASSERT, because the loop below indexes r[1] to r[streifen].
        ASSERT_EQ(r.size(), f.streifen + 2) << run.out.toStdString();
        EXPECT_EQ(r.front(), (QStringList{"Streifen", "Zeit in s", "Weg in m", "Geschwindigkeit in m/s"}));
        for (int k = 1; k <= f.streifen; ++k) {
            const QStringList& row = r[k];
            ASSERT_EQ(row.size(), 4);
            EXPECT_EQ(row[0], QString::number(k));
            // Each band's time within a sample of its true delay after the first; after the
            // conversion from 44100 Hz the edges may move by up to two samples.
            const double wahr = phasen[k - 1].start - phasen[0].start;
            // The extra 5e-6 in the check below is half a unit of the fifth decimal, lost in
            // printing. At 22050 Hz the limit is therefore 45.4 + 5 = 50.4 µs, after conversion
            // 90.7 + 5 = 95.7 µs.
            const double samples = GetParam().rate == kRate ? 1.0 : 2.0;
            EXPECT_NEAR(number(row[1]), wahr, samples / kRate + 5e-6) << k;
            EXPECT_EQ(row[1].section(QLatin1Char('.'), 1).size(), 5);
            EXPECT_NEAR(number(row[2]), (k - 1) * f.abstand, 1e-9);
            // A speed is the spacing over the time from this band's start to the next one's, so it
            // is a mean over that interval. The last band has no successor and its field stays
            // empty.
            if (k < f.streifen) {
                const double mitteWahr = (phasen[k].start - phasen[k - 1].start);
                EXPECT_NEAR(number(row[3]), f.abstand / mitteWahr, 0.01 * f.abstand / mitteWahr) << k;
            } else {
                EXPECT_TRUE(row[3].isEmpty());
            }
        }
        const QStringList& schluss = r.back();
        ASSERT_EQ(schluss.size(), 3);
        EXPECT_EQ(schluss[0], QStringLiteral("Beschleunigung in m/s²"));
        const double g = number(schluss[1]);
        // The limit scales with the case: 0.029 m/s² on earth, 0.0049 m/s² on the moon. The
        // printed uncertainty must be positive and below the same limit.
        EXPECT_NEAR(g, f.g, 0.003 * f.g);
        EXPECT_GT(number(schluss[2]), 0.0);
        EXPECT_LT(number(schluss[2]), 0.003 * f.g);
        std::cout << "  [" << GetParam().rate << " Hz, " << f.name << "] g = " << g << " m/s², error "
                  << 100.0 * (g - f.g) / f.g << " %, uncertainty " << number(schluss[2]) << "\n";
        // The text "10 Streifen gefunden" also occurs within "9 von 10 Streifen gefunden", so it
        // is the row count above that shows every band was found.
        EXPECT_TRUE(run.err.contains(QStringLiteral("%1 Streifen gefunden").arg(f.streifen))) << run.err.toStdString();
    }
}

TEST_P(KnownPhysics, PendulumPeriodsWithinTwoSamplesAndSpeedFromTheWidth)
{
    const double periode = 2.006;
    const double breite = 0.02;
    const int perioden = 10;
    // The pendulum passes twice per period, so period i runs from pass 2i - 1 to pass 2i + 1, and
    // consecutive periods share a pass. Ten periods need 21 passes, not 20.
    const auto phasen = testsupport::pendel(periode, breite, 2 * perioden + 1);
    // Noise between the passes up to 3000: above the bright threshold, below the minimum amplitude.
    const QString file = write(QStringLiteral("pendel.wav"), phasen, GetParam().rate, GetParam().channels,
                               phasen.back().ende + 0.5, 3000);
    // The width is given with a comma as well, so the decimal sign is exercised on an option's
    // value and on the output in one run.
    const Outcome run = analyse({QStringLiteral("--dezimalzeichen"), QStringLiteral(","), QStringLiteral("--versuch"),
                                 QStringLiteral("pendel"), QStringLiteral("--breite"), QStringLiteral("0,02"), file});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto r = rows(run.out);
    ASSERT_EQ(r.size(), perioden + 2) << run.out.toStdString();
    EXPECT_EQ(r.front(), (QStringList{"Periode", "Periodendauer in s", "Geschwindigkeit in m/s"}));
    double schlimmster = 0.0;
    for (int i = 1; i <= perioden; ++i) {
        ASSERT_EQ(r[i].size(), 3);
        const double t = number(r[i][1]);
        EXPECT_TRUE(r[i][1].contains(QLatin1Char(','))) << "decimal comma";
        EXPECT_NEAR(t, periode, 2.0 / kRate) << i;
        schlimmster = std::max(schlimmster, std::abs(t - periode));
        // Speed at the period's first pass: width / dark time.
        const double v = 1.2 * std::pow(0.99, 2 * (i - 1));
        // The generated passes start at 1.2 m/s and lose one percent each, two per period: the
        // tenth period begins at 1.2 * 0.99^18 = 1.00 m/s. At 1.2 m/s the 2 cm take 16.7 ms, about
        // 367 samples, so one percent leaves room for between three and four samples.
        EXPECT_NEAR(number(r[i][2]), v, 0.01 * v) << i;
    }
    EXPECT_EQ(r.back()[0], QStringLiteral("Mittlere Periode in s"));
    EXPECT_NEAR(number(r.back()[1]), periode, 1.0 / kRate);
    EXPECT_LT(number(r.back()[2]), 1.0 / kRate);
    // Added last: the mean's uncertainty, the standard deviation over the root of the count
    // (within the fifth decimal that both are printed to).
    ASSERT_EQ(r.back().size(), 4);
    EXPECT_NEAR(number(r.back()[3]), number(r.back()[2]) / std::sqrt(double(perioden)), 0.6e-5);
    std::cout << "  [" << GetParam().rate << " Hz pendulum] worst period error " << schlimmster * kRate
              << " samples at 22050 Hz, mean " << number(r.back()[1]) << " s for " << periode << " s\n";
}

// 22050 Hz in stereo separates the handling of channels from the rate conversion, which the 44100
// Hz recording needs in addition.
INSTANTIATE_TEST_SUITE_P(Recordings, KnownPhysics,
                         testing::Values(Aufnahmeart{22050, 1}, Aufnahmeart{44100, 2}, Aufnahmeart{22050, 2}),
                         artName);

TEST_F(ExperimentCommandTest, BandsCloserThanTheGapRuleMergeAndFewerAreReported)
{
    // Bands 4 and 5 with a bright gap of 5 samples: one dark phase, as in the run.
    auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.05, 0.025, 10);
    // Only the end of band 4 (index 3) moves, to 0.23 ms before band 5 begins; all starts stay
    // where the fall puts them.
    phasen[3].ende = phasen[4].start - 5.0 / kRate;
    const QString file = write(QStringLiteral("verschmolzen.wav"), phasen, kRate, 1, phasen.back().ende + 0.5);
    const Outcome run = analyse({QStringLiteral("--versuch"), QStringLiteral("lattenzaun"),
                                 QStringLiteral("--streifenabstand"), QStringLiteral("0.05"), file});
    EXPECT_EQ(run.exitCode, 0);
    const auto r = rows(run.out);
    EXPECT_EQ(r.size(), 9 + 2);  // nine bands and the closing line
    // No --streifen is given, so the 10 in the message is the command's default.
    EXPECT_TRUE(run.err.contains(QStringLiteral("9 von 10 Streifen gefunden"))) << run.err.toStdString();
}

TEST_F(ExperimentCommandTest, FewerEventsThanAskedGiveWhatWasFoundAndSaySo)
{
    struct Fall {
        const char* name;
        std::vector<Dunkel> phasen;
        QStringList optionen;
        // The closing line appears only if there is a result to give: two bands make 1 + 2 = 3
        // rows, three bands 1 + 3 + 1 = 5, six passes 1 + 2 + 1 = 4, and two passes leave the
        // header alone.
        int zeilen;  // header and closing line included
        QString meldung;
    };
    const Fall faelle[] = {
        {"two bands: no acceleration", testsupport::lattenzaun(9.81, 0, 0.05, 0.025, 2),
         {"--versuch", "lattenzaun", "--streifenabstand", "0.05"}, 3, "2 von 10 Streifen gefunden"},
        {"three bands: acceleration without uncertainty", testsupport::lattenzaun(9.81, 0, 0.05, 0.025, 3),
         {"--versuch", "lattenzaun", "--streifenabstand", "0.05"}, 5, "3 von 10 Streifen gefunden"},
        {"six passes: two periods", testsupport::pendel(1.5, 0.02, 6),
         {"--versuch", "pendel", "--perioden", "10"}, 4, "2 von 10 Perioden gefunden (6 Durchgänge)"},
        {"two passes: no period", testsupport::pendel(1.5, 0.02, 2), {"--versuch", "pendel"}, 1,
         "0 von 10 Perioden gefunden (2 Durchgänge)"},
        {"more bands than asked: the limit ends the measurement", testsupport::lattenzaun(9.81, 0, 0.05, 0.025, 10),
         {"--versuch", "lattenzaun", "--streifenabstand", "0.05", "--streifen", "5"}, 7, "5 Streifen gefunden"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const QString file = write(QStringLiteral("kurz.wav"), f.phasen, kRate, 1, f.phasen.back().ende + 0.5);
        const Outcome run = analyse(f.optionen + QStringList{file});
        // Finding fewer events than asked is no error: the exit code stays 0 and only the message
        // tells the difference.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(rows(run.out).size(), f.zeilen) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(f.meldung)) << run.err.toStdString();
    }
    // Three bands: the acceleration with an empty uncertainty.
    const auto drei = testsupport::lattenzaun(9.81, 0, 0.05, 0.025, 3);
    const Outcome run = analyse({"--versuch", "lattenzaun", "--streifenabstand", "0.05",
                                 write(QStringLiteral("drei.wav"), drei, kRate, 1, drei.back().ende + 0.5)});
    const auto schluss = rows(run.out).back();
    ASSERT_EQ(schluss.size(), 3);
    EXPECT_EQ(schluss[0], QStringLiteral("Beschleunigung in m/s²"));
    // Three bands give just two speeds, so the limit is about two percent here instead of 0.3, and
    // nothing is left over to estimate an uncertainty from.
    EXPECT_NEAR(number(schluss[1]), 9.81, 0.2);
    EXPECT_TRUE(schluss[2].isEmpty());
}

TEST_F(ExperimentCommandTest, WrongExperimentOptionsAreUsageErrors)
{
    // This file is never written. The cases below must therefore be rejected before the recording
    // is opened; otherwise they would end with the file error that the valid command at the end
    // gets.
    const QString file = path(QStringLiteral("egal.wav"));
    // The cases cover a missing or unknown value, numbers outside the range (0 and 101 bands, 101
    // periods), options of the other experiment, experiment options without --versuch, and a
    // missing recording.
    const QStringList faelle[] = {
        {"--versuch", "lattenzaun", file},
        {"--versuch", "zaun", file},
        {"--versuch", "lattenzaun", "--streifenabstand", "0", file},
        {"--versuch", "lattenzaun", "--streifenabstand", "fünf", file},
        {"--versuch", "lattenzaun", "--streifenabstand", "0.05", "--streifen", "0", file},
        {"--versuch", "lattenzaun", "--streifenabstand", "0.05", "--streifen", "101", file},
        {"--versuch", "lattenzaun", "--streifenabstand", "0.05", "--perioden", "3", file},
        {"--versuch", "pendel", "--breite", "-0.02", file},
        {"--versuch", "pendel", "--perioden", "101", file},
        {"--versuch", "pendel", "--streifenabstand", "0.05", file},
        {"--versuch", "pendel", "-o", "x.tvd", file},
        {"--versuch", "pendel", "--aufloesung", "0", file},
        {"--streifenabstand", "0.05", file},
        {"--breite", "0.02", file},
        {"--versuch", "pendel"},
    };
    for (const QStringList& args : faelle) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome run = analyse(args);
        EXPECT_EQ(run.exitCode, cli::kExitUsageError);
        // A usage error must leave the output empty, so that a caller reading it never takes a
        // message for a table.
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains(QStringLiteral("--help"))) << run.err.toStdString();
    }
    // A recording that cannot be read is a file error, as for the run.
    EXPECT_EQ(analyse({"--versuch", "pendel", file}).exitCode, cli::kExitFileError);
    // The syntax lines are compared literally, so a change to the help's wording or option order
    // has to be made here too.
    const QString hilfe = cli::helpText();
    EXPECT_TRUE(hilfe.contains(QStringLiteral("--versuch lattenzaun --streifenabstand METER [--streifen N]")));
    EXPECT_TRUE(hilfe.contains(QStringLiteral("--versuch pendel [--breite METER] [--perioden N]")));
}

}  // namespace
