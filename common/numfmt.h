// Number formatting and conversion shared by the windows and the file formats.
#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace common {

// The regional decimal separator. Read once at start from the user's LC_NUMERIC
// locale by initDecimalSeparatorFromLocale(); tests set it directly.
QChar decimalSeparator();
void setDecimalSeparator(QChar separator);
void initDecimalSeparatorFromLocale();

// Pattern formatter for "0.0", "0.00" and "0.000" (decimals 1, 2, 3; up to 15 for the
// experiments' results, and 0): a half rounds
// away from zero, judged on the value's decimal form rounded to 15 significant digits;
// the regional separator; no minus sign on a result that shows as zero.
QString formatPattern(double value, int decimals);
// The same text found digit by digit from the 15 significant digits, for every value and
// number of decimals. formatPattern takes it where a value lies too near a half to be
// rounded directly (and for more than three decimals or a value of 1e9 or more).
QString formatPatternDigits(double value, int decimals);

// General number formatter: shortest form with at most 15 significant digits, no
// trailing zeros; plain from 0.0001 to below 1e15 (and zero), otherwise exponent
// form such as 5E-5 or 1,5E15.
QString formatGeneral(long double value);

// A measured value and its standard uncertainty as a physicist writes them: the
// uncertainty with two significant digits, the value rounded to the same decimal place
// ("0,14998" and "0,00011"; "9,814" and "0,034"; "4570" and "120"). An uncertainty of zero
// (every single value alike) shows the value with `ohneDezimalen` decimals and the
// uncertainty as zero with as many; so does one that is not a finite positive number, or
// one below 1e-12 of the value (the rounding of the arithmetic, as of a fit exactly through
// its points).
struct MitUnsicherheit {
    QString wert;
    QString unsicherheit;
};
MitUnsicherheit formatMitUnsicherheit(double wert, double unsicherheit, int ohneDezimalen);

// A number typed into a field: optional blanks around it, an optional minus sign, digits
// with at most one decimal separator, which may be a comma or a point whatever the
// regional setting; no exponent, no thousands separators. Nothing when the text is not
// such a number.
std::optional<double> readTypedNumber(const QString& text);

// Integer conversion: optional leading blanks, optional sign, decimal digits or a
// hexadecimal number ($, x, X, 0x), nothing after, within 32-bit signed range.
// Throws ConversionError "'%s' ist kein gültiger Integerwert".
qint32 toInteger(const QString& text);

// Number conversion: optional blanks before and after, optional sign, digits with an
// optional fraction after the regional separator, optional exponent (E or e).
// Throws ConversionError "'%s' ist kein gültiger Gleitkommawert".
double toNumber(const QString& text);

}  // namespace common
