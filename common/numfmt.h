// Number formatting and conversion shared by the windows and the file formats.
#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

namespace common {

// The regional decimal separator. Read once at start from the user's LC_NUMERIC
// locale by initDecimalSeparatorFromLocale(); tests set it directly.
QChar decimalSeparator();
void setDecimalSeparator(QChar separator);
void initDecimalSeparatorFromLocale();

// Pattern formatter for "0.0", "0.00" and "0.000" (decimals 1, 2, 3; up to 6 for the
// experiments' times, and 0): a half rounds
// away from zero, judged on the value's decimal form rounded to 15 significant digits;
// the regional separator; no minus sign on a result that shows as zero.
QString formatPattern(double value, int decimals);

// General number formatter: shortest form with at most 15 significant digits, no
// trailing zeros; plain from 0.0001 to below 1e15 (and zero), otherwise exponent
// form such as 5E-5 or 1,5E15.
QString formatGeneral(long double value);

// Integer conversion: optional leading blanks, optional sign, decimal digits or a
// hexadecimal number ($, x, X, 0x), nothing after, within 32-bit signed range.
// Throws ConversionError "'%s' ist kein gültiger Integerwert".
qint32 toInteger(const QString& text);

// Number conversion: optional blanks before and after, optional sign, digits with an
// optional fraction after the regional separator, optional exponent (E or e).
// Throws ConversionError "'%s' ist kein gültiger Gleitkommawert".
double toNumber(const QString& text);

}  // namespace common
