// CSV export: the file read back field by field in both separators, its bytes, the file
// name's extension, and "Exportieren (CSV)" in the main window.
#include "core/csvexport.h"
#include "app/keine_daten.h"
#include "app/trilvan_u.h"
#include "audio/wavein_simulated.h"
#include "common/errors.h"
#include "common/numfmt.h"
#include "export_support.h"
#include "mixer/mixer_simulated.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::ErrorBoxes;
using testsupport::fuenfSchranken;
using testsupport::ScriptedDialogs;

namespace {

// The three bytes of the UTF-8 byte order mark. lines() expects them at the start and cuts them
// off before decoding, so that they do not end up in the first header field.
const QByteArray kBom("\xEF\xBB\xBF");

// The file's lines without BOM, split at CR LF; fails on a lone CR or LF.
QStringList lines(const QByteArray& bytes)
{
    EXPECT_TRUE(bytes.startsWith(kBom));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    const QString text = QString::fromUtf8(bytes.mid(kBom.size()));
    // With CR LF as the last two bytes the split yields one empty string at the end, which is
    // dropped below. The blank line between the two tables stays in the list as an empty entry, so
    // the indexes used by the tests count it.
    QStringList list = text.split(QStringLiteral("\r\n"));
    list.removeLast();  // after the last line end
    for (const QString& line : list)
        EXPECT_FALSE(line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) << line.toStdString();
    return list;
}

// Converts every field of a line with the program's number conversion.
std::vector<double> numbers(const QString& line)
{
    std::vector<double> values;
    for (const QString& field : line.split(QLatin1Char(';')))
        values.push_back(common::toNumber(field));
    return values;
}

// Runs its test once with the decimal comma and once with the point. The separator is a setting
// shared by the whole test program, so TearDown puts the comma back for the tests that follow.
class CsvExportTest : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override { common::setDecimalSeparator(QLatin1Char(GetParam())); }
    void TearDown() override { common::setDecimalSeparator(QLatin1Char(',')); }
};

TEST_P(CsvExportTest, ReadsBackFieldByField)
{
    const TMessdaten m = fuenfSchranken();
    const QStringList l = lines(csvexport::format(m, 5));
    // Header, five barriers, blank line, second header and four speeds: twelve lines. An assertion
    // that ends the test here keeps the indexes up to l[11] below within the list.
    ASSERT_EQ(l.size(), 1 + 5 + 1 + 1 + 4);
    EXPECT_EQ(l[0], QStringLiteral("Position in m;Zeit dunkel in s;Zeit hell in s;Dunkelzeit in s"));
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const std::vector<double> v = numbers(l[k]);
        ASSERT_EQ(v.size(), 4u);
        EXPECT_DOUBLE_EQ(v[0], 0.1 * (k - 1));
        EXPECT_DOUBLE_EQ(v[1], m.ZeitDunkel[k]);
        EXPECT_DOUBLE_EQ(v[2], m.ZeitHell[k]);
        EXPECT_NEAR(v[3], 0.02, 1e-14);
    }
    EXPECT_EQ(l[6], QString());
    EXPECT_EQ(l[7], QStringLiteral("Zeit in s;Geschwindigkeit in m/s"));
    // Each pair is the middle of two neighbouring dark times and 0.1 m over their difference:
    // barriers 3 and 4 give (0.45 + 0.6) / 2 = 0.525 s and 0.1 / 0.15 m/s.
    const double speeds[][2] = {{0.125, 0.4}, {0.35, 0.5}, {0.525, 0.1 / 0.15}, {0.65, 1.0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<double> v = numbers(l[8 + i]);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_DOUBLE_EQ(v[0], speeds[i][0]);
        EXPECT_NEAR(v[1], speeds[i][1], 1e-14);
    }
    // The regional separator, and the other one nowhere.
    const QChar other = GetParam() == ',' ? QLatin1Char('.') : QLatin1Char(',');
    // The literal is written with commas and turned into the tested separator; the field separator
    // stays a semicolon in both cases, so a decimal comma cannot split a field.
    EXPECT_EQ(l[2], QStringLiteral("0,1;0,25;0,27;0,02").replace(QLatin1Char(','), QLatin1Char(GetParam())));
    for (int i = 1; i < l.size(); ++i)
        EXPECT_FALSE(l[i].contains(other)) << l[i].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Separators, CsvExportTest, ::testing::Values(',', '.'));

TEST(CsvExport, EmptyRecordGivesBothHeadersOnly)
{
    common::setDecimalSeparator(QLatin1Char(','));
    const QByteArray bytes = csvexport::format(TMessdaten(), 0);
    EXPECT_EQ(bytes, kBom + "Position in m;Zeit dunkel in s;Zeit hell in s;Dunkelzeit in s\r\n\r\n"
                            "Zeit in s;Geschwindigkeit in m/s\r\n");
    // One barrier has no speed; ten at most.
    EXPECT_EQ(lines(csvexport::format(fuenfSchranken(), 1)).size(), 1 + 1 + 1 + 1);
    // Asking for 12 gives 22 lines: ten barriers and nine speeds, since the count is held to the
    // ten barriers of the record. The older times of barriers 6 to 10 are written here, as the
    // count passed in decides and not AnzahlSchranken.
    EXPECT_EQ(lines(csvexport::format(fuenfSchranken(), 12)).size(), 1 + 10 + 1 + 1 + 9);
}

TEST(CsvExport, FileNameGetsTheExtension)
{
    struct Case {
        const char* name;
        const char* expected;
    };
    // An ending that already matches stays as typed, in capitals too; another one is replaced. The
    // dot in the folder a.b is not part of the file name and must not be taken for an ending.
    const Case cases[] = {
        {"/tmp/lauf1", "/tmp/lauf1.csv"},       {"/tmp/lauf1.csv", "/tmp/lauf1.csv"},
        {"/tmp/lauf1.CSV", "/tmp/lauf1.CSV"},   {"/tmp/lauf1.tvd", "/tmp/lauf1.csv"},
        {"/tmp/a.b/lauf1", "/tmp/a.b/lauf1.csv"}, {"lauf1.txt", "lauf1.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvexport::mitEndung(QString::fromUtf8(c.name), QStringLiteral("csv")), QString::fromUtf8(c.expected))
            << c.name;
    EXPECT_EQ(csvexport::vorschlag(QString(), QStringLiteral("csv")), QString());
    EXPECT_EQ(csvexport::vorschlag(QStringLiteral("/m/lauf.tvd"), QStringLiteral("png")), QStringLiteral("/m/lauf.png"));
}

TEST(CsvExport, WriteReplacesTheFileAndReportsAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("x.csv"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents that are longer than the new file, old contents, old contents, old");
    old.close();
    csvexport::write(path, TMessdaten(), 0);
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), csvexport::format(TMessdaten(), 0));
    // The folder fehlt does not exist and write() does not create it; the failure reaches the
    // caller as an exception.
    EXPECT_THROW(csvexport::write(dir.filePath(QStringLiteral("fehlt/x.csv")), TMessdaten(), 0), common::FileError);
}

// --- "Exportieren (CSV)" in the main window ------------------------------------------

class MainWindowCsvTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }
};

TEST_F(MainWindowCsvTest, WithoutMeasurementShowsTheNotice)
{
    QString shown;
    // Must be queued before the trigger: the notice is modal, so trigger() does not return until
    // it is closed. The timer fires inside the notice's event loop, notes which window is open and
    // closes it; with no modal window, shown stays empty and the comparison fails.
    QTimer::singleShot(0, [&shown] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown = w->objectName();
            w->close();
        }
    });
    m_form->ExportierenCsv1->trigger();
    EXPECT_EQ(shown, QStringLiteral("Form4"));
    EXPECT_TRUE(m_dialogs.csvPresets.empty());
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(MainWindowCsvTest, ExportsTheBarriersThatHoldAMeasurement)
{
    TForm1& f = *m_form;
    f.Messdaten = fuenfSchranken();  // as a running measurement after five barriers
    f.Messdaten.Dateiname = m_dir.filePath(QStringLiteral("lauf.tvd"));
    f.stTabelle1->trigger();
    // Taken after the table view was chosen, so the comparisons below show only what the export
    // itself changed.
    const TMessdaten before = f.Messdaten;

    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("export")));
    f.ExportierenCsv1->trigger();
    ASSERT_EQ(m_dialogs.csvPresets.size(), 1u);
    EXPECT_EQ(m_dialogs.csvPresets[0], m_dir.filePath(QStringLiteral("lauf.csv")));
    QFile in(m_dir.filePath(QStringLiteral("export.csv")));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), csvexport::format(before, 5));
    // The record, the file name and the view stay as they were.
    EXPECT_EQ(f.Messdaten.Dateiname, before.Dateiname);
    EXPECT_EQ(f.Messdaten.Spaltenzahl, 2);
    EXPECT_EQ(f.Messdaten.ZeitDunkel, before.ZeitDunkel);

    // Cancelled: nothing written. A write failure: the file error in the error box.
    m_dialogs.answers.push_back(std::nullopt);
    f.ExportierenCsv1->trigger();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("export.csv")});
    ErrorBoxes boxes;
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("fehlt/export.csv")));
    f.ExportierenCsv1->trigger();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Ungültiger Dateiname.\n\nDatei: ") +
                                  m_dir.filePath(QStringLiteral("fehlt/export.csv")));
}

}  // namespace
