// Tests of the measurement data file: exact bytes, round trips, reading rules, errors, safe save and load.
#include "core/datafile.h"
#include "common/errors.h"
#include "common/numfmt.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace {

// The header stops before its last two digits, which the tests append: first the number of
// columns, then the resolution. "31" therefore means three columns and resolution 1.
const QByteArray kHeader = "Ort ; Zeit dunkel; Zeit hell;";

// A record whose every value is recognisable, so that any change shows.
TMessdaten markedRecord()
{
    TMessdaten record;
    // The arrays are used from 1 to kSchranken. Each entry gets its own number, 101 to 110 dark
    // and 201 to 210 bright when there are ten, so a value stored at the wrong barrier or in the
    // wrong column shows.
    for (int k = 1; k <= kSchranken; ++k) {
        record.ZeitDunkel[k] = 100 + k;
        record.ZeitHell[k] = 200 + k;
    }
    record.Aufloesung = 7;
    record.Spaltenzahl = 3;
    record.AnzahlSchranken = 4;
    record.Dateiname = QStringLiteral("vorher.tvd");
    return record;
}

// Times are compared exactly and not to a tolerance, because the callers expect untouched values
// to be the very same and read values to be the nearest double.
void expectSameRecord(const TMessdaten& actual, const TMessdaten& expected)
{
    for (int k = 1; k <= kSchranken; ++k) {
        SCOPED_TRACE(testing::Message() << "barrier " << k);
        EXPECT_EQ(actual.ZeitDunkel[k], expected.ZeitDunkel[k]);
        EXPECT_EQ(actual.ZeitHell[k], expected.ZeitHell[k]);
    }
    EXPECT_EQ(actual.Aufloesung, expected.Aufloesung);
    EXPECT_EQ(actual.Spaltenzahl, expected.Spaltenzahl);
    EXPECT_EQ(actual.AnzahlSchranken, expected.AnzahlSchranken);
    EXPECT_EQ(actual.DatenVorhanden, expected.DatenVorhanden);
    EXPECT_EQ(actual.Dateiname, expected.Dateiname);
}

std::string fifteenDigits(double value)
{
    return QString::number(value, 'g', 15).toStdString();
}

// Sets the regional separator for one test and puts the old one back.
class DataFileTest : public testing::Test {
protected:
    void SetUp() override { m_savedSeparator = common::decimalSeparator(); }
    void TearDown() override { common::setDecimalSeparator(m_savedSeparator); }

    static void useSeparator(char separator) { common::setDecimalSeparator(QLatin1Char(separator)); }

    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // Hidden entries are listed too, so a temporary file left by a failed save cannot escape the
    // check, whatever its name.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }

    // Each test gets a fresh folder of its own, which is deleted with the fixture. File names can
    // therefore repeat from test to test.
    QTemporaryDir m_dir;

private:
    QChar m_savedSeparator;
};

TEST_F(DataFileTest, WrittenBytesAreExact)
{
    TMessdaten record;
    // The lists start at 0 and the record at 1, hence k - 1 below. The values are chosen for their
    // text: 5.0 / 3 has to end in a rounded 7 after fifteen digits, and 5e-5 and 2.5e-7 need the
    // exponent form.
    const double dark[] = {0, 0.25, 0.4812, 0.6923, 0.8876, 1.0714, 1.2461, 1.4137, 1.5748, 5.0 / 3};
    const double bright[] = {5e-5, 0.3, 0.5201, 0.7264, 0.9188, 1.1004, 1.2734, 1.4396, 1.5997, 2.5e-7};
    for (int k = 1; k <= kSchranken; ++k) {
        record.ZeitDunkel[k] = dark[k - 1];
        record.ZeitHell[k] = bright[k - 1];
    }
    record.Spaltenzahl = 3;
    record.Aufloesung = 1;

    const QByteArray expected = kHeader + "31\r\n"
                                "0;0;5E-5\r\n"
                                "0,1;0,25;0,3\r\n"
                                "0,2;0,4812;0,5201\r\n"
                                "0,3;0,6923;0,7264\r\n"
                                "0,4;0,8876;0,9188\r\n"
                                "0,5;1,0714;1,1004\r\n"
                                "0,6;1,2461;1,2734\r\n"
                                "0,7;1,4137;1,4396\r\n"
                                "0,8;1,5748;1,5997\r\n"
                                "0,9;1,66666666666667;2,5E-7\r\n";
    for (char separator : {',', '.'}) {
        SCOPED_TRACE(separator);
        useSeparator(separator);
        QByteArray regional = expected;
        // Fields are separated by semicolons and the header has no comma, so every comma in the
        // expected bytes is a decimal one and can be replaced blindly.
        regional.replace(',', separator);
        EXPECT_EQ(datafile::format(record), regional);
        datafile::write(path("exact.tvd"), record);
        EXPECT_EQ(testsupport::fileContents(path("exact.tvd")), regional);
    }

    record.Spaltenzahl = 2;
    record.Aufloesung = 0;
    EXPECT_TRUE(datafile::format(record).startsWith(kHeader + "20\r\n"));
    // Eleven line ends are the header and ten barriers. The last line has its end too.
    EXPECT_EQ(datafile::format(record).count("\r\n"), 11);
}

TEST_F(DataFileTest, RoundTripKeepsTimesToFifteenDigitsAndTheResolution)
{
    TMessdaten written;
    for (int k = 1; k <= kSchranken; ++k) {
        // The factor has more digits than a double holds, so these times fill all fifteen written
        // digits and any loss in writing or reading shows.
        written.ZeitDunkel[k] = (k - 1) * 0.123456789012345678 + 1.0 / 7;
        written.ZeitHell[k] = written.ZeitDunkel[k] + k / 4410.0;
    }
    // 2 / 22050 is about 0.00009, just below 0.0001 where the plain form ends, so this time is
    // written with an exponent and must be read back from it.
    written.ZeitHell[1] = 2.0 / 22050;  // a dark phase of two samples: exponent form
    written.ZeitDunkel[10] = 123456.789;

    for (char separator : {',', '.'}) {
        for (int aufloesung : {0, 1}) {
            SCOPED_TRACE(testing::Message() << separator << " Aufloesung " << aufloesung);
            useSeparator(separator);
            written.Aufloesung = aufloesung;
            datafile::write(path("lauf.tvd"), written);

            // Loading starts from a record full of other values, so a barrier the reader skipped
            // would show its mark instead of a default that might match.
            TMessdaten loaded = markedRecord();
            datafile::read(path("lauf.tvd"), loaded);
            EXPECT_EQ(loaded.Aufloesung, aufloesung);
            EXPECT_EQ(loaded.Spaltenzahl, 3);  // the header's column count is not read
            for (int k = 1; k <= kSchranken; ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(fifteenDigits(loaded.ZeitDunkel[k]), fifteenDigits(written.ZeitDunkel[k]));
                EXPECT_EQ(fifteenDigits(loaded.ZeitHell[k]), fifteenDigits(written.ZeitHell[k]));
            }
        }
    }
}

TEST_F(DataFileTest, ReadingRules)
{
    struct Case {
        const char* name;
        QByteArray contents;
        // The function changes a marked record in the places the file is expected to change.
        // Everything it leaves alone must come through the load with its marks.
        std::function<void(TMessdaten&)> expectedChange;
    };
    const QByteArray h31 = kHeader + "31\r\n";
    // The last field is the bright time, the one before it the dark time, and a lone first field
    // before a single time is only the position: "0;1,5" sets bright alone. An empty last field is
    // skipped, so "0;1,5;" sets dark alone. Carriage returns vanish wherever they stand, which
    // turns "2" CR "5" into 25 and joins a file with lone CRs into one header ending in 2.
    const Case cases[] = {
        {"empty file", "", [](TMessdaten&) {}},
        {"header alone ending in 31", h31, [](TMessdaten& r) { r.Aufloesung = 1; }},
        {"header alone ending in 30", kHeader + "30\r\n", [](TMessdaten& r) { r.Aufloesung = 0; }},
        {"header without line end", kHeader + "29", [](TMessdaten& r) { r.Aufloesung = 9; }},
        {"a;b;c;d", h31 + "0;1;2,5;3,5\r\n",
         [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitDunkel[1] = 2.5; r.ZeitHell[1] = 3.5; }},
        {"a;b", h31 + "0;1,5\r\n", [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitHell[1] = 1.5; }},
        {"a", h31 + "4,5\r\n", [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitHell[1] = 4.5; }},
        {"a;b;", h31 + "0;1,5;\r\n", [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitDunkel[1] = 1.5; }},
        {"empty line keeps numbering", h31 + "0;1;2\r\n\r\n0,2;3;4\r\n",
         [](TMessdaten& r) {
             // The blank line uses up barrier 2, which keeps its marks, and the next line goes to
             // barrier 3.
             r.Aufloesung = 1;
             r.ZeitDunkel[1] = 1; r.ZeitHell[1] = 2;
             r.ZeitDunkel[3] = 3; r.ZeitHell[3] = 4;
         }},
        {"LF line ends, last line without one", kHeader + "20\n0;1;2\n0,1;3;4",
         [](TMessdaten& r) {
             r.Aufloesung = 0;
             r.ZeitDunkel[1] = 1; r.ZeitHell[1] = 2;
             r.ZeitDunkel[2] = 3; r.ZeitHell[2] = 4;
         }},
        {"lone CR is dropped from its line", h31 + "0;1;2\r5\r\n",
         [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitDunkel[1] = 1; r.ZeitHell[1] = 25; }},
        {"lines ended by lone CRs form one line", kHeader + "31\r0;1;2\r",
         [](TMessdaten& r) { r.Aufloesung = 2; }},
        {"0x1A ends the file", h31 + "0;1;2\r\n\x1A" "0,1;x;y\r\n",
         [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitDunkel[1] = 1; r.ZeitHell[1] = 2; }},
        {"0x1A in the header", kHeader + "3\x1A" "1\r\n0;1;2\r\n", [](TMessdaten& r) { r.Aufloesung = 3; }},
        {"blanks around numbers, exponents", h31 + "0; 1,5 ;  5E-5 \r\n0,1;-2e1;+1,25E+1\r\n",
         [](TMessdaten& r) {
             r.Aufloesung = 1;
             r.ZeitDunkel[1] = 1.5; r.ZeitHell[1] = 5e-5;
             r.ZeitDunkel[2] = -20; r.ZeitHell[2] = 12.5;
         }},
        {"position is never converted", h31 + "Ort x;1;2\r\n",
         [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitDunkel[1] = 1; r.ZeitHell[1] = 2; }},
        {"more than ten data lines", [&] {
             QByteArray bytes = h31;
             for (int j = 1; j <= 12; ++j)
                 bytes += j <= 10 ? QByteArray::number(j) + ";" + QByteArray::number(j) + ";" + QByteArray::number(j * 10) + "\r\n"
                                  : QByteArray("x;nicht;lesbar\r\n");
             return bytes;
         }(),
         [](TMessdaten& r) {
             r.Aufloesung = 1;
             for (int k = 1; k <= kSchranken; ++k) {
                 r.ZeitDunkel[k] = k;
                 r.ZeitHell[k] = k * 10;
             }
         }},
        {"a line of 64 KiB before its end", h31 + "0;1;" + QByteArray(65536 - 6, ' ') + "2\r\n",
         [](TMessdaten& r) { r.Aufloesung = 1; r.ZeitDunkel[1] = 1; r.ZeitHell[1] = 2; }},
        {"nothing after the tenth data line is read", [&] {
             // The line after the tenth is far longer than the permitted 65536 characters. It
             // raises nothing because the reader no longer looks at it.
             QByteArray bytes = h31;
             for (int j = 1; j <= 10; ++j)
                 bytes += "0;" + QByteArray::number(j) + ";1\r\n";
             return bytes + QByteArray(200000, 'x') + "\r\n";
         }(),
         [](TMessdaten& r) {
             r.Aufloesung = 1;
             for (int k = 1; k <= kSchranken; ++k) {
                 r.ZeitDunkel[k] = k;
                 r.ZeitHell[k] = 1;
             }
         }},
    };
    useSeparator(',');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("case.tvd");
        testsupport::writeFile(file, c.contents);
        TMessdaten expected = markedRecord();
        c.expectedChange(expected);
        TMessdaten record = markedRecord();
        datafile::read(file, record);
        expectSameRecord(record, expected);
    }
}

TEST_F(DataFileTest, ConversionFailureNamesTheTextAndLeavesTheRecordAsBefore)
{
    struct Case {
        const char* name;
        char separator;
        QByteArray contents;
        const char* message;
    };
    const QByteArray h31 = kHeader + "31\r\n";
    // A header of the single character "1" is refused with an empty text in the message, so the
    // resolution is not simply the last character of any header. A file with no bytes at all
    // raises nothing, unlike one whose header line is empty.
    const Case cases[] = {
        {"header ending in 3x", ',', kHeader + "3x\r\n0;1;2\r\n", "'x' ist kein gültiger Integerwert"},
        {"header of one character", ',', "1\r\n0;1;2\r\n", "'' ist kein gültiger Integerwert"},
        {"empty header", ',', "\r\n0;1;2\r\n", "'' ist kein gültiger Integerwert"},
        {"lone CR as the whole file", ',', "\r", "'' ist kein gültiger Integerwert"},
        {"comma file read with point", '.', h31 + "0;0;0\r\n0,1;0,25;0,3\r\n", "'0,25' ist kein gültiger Gleitkommawert"},
        {"point file read with comma", ',', h31 + "0;0;0\r\n0.1;0.25;0.3\r\n", "'0.25' ist kein gültiger Gleitkommawert"},
        {"empty middle field", ',', h31 + "0;;2\r\n", "'' ist kein gültiger Gleitkommawert"},
        {"bad field in the fifth line", ',', h31 + "0;1;2\r\n0,1;2;3\r\n0,2;3;4\r\n0,3;4;5\r\n0,4;5;5,5x\r\n",
         "'5,5x' ist kein gültiger Gleitkommawert"},
        {"blank inside a number", ',', h31 + "0;1 5;2\r\n", "'1 5' ist kein gültiger Gleitkommawert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSeparator(c.separator);
        testsupport::writeFile(path("bad.tvd"), c.contents);
        TMessdaten record = markedRecord();
        try {
            datafile::read(path("bad.tvd"), record);
            ADD_FAILURE() << "nothing raised";
        } catch (const common::ConversionError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        // Several rows fail only after earlier lines were read successfully; the fifth-line case
        // has four good ones before it. The marks must still all be there, so values may reach the
        // caller's record only once the whole file has been converted.
        expectSameRecord(record, markedRecord());
    }
}

TEST_F(DataFileTest, LineOver64KiBEndsTheLoadAndChangesNothing)
{
    const QByteArray h31 = kHeader + "31\r\n";
    struct Case {
        const char* name;
        QByteArray contents;  // empty: /dev/zero, which has no end and no line end
        int line;
    };
    const Case cases[] = {
        {"long header", QByteArray(70000, '3') + "1\r\n0;1;2\r\n", 1},
        {"long third data line", h31 + "0;1;2\r\n0;1;2\r\n0;1;" + QByteArray(65536 - 4, ' ') + "2\r\n", 4},
        {"long last line without an end", h31 + "0;1;2\r\n" + QByteArray(65537, ' '), 3},
        {"/dev/zero", QByteArray(), 1},
    };
    useSeparator(',');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // /dev/zero delivers bytes without end, so the reader has to give up at the limit itself;
        // waiting for a line end or the end of the file would never finish.
        QString file = QStringLiteral("/dev/zero");
        if (!c.contents.isEmpty()) {
            file = path("lang.tvd");
            testsupport::writeFile(file, c.contents);
        }
        TMessdaten record = markedRecord();
        try {
            datafile::read(file, record);
            ADD_FAILURE() << "nothing raised";
        } catch (const common::LineTooLongError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Zeile %1 der Datei ist länger als 65536 Zeichen").arg(c.line));
        }
        expectSameRecord(record, markedRecord());
    }
}

TEST_F(DataFileTest, FileErrors)
{
    // The folder stands where a data file should go in the case that saves over it. It is also the
    // only entry the final check permits.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    struct Case {
        const char* name;
        std::function<void()> operation;
        int code;
        const char* message;
    };
    TMessdaten record = markedRecord();
    // A missing file gives code 2, but a missing folder on the way to it gives 3, for loading and
    // saving alike. /dev/full accepts being opened and fails on writing with no space left, which
    // tests that error without filling a disk.
    const Case cases[] = {
        {"load a missing file", [&] { datafile::read(path("fehlt.tvd"), record); }, 2, "Datei nicht gefunden"},
        {"load from a missing folder", [&] { datafile::read(path("fehlt/lauf.tvd"), record); }, 3,
         "Ungültiger Dateiname"},
        {"save into a missing folder", [&] { datafile::write(path("fehlt/lauf.tvd"), record); }, 3,
         "Ungültiger Dateiname"},
        {"save over a folder", [&] { datafile::write(path("folder"), record); }, 5, "Dateizugriff verweigert"},
        {"save on a full disk", [&] { datafile::write(QStringLiteral("/dev/full"), record); }, 101,
         "Zu wenig Speicherplatz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.operation();
            ADD_FAILURE() << "nothing raised";
        } catch (const common::FileError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        expectSameRecord(record, markedRecord());
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("folder")});  // no temporary file left
}

TEST_F(DataFileTest, FailedSaveKeepsTheOldFile)
{
    useSeparator(',');
    TMessdaten old = markedRecord();
    datafile::write(path("messung.tvd"), old);
    const QByteArray oldBytes = testsupport::fileContents(path("messung.tvd"));

    // A file size limit below the file's size makes the write fail halfway.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns the error EFBIG instead.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 60;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    TMessdaten changed = markedRecord();
    changed.ZeitDunkel[5] = 0.5;
    // The code stays 0 if nothing is raised, and the comparison with EFBIG then fails. No check
    // stands between here and the restored limit, since leaving the test early would keep the
    // limit for the tests that follow.
    int code = 0;
    try {
        datafile::write(path("messung.tvd"), changed);
    } catch (const common::FileError& error) {
        code = error.code();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(testsupport::fileContents(path("messung.tvd")), oldBytes);
    // The old file must be the only entry, so whatever the failed save had begun to write is gone.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("messung.tvd")});
}

TEST_F(DataFileTest, FixtureWrittenWithCommaReadsOnlyWithComma)
{
    const QString fixture = QStringLiteral(TRILVAN_TEST_DATA_DIR "/written-with-comma-dark-and-bright-1ms.tvd");

    useSeparator(',');
    TMessdaten record = markedRecord();
    datafile::read(fixture, record);
    EXPECT_EQ(record.Aufloesung, 1);
    EXPECT_EQ(record.ZeitDunkel[1], 0.0);
    EXPECT_EQ(record.ZeitHell[1], 0.0312);
    EXPECT_EQ(record.ZeitDunkel[8], 1.1304);
    EXPECT_EQ(record.ZeitHell[8], 1.146);
    EXPECT_EQ(record.ZeitHell[10], 1.3552);

    useSeparator('.');
    // The first load filled the record, so it is marked afresh before the failing one. The text in
    // the error is the bright time of barrier 1, the first field the reader meets that contains a
    // comma.
    record = markedRecord();
    try {
        datafile::read(fixture, record);
        ADD_FAILURE() << "nothing raised";
    } catch (const common::ConversionError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("'0,0312' ist kein gültiger Gleitkommawert"));
    }
    expectSameRecord(record, markedRecord());
}

TEST(DataFileName, ExtensionBecomesTvd)
{
    struct Case {
        const char* name;
        const char* expected;
    };
    // Only what follows the last dot of the last path part is replaced: "mess.reihe.2" keeps
    // "mess.reihe", and the dot in "a.b/c" belongs to the folder, so the extension is appended. An
    // existing extension is replaced whatever its case, which makes "LAUF1.TVD" end in lower case.
    const Case cases[] = {
        {"lauf1", "lauf1.tvd"},
        {"lauf1.txt", "lauf1.tvd"},
        {"lauf1.tvd", "lauf1.tvd"},
        {"LAUF1.TVD", "LAUF1.tvd"},
        {"lauf1.", "lauf1.tvd"},
        {"mess.reihe.2", "mess.reihe.tvd"},
        {"/home/lehrer/lauf1", "/home/lehrer/lauf1.tvd"},
        {"/home/lehrer/lauf1.txt", "/home/lehrer/lauf1.tvd"},
        {"a.b/c", "a.b/c.tvd"},
        {"/x/a.b/c.d.e", "/x/a.b/c.d.tvd"},
        {".hidden", ".tvd"},  // a leading dot starts the extension too
        {"/x/.hidden", "/x/.tvd"},
        {"/x/.hidden.txt", "/x/.hidden.tvd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(datafile::withTvdExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected));
    }
}

}  // namespace
