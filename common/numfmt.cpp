// Number formatting and conversion in the regional format, independent of the C locale.
#include "common/numfmt.h"

#include "common/errors.h"
#include "common/zahlenlocale.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <locale.h>
#include <string>

namespace common {

namespace {

QChar g_decimalSeparator = QLatin1Char('.');

// A finite value rounded to 15 significant digits: the digits (exactly 15, or "0"
// for zero) and the power of ten of the first one.
struct Decimal15 {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

template <typename Float>
Decimal15 toDecimal15(Float value)
{
    // "d.dddddddddddddde+XX"; std::to_chars ignores the C locale, so the text is
    // the same whatever LC_NUMERIC holds.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific, 14);
    const std::string text(buffer, result.ptr);

    Decimal15 decimal;
    std::size_t pos = 0;
    if (text[pos] == '-') {
        decimal.negative = true;
        ++pos;
    }
    for (; pos < text.size() && text[pos] != 'e'; ++pos) {
        if (text[pos] >= '0' && text[pos] <= '9')
            decimal.digits += text[pos];
    }
    decimal.exponent = std::atoi(text.c_str() + pos + 1);
    return decimal;
}

QString nonFiniteText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

[[noreturn]] void failInteger(const QString& text)
{
    throw ConversionError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
}

[[noreturn]] void failNumber(const QString& text)
{
    throw ConversionError(QStringLiteral("'%1' ist kein gültiger Gleitkommawert").arg(text));
}

bool isDecimalDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

}  // namespace

QChar decimalSeparator()
{
    return g_decimalSeparator;
}

void setDecimalSeparator(QChar separator)
{
    g_decimalSeparator = separator;
}

void initDecimalSeparatorFromLocale()
{
    // Take the user's separator, then put LC_NUMERIC back to "C" so that C library
    // number parsing and printing elsewhere stay predictable.
    if (std::setlocale(LC_NUMERIC, "") != nullptr) {
        const char* point = std::localeconv()->decimal_point;
        // A separator of more than one byte (or none) cannot stand in a one-byte-per-character file.
        if (point != nullptr && point[0] != '\0' && point[1] == '\0'
            && static_cast<unsigned char>(point[0]) < 0x80)
            g_decimalSeparator = QLatin1Char(point[0]);
    }
    std::setlocale(LC_NUMERIC, "C");
}

QLocale zahlenLocale()
{
    QLocale locale = decimalSeparator() == QLatin1Char(',') ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

namespace {

// The pattern's text straight from value x 10^decimals, for up to three decimals and values
// below 1e9: the decimal form to 15 digits differs from the value by less than 6e-15 of it,
// so where value x 10^decimals lies further than that from a half, both round alike.
// Nothing where it does not (the digits decide there). A measurement's every cell goes
// through here, at the detector's pace.
std::optional<QString> patternDirect(double value, int decimals)
{
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0};
    const double magnitude = std::abs(value);
    if (decimals < 0 || decimals > 3 || !(magnitude < 1e9))
        return std::nullopt;
    const double scaled = magnitude * kScale[decimals];
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::abs(fraction - 0.5) <= scaled * 1e-14 + 1e-12)
        return std::nullopt;
    const auto shown = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1u : 0u);
    // Its digits, with zeros in front up to one before the separator.
    char digits[32];
    char* const end = std::to_chars(digits + 4, digits + sizeof digits, shown).ptr;
    char* begin = digits + 4;
    while (end - begin < decimals + 1)
        *--begin = '0';
    const auto integerDigits = static_cast<qsizetype>(end - begin) - decimals;
    QString text;
    text.reserve(integerDigits + decimals + 2);
    if (value < 0 && shown != 0)
        text += QLatin1Char('-');
    text += QLatin1String(begin, integerDigits);
    if (decimals > 0) {
        text += g_decimalSeparator;
        text += QLatin1String(begin + integerDigits, decimals);
    }
    return text;
}

}  // namespace

QString formatPattern(double value, int decimals)
{
    if (std::optional<QString> direct = patternDirect(value, decimals))
        return *std::move(direct);
    return formatPatternDigits(value, decimals);
}

QString formatPatternDigits(double value, int decimals)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    decimals = qBound(0, decimals, 15);

    const Decimal15 decimal = toDecimal15(value);
    // Digits from the first one down to the last shown decimal.
    const int kept = decimal.exponent + decimals + 1;

    // The shown digits: the result times 10^decimals, as decimal text.
    std::string digits;
    const int available = static_cast<int>(decimal.digits.size());
    if (kept > 0) {
        digits = decimal.digits.substr(0, std::min(kept, available));
        digits.append(std::max(0, kept - available), '0');
    }
    // A half rounds away from zero: only the first dropped digit decides, because the
    // digits have already been rounded to 15 significant ones.
    if (kept >= 0 && kept < available && decimal.digits[kept] >= '5') {
        int i = static_cast<int>(digits.size()) - 1;
        for (; i >= 0 && digits[i] == '9'; --i)
            digits[i] = '0';
        if (i >= 0)
            ++digits[i];
        else
            digits.insert(0, 1, '1');
    }
    const bool shownAsZero = digits.find_first_not_of('0') == std::string::npos;
    if (digits.size() < static_cast<std::size_t>(decimals) + 1)
        digits.insert(0, decimals + 1 - digits.size(), '0');

    QString text;
    if (decimal.negative && !shownAsZero)
        text += QLatin1Char('-');
    const std::size_t integerDigits = digits.size() - decimals;
    text += QString::fromLatin1(digits.data(), static_cast<qsizetype>(integerDigits));
    if (decimals > 0) {
        text += g_decimalSeparator;
        text += QString::fromLatin1(digits.data() + integerDigits, decimals);
    }
    return text;
}

QString formatGeneral(long double value)
{
    if (!std::isfinite(value))
        return nonFiniteText(static_cast<double>(value));
    if (value == 0)
        return QStringLiteral("0");

    Decimal15 decimal = toDecimal15(value);
    // The shortest form of the 15-digit value: its trailing zeros go.
    while (decimal.digits.size() > 1 && decimal.digits.back() == '0')
        decimal.digits.pop_back();
    const QString digits = QString::fromLatin1(decimal.digits.data(),
                                               static_cast<qsizetype>(decimal.digits.size()));
    const int count = static_cast<int>(digits.size());
    const int exponent = decimal.exponent;

    QString text;
    if (decimal.negative)
        text += QLatin1Char('-');

    if (exponent < -4 || exponent >= 15) {
        text += digits.at(0);
        if (count > 1) {
            text += g_decimalSeparator;
            text += digits.mid(1);
        }
        text += QLatin1Char('E');
        if (exponent < 0)
            text += QLatin1Char('-');
        text += QString::number(std::abs(exponent));
    } else if (exponent < 0) {
        text += QLatin1Char('0');
        text += g_decimalSeparator;
        text += QString(-exponent - 1, QLatin1Char('0'));
        text += digits;
    } else if (count <= exponent + 1) {
        text += digits;
        text += QString(exponent + 1 - count, QLatin1Char('0'));
    } else {
        text += digits.left(exponent + 1);
        text += g_decimalSeparator;
        text += digits.mid(exponent + 1);
    }
    return text;
}

MitUnsicherheit formatMitUnsicherheit(double wert, double unsicherheit, int ohneDezimalen)
{
    // Below 1e-12 of the value an uncertainty is the arithmetic's rounding (a fit exactly
    // through its points), not a measured spread: shown as none.
    if (!(unsicherheit > 1e-12 * std::abs(wert)) || !std::isfinite(unsicherheit))
        return {formatPattern(wert, ohneDezimalen), formatPattern(0.0, ohneDezimalen)};
    // The place of the uncertainty's first digit, from its decimal form (log10 alone can
    // land one off at a power of ten).
    const Decimal15 decimal = toDecimal15(unsicherheit);
    int erste = decimal.exponent;
    // Two significant digits: decimals down to the second digit. Rounding may carry into a
    // new first digit (0,0996 becomes 0,10): then one decimal less.
    int dezimalen = 1 - erste;
    if (dezimalen >= 0) {
        const QString u = formatPattern(unsicherheit, dezimalen);
        qsizetype signifikant = 0;
        bool begonnen = false;
        for (QChar c : u) {
            if (!isDecimalDigit(c))
                continue;
            begonnen = begonnen || c != QLatin1Char('0');
            if (begonnen)
                ++signifikant;
        }
        if (signifikant > 2)
            --dezimalen;
    }
    if (dezimalen >= 0)
        return {formatPattern(wert, dezimalen), formatPattern(unsicherheit, dezimalen)};
    // Tens or more: round to that power of ten and show no decimals.
    const double stelle = std::pow(10.0, -dezimalen);
    auto gerundet = [stelle](double v) { return std::round(v / stelle) * stelle; };
    double u = gerundet(unsicherheit);
    if (u >= 100.0 * stelle) {
        const double groesser = stelle * 10.0;
        u = std::round(unsicherheit / groesser) * groesser;
        return {formatPattern(std::round(wert / groesser) * groesser, 0), formatPattern(u, 0)};
    }
    return {formatPattern(gerundet(wert), 0), formatPattern(u, 0)};
}

std::optional<double> readTypedNumber(const QString& text)
{
    const QString t = text.trimmed();
    std::string ascii;
    bool ziffer = false;
    bool trenner = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (i == 0 && (c == QLatin1Char('-') || c == QChar(0x2212))) {
            ascii += '-';
        } else if (isDecimalDigit(c)) {
            ascii += static_cast<char>(c.unicode());
            ziffer = true;
        } else if ((c == QLatin1Char(',') || c == QLatin1Char('.')) && !trenner) {
            ascii += '.';
            trenner = true;
        } else {
            return std::nullopt;
        }
    }
    if (!ziffer)
        return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

qint32 toInteger(const QString& text)
{
    // Blanks are spaces only; a tab or any other white space fails.
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size && text.at(pos) == QLatin1Char(' '))
        ++pos;

    bool negative = false;
    if (pos < size && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        negative = text.at(pos) == QLatin1Char('-');
        ++pos;
    }

    int base = 10;
    if (pos < size && (text.at(pos) == QLatin1Char('$') || text.at(pos) == QLatin1Char('x')
                       || text.at(pos) == QLatin1Char('X'))) {
        base = 16;
        ++pos;
    } else if (pos + 1 < size && text.at(pos) == QLatin1Char('0')
               && (text.at(pos + 1) == QLatin1Char('x') || text.at(pos + 1) == QLatin1Char('X'))) {
        base = 16;
        pos += 2;
    }

    // Hexadecimal numbers obey the same signed range as decimal ones: $FFFFFFFF is
    // refused rather than read as -1.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    const qsizetype firstDigit = pos;
    for (; pos < size; ++pos) {
        const int digit = base == 16 ? hexDigitValue(text.at(pos))
                                     : (isDecimalDigit(text.at(pos)) ? text.at(pos).unicode() - u'0' : -1);
        if (digit < 0)
            failInteger(text);
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            failInteger(text);
    }
    if (pos == firstDigit)
        failInteger(text);
    return static_cast<qint32>(negative ? -magnitude : magnitude);
}

double toNumber(const QString& text)
{
    // Checks the form, then hands an ASCII copy with '.' to strtod in the "C" locale.
    // Accepted: blanks (spaces), sign, digits, the regional separator with or without
    // digits on either side (".5", "5."), an exponent with at least one digit, blanks.
    const qsizetype size = text.size();
    qsizetype pos = 0;
    while (pos < size && text.at(pos) == QLatin1Char(' '))
        ++pos;

    std::string ascii;
    if (pos < size && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-')))
        ascii += static_cast<char>(text.at(pos++).unicode());

    int mantissaDigits = 0;
    while (pos < size && isDecimalDigit(text.at(pos))) {
        ascii += static_cast<char>(text.at(pos++).unicode());
        ++mantissaDigits;
    }
    if (pos < size && text.at(pos) == g_decimalSeparator) {
        ascii += '.';
        ++pos;
        while (pos < size && isDecimalDigit(text.at(pos))) {
            ascii += static_cast<char>(text.at(pos++).unicode());
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        failNumber(text);

    if (pos < size && (text.at(pos) == QLatin1Char('E') || text.at(pos) == QLatin1Char('e'))) {
        ascii += 'e';
        ++pos;
        if (pos < size && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-')))
            ascii += static_cast<char>(text.at(pos++).unicode());
        int exponentDigits = 0;
        while (pos < size && isDecimalDigit(text.at(pos))) {
            ascii += static_cast<char>(text.at(pos++).unicode());
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            failNumber(text);
    }

    while (pos < size && text.at(pos) == QLatin1Char(' '))
        ++pos;
    if (pos != size)
        failNumber(text);

    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    errno = 0;
    const double value = strtod_l(ascii.c_str(), nullptr, cLocale);
    // Beyond the double range fails; a value too small for it becomes zero or subnormal.
    if (errno == ERANGE && std::isinf(value))
        failNumber(text);
    return value;
}

}  // namespace common
