// Fuzz target: the number conversion at both decimal separators, against a grammar check
// of its own and strtod for the value; and every value it reads, written by the general
// number formatter, reads back to the same text.
#include "common/errors.h"
#include "common/numfmt.h"
#include "fuzz/fuzzcheck.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Blanks, sign, digits with an optional fraction after `separator` (at least one digit in
// all), an optional exponent E or e with sign and at least one digit, blanks. Returns the
// number in C form, or nothing when the text is not of that form.
std::optional<std::string> cForm(const QString& text, QChar separator)
{
    enum State { Lead, Sign, Int, Frac, Exp, ExpSign, ExpDigits, Trail } state = Lead;
    std::string out;
    bool digits = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = u >= u'0' && u <= u'9';
        switch (state) {
        case Lead:
            if (u == u' ')
                continue;
            [[fallthrough]];
        case Sign:
            if (state == Lead && (u == u'+' || u == u'-')) {
                out += static_cast<char>(u);
                state = Sign;
                continue;
            }
            state = Int;
            [[fallthrough]];
        case Int:
            if (digit) {
                out += static_cast<char>(u);
                digits = true;
                continue;
            }
            if (c == separator) {
                out += '.';
                state = Frac;
                continue;
            }
            [[fallthrough]];
        case Frac:
            if (state == Frac && digit) {
                out += static_cast<char>(u);
                digits = true;
                continue;
            }
            if (!digits)
                return std::nullopt;
            if (u == u'E' || u == u'e') {
                out += 'e';
                state = Exp;
                continue;
            }
            state = Trail;
            [[fallthrough]];
        case Trail:
            if (u != u' ')
                return std::nullopt;
            continue;
        case Exp:
            if (u == u'+' || u == u'-') {
                out += static_cast<char>(u);
                state = ExpSign;
                continue;
            }
            [[fallthrough]];
        case ExpSign:
            if (!digit)
                return std::nullopt;
            out += static_cast<char>(u);
            state = ExpDigits;
            continue;
        case ExpDigits:
            if (digit) {
                out += static_cast<char>(u);
                continue;
            }
            if (u != u' ')
                return std::nullopt;
            state = Trail;
            continue;
        }
    }
    if (!digits || state == Exp || state == ExpSign)
        return std::nullopt;
    return out;
}

// Written with 15 significant digits and read again, a value writes the same. Only the
// values above the largest 15-digit one below the double range's end, 1.79769313486231E308,
// are written as a number beyond that range, which reading refuses.
void roundTrip(double value)
{
    const QString written = common::formatGeneral(value);
    try {
        const QString rewritten = common::formatGeneral(common::toNumber(written));
        FUZZ_CHECK(written == rewritten, "%s reads back as %s", fuzzText(written).c_str(), fuzzText(rewritten).c_str());
    } catch (const common::ConversionError&) {
        FUZZ_CHECK(std::fabs(value) > 1.79769313486231e308, "%s (%.17g) does not read back", fuzzText(written).c_str(),
                   value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::setlocale(LC_NUMERIC, "C");
    const QChar separator = data[0] & 1 ? QLatin1Char(',') : QLatin1Char('.');
    common::setDecimalSeparator(separator);
    const char* chars = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const QString text = data[0] & 2 ? QString::fromLatin1(chars, length) : QString::fromUtf8(chars, length);

    const std::optional<std::string> form = cForm(text, separator);
    std::optional<double> expected;
    if (form) {
        const double v = std::strtod(form->c_str(), nullptr);
        if (std::isfinite(v))
            expected = v;  // beyond the double range is refused
    }

    try {
        const double value = common::toNumber(text);
        FUZZ_CHECK(expected.has_value(), "accepted '%s' as %.17g", fuzzText(text).c_str(), value);
        FUZZ_CHECK(value == *expected || (std::isnan(value) && std::isnan(*expected)),
                   "'%s' gives %.17g, expected %.17g", fuzzText(text).c_str(), value, *expected);
        FUZZ_CHECK(!std::signbit(value) == !std::signbit(*expected), "sign of '%s'", fuzzText(text).c_str());
        roundTrip(value);
    } catch (const common::ConversionError& e) {
        FUZZ_CHECK(!expected.has_value(), "refused '%s', expected %.17g", fuzzText(text).c_str(), *expected);
        FUZZ_CHECK(e.message() == QStringLiteral("'%1' ist kein gültiger Gleitkommawert").arg(text), "message: %s",
                   fuzzText(e.message()).c_str());
    }
    return 0;
}
