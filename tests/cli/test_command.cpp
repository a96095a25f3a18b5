// Tests of trilvan-analyse's command line: tables and messages, data files shown and saved,
// the decimal separator, usage errors and exit codes; the real program where it matters.
#include "core/datafile.h"
#include "cli/analyse.h"
#include "cli/command.h"
#include "cli_support.h"
#include "common/numfmt.h"
#include "tests/support/analogchain.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace clitest;

// The build passes TRILVAN_BINARY_DIR as a string literal, which the compiler joins with the rest
// of the path. The tests run the program found there, so it must be built before they start.
const QString kProgram = QStringLiteral(TRILVAN_BINARY_DIR "/bin/trilvan-analyse");

// Files in a temporary folder, the separator put back after each test.
class CommandTest : public CliTest {
protected:
    // Hidden files are listed too, so a leftover file whose name starts with a dot would also fail
    // a comparison. QDir sorts by name unless told otherwise, so expected lists must be in
    // alphabetical order.
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // The logic directly, as main() calls it.
    static Outcome analyse(const QStringList& arguments, bool errIsTerminal = false)
    {
        // The call runs inside the test process, so it shares the decimal separator with the test,
        // and a terminal can be simulated by the flag. In program() stderr is a pipe, so the
        // progress bar cannot be tested there.
        return analyseInProcess(arguments, errIsTerminal);
    }

    // The built program, in the folder of the test files.
    Outcome program(const QStringList& arguments, const QProcessEnvironment& environment = cEnvironment()) const
    {
        QProcess process;
        // Tests can pass bare file names, and these come back in the messages without the
        // temporary folder's path.
        process.setWorkingDirectory(m_dir.path());
        process.setProcessEnvironment(environment);
        process.start(kProgram, arguments);
        // -1 waits without a time limit. The result is also false when the program could not be
        // started, and errorString() then gives the reason.
        EXPECT_TRUE(process.waitForFinished(-1)) << process.errorString().toStdString();
        Outcome run;
        // After a crash exitCode() means nothing, so -1 stands in for it. It differs from 0, 1 and
        // 2, the codes the tests expect.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // LC_ALL overrides LANG and the other LC_ variables, so the program sees a decimal point
    // whatever the machine's settings are. The rest of the environment is kept.
    static QProcessEnvironment cEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return environment;
    }

    void writeRun(const QString& name) const { writeSound(path(name), demoRun().samples); }
};

TEST_F(CommandTest, RecordingGivesTheVtTableOnStdoutAndTheCountOnStderr)
{
    writeRun(QStringLiteral("lauf.wav"));
    // The comma is given as an option because program() runs under the C locale, whose separator
    // is the point.
    const Outcome run = program({QStringLiteral("--dezimalzeichen"), QStringLiteral(","), QStringLiteral("lauf.wav")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, QStringLiteral("lauf.wav: 10 Schranken gefunden.\n"));

    // This changes the separator of the test process, not of the program that has already run.
    // formatPattern() needs it below to build the expected text with commas.
    common::setDecimalSeparator(QLatin1Char(','));
    const ExpectedTimes times = expectedTimes(0, 10);
    QString expected = QStringLiteral("Schranke;Zeit dunkel;Zeit hell\n");
    // Barrier k stands at (k - 1) tenths of a metre: k = 1 gives "0,0 m" and k = 10 gives "0,9 m".
    // The times have three decimals because the default resolution is 1.
    for (int k = 1; k <= kSchranken; ++k)
        expected += QStringLiteral("0,%1 m;").arg(k - 1) + common::formatPattern(times.dunkel[k], 3) + QLatin1Char(';')
                    + common::formatPattern(times.hell[k], 3) + QLatin1Char('\n');
    EXPECT_EQ(run.out, expected);
}

TEST_F(CommandTest, FewerThanTenBarriersShowZerosAndSaveNothing)
{
    const audio::DemoRun& run = demoRun();
    // afterBarrier() counts from 0, so a cut after barrier 3 leaves four barriers in the
    // recording.
    writeSound(path(QStringLiteral("kurz.wav")), slice(run.samples, 0, afterBarrier(3)));
    const Outcome result = analyse({QStringLiteral("--dezimalzeichen"), QStringLiteral("."), QStringLiteral("-o"),
                                path(QStringLiteral("kurz.tvd")), path(QStringLiteral("kurz.wav"))});
    EXPECT_EQ(result.exitCode, 1);
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    // Header, ten rows and the empty string after the last line end make 12. The count is asserted
    // because the indexes below rely on it.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_NE(lines[4], QStringLiteral("0.3 m;0.000;0.000"));
    for (int k = 5; k <= kSchranken; ++k)
        EXPECT_EQ(lines[k], QStringLiteral("0.%1 m;0.000;0.000").arg(k - 1));
    EXPECT_TRUE(result.err.contains(QStringLiteral("kurz.wav: 4 von 10 Schranken gefunden.\n")));
    EXPECT_TRUE(result.err.contains(QStringLiteral("Es liegen keine Messdaten vor !!\n")));
    // The recording is still the sole file in the folder, so -o created neither kurz.tvd nor a
    // partly written file.
    EXPECT_EQ(files(), QStringList{QStringLiteral("kurz.wav")});
}

TEST_F(CommandTest, SavedRecordingLoadsBackAsAfterDunkelUndHell)
{
    writeRun(QStringLiteral("lauf.wav"));
    struct Case {
        char separator;
        const char* aufloesung;
        const char* given;    // the name after -o
        const char* written;  // as "Speichern unter" names it
    };
    // Both cases check the name that is really written: a missing ending is added, and another
    // ending such as .txt is replaced by .tvd. The two resolutions and separators are covered at
    // the same time.
    const Case cases[] = {
        {',', "1", "lauf1", "lauf1.tvd"},
        {'.', "0", "lauf2.txt", "lauf2.tvd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const Outcome run = analyse({QStringLiteral("--dezimalzeichen"), QString(QLatin1Char(c.separator)),
                                 QStringLiteral("--aufloesung"), QLatin1String(c.aufloesung), QStringLiteral("-o"),
                                 path(QLatin1String(c.given)), path(QStringLiteral("lauf.wav"))});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith(QStringLiteral("Gespeichert: ") + path(QLatin1String(c.written)) + '\n'));
        EXPECT_FALSE(QFile::exists(path(QLatin1String(c.given))));

        const QByteArray bytes = testsupport::fileContents(path(QLatin1String(c.written)));
        // The header ends in two digits, the number of columns and then the resolution: 31 in the
        // first case, 30 in the second.
        EXPECT_TRUE(bytes.startsWith(QByteArray("Ort ; Zeit dunkel; Zeit hell;3") + c.aufloesung + "\r\n"));
        // The second data line starts with the position of barrier 2, "0,1;" or "0.1;". This shows
        // that positions follow the chosen separator as well.
        EXPECT_TRUE(bytes.contains(QByteArray("\r\n0") + c.separator + "1;"));

        TMessdaten loaded;
        // The reader expects the separator that is current in this process. It is the one the
        // analyse() call above was given, so that call has to come first.
        datafile::read(path(QLatin1String(c.written)), loaded);
        const ExpectedTimes times = expectedTimes(0, 10);
        // The file keeps 15 significant digits.
        auto digits15 = [](double value) { return QString::number(value, 'g', 15); };
        // Fifteen digits do not identify a double exactly, so the times are compared as text. For
        // example, 2217 / 22050 = 0.10054421768707483 is stored as 0.100544217687075, which is a
        // different double.
        for (int k = 1; k <= kSchranken; ++k) {
            EXPECT_EQ(digits15(loaded.ZeitDunkel[k]), digits15(times.dunkel[k]));
            EXPECT_EQ(digits15(loaded.ZeitHell[k]), digits15(times.hell[k]));
        }
        EXPECT_EQ(loaded.Aufloesung, QByteArray(c.aufloesung).toInt());
    }
}

TEST_F(CommandTest, ZeigeShowsTheLoadedRecordAndSavesItAsAfterALoad)
{
    // Bright time of barrier 3 is 0.1005 s: the v-t view shows it uncorrected.
    testsupport::writeFile(path(QStringLiteral("alt.tvd")), "Ort ; Zeit dunkel; Zeit hell;30\r\n0;0;0,05\r\n0,1;0,25;0,3\r\n"
                                         "0,2;0,5;0,1005\r\n");
    // No --dezimalzeichen is passed below, so the in-process call works with the separator set
    // here. With a point, the commas in alt.tvd would be rejected.
    common::setDecimalSeparator(QLatin1Char(','));
    const Outcome run = analyse({QStringLiteral("--zeige"), path(QStringLiteral("alt.tvd")), QStringLiteral("-o"),
                             path(QStringLiteral("kopie"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Resolution 0 gives two decimals, so 0,1005 is shown as 0,10. The copy checked further down
    // still has 0,1005: rounding affects the display, not the saved values.
    EXPECT_EQ(run.out, QStringLiteral("Schranke;Zeit dunkel;Zeit hell\n"
                                      "0,0 m;0,00;0,05\n0,1 m;0,25;0,30\n0,2 m;0,50;0,10\n0,3 m;0,00;0,00\n"
                                      "0,4 m;0,00;0,00\n0,5 m;0,00;0,00\n0,6 m;0,00;0,00\n0,7 m;0,00;0,00\n"
                                      "0,8 m;0,00;0,00\n0,9 m;0,00;0,00\n"));
    // Spaltenzahl 2 and the file's Aufloesung 0; the barriers the file has no line for are 0.
    EXPECT_EQ(testsupport::fileContents(path(QStringLiteral("kopie.tvd"))),
              QByteArray("Ort ; Zeit dunkel; Zeit hell;20\r\n0;0;0,05\r\n0,1;0,25;0,3\r\n0,2;0,5;0,1005\r\n"
                         "0,3;0;0\r\n0,4;0;0\r\n0,5;0;0\r\n0,6;0;0\r\n0,7;0;0\r\n0,8;0;0\r\n0,9;0;0\r\n"));
}

// What the loader raises reaches stderr as the error box shows it; nothing else happens.
TEST_F(CommandTest, DataFileThatDoesNotLoadGivesTheErrorBoxMessageAndWritesNothing)
{
    // The first line is too short to hold the resolution digit. The loader therefore converts an
    // empty string, which explains the empty quotes in the expected message.
    testsupport::writeFile(path(QStringLiteral("kurzer-kopf.tvd")), "3\r\n0;0;0.5\r\n");
    testsupport::writeFile(path(QStringLiteral("falsche-zahl.tvd")), "Ort ; Zeit dunkel; Zeit hell;31\r\n0;0;0.5x\r\n");
    // This number is well formed for a decimal comma, but the program is told to use the point and
    // must refuse it instead of reading a part of it.
    testsupport::writeFile(path(QStringLiteral("komma.tvd")), "Ort ; Zeit dunkel; Zeit hell;31\r\n0;0;0,25\r\n");
    struct Case {
        const char* file;
        const char* message;
    };
    // A missing file and a missing folder have different messages. The last three files can be
    // opened and fail while their contents are converted.
    const Case cases[] = {
        {"fehlt.tvd", "Datei nicht gefunden.\n"},
        {"kein-ordner/lauf.tvd", "Ungültiger Dateiname.\n"},
        {"kurzer-kopf.tvd", "'' ist kein gültiger Integerwert.\n"},
        {"falsche-zahl.tvd", "'0.5x' ist kein gültiger Gleitkommawert.\n"},
        {"komma.tvd", "'0,25' ist kein gültiger Gleitkommawert.\n"},
    };
    // Taken after the test files are written and before the first run, so that the comparison
    // after each run shows whether kopie.tvd or anything else has appeared.
    const QStringList before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome run = program({QStringLiteral("--dezimalzeichen"), QStringLiteral("."), QStringLiteral("--zeige"),
                                 QLatin1String(c.file), QStringLiteral("-o"), QStringLiteral("kopie.tvd")});
        EXPECT_EQ(run.exitCode, 1);
        // The whole of stderr is compared, so a second message or a file name in front would fail.
        EXPECT_EQ(run.err, QString::fromUtf8(c.message));
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(files(), before);
    }
}

TEST_F(CommandTest, DecimalSeparatorFromTheLocaleUnlessOverridden)
{
    // A locale with a decimal comma.
    QTemporaryDir localeDir;
    // The folder is deleted when localeDir goes out of scope, so it has to live until the last
    // program run below has ended.
    ASSERT_TRUE(localeDir.isValid());
    ASSERT_TRUE(testsupport::buildCommaLocale(localeDir.path()));
    QProcessEnvironment komma = QProcessEnvironment::systemEnvironment();
    // LOCPATH tells the C library where to look for compiled locales, and LC_ALL then selects the
    // one built here. The test thus needs no comma locale installed on the machine.
    komma.insert(QStringLiteral("LOCPATH"), localeDir.path());
    komma.insert(QStringLiteral("LC_ALL"), QStringLiteral("xx_KOMMA"));

    // Both files hold the same two times and differ just in the separator, so a wrong choice of
    // separator makes loading fail.
    testsupport::writeFile(path(QStringLiteral("komma.tvd")), "Ort ; Zeit dunkel; Zeit hell;31\r\n0;0,5;0,25\r\n");
    testsupport::writeFile(path(QStringLiteral("punkt.tvd")), "Ort ; Zeit dunkel; Zeit hell;31\r\n0;0.5;0.25\r\n");
    struct Case {
        const char* name;
        QProcessEnvironment environment;
        QStringList options;
        const char* file;
        int exitCode;
        const char* row1;  // stdout's second line
    };
    // The first two cases take the separator from the locale, the next two override it in each
    // direction. In the last two the option contradicts the file although the locale would fit, so
    // loading must fail. A null row1 marks these.
    const Case cases[] = {
        {"comma locale", komma, {}, "komma.tvd", 0, "0,0 m;0,500;0,250"},
        {"C locale", cEnvironment(), {}, "punkt.tvd", 0, "0.0 m;0.500;0.250"},
        {"comma locale, point given", komma, {"--dezimalzeichen", "."}, "punkt.tvd", 0, "0.0 m;0.500;0.250"},
        {"C locale, comma given", cEnvironment(), {"--dezimalzeichen", ","}, "komma.tvd", 0, "0,0 m;0,500;0,250"},
        {"comma file, point given", komma, {"--dezimalzeichen", "."}, "komma.tvd", 1, nullptr},
        {"point file, comma given", cEnvironment(), {"--dezimalzeichen", ","}, "punkt.tvd", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = program(c.options + QStringList{QStringLiteral("--zeige"), QLatin1String(c.file)}, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // section(…, 1, 1) picks the second line, the row of barrier 1. For the failing cases just
        // the end of the message is compared, because the number quoted in it differs from file to
        // file.
        if (c.row1)
            EXPECT_EQ(run.out.section(QLatin1Char('\n'), 1, 1), QLatin1String(c.row1));
        else
            EXPECT_TRUE(run.err.endsWith(QStringLiteral("' ist kein gültiger Gleitkommawert.\n")));
    }
}

TEST_F(CommandTest, SeveralRecordingsGiveOneHeadedTableEach)
{
    const audio::DemoRun& run = demoRun();
    writeRun(QStringLiteral("a.wav"));
    // The second recording differs in rate, channel count and format and has two barriers, so each
    // file must be opened and measured on its own terms.
    writeSound(path(QStringLiteral("b.flac")), atRate(slice(run.samples, 0, afterBarrier(1)), 44100), 44100, 2,
               SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // The missing file stands in the middle to show that the recording after it is still analysed.
    const Outcome result = analyse({path(QStringLiteral("a.wav")), path(QStringLiteral("fehlt.wav")),
                                path(QStringLiteral("b.flac"))});
    EXPECT_EQ(result.exitCode, 1);  // one file missing; the others are analysed all the same
    const QStringList blocks = result.out.split(QStringLiteral("\n\n"));
    // Three arguments give two blocks, because the missing file puts nothing on stdout, not even
    // its name as a heading.
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[0].startsWith(path(QStringLiteral("a.wav")) + QStringLiteral("\nSchranke;")));
    EXPECT_TRUE(blocks[1].startsWith(path(QStringLiteral("b.flac")) + QStringLiteral("\nSchranke;")));
    // Name, header and ten rows are 12 lines with 11 line ends between them. The line end after
    // the last row went into the "\n\n" that split the blocks.
    EXPECT_EQ(blocks[0].count(QLatin1Char('\n')), 11);
    EXPECT_EQ(result.err, path(QStringLiteral("a.wav")) + QStringLiteral(": 10 Schranken gefunden.\n")
                              + path(QStringLiteral("fehlt.wav")) + QStringLiteral(": Datei nicht gefunden.\n")
                              + path(QStringLiteral("b.flac")) + QStringLiteral(": 2 von 10 Schranken gefunden.\n"));
}

TEST_F(CommandTest, ProgressBarOnlyOnATerminalAndForLongRecordings)
{
    // The quiet part alone lasts as long as the limit for the progress bar, and the run makes the
    // recording longer still. Samples of 3 are far too small to count as dark, so ten barriers are
    // still found.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(cli::kProgressMinSeconds) * kRate, 3);
    samples.insert(samples.end(), demoRun().samples.begin(), demoRun().samples.end());
    writeSound(path(QStringLiteral("lang.wav")), samples);
    writeRun(QStringLiteral("kurz.wav"));
    struct Case {
        const char* file;
        bool terminal;
        bool bar;
    };
    // The bar needs both a long recording and a terminal. The second and third cases each take
    // away one of the two conditions.
    for (const Case c : {Case{"lang.wav", true, true}, Case{"lang.wav", false, false}, Case{"kurz.wav", true, false}}) {
        SCOPED_TRACE(testing::Message() << c.file << (c.terminal ? " on a terminal" : " into a file"));
        const Outcome run = analyse({path(QLatin1String(c.file))}, c.terminal);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err.contains(QStringLiteral(" [##")), c.bar);
        EXPECT_EQ(run.err.contains(QLatin1Char('\r')), c.bar);
        // The bar is wiped before the count is written.
        const QString count = path(QLatin1String(c.file)) + QStringLiteral(": 10 Schranken gefunden.\n");
        EXPECT_TRUE(run.err.endsWith(count));
        // With a bar, the carriage return that puts the cursor back at the start of the line comes
        // right before the count. Without one, stderr must not contain a carriage return.
        EXPECT_EQ(run.err.endsWith(QLatin1Char('\r') + count), c.bar);
        // Header and ten rows, each with a line end. A single recording gets no heading with its
        // name, and the bar adds nothing to stdout.
        EXPECT_EQ(run.out.count(QLatin1Char('\n')), 11);
    }
}

TEST_F(CommandTest, UsageErrorsExitWithTwoAndPrintNoTable)
{
    // The files named in the arguments exist, so a failure below comes from the options and not
    // from a missing file.
    writeRun(QStringLiteral("lauf.wav"));
    testsupport::writeFile(path(QStringLiteral("alt.tvd")), "Ort ; Zeit dunkel; Zeit hell;31\r\n");
    const QString lauf = path(QStringLiteral("lauf.wav"));
    const QString alt = path(QStringLiteral("alt.tvd"));
    struct Case {
        const char* name;
        QStringList arguments;
        const char* message;
    };
    // Some pairs separate similar errors: "5k" is not a number, while 40000 is one but exceeds
    // 32767, the largest 16-bit sample. A repeated -o is reported under its long name --ausgabe.
    // The time constant 0,1 is understood as a number and refused because it lies below 0,5 ms.
    const Case cases[] = {
        {"nothing", {}, "Keine Aufnahme angegeben."},
        {"unknown option", {"--schnell", lauf}, "Unbekannte Option --schnell."},
        {"value missing", {lauf, "--aufloesung"}, "Nach --aufloesung fehlt der Wert."},
        {"resolution 2", {"--aufloesung", "2", lauf}, "--aufloesung erwartet 0 oder 1, nicht \"2\""},
        {"threshold not a number", {"--mindestamplitude", "5k", lauf},
         "--mindestamplitude: '5k' ist kein gültiger Integerwert."},
        {"threshold too high", {"--mindestamplitude", "40000", lauf},
         "--mindestamplitude muss zwischen 0 und 32767 liegen."},
        {"separator", {"--dezimalzeichen", ";", lauf}, "--dezimalzeichen erwartet \",\" oder \".\", nicht \";\""},
        {"-o with two recordings", {"-o", "x.tvd", lauf, lauf}, "-o geht nur mit einer einzigen Aufnahme."},
        {"-o twice", {"-o", "x.tvd", "-o", "y.tvd", lauf}, "Die Option --ausgabe ist mehrfach angegeben."},
        {"--zeige and a recording", {"--zeige", alt, lauf},
         "--zeige zeigt eine Datendatei und nimmt keine Aufnahmen dazu."},
        {"--zeige and a threshold", {"--zeige", alt, "--mindestamplitude", "3000"},
         "--mindestamplitude und --aufloesung gelten nur für Aufnahmen."},
        {"unknown kind", {"--schrankenart", "laser", lauf},
         "--schrankenart erwartet ton, einseitig, sprung oder hell, nicht \"laser\""},
        {"unknown sign", {"--schrankenart", "sprung", "--vorzeichen", "+", lauf},
         "--vorzeichen erwartet positiv oder negativ, nicht \"+\""},
        {"sign for a tone", {"--schrankenart", "hell", "--vorzeichen", "negativ", lauf},
         "--vorzeichen und --zeitkonstante gelten nur für --schrankenart sprung."},
        {"time constant too short", {"--schrankenart", "sprung", "--zeitkonstante", "0,1", lauf},
         "--zeitkonstante erwartet Millisekunden von 0,5 bis 2000, nicht \"0,1\""},
        {"--zeige and a kind", {"--zeige", alt, "--schrankenart", "sprung"},
         "--schrankenart, --vorzeichen und --zeitkonstante gelten nur für Aufnahmen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = analyse(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty());
        // The text is compared in full: program name, message and the hint to --help. Each case
        // must therefore stop at its first error.
        EXPECT_EQ(run.err, QStringLiteral("trilvan-analyse: ") + QString::fromUtf8(c.message)
                               + QStringLiteral("\nHilfe: trilvan-analyse --help\n"));
    }
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping and would take the comma inside as the end of a macro argument.
    EXPECT_EQ(files(), (QStringList{QStringLiteral("alt.tvd"), QStringLiteral("lauf.wav")}));
}

TEST_F(CommandTest, WarningsGoToStderrAndLeaveTheTableAndTheExitCodeAsTheyAre)
{
    // A phototransistor's level step on a line input, and a 555's tone at a pendulum.
    using namespace analogchain;
    const auto phases = cart(Cart::Normal);
    ASSERT_TRUE(writeWav(path(QStringLiteral("sprung.wav")).toStdString(),
                         record(phases, barrier(Barrier::LevelStep, 12000), baseChain(), lengthFor(phases))));
    const auto swings = pendulum();
    ASSERT_TRUE(writeWav(path(QStringLiteral("pendel.wav")).toStdString(),
                         record(swings, barrier(Barrier::UnipolarTone, 16000), baseChain(), lengthFor(swings))));

    const Outcome run = program({QStringLiteral("sprung.wav")});
    EXPECT_EQ(run.exitCode, 0);
    cli::AnalyseOptions options;
    // The table must equal the one computed here with default options, so the warnings change
    // nothing in it. The program runs under the C locale, so this process has to use the decimal
    // point as well.
    EXPECT_EQ(run.out, cli::vtTable(cli::analyseRecording(path(QStringLiteral("sprung.wav")), options).messdaten));
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One count line and at least one warning. This is asserted because front() on an empty list
    // is not allowed, and the loop below would pass without checking anything if no warning came.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.front(), QStringLiteral("sprung.wav: 10 Schranken gefunden."));
    for (const QString& line : lines.mid(1))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Warnung: sprung.wav: "))) << line.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Warnung: sprung.wav: Die Dunkelphasen kommen als kurze Spitzen an, "
                                                "je zwei mit umgekehrtem Vorzeichen")))
        << run.err.toStdString();

    // --versuch pendel selects the experiment's evaluation in place of the run with ten barriers.
    // The expected text stops before the measured duration, so the test does not depend on that
    // number.
    const Outcome pendel = program({QStringLiteral("--versuch"), QStringLiteral("pendel"), QStringLiteral("pendel.wav")});
    EXPECT_EQ(pendel.exitCode, 0);
    EXPECT_TRUE(pendel.err.contains(QStringLiteral("\nWarnung: pendel.wav: Dunkelphasen enden mit einem Nachlauf von "
                                                   "bis zu ")))
        << pendel.err.toStdString();

    // A symmetric tone through the same input: no warning.
    ASSERT_TRUE(writeWav(path(QStringLiteral("ton.wav")).toStdString(),
                         record(phases, barrier(Barrier::SquareTone, 12000), baseChain(), lengthFor(phases))));
    // Comparing all of stderr with the count line proves that no warning was written.
    EXPECT_EQ(program({QStringLiteral("ton.wav")}).err, QStringLiteral("ton.wav: 10 Schranken gefunden.\n"));
}

// The exit codes are 0 for success, 1 when a file cannot be read or the output cannot be written,
// and 2 for wrong usage.
TEST_F(CommandTest, ProgramExitCodes)
{
    writeRun(QStringLiteral("lauf.wav"));
    const Outcome help = program({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Aufruf:\n")));
    // The line break and the indentation are part of the expected text, so rewrapping the help
    // means changing these two checks too.
    EXPECT_TRUE(help.out.contains(QStringLiteral("Nur mit einer\n                         einzigen Aufnahme")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("auf der Fehlerausgabe in Zeilen, die mit\n\"Warnung:\" beginnen")));
    EXPECT_TRUE(help.err.isEmpty());

    const Outcome usage = program({QStringLiteral("--aufloesung")});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.out.isEmpty());

    const Outcome missing = program({QStringLiteral("fehlt.wav")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, QStringLiteral("fehlt.wav: Datei nicht gefunden.\n"));

    // A table that cannot be written is a failure, not a success.
    QProcess full;
    // program() captures stdout, so this run is set up by hand to send it elsewhere. An empty name
    // makes path() return the test folder itself.
    full.setWorkingDirectory(path(QString()));
    // On Linux every write to /dev/full fails as if the disk were full. A short table can sit in a
    // buffer until it is flushed, so the program has to notice an error that late and still return
    // 1.
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(kProgram, {QStringLiteral("lauf.wav")});
    ASSERT_TRUE(full.waitForFinished(-1));
    EXPECT_EQ(full.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(full.readAllStandardError()).contains(QStringLiteral("Ausgabe")));
}

}  // namespace
