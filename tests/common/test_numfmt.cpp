// Tests of the regional number formatters and conversions, at both decimal separators.
#include "common/errors.h"
#include "common/numfmt.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using common::ConversionError;

// Runs every case once with ',' and once with '.' as the regional separator.
class RegionalTest : public testing::TestWithParam<char> {
protected:
    // The separator is one setting shared by the whole process, so it is saved before GetParam()
    // replaces it. TearDown puts it back, and a test that ran with a comma does not change how the
    // next one formats.
    void SetUp() override
    {
        m_saved = common::decimalSeparator();
        common::setDecimalSeparator(QLatin1Char(GetParam()));
    }
    void TearDown() override { common::setDecimalSeparator(m_saved); }

    // In case texts '#' stands for the regional separator and '~' for the other one.
    QString regional(const char* text) const
    {
        // Neither replacement produces a '#' or a '~', so the second cannot disturb the first.
        // With ',' as the parameter, "0#5" becomes "0,5" and "0~5" becomes "0.5"; with '.' the two
        // results swap.
        QString result = QString::fromUtf8(text);
        result.replace(QLatin1Char('#'), QLatin1Char(GetParam()));
        result.replace(QLatin1Char('~'), QLatin1Char(GetParam() == ',' ? '.' : ','));
        return result;
    }

private:
    QChar m_saved;
};

INSTANTIATE_TEST_SUITE_P(Separators, RegionalTest, testing::Values(',', '.'),
                         [](const testing::TestParamInfo<char>& info) {
                             // The suffix becomes part of the test name, where only letters,
                             // digits and underscores are allowed, so the separator character
                             // itself cannot serve.
                             return std::string(info.param == ',' ? "Comma" : "Point");
                         });

TEST_P(RegionalTest, PatternFormatterRoundsHalfAwayFromZeroOnFifteenDigits)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // The rows pin two rules against each other: halves move away from zero, and the sign goes
    // when only zeros are left. At three decimals -0.0005 gives -0.001 and keeps its minus, while
    // -0.0004 gives 0.000 without one. Carries run through the point, as in 9.9995 to 10.000, and
    // 1e20 is still written out in full without an exponent.
    const Case cases[] = {
        {0.145, 2, "0#15"},  // the double is 0.14499999...; its 15-digit form is 0.145
        {0.0559637, 2, "0#06"},
        {0.0559637, 3, "0#056"},
        {0.100544 - 0.0002, 3, "0#100"},
        {-0.0002, 3, "0#000"},  // shows as zero: no minus sign
        {-0.0004, 3, "0#000"},
        {-0.0005, 3, "-0#001"},
        {-0.04, 1, "0#0"},
        {-0.0, 2, "0#00"},
        {0.0, 3, "0#000"},
        {0.5, 3, "0#500"},
        {0.5, 2, "0#50"},
        {0.25, 1, "0#3"},
        {-0.25, 1, "-0#3"},
        {0.05, 1, "0#1"},
        {0.04999, 1, "0#0"},
        {0.9996, 3, "1#000"},
        {-0.9995, 3, "-1#000"},
        {9.9995, 3, "10#000"},
        {123.456, 1, "123#5"},
        {1.0005, 3, "1#001"},
        {2.675, 2, "2#68"},  // 2.67499999... as a double
        {1234567.125, 3, "1234567#125"},
        {1e20, 2, "100000000000000000000#00"},
        {-12.3456, 2, "-12#35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals << " decimals");
        EXPECT_EQ(common::formatPattern(c.value, c.decimals), regional(c.expected));
    }
}

// The pattern formatter rounds most values directly and leaves those near a half to the
// digits: both must give the same text for every value. Times as the detector writes them
// (sample counts at 22050 Hz, less the 0.2 ms bright correction), exact and near halves, and
// values over many magnitudes of either sign.
TEST_P(RegionalTest, PatternTextIsTheSameDirectAndDigitByDigit)
{
    // These are edges for the direct rounding path: both zeros, values at or near a half, a carry
    // through nine nines, and magnitudes that vanish at four decimals. 4503599627370495.5 is 2^52
    // - 0.5, the largest double that still has a fractional part.
    std::vector<double> values{0.0, -0.0, 0.0005, -0.0005, 0.0015, 0.0025, 1.0005, 2.675, 999999999.9995,
                               999999999.4, 1e9, -1e9, 4503599627370495.5, 1e-300, -1e-300};
    // Four seconds of sample positions in steps of 7 give 12600 times, each added with and without
    // the correction. At n = 0 the corrected time is -0.0002, which also covers a negative value
    // that shows as zero.
    for (std::int64_t n = 0; n < 22050 * 4; n += 7) {
        values.push_back(static_cast<double>(n) / 22050.0);
        values.push_back(static_cast<double>(n) / 22050.0 - 0.0002);
    }
    for (int k = -4000; k <= 4000; ++k) {
        // Odd k land on a half at three decimals, such as k = 1 at 0.0005, and even k on a whole
        // thousandth. The nextafter calls add the closest double on either side, where a direct
        // rounding would first go the wrong way; 1e9 merely means upwards, since these values stay
        // within -2 to 2.
        values.push_back(k / 2000.0);  // halves at three decimals, and their neighbours
        values.push_back(std::nextafter(k / 2000.0, 1e9));
        values.push_back(std::nextafter(k / 2000.0, -1e9));
        // Every odd k gives an exact binary half at zero decimals, for example 3 * 1000.5 =
        // 3001.5, so the ties here do not depend on how a decimal fraction is represented.
        values.push_back(k * 1000.5);
    }
    // The fixed start value makes the pseudorandom values the same in every run, so a reported
    // difference can be reproduced.
    std::uint64_t state = 20261216;
    auto next = [&state] {
        // The multiplication is meant to overflow: unsigned 64-bit arithmetic wraps, and the
        // wrapped result is the next state.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper 53 bits, as many as a double holds exactly. Dividing by 2^53
        // is then exact too, and the result stays below 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    for (int i = 0; i < 200000; ++i) {
        // The exponent runs from -6 up to just below 10, so magnitudes spread evenly over the
        // powers of ten. The further factor below 1 on the next line pulls values towards zero and
        // varies their digits.
        const double magnitude = std::pow(10.0, -6.0 + 16.0 * next());
        values.push_back((next() < 0.5 ? -1.0 : 1.0) * magnitude * next());
    }
    int differing = 0;
    for (const double v : values)
        for (int decimals = 0; decimals <= 4; ++decimals) {
            const QString direct = common::formatPattern(v, decimals);
            const QString digits = common::formatPatternDigits(v, decimals);
            // The counter is raised only when the texts differ, because && skips its right side
            // otherwise. The first five differences are printed in full, and the rest are only
            // counted, so that a broad failure does not flood the output with up to a million
            // lines.
            if (direct != digits && ++differing <= 5)
                ADD_FAILURE() << std::setprecision(17) << v << " with " << decimals << " decimals: "
                              << direct.toStdString() << " against " << digits.toStdString();
        }
    EXPECT_EQ(differing, 0);
}

TEST_P(RegionalTest, UncertaintyHasTwoSignificantDigitsAndTheValueIsRoundedToMatch)
{
    struct Case {
        double wert;
        double unsicherheit;
        const char* expected;  // "value ± uncertainty"
    };
    // The uncertainty is rounded first and its last digit sets where the value is rounded. For
    // 4567 and 996, two digits of 996 carry to 1000, whose second digit stands for hundreds, so
    // the value becomes 4600. With 123 the uncertainty is 120 and the value is rounded to tens,
    // giving 4570.
    const Case cases[] = {
        {0.14998, 0.00011, "0#14998 ± 0#00011"},
        {0.149983, 0.000114, "0#14998 ± 0#00011"},
        {9.81398, 0.0034, "9#8140 ± 0#0034"},
        {9.81398, 0.034, "9#814 ± 0#034"},
        {2.0060673, 0.0000123, "2#006067 ± 0#000012"},
        {2.0060673, 0.0000125, "2#006067 ± 0#000013"},  // a half rounds away from zero
        {1.23456, 0.0996, "1#23 ± 0#10"},              // carries into a new first digit
        {1.23456, 0.00995, "1#235 ± 0#010"},
        {1.23456, 0.001, "1#2346 ± 0#0010"},           // a power of ten
        {-0.4512, 0.25, "-0#45 ± 0#25"},
        {-0.0004, 0.25, "0#00 ± 0#25"},                // no minus sign on a zero
        {12.3456, 3.21, "12#3 ± 3#2"},
        {123.456, 12.34, "123 ± 12"},
        {4567.0, 123.0, "4570 ± 120"},
        {4567.0, 996.0, "4600 ± 1000"},
        {9.81, 0.0, "9#81 ± 0#00"},                    // none measurable: the stated decimals
        {9.81, std::numeric_limits<double>::quiet_NaN(), "9#81 ± 0#00"},
        {2.0, 1e-9, "2#0000000000 ± 0#0000000010"},
        {9.81, 9.81 * 1e-15, "9#81 ± 0#00"},  // a fit exactly through its points: rounding only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wert << " +- " << c.unsicherheit);
        // The 2 is the number of decimals expected when the uncertainty is zero, not a number or
        // mere rounding noise. In the other rows the uncertainty decides, such as four decimals
        // for 0.0034.
        const auto t = common::formatMitUnsicherheit(c.wert, c.unsicherheit, 2);
        EXPECT_EQ(t.wert + QStringLiteral(" ± ") + t.unsicherheit, regional(c.expected));
    }
}

TEST_P(RegionalTest, TypedNumbersTakeCommaAndPointAlike)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // These texts do not pass through regional(), so the same comma and point forms must read
    // alike under both parameters. Grouping, exponents, units and a leading plus are refused,
    // although a leading minus is accepted.
    const Case cases[] = {
        {"2,5", 2.5}, {"2.5", 2.5}, {" 2,25 ", 2.25}, {"2", 2.0}, {",5", 0.5}, {"5.", 5.0},
        {"-1,5", -1.5}, {"0,0001", 0.0001},
        {"", std::nullopt}, {"  ", std::nullopt}, {",", std::nullopt}, {"2 cm", std::nullopt},
        {"1e9", std::nullopt}, {"1.000,5", std::nullopt}, {"2,,5", std::nullopt}, {"+2", std::nullopt},
        {"abc", std::nullopt}, {"2-", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing the optionals keeps a refusal apart from a zero: an empty text must give
        // nullopt, and a returned 0.0 would fail here.
        EXPECT_EQ(common::readTypedNumber(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST_P(RegionalTest, GeneralFormatterGivesShortestFormOfFifteenDigits)
{
    struct Case {
        long double value;
        const char* expected;
    };
    // The plain form covers magnitudes from 0.0001 up to fifteen integer digits, and beyond either
    // end the exponent form takes over, without a plus sign or padding zeros. Cutting to fifteen
    // digits is what hides binary residue: 0.1 + 0.2 is 0.30000000000000004 as a double and must
    // show as 0.3.
    const Case cases[] = {
        {0.0L, "0"},
        {-0.0L, "0"},
        {0.25L, "0#25"},
        {0.3L, "0#3"},
        {3 * 0.1L, "0#3"},  // positions are computed in extended precision
        {9 * 0.1L, "0#9"},
        {0.1 + 0.2, "0#3"},
        {100.0L, "100"},
        {-12.5L, "-12#5"},
        {1.0L / 3, "0#333333333333333"},
        {2.0L / 3, "0#666666666666667"},
        {0.0001L, "0#0001"},  // lower end of the plain range
        {0.00012345L, "0#00012345"},
        {-0.0001L, "-0#0001"},
        {0.00009999L, "9#999E-5"},
        {5e-5L, "5E-5"},
        {-2.5e-7L, "-2#5E-7"},
        {1e-300L, "1E-300"},
        {999999999999999.0L, "999999999999999"},  // upper end of the plain range
        {1e15L, "1E15"},
        {1.5e15L, "1#5E15"},
        {999999999999999.875L, "1E15"},  // rounds up into the exponent form
        {123456789012345678.0L, "1#23456789012346E17"},
        {-1e20L, "-1E20"},
        {0.0559637L, "0#0559637"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<double>(c.value));
        EXPECT_EQ(common::formatGeneral(c.value), regional(c.expected));
    }
}

TEST_P(RegionalTest, NumberConversionAcceptsTheRegionalFormOnly)
{
    struct Case {
        const char* text;
        double expected;
    };
    // Results are compared exactly, so each text has to give the double nearest to it. A number
    // too small for a double, such as 1e-400, is accepted as zero, whereas 1e400 is among the
    // refused texts below.
    const Case accepted[] = {
        {"0#5", 0.5},     {"12", 12.0},       {"-3#25", -3.25},    {"+7", 7.0},
        {"  1#5  ", 1.5}, {"1#5E3", 1500.0},  {"1#5e-3", 0.0015},  {"2E+2", 200.0},
        {"#5", 0.5},      {"5#", 5.0},        {"-#5", -0.5},       {"0#3", 0.3},
        {"5E-5", 5e-5},   {"1#5E15", 1.5e15}, {"1e-400", 0.0},     {"0001", 1.0},
        {"0#1000000000000000055511151231257827", 0.1},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common::toNumber(regional(c.text)), c.expected);
    }

    // Blanks around a number are allowed, but tabs are not, nor is a blank inside one. The rows
    // with '~' carry the separator of the other region: under ',' the text "1~000" is "1.000" and
    // must not pass as one or as a thousand. The last row is a digit outside ASCII.
    const char* const refused[] = {
        "",      " ",      "0~5",   "#",     "E5",   "-E5",      "1E",   "1E+",
        "1e400", "-1e400", "inf",   "nan",   "INF",  "0x10",     "$10",  "1 000",
        "1~000", "1#2#3",  "--1",   "+-1",   "1-",   "\t1",      "1\t",  "12a",
        "1E5#5", "1 E5",   "- 1",   "1E 5",  "١",
    };
    for (const char* text : refused) {
        const QString input = regional(text);
        SCOPED_TRACE(input.toStdString());
        try {
            common::toNumber(input);
            // ADD_FAILURE records the failure and lets the loop go on to the remaining texts,
            // where FAIL would leave the test at the first one.
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& error) {
            // The message has to quote the whole input with its blanks and tabs, so input is the
            // converted text and not the '#' form from the table.
            EXPECT_EQ(error.message(), QStringLiteral("'%1' ist kein gültiger Gleitkommawert").arg(input));
        }
    }
}

TEST_P(RegionalTest, GeneralFormatterOutputReadsBackToFifteenDigits)
{
    const double values[] = {0.0, 1.0 / 3, 0.123456789012345678, 5e-5, 2.5e-7, 1.5e15, -98765.4321, 1e-300};
    for (double value : values) {
        SCOPED_TRACE(value);
        const double back = common::toNumber(common::formatGeneral(value));
        // Fifteen digits do not identify a double uniquely: 1.0 / 3 is written as
        // 0.333333333333333 and reads back as a slightly different number. The comparison is
        // therefore made at fifteen digits and not on the doubles.
        EXPECT_EQ(QString::number(back, 'g', 15), QString::number(value, 'g', 15));
    }
}

TEST(IntegerConversion, AcceptsDecimalAndHexadecimalWithinSignedRange)
{
    struct Case {
        const char* text;
        qint32 expected;
    };
    // The lowest value is written as -2147483647 - 1 because 2147483648 on its own does not fit an
    // int. Hexadecimal texts take their sign in front of the prefix, so "-$10" is -16.
    const Case cases[] = {
        {"0", 0},
        {"7000", 7000},
        {"-1", -1},
        {"+12", 12},
        {"  42", 42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$1F", 31},
        {"x10", 16},
        {"X10", 16},
        {"0x7fffffff", 2147483647},
        {"0XaB", 171},
        {"-$10", -16},
        {"+0x10", 16},
        {"-0x80000000", -2147483647 - 1},
        {"1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common::toInteger(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(IntegerConversion, RefusesEverythingElseNamingTheTextUnchanged)
{
    // Hexadecimal digits are a magnitude and not a bit pattern: "0x80000000" is refused as
    // 2147483648 and does not become negative, though the same digits after a minus fit. Leading
    // blanks are accepted in the table above, but the trailing one in "12 " is not.
    const char* const refused[] = {
        "",           " ",           "-",         "+",          "12 ",        "1 2",        "\t1",
        "1\r",        "3x",          "x",         "$",          "0x",         "0x80000000", "$FFFFFFFF",
        "2147483648", "-2147483649", "99999999999", "- 1",      "$-1",        "1.0",        "1,0",
        "1e3",        "--1",         "$1G",       "０",          "ä",
    };
    for (const char* text : refused) {
        const QString input = QString::fromUtf8(text);
        SCOPED_TRACE(text);
        try {
            common::toInteger(input);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(input));
        }
    }
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
public:
    void set(const char* name, const QByteArray& value)
    {
        // The old value is read before it is overwritten. An unset variable and an empty one both
        // give an empty QByteArray, so wasSet is stored as well to tell them apart on restoring.
        m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~EnvironmentGuard()
    {
        // Undoing runs backwards because one name can be set more than once, as LC_ALL is below.
        // The second entry brings back "xx_KOMMA" and the first then the value from before the
        // test; forwards, "xx_KOMMA" would remain.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Saved {
        // Only the pointer is kept, so the name must outlive the guard. The callers pass string
        // literals.
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

TEST(DecimalSeparator, ComesFromTheUsersNumericLocaleWhichFormattingThenIgnores)
{
    // A locale with a decimal comma, built for this test.
    QTemporaryDir localeDir;
    ASSERT_TRUE(localeDir.isValid());
    ASSERT_TRUE(testsupport::buildCommaLocale(localeDir.path()));

    const QChar saved = common::decimalSeparator();
    {
        EnvironmentGuard environment;
        environment.set("LOCPATH", QFile::encodeName(localeDir.path()));
        struct Case {
            const char* locale;
            char separator;
        };
        for (const Case c : {Case{"xx_KOMMA", ','}, Case{"C", '.'}}) {
            SCOPED_TRACE(c.locale);
            // The opposite separator is set first, so the check below passes only if the
            // initialisation really changed it.
            common::setDecimalSeparator(QLatin1Char(c.separator == ',' ? '.' : ','));
            environment.set("LC_ALL", c.locale);
            common::initDecimalSeparatorFromLocale();
            EXPECT_EQ(common::decimalSeparator(), QLatin1Char(c.separator));
            // A null locale only asks for the current setting. The user's locale may be consulted
            // for the separator, but LC_NUMERIC must be "C" again afterwards.
            EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        }

        // The application object sets the user's locale for every category; formatting
        // and conversion must not change with it.
        ASSERT_NE(std::setlocale(LC_NUMERIC, "xx_KOMMA"), nullptr);
        // This proves that the C library now really uses a comma. Without it the checks below
        // could pass simply because the locale had no effect.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        for (char separator : {',', '.'}) {
            SCOPED_TRACE(separator);
            common::setDecimalSeparator(QLatin1Char(separator));
            const auto regional = [separator](const char* text) {
                return QString::fromLatin1(text).replace(QLatin1Char('#'), QLatin1Char(separator));
            };
            EXPECT_EQ(common::formatPattern(0.145, 2), regional("0#15"));
            EXPECT_EQ(common::formatGeneral(3 * 0.1L), regional("0#3"));
            EXPECT_EQ(common::formatGeneral(1.5e15L), regional("1#5E15"));
            EXPECT_EQ(common::formatGeneral(5e-5L), regional("5E-5"));
            EXPECT_EQ(common::toNumber(regional("2#5E-1")), 0.25);
        }
        // The locale belongs to the process, so it is set back by hand; the guard restores
        // environment variables only.
        std::setlocale(LC_NUMERIC, "C");
    }
    common::setDecimalSeparator(saved);
}

TEST(NonFiniteValues, AreNamedByBothFormatters)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(common::formatPattern(inf, 3), QStringLiteral("INF"));
    EXPECT_EQ(common::formatPattern(-inf, 2), QStringLiteral("-INF"));
    EXPECT_EQ(common::formatGeneral(std::nanl("")), QStringLiteral("NAN"));
}

}  // namespace
