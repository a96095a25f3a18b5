// Tests of the configuration file: defaults, the reading table, exact writing and the safe rewrite.
#include "common/errors.h"
#include "settings/configfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Gtest builds a new fixture for each TEST_F, so every test starts with its own empty folder.
// Cases looped inside one test share that folder and see what earlier cases left behind.
class ConfigFileTest : public testing::Test {
protected:
    QString cfg() const { return m_dir.filePath(QStringLiteral("trilvan.cfg")); }

    // Opening with WriteOnly truncates, so a shorter case leaves no tail of a longer one. Without
    // the Text flag the CR and LF bytes go to disk unchanged. The ASSERT macros need a void
    // function, and a failure returns from this helper only, not from the calling test.
    void put(const QByteArray& bytes) const
    {
        QFile f(cfg());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The bytes come back raw, so line ends can be compared exactly.
    QByteArray contents() const
    {
        QFile f(cfg());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show
    // up. Sorting by name gives the comparisons a fixed order.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }

    static void expectSettings(const TGrundeinstellungen& s, int geraetNr, int eingangNr, int mindestamplitude)
    {
        EXPECT_EQ(s.GeraetNr, geraetNr);
        EXPECT_EQ(s.EingangNr, eingangNr);
        EXPECT_EQ(s.Mindestamplitude, mindestamplitude);
    }

    // Deletes the folder with its contents when the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(ConfigFileTest, FileThatCannotBeOpenedGivesDefaultsSilently)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // The order matters: the second case creates a folder under the very name that has to be
    // absent in the first.
    const Case cases[] = {
        {"missing file", [] {}},
        {"a folder in its place", [this] { ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("trilvan.cfg"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // None of the three start values is a default, so the check passes only if read() really
        // assigns 0, 0 and 5000.
        TGrundeinstellungen settings{7, 8, 9};
        configfile::read(settings, cfg());
        expectSettings(settings, 0, 0, 5000);
    }
}

TEST_F(ConfigFileTest, ReadingTable)
{
    struct Case {
        const char* name;
        QByteArray contents;
        int geraetNr, eingangNr, mindestamplitude;
        const char* failure;  // nullptr: reads without complaint
    };
    // Numbers are converted in order, and a failure keeps those already stored: "1, 3, viel"
    // leaves 1, 3, 0. Blanks are accepted before a number but not after it. Only LF ends a line
    // and a CR is dropped, so "1\r3\r\n7000\r\n" gives 13 and 7000, and the absent third line
    // fails as an empty text.
    const Case cases[] = {
        {"three lines", "1\r\n3\r\n7000\r\n", 1, 3, 7000, nullptr},
        {"blanks before the numbers", "  1\r\n 3\r\n   7000\r\n", 1, 3, 7000, nullptr},
        {"four lines", "1\r\n3\r\n7000\r\nirgendwas\r\n", 1, 3, 7000, nullptr},
        {"many lines", "1\r\n3\r\n7000\r\n\r\nx\r\ny\r\n", 1, 3, 7000, nullptr},
        {"hand-edited amplitude", "0\r\n0\r\n20000\r\n", 0, 0, 20000, nullptr},
        {"empty selections", "-1\r\n-1\r\n5000\r\n", -1, -1, 5000, nullptr},
        {"LF line ends, none after the last", "2\n4\n1000", 2, 4, 1000, nullptr},
        {"hexadecimal", "$10\r\n0x2\r\n5000\r\n", 16, 2, 5000, nullptr},
        {"blank after a number", "1 \r\n3\r\n7000\r\n", 0, 0, 0, "'1 ' ist kein gültiger Integerwert"},
        {"blank after the second", "1\r\n3 \r\n7000\r\n", 1, 0, 0, "'3 ' ist kein gültiger Integerwert"},
        {"empty file", "", 0, 0, 0, "'' ist kein gültiger Integerwert"},
        {"two lines", "1\r\n3\r\n", 1, 3, 0, "'' ist kein gültiger Integerwert"},
        {"text in line three", "1\r\n3\r\nviel\r\n", 1, 3, 0, "'viel' ist kein gültiger Integerwert"},
        {"out of range", "2147483648\r\n0\r\n5000\r\n", 0, 0, 0, "'2147483648' ist kein gültiger Integerwert"},
        {"lone CR does not end a line", "1\r3\r\n7000\r\n", 13, 7000, 0, "'' ist kein gültiger Integerwert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.contents);
        TGrundeinstellungen settings;  // zero, as at program start
        try {
            configfile::read(settings, cfg());
            // Reached only when read() returns normally; a case that names a failure text then
            // fails here.
            EXPECT_EQ(c.failure, nullptr) << "nothing raised";
        } catch (const common::ConversionError& error) {
            ASSERT_NE(c.failure, nullptr) << error.message().toStdString();
            EXPECT_EQ(error.message(), QString::fromUtf8(c.failure));
        }
        // Stands after the try block so that the partly filled settings are checked for failing
        // cases as well.
        expectSettings(settings, c.geraetNr, c.eingangNr, c.mindestamplitude);
    }
}

TEST_F(ConfigFileTest, WritesThreeLinesThatReadBack)
{
    struct Case {
        int geraetNr, eingangNr, mindestamplitude;
        QByteArray bytes;
    };
    const Case cases[] = {
        {0, 0, 5000, "0\r\n0\r\n5000\r\n"},
        {1, 3, 7000, "1\r\n3\r\n7000\r\n"},
        {-1, -1, 15000, "-1\r\n-1\r\n15000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        configfile::write(c.geraetNr, c.eingangNr, c.mindestamplitude, cfg());
        EXPECT_EQ(contents(), c.bytes);
        TGrundeinstellungen settings;
        configfile::read(settings, cfg());
        expectSettings(settings, c.geraetNr, c.eingangNr, c.mindestamplitude);
    }
    // Three writes over the same name must leave one entry, with no temporary file beside it.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("trilvan.cfg")});
}

TEST_F(ConfigFileTest, RewriteAfterAFailedReadReadsCleanly)
{
    put("kaputt\r\n");
    TGrundeinstellungen settings;
    // The unreadable file stays on disk here, so the following write() has to replace it
    // completely for the next read() to succeed.
    EXPECT_THROW(configfile::read(settings, cfg()), common::ConversionError);
    configfile::write(0, 1, 4000, cfg());
    configfile::read(settings, cfg());
    expectSettings(settings, 0, 1, 4000);
}

TEST_F(ConfigFileTest, DefaultNameLivesInTheCurrentFolder)
{
    // The current folder belongs to the whole process. It is put back before the values are
    // compared, so a mismatch cannot leave later tests in a folder that is about to be deleted.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    configfile::write(2, 5, 3000);
    TGrundeinstellungen settings;
    configfile::read(settings);
    QDir::setCurrent(saved);
    expectSettings(settings, 2, 5, 3000);
    // contents() opens the full path, which proves that the default name resolved to trilvan.cfg
    // in the current folder.
    EXPECT_EQ(contents(), QByteArray("2\r\n5\r\n3000\r\n"));
}

TEST_F(ConfigFileTest, FailedWriteRaisesFileErrorAndKeepsTheOldFile)
{
    const QString inMissingFolder = m_dir.filePath(QStringLiteral("fehlt/trilvan.cfg"));
    const QString folder = m_dir.filePath(QStringLiteral("ordner.cfg"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("ordner.cfg")));
    put("1\r\n3\r\n7000\r\n");

    struct Case {
        const char* name;
        QString path;
        int code;
        const char* message;
    };
    // Each path fails for a different reason and must give its own code and text. /dev/full is a
    // Linux device that opens normally but refuses every write for lack of space.
    const Case cases[] = {
        {"missing folder", inMissingFolder, 3, "Ungültiger Dateiname"},
        {"a folder in its place", folder, 5, "Dateizugriff verweigert"},
        {"disk full", QStringLiteral("/dev/full"), 101, "Zu wenig Speicherplatz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            configfile::write(2, 4, 6000, c.path);
            ADD_FAILURE() << "nothing raised";
        } catch (const common::FileError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }

    // The old file itself: a file size limit makes the rewrite fail after a few bytes.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write call return an error that can become a FileError.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges. The new text "2\r\n4\r\n6000\r\n" has 12 bytes and cannot fit into 4.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // EXPECT lets the test run on after a failure, so the process-wide limit and signal handler
    // are still restored.
    EXPECT_THROW(configfile::write(2, 4, 6000, cfg()), common::FileError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(contents(), QByteArray("1\r\n3\r\n7000\r\n"));
    // The folder made above and the old file are all that may remain; an abandoned partial file
    // would appear as a third entry.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("ordner.cfg"), QStringLiteral("trilvan.cfg")}));
    TGrundeinstellungen settings;
    configfile::read(settings, cfg());
    expectSettings(settings, 1, 3, 7000);
}

}  // namespace

namespace {

// The lines after the three: the kind of barrier and a step's sign.
TEST_F(ConfigFileTest, FurtherLinesGiveKindAndSignAndNeverAnError)
{
    using Art = Schrankenart::Art;
    struct Case {
        const char* name;
        QByteArray bytes;
        Art art;
        int vorzeichen;
    };
    // Kind and sign are judged separately: "laser" falls back to Ton while the "negativ" after it
    // still gives -1. The kind word is trimmed but case-sensitive. The sign is a word too, so a
    // line "-1" counts as unknown and gives 1.
    const Case cases[] = {
        {"three lines, as the program wrote them before", "1\r\n3\r\n7000\r\n", Art::Ton, 1},
        {"a step falling into the dark", "1\r\n3\r\n7000\r\nsprung\r\nnegativ\r\n", Art::Sprung, -1},
        {"a one-sided tone, blanks around the word", "1\r\n3\r\n7000\r\n einseitig \r\npositiv\r\n", Art::Einseitig, 1},
        {"a tone while bright, no sign line", "1\r\n3\r\n7000\r\nhell", Art::Hell, 1},
        {"a word the program does not know", "1\r\n3\r\n7000\r\nlaser\r\nnegativ\r\n", Art::Ton, -1},
        {"a sign it does not know", "1\r\n3\r\n7000\r\nsprung\r\n-1\r\n", Art::Sprung, 1},
        {"capitals are another word", "1\r\n3\r\n7000\r\nSprung\r\n", Art::Ton, 1},
        {"a fourth line of anything", "1\r\n3\r\n7000\r\nirgendwas\r\n", Art::Ton, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.bytes);
        TGrundeinstellungen settings;
        // Neither this kind nor the 7 below is a default, so a case expecting Ton and 1 shows that
        // read() sets them even when the lines are absent.
        settings.Art = Art::Hell;
        settings.Vorzeichen = 7;
        configfile::read(settings, cfg());
        expectSettings(settings, 1, 3, 7000);
        EXPECT_EQ(settings.Art, c.art);
        EXPECT_EQ(settings.Vorzeichen, c.vorzeichen);
    }

    // A line of the three that does not convert leaves the kind as it was.
    put("1\r\nx\r\n7000\r\nsprung\r\n");
    TGrundeinstellungen settings;
    // The second line fails before the fourth is used, so "sprung" must not reach the settings.
    EXPECT_THROW(configfile::read(settings, cfg()), common::ConversionError);
    EXPECT_EQ(settings.Art, Art::Ton);
    // No file: "Ton bei Dunkel", positive.
    ASSERT_TRUE(QFile::remove(cfg()));
    // Moved away from the defaults again, so the missing file has to reset both fields.
    settings.Art = Art::Sprung;
    settings.Vorzeichen = -1;
    configfile::read(settings, cfg());
    EXPECT_EQ(settings.Art, Art::Ton);
    EXPECT_EQ(settings.Vorzeichen, 1);
}

TEST_F(ConfigFileTest, KindAndSignAreWrittenOnlyWhereTheyAreNotTheDefaults)
{
    using Art = Schrankenart::Art;
    struct Case {
        Art art;
        int vorzeichen;
        QByteArray bytes;
    };
    // The two extra lines are written together or not at all: one value off its default is enough,
    // so Ton with -1 still writes "ton" and Einseitig with 1 still writes "positiv". Ton with 1
    // keeps the three-line form.
    const Case cases[] = {
        {Art::Ton, 1, "0\r\n2\r\n5000\r\n"},
        {Art::Einseitig, 1, "0\r\n2\r\n5000\r\neinseitig\r\npositiv\r\n"},
        {Art::Sprung, -1, "0\r\n2\r\n5000\r\nsprung\r\nnegativ\r\n"},
        {Art::Hell, 1, "0\r\n2\r\n5000\r\nhell\r\npositiv\r\n"},
        {Art::Ton, -1, "0\r\n2\r\n5000\r\nton\r\nnegativ\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        configfile::write(0, 2, 5000, c.art, c.vorzeichen, cfg());
        EXPECT_EQ(contents(), c.bytes);
        // A fresh object for each case, so nothing read back can come from the case before.
        TGrundeinstellungen settings;
        configfile::read(settings, cfg());
        expectSettings(settings, 0, 2, 5000);
        EXPECT_EQ(settings.Art, c.art);
        EXPECT_EQ(settings.Vorzeichen, c.vorzeichen);
    }
}

}  // namespace
