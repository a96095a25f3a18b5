// Tests of the analysis: recordings of any rate, channel count and format through the
// window's detector, recordings that end early, the options, read errors, the v-t table.
#include "cli/analyse.h"
#include "cli/recording.h"
#include "cli_support.h"
#include "common/errors.h"
#include "common/numfmt.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace clitest;

constexpr double kOneSample = 1.0 / kRate;

class AnalyseTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static void expectTimes(const TMessdaten& actual, const ExpectedTimes& expected)
    {
        for (int k = 1; k <= kSchranken; ++k) {
            SCOPED_TRACE(testing::Message() << "barrier " << k);
            EXPECT_EQ(actual.ZeitDunkel[k], expected.dunkel[k]);
            EXPECT_EQ(actual.ZeitHell[k], expected.hell[k]);
        }
    }

private:
    QTemporaryDir m_dir;
};

TEST_F(AnalyseTest, MonoRecordingAt22050GivesTheWindowsTimesToTheSample)
{
    writeSound(path("lauf.wav"), demoRun().samples);
    const cli::AnalyseResult result = cli::analyseRecording(path("lauf.wav"), {});
    const TMessdaten& m = result.messdaten;
    EXPECT_EQ(m.AnzahlSchranken, 10);
    EXPECT_TRUE(m.DatenVorhanden);
    EXPECT_EQ(m.Spaltenzahl, 3);
    EXPECT_EQ(m.Aufloesung, 1);
    EXPECT_FALSE(result.endedDark);
    expectTimes(m, expectedTimes(0, 10));
}

// The same run written at other rates, channel counts and formats: every time within one
// sample of the 22050 Hz mono recording's. Channel 2 and more carry a loud signal throughout.
struct FormatCase {
    const char* name;
    int rate;
    int channels;
    int format;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingFormats : public AnalyseTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(RecordingFormats, GiveTheSameTimesWithinOneSample)
{
    const FormatCase& c = GetParam();
    writeSound(path("referenz.wav"), demoRun().samples);
    writeSound(path(c.name), atRate(demoRun().samples, c.rate), c.rate, c.channels, c.format);

    const TMessdaten reference = cli::analyseRecording(path("referenz.wav"), {}).messdaten;
    cli::Recording recording(path(c.name));
    EXPECT_EQ(recording.sourceRate(), c.rate);
    EXPECT_EQ(recording.channels(), c.channels);
    const TMessdaten m = cli::analyseRecording(recording, {}).messdaten;

    EXPECT_EQ(m.AnzahlSchranken, 10);
    for (int k = 1; k <= kSchranken; ++k) {
        SCOPED_TRACE(testing::Message() << "barrier " << k);
        EXPECT_NEAR(m.ZeitDunkel[k], reference.ZeitDunkel[k], kOneSample * 1.001);
        EXPECT_NEAR(m.ZeitHell[k], reference.ZeitHell[k], kOneSample * 1.001);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Analyse, RecordingFormats,
    testing::Values(FormatCase{"stereo-44100-16bit.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                    FormatCase{"stereo-22050-float.wav", 22050, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                    FormatCase{"mono-48000-16bit.flac", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                    FormatCase{"4ch-96000-24bit.wav", 96000, 4, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                    FormatCase{"stereo-44100-vorbis.ogg", 44100, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A 16-bit recording at 22050 Hz comes out sample for sample; other samples are scaled by
// 32768, rounded to nearest (a half to even) and clipped.
TEST_F(AnalyseTest, SamplesBecomeSixteenBitValues)
{
    struct Case {
        const char* name;
        int format;
        std::vector<double> written;  // in 16-bit units
        std::vector<std::int16_t> read;
    };
    const Case cases[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         {-32768, 32767, 0, 1, -1, 4999, 5001, -12345},
         {-32768, 32767, 0, 1, -1, 4999, 5001, -12345}},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         {0.5, 1.5, -1.5, 2.25, 5000.75, 32767.4, 40000, -32768.5, -50000},
         {0, 2, -2, 2, 5001, 32767, 32767, -32768, -32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSound(path(QLatin1String(c.name)), c.written, kRate, 2, c.format);
        cli::Recording recording(path(QLatin1String(c.name)));
        std::vector<std::int16_t> read(c.read.size() + 5, 777);
        EXPECT_EQ(recording.read(read.data(), static_cast<qsizetype>(read.size())),
                  static_cast<qsizetype>(c.read.size()));
        read.resize(c.read.size());
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(recording.read(read.data(), 1), 0);
        EXPECT_EQ(recording.sourceFramesRead(), static_cast<qint64>(c.read.size()));
    }
}

// Recordings cut from the run: what the window would have measured had it been started
// at `from` and the recording stopped after `to`.
struct CutCase {
    const char* name;
    std::int64_t from;
    std::int64_t to;  // one past the last sample
    int firstBarrier;  // the run's barrier that becomes barrier 1
    int found;
    bool endedDark;
};

TEST_F(AnalyseTest, RecordingsThatEndEarlyOrStartLate)
{
    const audio::DemoRun& run = demoRun();
    const std::int64_t lastOfTenth = run.lastAbove(9, kThreshold);
    const CutCase cases[] = {
        // The end is recognised 8 samples after the last loud one, in the last, partial
        // buffer: its own samples are examined, the filling changes nothing.
        {"tenth ends in the last partial buffer", 0, std::max(lastOfTenth + 8, run.darkEnd[9] + 1) + 1, 0, 10, false},
        {"tenth still dark when the recording ends", 0, lastOfTenth + 4, 0, 9, true},
        {"six barriers, then quiet", 0, afterBarrier(5), 0, 6, false},
        {"seventh dark at the end", 0, run.darkStart[6] + 200, 0, 6, true},
        // Barrier 2 starts 20 samples after the first buffer.
        {"first barrier inside the ignored first buffer", run.darkStart[1] - 4430,
         static_cast<std::int64_t>(run.samples.size()), 1, 9, false},
        {"shorter than one buffer", 0, 4000, 0, 0, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> samples = slice(run.samples, c.from, c.to);
        ASSERT_NE(samples.size() % 4410, 0u) << "the cut should end inside a buffer";
        writeSound(path("schnitt.wav"), samples);

        const cli::AnalyseResult result = cli::analyseRecording(path("schnitt.wav"), {});
        EXPECT_EQ(result.messdaten.AnzahlSchranken, c.found);
        EXPECT_EQ(result.messdaten.DatenVorhanden, c.found == 10);
        EXPECT_EQ(result.endedDark, c.endedDark);
        if (c.found > 0)
            expectTimes(result.messdaten, expectedTimes(c.firstBarrier, c.found, c.endedDark));
        else
            expectTimes(result.messdaten, ExpectedTimes{});
    }
}

TEST_F(AnalyseTest, OptionsGiveThresholdAndResolution)
{
    writeSound(path("lauf.wav"), demoRun().samples);
    struct Case {
        std::int32_t mindestamplitude;
        std::int32_t aufloesung;
        int found;
    };
    // The tone's crests are exactly 16000: a sample equal to the threshold is not dark.
    for (const Case c : {Case{15999, 0, 10}, Case{16000, 1, 0}, Case{1000, 0, 10}}) {
        SCOPED_TRACE(testing::Message() << "Mindestamplitude " << c.mindestamplitude);
        const TMessdaten m = cli::analyseRecording(path("lauf.wav"), {c.mindestamplitude, c.aufloesung}).messdaten;
        EXPECT_EQ(m.AnzahlSchranken, c.found);
        EXPECT_EQ(m.Aufloesung, c.aufloesung);
    }
}

TEST_F(AnalyseTest, LongRecordingReportsProgressUpToItsEnd)
{
    // A minute of quiet at 44100 Hz before the run: read to the end, through the resampler.
    std::vector<std::int16_t> samples(60 * kRate, 3);
    samples.insert(samples.end(), demoRun().samples.begin(), demoRun().samples.end());
    writeSound(path("lang.wav"), atRate(samples, 44100), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    cli::Recording recording(path("lang.wav"));
    qint64 lastDone = 0;
    int calls = 0;
    const TMessdaten m = cli::analyseRecording(recording, {}, [&](qint64 done, qint64 total) {
                             EXPECT_GE(done, lastDone);
                             EXPECT_EQ(total, recording.sourceFrames());
                             lastDone = done;
                             ++calls;
                         }).messdaten;
    EXPECT_EQ(m.AnzahlSchranken, 10);
    EXPECT_GT(calls, 300);  // one call per buffer of 0.2 s
    // Stopped after the tenth barrier: the run's last 1.5 s of quiet are not needed.
    EXPECT_GT(lastDone, recording.sourceFrames() * 9 / 10);
    EXPECT_LE(lastDone, recording.sourceFrames());
}

TEST_F(AnalyseTest, FilesThatAreNoRecordingsRaiseErrors)
{
    QFile text(path("notiz.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Ort ; Zeit dunkel; Zeit hell;31\r\n");
    text.close();
    QFile empty(path("leer.wav"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    struct Case {
        QString file;
        bool fileError;
        const char* message;
    };
    const Case cases[] = {
        {path("fehlt.wav"), true, "Datei nicht gefunden"},
        {path("kein-ordner/lauf.wav"), true, "Ungültiger Dateiname"},
        {path("notiz.txt"), false, "Das Format der Aufnahme wird nicht erkannt"},
        {path("leer.wav"), false, "Das Format der Aufnahme wird nicht erkannt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        try {
            cli::Recording recording(c.file);
            ADD_FAILURE() << "opened";
        } catch (const common::FileError& error) {
            EXPECT_TRUE(c.fileError);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        } catch (const common::AppError& error) {
            EXPECT_FALSE(c.fileError);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(VtTable, ShowsStoredTimesWithTheRecordsPatternAndSeparator)
{
    const QChar saved = common::decimalSeparator();
    TMessdaten record;
    record.ZeitDunkel[2] = 0.0559637;
    record.ZeitHell[2] = 2217.0 / kRate;  // live, less 0.0002 s, it shows 0.100
    record.ZeitDunkel[10] = 1.5;
    record.ZeitHell[10] = 12.3456;
    struct Case {
        char separator;
        std::int32_t aufloesung;
        const char* row2;
        const char* row10;
    };
    const Case cases[] = {
        {',', 1, "0,1 m;0,056;0,101", "0,9 m;1,500;12,346"},
        {'.', 1, "0.1 m;0.056;0.101", "0.9 m;1.500;12.346"},
        {',', 0, "0,1 m;0,06;0,10", "0,9 m;1,50;12,35"},
        {'.', 7, "0.1 m;0.06;0.10", "0.9 m;1.50;12.35"},  // a loaded file may set any digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.separator << " Aufloesung " << c.aufloesung);
        common::setDecimalSeparator(QLatin1Char(c.separator));
        record.Aufloesung = c.aufloesung;
        const QStringList lines = cli::vtTable(record).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 12);  // header, ten barriers, empty after the last line end
        EXPECT_EQ(lines[0], QStringLiteral("Schranke;Zeit dunkel;Zeit hell"));
        const QString zero = c.aufloesung == 1 ? QStringLiteral("0#000") : QStringLiteral("0#00");
        EXPECT_EQ(lines[1], QString(QStringLiteral("0#0 m;") + zero + QLatin1Char(';') + zero)
                                .replace(QLatin1Char('#'), QLatin1Char(c.separator)));
        EXPECT_EQ(lines[2], QLatin1String(c.row2));
        EXPECT_EQ(lines[10], QLatin1String(c.row10));
        EXPECT_TRUE(lines[11].isEmpty());
    }
    common::setDecimalSeparator(saved);
}

}  // namespace
