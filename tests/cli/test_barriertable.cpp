// The table over the analog chain model: each kind of barrier through each chain, written as
// a WAV file and analysed as trilvan-analyse does (the run's detector for a cart past ten
// barriers, the experiments' event detector for the fence and the pendulum). In every cell
// either the rules time every dark phase within the model's tolerance of the truth (1
// sample), or the signal checker warns by name; a wrong table without a warning fails.
// First every barrier timed by the rule of "Ton bei Dunkel", then each barrier timed by its
// own kind ("Schrankenart"), which must time it wherever the signal lies within what the
// kind promises, and warn elsewhere. The table as measured is printed, one line per cell.
#include "cli/analyse.h"
#include "cli/recording.h"
#include "core/kindrules.h"
#include "core/schrankenart.h"
#include "core/signalchecker.h"
#include "tests/support/analogchain.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace analogchain;
using Kind = SignalWarning::Kind;

constexpr int kThreshold = 5000;

std::string warningName(Kind kind)
{
    switch (kind) {
    case Kind::RestLevel:
        return "Ruhepegel";
    case Kind::LevelStep:
        return "Spannungssprung";
    case Kind::Tail:
        return "Nachlauf";
    case Kind::UnipolarTone:
        return "einseitiger Ton";
    case Kind::Marginal:
        return "knapp";
    case Kind::NoisyRest:
        return "Rauschen nahe Mindestamplitude";
    case Kind::NotSeparated:
        return "nicht getrennt";
    case Kind::Split:
        return "zerteilt";
    case Kind::DarkAtStart:
        return "dunkel beim Start";
    case Kind::Clipping:
        return "übersteuert";
    }
    return "?";
}

// One cell measured: the times compared with the truth, and the warnings.
struct Outcome {
    bool timed = false;
    int found = 0;
    std::size_t wanted = 0;
    double worst = 0.0;  // largest error in samples, over the phases found
    std::set<Kind> warnings;
    bool streamClipped = false;  // the samples the detector saw reach the format's limits

    std::string describe() const
    {
        std::string text = (timed ? "genau (" : "falsch (" + std::to_string(found) + " von " + std::to_string(wanted) +
                                                    ", ") +
                           "bis " + std::to_string(std::lround(worst)) + " Abtastwerte)";
        for (Kind k : warnings)
            text += ", " + warningName(k);
        return text;
    }
};

// The samples the kind should report, and how far off they may be.
std::vector<Expected> expectedFor(const TableBarrier& barrier, const TableCell& cell, Schrankenart::Art art)
{
    std::vector<Expected> expected = art == Schrankenart::Art::Hell
                                         ? expectedToneVanishes(cell.phases, barrier.signal, cell.chain.gain, kThreshold)
                                         : expectedSamples(cell.phases, barrier.signal, cell.chain.gain, kThreshold);
    // A step's edge after the conversion from the card's rate: within 2 samples.
    if (art == Schrankenart::Art::Sprung && cell.chain.rate != kRate)
        for (Expected& e : expected)
            e.tolerance += 1.0;
    return expected;
}

Outcome measure(const TableBarrier& barrier, const TableCell& cell, const QString& wav,
                const Schrankenart& art = Schrankenart{}, KindFindings* befund = nullptr)
{
    const Recording rec = record(cell.phases, barrier.signal, cell.chain, lengthFor(cell.phases));
    std::string error;
    EXPECT_TRUE(writeWav(wav.toStdString(), rec, &error)) << error;
    const std::vector<Expected> expected = expectedFor(barrier, cell, art.art);

    Outcome out;
    out.wanted = expected.size();
    // First and last dark sample of each phase found, counted from the recording's start.
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    std::vector<SignalWarning> warnings;
    if (cell.motion == Motion::Run) {
        cli::AnalyseOptions options;
        options.mindestamplitude = kThreshold;
        options.schranke = art;
        const cli::AnalyseResult r = cli::analyseRecording(wav, options);
        for (int k = 1; k <= r.messdaten.AnzahlSchranken; ++k)
            found.emplace_back(r.startNr + std::llround(r.messdaten.ZeitDunkel[k] * kRate),
                               r.startNr + std::llround(r.messdaten.ZeitHell[k] * kRate));
        warnings = r.warnungen;
        if (befund)
            *befund = r.befund;
    } else {
        cli::Recording recording(wav);
        Schrankenart withThreshold = art;
        withThreshold.mindestamplitude = kThreshold;
        const cli::EventResult r = cli::analyseEvents(recording, withThreshold, static_cast<int>(expected.size()));
        for (const DunkelPhase& p : r.phasen)
            found.emplace_back(p.start, p.ende);
        warnings = r.warnungen;
        if (befund)
            *befund = r.befund;
    }
    out.found = static_cast<int>(found.size());

    bool within = found.size() == expected.size();
    for (std::size_t i = 0; i < std::min(found.size(), expected.size()); ++i) {
        const auto startError = static_cast<double>(std::abs(found[i].first - expected[i].first));
        const auto endError = static_cast<double>(std::abs(found[i].second - expected[i].last));
        out.worst = std::max({out.worst, startError, endError});
        within = within && startError <= expected[i].tolerance && endError <= expected[i].tolerance;
    }
    out.timed = within;
    for (const SignalWarning& w : warnings)
        out.warnings.insert(w.kind);

    // Whether the samples as the detector gets them (after the rate conversion) clip, up to
    // the end of the last phase.
    cli::Recording converted(wav);
    std::vector<std::int16_t> samples(static_cast<std::size_t>((cell.phases.back().end + 0.01) * kRate));
    samples.resize(static_cast<std::size_t>(converted.read(samples.data(), static_cast<qsizetype>(samples.size()))));
    out.streamClipped =
        std::any_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == -32768 || v == 32767; });
    return out;
}

class BarrierTable : public testing::TestWithParam<TableBarrier> {};

// The named warnings that a cell must show, whatever else it shows.
std::set<Kind> requiredWarnings(const TableBarrier& barrier, const TableCell& cell, const Outcome& out)
{
    std::set<Kind> required;
    const Barrier kind = barrier.signal.kind;
    const bool quietWhileBright = kind != Barrier::ToneWhileBright;
    // A beam modulated by a tone is timed inverted: always said.
    if (kind == Barrier::ToneWhileBright)
        required.insert(Kind::DarkAtStart);
    // An offset or loud hum on a quiet input.
    if (quietWhileBright && (std::abs(cell.chain.offset) >= 120 || cell.chain.humAmplitude >= 500))
        required.insert(Kind::RestLevel);
    // The signatures of the kinds the rules cannot time, where the chain leaves them whole:
    // the normal and the slow cart and the pendulum, on every chain for an unclipped step.
    const bool wholePhases = cell.phases == cart(Cart::Normal) || cell.phases == cart(Cart::Slow) ||
                             cell.motion == Motion::Pendulum;
    const bool unclippedStep = kind == Barrier::LevelStep && std::abs(barrier.signal.amplitude) < 32768;
    if (unclippedStep && wholePhases && cell.chain.offset > -100)
        required.insert(Kind::LevelStep);
    if (kind == Barrier::UnipolarTone && wholePhases && cell.chain.name == baseChain().name)
        required.insert(Kind::Tail);
    // Clipping, exactly where the detector's samples clip.
    if (out.streamClipped)
        required.insert(Kind::Clipping);
    return required;
}

// Warnings that a cell timed right may show: what its chain really does to the rest level
// and to the samples' range.
std::set<Kind> allowedWhenTimed(const TableCell& cell, const Outcome& out)
{
    std::set<Kind> allowed;
    if (cell.chain.humAmplitude + std::abs(cell.chain.offset) >= 100)
        allowed.insert(Kind::RestLevel);
    if (out.streamClipped)
        allowed.insert(Kind::Clipping);
    return allowed;
}

TEST_P(BarrierTable, EveryCellIsTimedOrWarnedByName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TableBarrier& barrier = GetParam();
    for (const TableCell& cell : tableCells()) {
        const Outcome out = measure(barrier, cell, dir.filePath(QStringLiteral("zelle.wav")));
        std::printf("%-20s | %-30s | %s\n", barrier.name.c_str(), cell.name.c_str(), out.describe().c_str());
        SCOPED_TRACE(barrier.name + " / " + cell.name + ": " + out.describe());

        EXPECT_TRUE(out.timed || !out.warnings.empty()) << "a wrong table without a warning";
        for (Kind k : requiredWarnings(barrier, cell, out))
            EXPECT_TRUE(out.warnings.count(k)) << "missing warning: " << warningName(k);
        if (out.timed) {
            const std::set<Kind> allowed = allowedWhenTimed(cell, out);
            for (Kind k : out.warnings)
                EXPECT_TRUE(allowed.count(k)) << "a warning on a table timed right: " << warningName(k);
        }
        if (!out.streamClipped) {
            EXPECT_FALSE(out.warnings.count(Kind::Clipping)) << "clipping said where nothing clips";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BarrierTable, testing::ValuesIn(tableBarriers()),
                         [](const testing::TestParamInfo<TableBarrier>& info) { return info.param.id; });

// ---- Each barrier timed by its own kind ----

struct KindRow {
    TableBarrier barrier;
    Schrankenart art;
    std::string id;
};

Schrankenart kind(Schrankenart::Art art, int vorzeichen = 1)
{
    Schrankenart s;
    s.art = art;
    s.vorzeichen = vorzeichen;
    s.mindestamplitude = kThreshold;
    return s;
}

std::vector<KindRow> kindRows()
{
    using Art = Schrankenart::Art;
    std::vector<KindRow> rows;
    for (const TableBarrier& b : tableBarriers()) {
        switch (b.signal.kind) {
        case Barrier::SquareTone:
        case Barrier::SineTone:
            break;  // "Ton bei Dunkel": the table above
        case Barrier::UnipolarTone:
            rows.push_back({b, kind(Art::Einseitig), "Einseitig_" + b.id});
            break;
        case Barrier::LevelStep:
            rows.push_back({b, kind(Art::Sprung, b.signal.amplitude < 0 ? -1 : 1), "Sprung_" + b.id});
            break;
        case Barrier::ToneWhileBright:
            rows.push_back({b, kind(Art::Hell), "Hell_" + b.id});
            break;
        }
    }
    return rows;
}

// Whether the cell lies within what the kind promises to time: steps at least ten times the
// chain's noise and hum and not clipped, dark phases and gaps down to 2 ms; tones not
// clipped, with dark phases and gaps of three tone periods and more.
bool promised(const KindRow& row, const TableCell& cell, const Outcome& out)
{
    if (out.streamClipped)
        return false;
    double shortest = 1.0;
    for (std::size_t i = 0; i < cell.phases.size(); ++i) {
        shortest = std::min(shortest, cell.phases[i].end - cell.phases[i].start);
        if (i > 0)
            shortest = std::min(shortest, cell.phases[i].start - cell.phases[i - 1].end);
    }
    if (row.art.art == Schrankenart::Art::Sprung)
        return std::abs(row.barrier.signal.amplitude * cell.chain.gain) >=
                   10.0 * (cell.chain.noiseSigma + cell.chain.humAmplitude) &&
               shortest >= 0.002;
    return shortest >= 3.0 / row.barrier.signal.toneHz;
}

void PrintTo(const KindRow& row, std::ostream* os)
{
    *os << row.id;
}

class KindTable : public testing::TestWithParam<KindRow> {};

TEST_P(KindTable, EveryCellIsTimedWithinWhatTheKindPromisesOrWarnedByName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const KindRow& row = GetParam();
    for (const TableCell& cell : tableCells()) {
        KindFindings befund;
        const Outcome out = measure(row.barrier, cell, dir.filePath(QStringLiteral("zelle.wav")), row.art, &befund);
        std::string line = out.describe();
        if (row.art.art == Schrankenart::Art::Sprung && befund.geschaetzt)
            line += " [Zeitkonstante " + std::to_string(std::lround(befund.zeitkonstante * 1e4) / 10.0).substr(0, 5) +
                    " ms]";
        std::printf("%-20s | %-9s | %-30s | %s\n", row.barrier.name.c_str(),
                    Schrankenart::wort(row.art.art).toStdString().c_str(), cell.name.c_str(), line.c_str());
        SCOPED_TRACE(row.id + " / " + cell.name + ": " + out.describe());

        EXPECT_TRUE(out.timed || !out.warnings.empty()) << "a wrong table without a warning";
        // Clipping, exactly where the detector's samples clip.
        EXPECT_EQ(out.warnings.count(Kind::Clipping) > 0, out.streamClipped);
        // Within the promise: timed, and no warning. Beyond it a cell timed right may still
        // be warned about (phases shorter than the kind separates reliably, clipping).
        if (promised(row, cell, out)) {
            EXPECT_TRUE(out.timed) << "not timed within what the kind promises";
            for (Kind k : out.warnings)
                ADD_FAILURE() << "a warning within the promise: " << warningName(k);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schrankenarten, KindTable, testing::ValuesIn(kindRows()),
                         [](const testing::TestParamInfo<KindRow>& info) { return info.param.id; });

}  // namespace

namespace {

// A barrier timed by a kind that is not its own: the table is wrong, and a warning says so.
TEST(KindMismatch, WrongKindIsSaidByName)
{
    using Art = Schrankenart::Art;
    struct Case {
        const char* name;
        Barrier barrier;
        double amplitude;
        Art art;
        int vorzeichen;
        Kind warning;
    };
    const Case cases[] = {
        {"a tone taken for a step", Barrier::SquareTone, 12000, Art::Sprung, 1, Kind::Split},
        {"a falling step taken for a rising one", Barrier::LevelStep, -12000, Art::Sprung, 1, Kind::DarkAtStart},
        {"a step taken for a one-sided tone", Barrier::LevelStep, 12000, Art::Einseitig, 1, Kind::LevelStep},
        {"a tone while dark taken for one while bright", Barrier::SineTone, 12000, Art::Hell, 1, Kind::DarkAtStart},
        {"a tone while bright taken for one while dark", Barrier::ToneWhileBright, 12000, Art::Ton, 1,
         Kind::DarkAtStart},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TableCell cell = tableCells().front();  // the base chain, the normal cart
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableBarrier barrier{c.name, "", analogchain::barrier(c.barrier, c.amplitude)};
        const Outcome out = measure(barrier, cell, dir.filePath(QStringLiteral("zelle.wav")), kind(c.art, c.vorzeichen));
        std::printf("%-45s | %s\n", c.name, out.describe().c_str());
        EXPECT_FALSE(out.timed);
        EXPECT_TRUE(out.warnings.count(c.warning)) << "missing warning: " << warningName(c.warning);
    }
}

}  // namespace
