// Fuzz target: the configuration file reader. Whatever the bytes, it ends normally with
// three values and a kind of barrier with its sign, or with one conversion error naming
// the rejected line; values it reads are written back as the program writes them (three
// lines, and two more for a kind or sign other than the defaults) that read the same.
#include "common/errors.h"
#include "common/fileio.h"
#include "fuzz/fuzzcheck.h"
#include "settings/configfile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QString> lines = common::textLines(contents);

    TGrundeinstellungen settings{-7, -7, -7};
    try {
        configfile::parse(contents, settings);
    } catch (const common::ConversionError& e) {
        // The message quotes one of the first three lines (or the empty text beyond the end).
        bool named = false;
        for (int i = 0; i < 3 && !named; ++i) {
            const QString line = i < lines.size() ? lines[i] : QString();
            named = e.message() == QStringLiteral("'%1' ist kein gültiger Integerwert").arg(line);
        }
        FUZZ_CHECK(named, "message names no line: %s", fuzzText(e.message()).c_str());
        return 0;
    }
    FUZZ_CHECK(lines.size() >= 3, "three values from %d lines", static_cast<int>(lines.size()));

    FUZZ_CHECK(settings.Vorzeichen == 1 || settings.Vorzeichen == -1, "sign %d", settings.Vorzeichen);
    const QByteArray written = configfile::contents(settings.GeraetNr, settings.EingangNr, settings.Mindestamplitude,
                                                    settings.Art, settings.Vorzeichen);
    const bool defaults = settings.Art == Schrankenart::Art::Ton && settings.Vorzeichen == 1;
    FUZZ_CHECK(written.count('\n') == (defaults ? 3 : 5), "%d lines written", static_cast<int>(written.count('\n')));
    TGrundeinstellungen again;
    configfile::parse(written, again);
    FUZZ_CHECK(again.GeraetNr == settings.GeraetNr && again.EingangNr == settings.EingangNr
                   && again.Mindestamplitude == settings.Mindestamplitude && again.Art == settings.Art
                   && again.Vorzeichen == settings.Vorzeichen,
               "values change on a round trip");
    return 0;
}
