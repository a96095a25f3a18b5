// The check of the barrier ("Schranke prüfen") over the analog chain model: every barrier of
// the table through every chain, interrupted twice by hand (a third time where the check
// asks for it), read back as the window's file input delivers it. Where the check proposes,
// the kind must be the barrier's own and the proposed minimum amplitude must time the
// normal cart on that chain within the model's tolerance; where the barrier's own kind
// times that cart at the table's 5000 without a warning, it must propose; everywhere else
// it must say why it cannot (one of its reasons, never a silent guess). The table as
// measured is printed, one line per cell.
#include "cli/analyse.h"
#include "cli/recording.h"
#include "core/schrankenpruefung.h"
#include "tests/support/analogchain.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using namespace analogchain;
using Art = Schrankenart::Art;
using Stand = SchrankenBefund::Stand;
using Grund = SchrankenBefund::Grund;

Schrankenart eigeneArt(const BarrierSignal& signal)
{
    Schrankenart s;
    switch (signal.kind) {
    case Barrier::SquareTone:
    case Barrier::SineTone:
        s.art = Art::Ton;
        break;
    case Barrier::UnipolarTone:
        s.art = Art::Einseitig;
        break;
    case Barrier::LevelStep:
        s.art = Art::Sprung;
        s.vorzeichen = signal.amplitude < 0 ? -1 : 1;
        break;
    case Barrier::ToneWhileBright:
        s.art = Art::Hell;
        break;
    }
    return s;
}

std::vector<std::int16_t> lies(const QString& wav)
{
    cli::Recording recording(wav);
    std::vector<std::int16_t> samples;
    std::int16_t puffer[4410];
    for (qsizetype n; (n = recording.read(puffer, 4410)) > 0;)
        samples.insert(samples.end(), puffer, puffer + n);
    return samples;
}

// The check fed `phases` by hand through `chain`, buffer by buffer as the window gets them.
SchrankenBefund pruefe(const std::vector<DarkPhase>& phases, const BarrierSignal& signal, const Chain& chain,
                       const QString& wav)
{
    const Recording rec = record(phases, signal, chain, lengthFor(phases));
    std::string error;
    EXPECT_TRUE(writeWav(wav.toStdString(), rec, &error)) << error;
    const std::vector<std::int16_t> samples = lies(wav);
    SchrankenPruefung pruefung(GewaehlterEingang{QStringLiteral("„Mikrofon“")});
    for (std::size_t i = 0; i < samples.size(); i += 4410)
        pruefung.feed(std::span(samples).subspan(i, std::min<std::size_t>(4410, samples.size() - i)));
    return pruefung.befund();
}

struct Zeitmessung {
    bool genau = false;
    bool gewarnt = false;
    double schlimmster = 0.0;
};

// The normal cart past ten barriers through `chain`, timed with `art` as trilvan-analyse does.
Zeitmessung miss(const BarrierSignal& signal, const Chain& chain, const Schrankenart& art, const QString& wav)
{
    const std::vector<DarkPhase> phases = cart(Cart::Normal);
    const Recording rec = record(phases, signal, chain, lengthFor(phases));
    EXPECT_TRUE(writeWav(wav.toStdString(), rec));
    cli::AnalyseOptions options;
    options.mindestamplitude = art.mindestamplitude;
    options.schranke = art;
    options.schranke.zeitkonstante = 0.0;  // the settings keep no time constant: estimated
    const cli::AnalyseResult r = cli::analyseRecording(wav, options);
    std::vector<Expected> expected = art.art == Art::Hell
                                         ? expectedToneVanishes(phases, signal, chain.gain, art.mindestamplitude)
                                         : expectedSamples(phases, signal, chain.gain, art.mindestamplitude);
    if (art.art == Art::Sprung && chain.rate != kRate)
        for (Expected& e : expected)
            e.tolerance += 1.0;
    Zeitmessung m;
    m.gewarnt = !r.warnungen.empty();
    m.genau = r.messdaten.AnzahlSchranken == static_cast<int>(expected.size());
    for (int k = 1; k <= r.messdaten.AnzahlSchranken && k <= static_cast<int>(expected.size()); ++k) {
        const Expected& e = expected[static_cast<std::size_t>(k - 1)];
        const double start = std::abs(static_cast<double>(r.startNr + std::llround(r.messdaten.ZeitDunkel[k] * kRate) - e.first));
        const double ende = std::abs(static_cast<double>(r.startNr + std::llround(r.messdaten.ZeitHell[k] * kRate) - e.last));
        m.schlimmster = std::max({m.schlimmster, start, ende});
        m.genau = m.genau && start <= e.tolerance && ende <= e.tolerance;
    }
    return m;
}

const char* grundName(Grund g)
{
    switch (g) {
    case Grund::Keiner:
        return "-";
    case Grund::KeinSignal:
        return "kein Signal";
    case Grund::Uebersteuert:
        return "übersteuert";
    case Grund::Ruhepegel:
        return "Ruhepegel";
    case Grund::Unbekannt:
        return "keine Art";
    }
    return "?";
}

class Erkennung : public testing::TestWithParam<TableBarrier> {};

TEST_P(Erkennung, NamesTheKindAndAnAmplitudeThatTimesOrSaysWhyNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TableBarrier& barrier = GetParam();
    const Schrankenart eigene = eigeneArt(barrier.signal);
    std::vector<Chain> chains{baseChain()};
    for (const Chain& c : chainVariations())
        chains.push_back(c);
    chains.push_back(desktopLineInput());
    chains.push_back(laptopMicrophoneBoost());

    for (std::size_t i = 0; i < chains.size(); ++i) {
        const Chain& chain = chains[i];
        // The table's own cell: the barrier's kind at 5000.
        Schrankenart tabelle = eigene;
        tabelle.mindestamplitude = 5000;
        const Zeitmessung tabellenZelle = miss(barrier.signal, chain, tabelle, dir.filePath(QStringLiteral("wagen.wav")));
        const bool sauber = tabellenZelle.genau && !tabellenZelle.gewarnt;
      // Two teachers' hands: other lengths, pauses and edges, and another start against the
      // check's blocks.
      for (const double t0 : {1.0, 1.37}) {
        const std::uint64_t seed = 100 + i + (t0 > 1.0 ? 50 : 0);
        SchrankenBefund befund =
            pruefe(handInterruptions(2, seed, t0), barrier.signal, chain, dir.filePath(QStringLiteral("hand.wav")));
        bool dritte = false;
        if (befund.stand == Stand::Weiter) {
            dritte = true;
            befund = pruefe(handInterruptions(3, seed, t0), barrier.signal, chain, dir.filePath(QStringLiteral("hand.wav")));
        }

        std::string zeile;
        SCOPED_TRACE(barrier.name + " / " + chain.name + ": " + befund.text.toStdString());
        if (befund.stand == Stand::Erkannt) {
            ASSERT_TRUE(befund.vorschlag.has_value());
            const Schrankenart& v = *befund.vorschlag;
            const Zeitmessung m = miss(barrier.signal, chain, v, dir.filePath(QStringLiteral("wagen.wav")));
            zeile = Schrankenart::wort(v.art).toStdString() +
                    (v.art == Art::Sprung ? " " + Schrankenart::vorzeichenWort(v.vorzeichen).toStdString() : "") +
                    ", Mindestamplitude " + std::to_string(v.mindestamplitude) +
                    (v.art == Art::Sprung
                         ? ", Zeitkonstante " + std::to_string(std::lround(v.zeitkonstante * 1e4) / 10.0).substr(0, 4) + " ms"
                         : "") +
                    ": Wagen " + (m.genau ? "genau" : "FALSCH (bis " + std::to_string(std::lround(m.schlimmster)) + ")");
            EXPECT_EQ(v.art, eigene.art) << "a wrong kind proposed";
            if (v.art == Art::Sprung) {
                EXPECT_EQ(v.vorzeichen, eigene.vorzeichen) << "a wrong sign proposed";
            }
            EXPECT_TRUE(m.genau) << "the proposal does not time the cart";
            EXPECT_GE(v.mindestamplitude, SchrankenPruefung::kMinAmplitude);
            EXPECT_LE(v.mindestamplitude, SchrankenPruefung::kMaxAmplitude);
        } else {
            zeile = std::string("Meldung: ") + grundName(befund.grund);
            EXPECT_EQ(befund.stand, Stand::Unklar) << "neither a proposal nor a reason";
            EXPECT_NE(befund.grund, Grund::Keiner);
            EXPECT_FALSE(sauber) << "the table times this cell: the check must propose";
        }
        std::printf("%-20s | %-22s | Hand %d | %s%s | Tabelle 5000: %s\n", barrier.name.c_str(), chain.name.c_str(),
                    t0 > 1.0 ? 2 : 1, dritte ? "(3 Unterbr.) " : "", zeile.c_str(),
                    sauber ? "genau" : tabellenZelle.genau ? "genau mit Warnung" : "falsch");
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Schranken, Erkennung, testing::ValuesIn(tableBarriers()),
                         [](const testing::TestParamInfo<TableBarrier>& info) { return info.param.id; });

}  // namespace

namespace {

// Where nothing of a barrier can be seen, the check says so and what to try.
TEST(Erkennung, SaysWhatItSeesWhereItCannotTell)
{
    struct Fall {
        const char* name;
        std::function<std::int16_t(std::int64_t)> probe;
        Grund grund;
        const char* text;
    };
    const Fall faelle[] = {
        {"a silent input", [](std::int64_t) { return std::int16_t{0}; }, Grund::KeinSignal, "„Mikrofon“ kommt nichts an: seit 4 s nur Nullen"},
        {"noise far below the bright limit", [](std::int64_t n) { return static_cast<std::int16_t>((n * 7919) % 41 - 20); },
         Grund::KeinSignal, "bleibt das Signal unter 21"},
        {"clipping all the time", [](std::int64_t n) { return static_cast<std::int16_t>(n % 20 < 10 ? 32767 : -32768); },
         Grund::Uebersteuert, "dauernd übersteuert"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        SchrankenPruefung pruefung(GewaehlterEingang{QStringLiteral("„Mikrofon“")});
        std::vector<std::int16_t> puffer(4410);
        for (std::int64_t b = 0; b < 25; ++b) {  // 5 s
            for (std::size_t i = 0; i < puffer.size(); ++i)
                puffer[i] = f.probe(b * 4410 + static_cast<std::int64_t>(i));
            pruefung.feed(puffer);
        }
        EXPECT_EQ(pruefung.befund().stand, Stand::Unklar);
        EXPECT_EQ(pruefung.befund().grund, f.grund);
        EXPECT_TRUE(pruefung.befund().text.contains(QString::fromUtf8(f.text))) << pruefung.befund().text.toStdString();
        EXPECT_FALSE(pruefung.befund().vorschlag.has_value());
    }
}

}  // namespace
