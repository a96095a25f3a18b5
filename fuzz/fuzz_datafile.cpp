// Fuzz target: the measurement data file reader, at both decimal separators. Whatever the
// bytes, parsing ends normally, with a conversion error or at a line over 64 KiB; what it
// reads writes back to a file that reads back to the same record.
#include "core/datafile.h"
#include "common/errors.h"
#include "common/numfmt.h"
#include "fuzz/fuzzcheck.h"

#include <cmath>
#include <cstdint>

namespace {

bool isConversionMessage(const QString& m)
{
    return m.startsWith(QLatin1Char('\''))
           && (m.endsWith(QStringLiteral("' ist kein gültiger Gleitkommawert"))
               || m.endsWith(QStringLiteral("' ist kein gültiger Integerwert")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const char separator : {',', '.'}) {
        common::setDecimalSeparator(QLatin1Char(separator));
        TMessdaten record;
        try {
            datafile::parse(contents, record);
        } catch (const common::ConversionError& e) {
            FUZZ_CHECK(isConversionMessage(e.message()), "message: %s", fuzzText(e.message()).c_str());
            continue;
        } catch (const common::LineTooLongError&) {
            // Only an input with a line over 64 KiB among its first eleven lines.
            FUZZ_CHECK(size > 65536, "line too long in %zu bytes", size);
            continue;
        }
        // The header's last character is one decimal digit.
        FUZZ_CHECK(record.Aufloesung >= 0 && record.Aufloesung <= 9, "Aufloesung %d", record.Aufloesung);
        for (int k = 1; k <= kSchranken; ++k)
            FUZZ_CHECK(std::isfinite(record.ZeitDunkel[k]) && std::isfinite(record.ZeitHell[k]), "barrier %d", k);

        // Written and read again, the record gives the same file; only times so large that
        // their 15-digit form lies beyond the double range (above 1.79769313486231E308)
        // cannot be read back.
        bool representable = true;
        for (int k = 1; k <= kSchranken; ++k)
            representable = representable && std::fabs(record.ZeitDunkel[k]) <= 1.79769313486231e308
                            && std::fabs(record.ZeitHell[k]) <= 1.79769313486231e308;
        if (!representable)
            continue;
        const QByteArray written = datafile::format(record);
        TMessdaten again;
        try {
            datafile::parse(written, again);
        } catch (const common::ConversionError& e) {
            FUZZ_CHECK(false, "own file does not read back: %s", fuzzText(e.message()).c_str());
        }
        FUZZ_CHECK(again.Aufloesung == record.Aufloesung, "Aufloesung %d != %d", again.Aufloesung,
                   record.Aufloesung);
        const QByteArray rewritten = datafile::format(again);
        FUZZ_CHECK(rewritten == written, "file changes on a round trip:\n%s\n%s", written.constData(),
                   rewritten.constData());
    }
    return 0;
}
