// Fuzz target: the integer conversion against a reference built on std::from_chars. The
// text comes from the input as UTF-8 or as Latin-1 (first byte), so that any character can
// stand anywhere; a refusal must carry the rejected text unchanged.
#include "common/errors.h"
#include "common/numfmt.h"
#include "fuzz/fuzzcheck.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// Blanks, sign, then a decimal number or a hexadecimal one after $, x, X or 0x, nothing
// after it, within the 32-bit signed range.
std::optional<std::int32_t> reference(const QString& text)
{
    std::string ascii;
    for (QChar c : text) {
        if (c.unicode() >= 128)
            return std::nullopt;  // no accepted form has a character outside ASCII
        ascii += static_cast<char>(c.unicode());
    }
    std::size_t pos = ascii.find_first_not_of(' ');
    if (pos == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (ascii[pos] == '+' || ascii[pos] == '-')
        negative = ascii[pos++] == '-';
    int base = 10;
    const std::string rest = ascii.substr(pos);
    std::string digits = rest;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        base = 16;
        digits = rest.substr(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        digits = rest.substr(2);
    }
    // from_chars takes no sign, so a second one is refused as it should be.
    if (digits.empty() || digits[0] == '+' || digits[0] == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    if (magnitude > limit)
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* chars = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const QString text = data[0] & 1 ? QString::fromLatin1(chars, length) : QString::fromUtf8(chars, length);

    const std::optional<std::int32_t> expected = reference(text);
    try {
        const qint32 value = common::toInteger(text);
        FUZZ_CHECK(expected.has_value(), "accepted '%s' as %d", fuzzText(text).c_str(), value);
        FUZZ_CHECK(*expected == value, "'%s' gives %d, expected %d", fuzzText(text).c_str(), value, *expected);
        // Its own decimal form reads back.
        FUZZ_CHECK(common::toInteger(QString::number(value)) == value, "%d does not read back", value);
    } catch (const common::ConversionError& e) {
        FUZZ_CHECK(!expected.has_value(), "refused '%s', expected %d", fuzzText(text).c_str(), *expected);
        FUZZ_CHECK(e.message() == QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text), "message: %s",
                   fuzzText(e.message()).c_str());
    }
    return 0;
}
