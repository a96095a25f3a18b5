// Recognition of the kind of barrier from a few interruptions by hand.
#include "core/schrankenpruefung.h"

#include "core/eventdetector.h"
#include "core/signalchecker.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

using Art = Schrankenart::Art;
using Befund = SchrankenBefund;

constexpr int kRate = SchrankenPruefung::kRate;
constexpr int kBlock = 64;         // samples per block of the coarse view, 2.9 ms
constexpr int kMittel = 441;       // the slow mean: 20 ms, one period of 50 Hz hum
constexpr int kMinBloecke = 7;     // an interruption lasts at least 20 ms
constexpr int kLueckeBloecke = 7;  // loud blocks less than 20 ms apart belong together
constexpr std::int64_t kMinPhase = kRate / 50;
constexpr int kHellSchwelle = 100;
// A dark level must lie this much above the minimum amplitude (the signal checker's
// margin), the rest at most half as high.
constexpr double kOben = SignalChecker::kMarginFactor;
constexpr double kUnten = 2.0;

// The rest, measured on the first 0.4 s after the ignored buffer.
struct Ruhe {
    double mittel = 0.0;
    double brummen = 0.0;
    double rauschen = 0.0;
    int spitze = 0;       // highest |sample|
    int abweichung = 0;   // highest |sample - mean|
    bool ton = false;     // a tone: loud, its sign changing often
    int tonTief = 0;      // a tone's lowest block peak
};

Ruhe miss(const std::vector<std::int16_t>& x)
{
    Ruhe r;
    const std::int64_t a = SchrankenPruefung::kErsterPuffer;
    const std::int64_t n = SchrankenPruefung::kRuheLaenge;
    double summe = 0.0;
    for (std::int64_t i = a; i < a + n; ++i)
        summe += x[i];
    r.mittel = summe / static_cast<double>(n);
    double quadrate = 0.0, c = 0.0, s = 0.0;
    int wechsel = 0;
    double vorher = 0.0;
    for (std::int64_t i = a; i < a + n; ++i) {
        const double d = x[i] - r.mittel;
        const double w = 2.0 * std::numbers::pi * 50.0 * static_cast<double>(i) / kRate;
        quadrate += d * d;
        c += d * std::cos(w);
        s += d * std::sin(w);
        if (i > a && (d > 0) != (vorher > 0))
            ++wechsel;
        vorher = d;
        r.spitze = std::max(r.spitze, std::abs(static_cast<int>(x[i])));
        r.abweichung = std::max(r.abweichung, static_cast<int>(std::lround(std::abs(d))));
    }
    r.brummen = 2.0 * std::hypot(c, s) / static_cast<double>(n);
    const double varianz = quadrate / static_cast<double>(n);
    r.rauschen = std::sqrt(std::max(0.0, varianz - r.brummen * r.brummen / 2.0));
    // A tone: an effective level of 1000 and more, and a sign that changes at least 200
    // times a second (hum changes it 100 times).
    r.ton = varianz >= 1000.0 * 1000.0 && wechsel >= 80;
    if (r.ton) {
        r.tonTief = 32768;
        for (std::int64_t b = a; b + kBlock <= a + n; b += kBlock) {
            int peak = 0;
            for (std::int64_t i = b; i < b + kBlock; ++i)
                peak = std::max(peak, static_cast<int>(std::lround(std::abs(x[i] - r.mittel))));
            r.tonTief = std::min(r.tonTief, peak);
        }
    }
    return r;
}

// One block of the coarse view, levels relative to the rest's mean.
struct Block {
    int spitze = 0;   // highest |d|
    int positiv = 0;  // highest d
    int negativ = 0;  // highest -d
};

std::vector<Block> bloecke(const std::vector<std::int16_t>& x, std::int64_t ende, double mittel)
{
    std::vector<Block> out;
    for (std::int64_t b = SchrankenPruefung::kErsterPuffer; b + kBlock <= ende; b += kBlock) {
        Block blk;
        for (std::int64_t i = b; i < b + kBlock; ++i) {
            const int d = static_cast<int>(std::lround(x[i] - mittel));
            blk.positiv = std::max(blk.positiv, d);
            blk.negativ = std::max(blk.negativ, -d);
        }
        blk.spitze = std::max(blk.positiv, blk.negativ);
        out.push_back(blk);
    }
    return out;
}

std::int64_t blockStart(std::size_t index)
{
    return SchrankenPruefung::kErsterPuffer + static_cast<std::int64_t>(index) * kBlock;
}

// One interruption as the coarse view sees it.
struct Unterbrechung {
    std::int64_t erster = 0;
    std::int64_t letzter = 0;  // last sample that belongs to it (a step: its bright edge's swing)
    Art art = Art::Ton;
    int vorzeichen = 1;
    int dunkelpegel = 0;  // a tone's lowest level while dark (the high sign's for a one-sided one)
    int spitze = 0;
    int nachlauf = 0;     // a one-sided tone: the high sign's largest swing after it
};

// Tones while dark: stretches of loud blocks, most of them of both signs.
std::vector<Unterbrechung> toene(const std::vector<std::int16_t>& x, const std::vector<Block>& bl, const Ruhe& ruhe)
{
    const int laut = std::max(3 * ruhe.abweichung, 300);
    std::vector<Unterbrechung> out;
    std::size_t i = 0;
    while (i < bl.size()) {
        if (bl[i].spitze <= laut) {
            ++i;
            continue;
        }
        std::size_t ende = i;
        std::size_t j = i;
        int lautBloecke = 0, beideBloecke = 0, spitze = 0;
        while (j < bl.size() && j <= ende + kLueckeBloecke) {
            if (bl[j].spitze > laut) {
                ende = j;
                ++lautBloecke;
                spitze = std::max(spitze, bl[j].spitze);
                if (bl[j].positiv > laut / 2 && bl[j].negativ > laut / 2)
                    ++beideBloecke;
            }
            ++j;
        }
        // A one-sided tone's tail after a short phase may outlast the tone itself.
        const bool tonal = static_cast<int>(ende - i + 1) >= kMinBloecke && beideBloecke >= 5 &&
                           4 * beideBloecke >= lautBloecke;
        if (tonal) {
            Unterbrechung u;
            u.erster = blockStart(i);
            u.letzter = blockStart(ende) + kBlock - 1;
            u.spitze = spitze;
            // The first 3 ms from the first loud sample: a symmetric tone reaches both signs
            // alike, a one-sided one through the coupling capacitor mostly its high one.
            std::int64_t anfang = u.erster;
            while (anfang < u.letzter && std::abs(x[anfang] - ruhe.mittel) <= laut)
                ++anfang;
            int pos = 0, neg = 0;
            for (std::int64_t k = anfang; k < anfang + kRate * 3 / 1000 && k < static_cast<std::int64_t>(x.size()); ++k) {
                const int d = static_cast<int>(std::lround(x[k] - ruhe.mittel));
                pos = std::max(pos, d);
                neg = std::max(neg, -d);
            }
            const bool einseitig = std::max(pos, neg) >= 2 * std::max(1, std::min(pos, neg));
            u.art = einseitig ? Art::Einseitig : Art::Ton;
            u.vorzeichen = pos >= neg ? 1 : -1;
            // The tone's level while dark: of the blocks of both signs, the one a tenth of
            // them lie below (a block at the tone's start or end may hold only its edge);
            // for a one-sided tone, of its high half-periods. After its last block of both
            // signs, the highest swing of the high sign: the coupling's tail, and where the
            // converter filters too its overshoot, which the rules must not take for a tone.
            std::vector<int> pegel;
            std::size_t letzterBeide = i;
            for (std::size_t k = i; k <= ende; ++k)
                if (bl[k].positiv > laut / 2 && bl[k].negativ > laut / 2) {
                    pegel.push_back(!einseitig ? bl[k].spitze : u.vorzeichen > 0 ? bl[k].positiv : bl[k].negativ);
                    letzterBeide = k;
                }
            std::sort(pegel.begin(), pegel.end());
            u.dunkelpegel = pegel[pegel.size() / 10];
            for (std::size_t k = letzterBeide + 1; k < bl.size() && k <= ende + kLueckeBloecke + 40; ++k)
                u.nachlauf = std::max(u.nachlauf, u.vorzeichen > 0 ? bl[k].positiv : bl[k].negativ);
            out.push_back(u);
        }
        i = ende + 1;
    }
    return out;
}

// A tone while bright: stretches of at least 20 ms in which it falls silent.
std::vector<Unterbrechung> stillen(const std::vector<Block>& bl, const Ruhe& ruhe)
{
    const int leise = ruhe.tonTief / 4;
    std::vector<Unterbrechung> out;
    std::size_t i = 0;
    while (i < bl.size()) {
        if (bl[i].spitze >= leise) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < bl.size() && bl[j].spitze < leise)
            ++j;
        if (static_cast<int>(j - i) >= kMinBloecke && j < bl.size()) {
            Unterbrechung u;
            u.art = Art::Hell;
            u.erster = blockStart(i);
            u.letzter = blockStart(j) - 1;
            // The level left while silent, away from the ramps of a hand's edges.
            int pegel = 0;
            for (std::size_t k = i + 2; k + 2 < j; ++k)
                pegel = std::max(pegel, bl[k].spitze);
            u.dunkelpegel = pegel;
            u.spitze = pegel;
            out.push_back(u);
        }
        i = j;
    }
    return out;
}

// A level step: the 20 ms mean swings out at each edge, into the dark with one sign and
// back with the other. Swings of less than half the largest are a converter filter's
// undershoot or hum, no edge.
std::vector<Unterbrechung> spruenge(const std::vector<std::int16_t>& x, std::int64_t ende, const Ruhe& ruhe,
                                    bool& folgeGestoert)
{
    folgeGestoert = false;
    const std::int64_t a = SchrankenPruefung::kErsterPuffer;
    if (ende - a < 2 * kMittel)
        return {};
    std::vector<double> mittel(static_cast<std::size_t>(ende - a), 0.0);
    double summe = 0.0;
    for (std::int64_t i = a; i < ende; ++i) {
        summe += x[i] - ruhe.mittel;
        if (i - a >= kMittel)
            summe -= x[i - kMittel] - ruhe.mittel;
        mittel[static_cast<std::size_t>(i - a)] = i - a >= kMittel - 1 ? summe / kMittel : 0.0;
    }
    double ruheMittel = 0.0;
    for (std::int64_t i = a + kMittel; i < a + SchrankenPruefung::kRuheLaenge; ++i)
        ruheMittel = std::max(ruheMittel, std::abs(mittel[static_cast<std::size_t>(i - a)]));
    const double schwelle = std::max(4.0 * ruheMittel, 100.0);

    struct Schwung {
        std::int64_t erster, letzter;
        int vorzeichen;
        double spitze;
    };
    std::vector<Schwung> schwuenge;
    for (std::int64_t i = a + kMittel; i < ende; ++i) {
        const double m = mittel[static_cast<std::size_t>(i - a)];
        if (std::abs(m) <= schwelle)
            continue;
        const int v = m > 0 ? 1 : -1;
        if (!schwuenge.empty() && schwuenge.back().vorzeichen == v && schwuenge.back().letzter == i - 1) {
            schwuenge.back().letzter = i;
            schwuenge.back().spitze = std::max(schwuenge.back().spitze, std::abs(m));
        } else {
            schwuenge.push_back({i, i, v, std::abs(m)});
        }
    }
    double groesste = 0.0;
    for (const Schwung& s : schwuenge)
        groesste = std::max(groesste, s.spitze);
    std::vector<Schwung> flanken;
    for (const Schwung& s : schwuenge)
        if (s.spitze >= groesste / 2.0)
            flanken.push_back(s);

    std::vector<Unterbrechung> out;
    for (std::size_t k = 0; k + 1 < flanken.size(); k += 2) {
        const Schwung& hin = flanken[k];
        const Schwung& zurueck = flanken[k + 1];
        if (hin.vorzeichen == zurueck.vorzeichen || hin.vorzeichen != flanken.front().vorzeichen) {
            folgeGestoert = true;
            break;
        }
        Unterbrechung u;
        u.art = Art::Sprung;
        u.vorzeichen = hin.vorzeichen;
        // The mean lags by its length: the edge lies up to 20 ms before the swing.
        u.erster = std::max(a, hin.erster - kMittel);
        u.letzter = zurueck.letzter;
        for (std::int64_t i = u.erster; i <= u.letzter; ++i)
            u.spitze = std::max(u.spitze, std::abs(static_cast<int>(x[i])));
        out.push_back(u);
    }
    return out;
}

// The sample of an interruption furthest from the rest's mean in the direction `richtung`,
// and how far it lies from it.
struct Spitze {
    std::int64_t bei;
    double hoehe;
};
Spitze spitzeIn(const std::vector<std::int16_t>& x, const Unterbrechung& u, int richtung, double mittel)
{
    Spitze s{u.erster, 0.0};
    for (std::int64_t k = u.erster; k <= u.letzter; ++k) {
        const double v = richtung * (x[k] - mittel);
        if (v > s.hoehe)
            s = {k, v};
    }
    return s;
}

// The coupling's time constant from the decay after each spike of a step. A hand's edge is
// slow beside the coupling, so the rules' own estimate, made for a flag's fast edges, is
// off; but once the edge is over the spike decays exponentially from its peak. Fitted on
// ln|d| from 80 % of the peak down to 15 % (or the noise and hum); the median of the edges.
double zeitkonstanteAusAbfall(const std::vector<std::int16_t>& x, const std::vector<Unterbrechung>& unterbrechungen,
                              const Ruhe& ruhe)
{
    std::vector<double> werte;
    const double boden = 4.0 * ruhe.rauschen + ruhe.brummen;
    for (const Unterbrechung& u : unterbrechungen) {
        for (const int richtung : {u.vorzeichen, -u.vorzeichen}) {
            auto [spitze, hoechste] = spitzeIn(x, u, richtung, ruhe.mittel);
            const double oben = 0.8 * hoechste, unten = std::max(0.15 * hoechste, boden);
            // Smoothed over 9 samples (0.4 ms), so that noise neither ends the fit early
            // nor picks the points that happen to lie high.
            auto geglaettet = [&](std::int64_t k) {
                double summe = 0.0;
                for (std::int64_t j = k - 4; j <= k + 4; ++j)
                    summe += x[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(x.size()) - 1))];
                return richtung * (summe / 9.0 - ruhe.mittel);
            };
            double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
            int punkte = 0;
            for (std::int64_t k = spitze; k < std::min<std::int64_t>(spitze + kRate / 5, static_cast<std::int64_t>(x.size())); ++k) {
                const double v = geglaettet(k);
                if (v < unten)
                    break;
                if (v > oben)
                    continue;
                const double t = static_cast<double>(k - spitze);
                const double y = std::log(v);
                sx += t;
                sy += y;
                sxx += t * t;
                sxy += t * y;
                ++punkte;
            }
            if (punkte < 4)
                continue;
            const double steigung = (punkte * sxy - sx * sy) / (punkte * sxx - sx * sx);
            if (steigung < 0.0)
                werte.push_back(-1.0 / steigung / kRate);
        }
    }
    if (werte.empty())
        return 0.0;
    std::sort(werte.begin(), werte.end());
    return werte[werte.size() / 2];
}

// The smallest step of the interruptions: around each spike's peak the level's change,
// the sum of y[n] - a y[n-1] from 20 ms before the peak (a hand's edge lies within) to 20 ms
// after it, which is x's change over that span whatever the coupling made of it.
double kleinsterSprung(const std::vector<std::int16_t>& x, const std::vector<Unterbrechung>& unterbrechungen,
                       const Ruhe& ruhe, double tau)
{
    if (tau <= 0.0)
        return 0.0;
    const double a = std::exp(-1.0 / (tau * kRate));
    double kleinster = 0.0;
    for (const Unterbrechung& u : unterbrechungen) {
        for (const int richtung : {u.vorzeichen, -u.vorzeichen}) {
            auto [spitze, hoechste] = spitzeIn(x, u, richtung, ruhe.mittel);
            // Two hum periods: the hum's own change over the span is nought.
            const std::int64_t von = std::max<std::int64_t>(1, spitze - kMittel);
            const std::int64_t bis = std::min<std::int64_t>(von + 2 * kMittel - 1, static_cast<std::int64_t>(x.size()) - 1);
            double summe = 0.0;
            for (std::int64_t k = von; k <= bis; ++k)
                summe += (x[k] - ruhe.mittel) - a * (x[k - 1] - ruhe.mittel);
            const double sprung = std::abs(summe);
            kleinster = kleinster == 0.0 ? sprung : std::min(kleinster, sprung);
        }
    }
    return kleinster;
}

// How far the level recovered with `tau` changes at rest within 23 ms (the rules' window for
// an edge): noise and hum as the step rule sees them. Only stretches away from the
// interruptions count; the rules' own measure takes in a hand's slow edges too.
double ruheSchwankung(const std::vector<std::int16_t>& x, std::int64_t ende,
                      const std::vector<Unterbrechung>& unterbrechungen, const Ruhe& ruhe, double tau)
{
    if (tau <= 0.0)
        return 0.0;
    const double a = std::exp(-1.0 / (tau * kRate));
    constexpr std::int64_t kFenster = kRate * 23 / 1000;
    const std::int64_t a0 = SchrankenPruefung::kErsterPuffer;
    std::vector<bool> ruhig(static_cast<std::size_t>(ende - a0), true);
    for (const Unterbrechung& u : unterbrechungen)
        for (std::int64_t k = std::max(a0, u.erster - kRate / 20); k < std::min(ende, u.letzter + SchrankenPruefung::kNachlauf); ++k)
            ruhig[static_cast<std::size_t>(k - a0)] = false;
    std::vector<double> summe(static_cast<std::size_t>(ende - a0) + 1, 0.0);
    for (std::int64_t k = a0 + 1; k < ende; ++k)
        summe[static_cast<std::size_t>(k - a0) + 1] =
            summe[static_cast<std::size_t>(k - a0)] + (x[k] - ruhe.mittel) - a * (x[k - 1] - ruhe.mittel);
    double groesste = 0.0;
    std::int64_t ruhigSeit = a0;
    for (std::int64_t k = a0; k < ende; ++k) {
        if (!ruhig[static_cast<std::size_t>(k - a0)]) {
            ruhigSeit = k + 1;
            continue;
        }
        if (k - ruhigSeit >= kFenster)
            groesste = std::max(groesste, std::abs(summe[static_cast<std::size_t>(k - a0) + 1] -
                                                   summe[static_cast<std::size_t>(k - kFenster - a0) + 1]));
    }
    return groesste;
}

int aufHundert(double wert)
{
    return static_cast<int>(std::lround(wert / 100.0)) * 100;
}

QString zahl(double wert)
{
    return QString::number(std::lround(wert));
}

// What the kind's own rules and the signal checker make of the recording up to `ende`.
struct Probe {
    std::vector<DunkelPhase> phasen;
    KindFindings befund;
    std::vector<SignalWarning> warnungen;
};

// A hand's edges take 5 to 20 ms, longer than a flag's; the checker's note on changes
// slower than a flag's edge means nothing here.
// Likewise, a beam modulated by a tone fades in and out with the hand, so that the tone's
// last periods before the silence lie just above the minimum amplitude.
// And the rules measure a step within about 23 ms, on which a hand's slow edge falls short,
// and count what of the edge they do not take as the rest's swings: `sprung` is the step
// measured over the whole edge, `schwankung` the rest's swings away from the edges (given
// only for a step whose sign a probe confirmed).
std::vector<SignalWarning> warnungenFuerHand(SignalFindings befund, const Schrankenart& art, double sprung,
                                            double schwankung)
{
    befund.kind.slowSteps = 0;
    if (sprung > 0.0)
        befund.kind.smallestStep = sprung;
    if (schwankung > 0.0) {
        befund.kind.restExcursion = schwankung;
        // The sign is confirmed already (the rules found exactly the interruptions with no
        // step the wrong way at a probe threshold); under noise a hand's slow edge may
        // still cross a lower threshold twice, which a flag's edge does not.
        befund.kind.wrongSteps = 0;
        befund.kind.wrongFirst = false;
    }
    if (art.art == Art::Hell)
        befund.marginalPhases = 0;
    return SignalChecker::warningsFor(befund, art);
}

Probe probiere(const std::vector<std::int16_t>& x, std::int64_t ende, const Schrankenart& art, double sprung = 0.0,
               double schwankung = 0.0)
{
    const std::int32_t schwelle = art.mindestamplitude;
    EventDetector detektor(schwelle);
    SignalChecker pruefer(schwelle);
    detektor.start(EventDetector::kHoechstGrenze, art);
    pruefer.start(art);
    for (std::int64_t i = 0; i < ende; i += SchrankenPruefung::kErsterPuffer) {
        const std::int64_t anzahl = std::min<std::int64_t>(SchrankenPruefung::kErsterPuffer, ende - i);
        const auto* bytes = reinterpret_cast<const char*>(x.data() + i);
        const auto groesse = static_cast<std::int32_t>(anzahl * 2);
        detektor.feed(bytes, groesse);
        pruefer.feed(bytes, groesse);
    }
    return {detektor.phasen(), detektor.kindFindings(), warnungenFuerHand(pruefer.findings(), art, sprung, schwankung)};
}

bool passt(const Probe& p, std::size_t anzahl)
{
    if (p.phasen.size() != anzahl)
        return false;
    for (const DunkelPhase& ph : p.phasen)
        if (ph.ende - ph.start < kMinPhase)
            return false;
    return true;
}

// " „Mikrofon“ der Soundkarte „…“ (steht auf 100 %)" for "den Aufnahmepegel des Eingangs…";
// empty where the input is unknown.
QString desEingangs(const GewaehlterEingang& e)
{
    if (e.name.isEmpty())
        return QString();
    const QString pegel = SchrankenPruefung::pegelText(e);
    return QStringLiteral(" ") + e.name + (pegel.isEmpty() ? QString() : QStringLiteral(" (steht auf %1)").arg(pegel));
}

}  // namespace

SchrankenPruefung::SchrankenPruefung(GewaehlterEingang eingang) : m_eingang(std::move(eingang))
{
    start();
}

QString SchrankenPruefung::pegelText(const GewaehlterEingang& e)
{
    if (e.pegel != GewaehlterEingang::Pegel::Gelesen)
        return QString();
    // Never 0 % for a volume that is not zero, nor 100 % for one below full.
    auto prozent = [](double anteil) {
        const double p = 100.0 * std::clamp(anteil, 0.0, 1.0);
        if (p > 0.0 && p < 1.0)
            return QStringLiteral("unter 1 %");
        if (p > 99.0 && p < 100.0)
            return QStringLiteral("über 99 %");
        return QStringLiteral("%1 %").arg(std::lround(p));
    };
    const QString links = prozent(e.links);
    const QString rechts = prozent(e.rechts);
    return links == rechts ? links : QStringLiteral("links %1, rechts %2").arg(links, rechts);
}

QString SchrankenPruefung::mixerText(const GewaehlterEingang& e)
{
    using Pegel = GewaehlterEingang::Pegel;
    const QString pegel = pegelText(e);
    const bool aufNull = e.pegel == Pegel::Gelesen && e.links <= 0.0 && e.rechts <= 0.0;
    QStringList aus;
    if (e.stumm.value_or(false))
        aus << QStringLiteral("stumm geschaltet");
    if (!e.gewaehlt.value_or(true))
        aus << QStringLiteral("nicht als Aufnahmequelle gewählt");

    QString befund;
    if (!aus.isEmpty())
        befund = QStringLiteral("Im Mixer ist der Eingang %1%2.")
                     .arg(aus.join(QStringLiteral(" und ")),
                          pegel.isEmpty() ? QString() : QStringLiteral(", sein Aufnahmepegel steht auf %1").arg(pegel));
    else if (!pegel.isEmpty())
        befund = QStringLiteral("Im Mixer steht sein Aufnahmepegel auf %1%2.")
                     .arg(pegel, e.stumm ? QStringLiteral(", und er ist nicht stumm geschaltet") : QString());
    else
        befund = QStringLiteral("Seinen Aufnahmepegel kann das Programm nicht lesen: %1.")
                     .arg(e.pegel == Pegel::OhneRegler     ? QStringLiteral("Der Eingang hat im Mixer keinen Pegelregler")
                          : e.pegel == Pegel::NichtImMixer ? QStringLiteral("Der gewählte Eingang ist im Mixer der "
                                                                            "Soundkarte nicht zu finden")
                                                           : QStringLiteral("Zu diesem Eingang gibt es keinen Mixer"));

    // Choosing the input again switches it on at full volume.
    if (!aus.isEmpty() || aufNull)
        return befund + QStringLiteral(" Wählen Sie den Eingang unter „Einstellungen“ neu aus: Das schaltet ihn ein "
                                       "und stellt seinen Aufnahmepegel auf voll.");
    QStringList fragen{QStringLiteral("die Schranke an diesem Eingang angeschlossen und eingeschaltet")};
    if (!e.stumm)
        fragen << QStringLiteral("der Eingang nicht stumm geschaltet");
    if (pegel.isEmpty())
        fragen << QStringLiteral("sein Aufnahmepegel nicht auf null (etwa mit alsamixer oder in den Toneinstellungen "
                                 "des Desktops zu sehen)");
    const QString letzte = fragen.takeLast();
    return befund + QStringLiteral(" Ist ") +
           (fragen.isEmpty() ? letzte : fragen.join(QStringLiteral(", ")) + QStringLiteral(" und ") + letzte) +
           QStringLiteral("?");
}

void SchrankenPruefung::start()
{
    m_samples.clear();
    m_samples.reserve(static_cast<std::size_t>(10 * kRate));
    m_befund = SchrankenBefund{};
    m_befund.text = aufforderung();
    m_fertig = false;
}

QString SchrankenPruefung::aufforderung()
{
    return QStringLiteral("Lassen Sie den Strahl zuerst frei und unterbrechen Sie ihn dann zwei- bis dreimal mit "
                          "der Hand, jeweils etwa eine halbe Sekunde lang.");
}

QString SchrankenPruefung::beschreibung(const Schrankenart& art)
{
    switch (art.art) {
    case Art::Ton:
        return QStringLiteral("Ton bei Dunkel (ein Ton, solange der Strahl unterbrochen ist)");
    case Art::Einseitig:
        return QStringLiteral("Ton einseitig (ein Ton zwischen 0 und einer Spannung, etwa aus einem 555)");
    case Art::Sprung:
        return QStringLiteral("Spannungssprung (Fototransistor, Fotodiode oder Gabellichtschranke mit Schaltausgang), "
                              "Sprung beim Dunkelwerden %1")
            .arg(Schrankenart::vorzeichenWort(art.vorzeichen));
    case Art::Hell:
        return QStringLiteral("Ton bei Hell (ein Ton bei freiem Strahl, der bei Unterbrechung verstummt)");
    }
    return QString();
}

void SchrankenPruefung::feedBytes(const char* buffer, std::int32_t sizeBytes)
{
    const std::int32_t count = std::max(0, sizeBytes) / 2;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const auto lo = static_cast<unsigned char>(buffer[2 * i]);
        const auto hi = static_cast<unsigned char>(buffer[2 * i + 1]);
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    feed(samples);
}

void SchrankenPruefung::feed(std::span<const std::int16_t> samples)
{
    if (m_fertig)
        return;
    const std::size_t platz = static_cast<std::size_t>(kHoechstens) - m_samples.size();
    m_samples.insert(m_samples.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(platz, samples.size())));
    analysiere();
    if (static_cast<std::int64_t>(m_samples.size()) >= kHoechstens && m_befund.stand != Befund::Stand::Erkannt) {
        m_fertig = true;
        if (m_befund.stand == Befund::Stand::Hoert || m_befund.stand == Befund::Stand::Weiter) {
            m_befund.stand = Befund::Stand::Unklar;
            m_befund.grund = Befund::Grund::Unbekannt;
            m_befund.text = QStringLiteral("In einer Minute keine zwei gleichen Unterbrechungen gesehen. Prüfen Sie, ob "
                                           "die Schranke am gewählten Eingang hängt, und starten Sie die Prüfung neu.");
        }
    }
}

void SchrankenPruefung::analysiere()
{
    m_befund = befundAus(static_cast<std::int64_t>(m_samples.size()));
    if (m_befund.stand == Befund::Stand::Erkannt)
        m_fertig = true;
}

SchrankenBefund SchrankenPruefung::befundAus(std::int64_t n) const
{
    const std::vector<std::int16_t>& x = m_samples;
    Befund b;
    b.text = aufforderung();
    if (n < kErsterPuffer + kRuheLaenge)
        return b;

    const Ruhe ruhe = miss(x);
    b.ruheGemessen = true;
    b.versatz = ruhe.mittel;
    b.brummen = ruhe.brummen;
    b.rauschen = ruhe.rauschen;
    b.ruhepegel = ruhe.spitze;
    int hoechster = 0;
    for (std::int64_t i = kErsterPuffer; i < n; ++i) {
        hoechster = std::max(hoechster, std::abs(static_cast<int>(x[i])));
        if (x[i] == -32768 || x[i] == 32767)
            ++b.uebersteuert;
    }
    b.uebersteuertAnteil = static_cast<double>(b.uebersteuert) / static_cast<double>(n - kErsterPuffer);

    const QString ruheText =
        ruhe.ton ? QStringLiteral("Bei freiem Strahl ein Ton mit Spitzen %1").arg(ruhe.spitze)
                 : QStringLiteral("Ruhepegel %1 (Versatz %2, Brummen %3, Rauschen %4)")
                       .arg(ruhe.spitze)
                       .arg(zahl(ruhe.mittel), zahl(ruhe.brummen), zahl(ruhe.rauschen));

    // Clipping while the beam is free: the gain is far too high for anything to be seen.
    std::int64_t ruheUebersteuert = 0;
    for (std::int64_t i = kErsterPuffer; i < kErsterPuffer + kRuheLaenge; ++i)
        ruheUebersteuert += x[i] == -32768 || x[i] == 32767;
    if (ruheUebersteuert * 100 >= kRuheLaenge) {
        b.stand = Befund::Stand::Unklar;
        b.grund = Befund::Grund::Uebersteuert;
        b.text = QStringLiteral("Das Signal ist dauernd übersteuert (%1 % der Abtastwerte am Rand des Wertebereichs, "
                                "auch bei freiem Strahl). Senken Sie den Aufnahmepegel des Eingangs%2 und prüfen Sie "
                                "erneut.")
                     .arg(QString::number(100.0 * b.uebersteuertAnteil, 'f', 0), desEingangs(m_eingang));
        return b;
    }

    // The interruptions, of the sort the rest and the first loud stretch suggest.
    const std::vector<Block> bl = bloecke(x, n, ruhe.mittel);
    bool folgeGestoert = false;
    std::vector<Unterbrechung> alle;
    if (ruhe.ton) {
        alle = stillen(bl, ruhe);
    } else {
        alle = toene(x, bl, ruhe);
        if (alle.empty())
            alle = spruenge(x, n, ruhe, folgeGestoert);
    }
    std::vector<Unterbrechung> fertige;
    for (const Unterbrechung& u : alle)
        if (u.letzter + kNachlauf <= n)
            fertige.push_back(u);
    b.unterbrechungen = static_cast<int>(fertige.size());

    if (fertige.empty()) {
        if (n - kErsterPuffer >= kStilleZeit && hoechster < kHellSchwelle) {
            b.stand = Befund::Stand::Unklar;
            b.grund = Befund::Grund::KeinSignal;
            const QString eingang = m_eingang.name.isEmpty() ? QStringLiteral("Am gewählten Eingang")
                                                             : QStringLiteral("Am Eingang %1").arg(m_eingang.name);
            const QString seit = QString::number((n - kErsterPuffer) / kRate);
            const QString was = hoechster == 0
                                    ? QStringLiteral("seit %1 s nur Nullen").arg(seit)
                                    : QStringLiteral("seit %1 s bleibt das Signal unter %2").arg(seit).arg(hoechster + 1);
            b.text = QStringLiteral("%1 kommt nichts an: %2. %3").arg(eingang, was, mixerText(m_eingang));
        }
        return b;
    }
    if (fertige.size() < 2) {
        b.text = QStringLiteral("1 Unterbrechung gesehen. Bitte noch einmal unterbrechen.");
        return b;
    }

    // Do the interruptions agree? Two that do not call for a third; three decide by the
    // majority, if there is one.
    auto gleich = [](const Unterbrechung& u, const Unterbrechung& v) {
        return u.art == v.art && u.vorzeichen == v.vorzeichen;
    };
    const Unterbrechung* mehrheit = nullptr;
    for (const Unterbrechung& u : fertige) {
        const auto zahlGleich = std::count_if(fertige.begin(), fertige.end(), [&](const Unterbrechung& v) { return gleich(u, v); });
        if (2 * zahlGleich > static_cast<std::ptrdiff_t>(fertige.size())) {
            mehrheit = &u;
            break;
        }
    }
    const bool einig = mehrheit && std::all_of(fertige.begin(), fertige.end(),
                                               [&](const Unterbrechung& v) { return gleich(*mehrheit, v); });
    if ((!einig || folgeGestoert) && fertige.size() < 3) {
        b.stand = Befund::Stand::Weiter;
        b.text = QStringLiteral("%1 Unterbrechungen gesehen, die sich nicht gleichen. Bitte ein drittes Mal "
                                "unterbrechen.")
                     .arg(fertige.size());
        return b;
    }
    if (!mehrheit || folgeGestoert) {
        b.stand = Befund::Stand::Unklar;
        b.grund = Befund::Grund::Unbekannt;
        b.text = QStringLiteral("Die Unterbrechungen gleichen keiner Schrankenart: %1 gesehen, %2. %3. Prüfen Sie "
                                "Anschluss und Stromversorgung der Schranke.")
                     .arg(fertige.size())
                     .arg(ruhe.ton ? QStringLiteral("ein Ton, der mal verstummt") : folgeGestoert
                                                                                          ? QStringLiteral("Ausschläge ohne Paare entgegengesetzter Richtung")
                                                                                          : QStringLiteral("mal Ton, mal anderes"))
                     .arg(ruheText);
        return b;
    }

    // The kind, the levels and a minimum amplitude with room on both sides.
    Schrankenart art;
    art.art = mehrheit->art;
    art.vorzeichen = mehrheit->vorzeichen;
    b.gesehen = art.art;
    const std::int64_t ende = std::min(n, fertige.back().letzter + kNachlauf);
    for (const Unterbrechung& u : fertige)
        b.dunkelSpitzen = std::max(b.dunkelSpitzen, u.spitze);
    double unten = 0.0, oben = 0.0;
    double tauGesehen = 0.0;
    double sprung = 0.0;
    double schwankung = 0.0;
    if (art.art == Art::Sprung) {
        // The step heights and the rest's own swings from the kind's rules at a low probe
        // threshold (a higher one where noise feigns edges at it).
        // The time constant: the one with which the level recovered at rest swings least
        // (a wrong one makes it drift), of the spikes' decay, some near it, and the rules'
        // own estimate; each at the lowest probe threshold at which the rules find exactly
        // the interruptions.
        std::optional<Probe> probe;
        const double abfall = zeitkonstanteAusAbfall(x, fertige, ruhe);
        for (const double tau : {abfall, 0.8 * abfall, 1.25 * abfall, 0.0}) {
            if (tau == 0.0 && abfall > 0.0 && probe)
                break;
            if (tau > 0.0 && abfall <= 0.0)
                continue;
            for (const int versuch : {kMinAmplitude, 2 * kMinAmplitude, 3 * kMinAmplitude, 4 * kMinAmplitude,
                                      6 * kMinAmplitude}) {
                Schrankenart p = art;
                p.mindestamplitude = versuch;
                p.zeitkonstante = tau;
                Probe pr = probiere(x, ende, p);
                if (passt(pr, fertige.size()) && pr.befund.wrongSteps == 0) {
                    if (!probe || pr.befund.restExcursion < probe->befund.restExcursion) {
                        probe = std::move(pr);
                        art.zeitkonstante = tau;
                        tauGesehen = tau > 0.0 ? tau : probe->befund.zeitkonstante;
                    }
                    break;
                }
            }
        }
        if (!probe) {
            b.stand = Befund::Stand::Unklar;
            b.grund = Befund::Grund::Unbekannt;
            b.text = QStringLiteral("Die Unterbrechungen sehen aus wie Spannungssprünge, doch die Flanken heben sich "
                                    "nicht sicher vom Rauschen ab. %1. Prüfen Sie Anschluss und Abschirmung der "
                                    "Schranke.")
                         .arg(ruheText);
            return b;
        }
        sprung = kleinsterSprung(x, fertige, ruhe, tauGesehen);
        schwankung = ruheSchwankung(x, ende, fertige, ruhe, tauGesehen);
        b.dunkelpegel = static_cast<int>(std::lround(sprung));
        unten = std::max<double>(kUnten * schwankung, kMinAmplitude);
        oben = sprung / kOben;
    } else if (art.art == Art::Hell) {
        int pegel = 0;
        for (const Unterbrechung& u : fertige)
            pegel = std::max(pegel, u.dunkelpegel);
        b.dunkelpegel = pegel;
        unten = std::max<double>(kUnten * pegel, kMinAmplitude);
        oben = ruhe.tonTief / kOben;
    } else {
        int pegel = 32768;
        for (const Unterbrechung& u : fertige)
            pegel = std::min(pegel, u.dunkelpegel);
        b.dunkelpegel = pegel;
        unten = std::max<double>(kUnten * ruhe.spitze, kMinAmplitude);
        // A one-sided tone's rules count any swing of the high sign: the slow overshoot
        // after its tail must stay well below.
        if (art.art == Art::Einseitig)
            for (const Unterbrechung& u : fertige)
                unten = std::max(unten, kOben * u.nachlauf);
        oben = pegel / kOben;
    }

    const QString gesehen = QStringLiteral("Gesehen: %1, %2, Dunkelpegel %3, Dunkel-Spitzen %4")
                                .arg(Schrankenart::name(art.art), ruheText)
                                .arg(b.dunkelpegel)
                                .arg(b.dunkelSpitzen);
    // A step beyond the format's range: a flag's fast edge carries it whole into the
    // samples, where a hand's slow one did not, and clips.
    const bool sprungZuGross = art.art == Art::Sprung && b.dunkelpegel >= 32767;

    // The proposal: midway between both limits on a logarithmic scale.
    const int vorschlag = std::clamp(aufHundert(std::sqrt(std::max(unten, 1.0) * std::max(oben, 1.0))),
                                     kMinAmplitude, kMaxAmplitude);
    if (unten >= oben || vorschlag < unten || vorschlag > oben) {
        b.stand = Befund::Stand::Unklar;
        b.grund = Befund::Grund::Unbekannt;
        b.text = QStringLiteral("%1. Zwischen Ruhe und Dunkel bleibt zu wenig Abstand für eine Mindestamplitude von "
                                "%2 bis %3: Aufnahmepegel anpassen (lauter, wenn das Dunkel schwach ist, leiser, "
                                "wenn es übersteuert) und erneut prüfen.")
                     .arg(gesehen)
                     .arg(kMinAmplitude)
                     .arg(kMaxAmplitude);
        return b;
    }
    // Run the kind's rules at the proposal over everything recorded: they must find the
    // interruptions, and the signal checker must have nothing to say.
    art.mindestamplitude = vorschlag;
    const Probe probe = probiere(x, ende, art, sprung, schwankung);
    std::vector<SignalWarning> warnungen = probe.warnungen;
    auto hat = [&](SignalWarning::Kind k) {
        return std::any_of(warnungen.begin(), warnungen.end(), [k](const SignalWarning& w) { return w.kind == k; });
    };
    if (b.uebersteuert > 0 || sprungZuGross || hat(SignalWarning::Kind::Clipping)) {
        b.stand = Befund::Stand::Unklar;
        b.grund = Befund::Grund::Uebersteuert;
        const QString wie = b.uebersteuert > 0
                                ? QStringLiteral("%1 Abtastwerte am Rand des Wertebereichs").arg(b.uebersteuert)
                                : QStringLiteral("die Sprunghöhe %1 reicht über den Wertebereich, schnelle Flanken "
                                                 "werden abgeschnitten")
                                      .arg(b.dunkelpegel);
        b.text = QStringLiteral("%1. Das Signal ist übersteuert (%2): die Zeiten wären nicht sicher. Senken Sie den "
                                "Aufnahmepegel des Eingangs%3 und prüfen Sie erneut.")
                     .arg(gesehen, wie, desEingangs(m_eingang));
        return b;
    }
    if (hat(SignalWarning::Kind::RestLevel) && (art.art == Art::Ton || art.art == Art::Einseitig)) {
        const bool brumm = ruhe.brummen >= std::abs(ruhe.mittel);
        b.stand = Befund::Stand::Unklar;
        b.grund = Befund::Grund::Ruhepegel;
        b.text = QStringLiteral("%1. Der Ruhepegel liegt über der Hell-Grenze %2 (%3), so dass Dunkelphasen nicht "
                                "enden können. %4")
                     .arg(gesehen)
                     .arg(kHellSchwelle)
                     .arg(brumm ? QStringLiteral("Brummen %1").arg(zahl(ruhe.brummen))
                                : QStringLiteral("Gleichspannungsversatz %1").arg(zahl(ruhe.mittel)))
                     .arg(brumm ? QStringLiteral("Prüfen Sie Kabel, Abschirmung und Masse; das Netzteil der "
                                                 "Schranke vom Netz getrennt ausprobieren.")
                                : QStringLiteral("Prüfen Sie, ob die Schranke eine Gleichspannung auf den Eingang "
                                                 "gibt (ein Kondensator in Reihe hilft), oder wählen Sie einen "
                                                 "anderen Eingang."));
        return b;
    }
    if (!passt(probe, fertige.size()) || !warnungen.empty()) {
        QStringList kurz;
        for (const SignalWarning& w : warnungen)
            kurz << w.shortText;
        if (fertige.size() < 3) {
            b.stand = Befund::Stand::Weiter;
            b.text = QStringLiteral("2 Unterbrechungen gesehen, noch nicht eindeutig. Bitte ein drittes Mal "
                                    "unterbrechen.");
            return b;
        }
        b.stand = Befund::Stand::Unklar;
        b.grund = Befund::Grund::Unbekannt;
        b.text = QStringLiteral("%1. Die Regeln dieser Schrankenart finden bei Mindestamplitude %2 %3 statt %4 "
                                "Dunkelphasen%5. Die Unterbrechungen gleichen keiner Schrankenart sicher; prüfen Sie "
                                "Anschluss und Stromversorgung der Schranke.")
                     .arg(gesehen)
                     .arg(vorschlag)
                     .arg(probe.phasen.size())
                     .arg(fertige.size())
                     .arg(kurz.isEmpty() ? QString() : QStringLiteral(" (") + kurz.join(QStringLiteral(", ")) + QStringLiteral(")"));
        return b;
    }

    b.stand = Befund::Stand::Erkannt;
    art.zeitkonstante = tauGesehen;
    b.vorschlag = art;
    QStringList teile;
    teile << beschreibung(art);
    if (art.art == Art::Sprung)
        teile << QStringLiteral("Zeitkonstante %1 ms").arg(zahl(art.zeitkonstante * 1000.0));
    teile << ruheText;
    teile << (art.art == Art::Sprung  ? QStringLiteral("Sprunghöhe %1").arg(b.dunkelpegel)
              : art.art == Art::Hell ? QStringLiteral("Pegel bei Dunkel %1").arg(b.dunkelpegel)
                                     : QStringLiteral("Ton bei Dunkel mindestens %1").arg(b.dunkelpegel));
    teile << QStringLiteral("Dunkel-Spitzen %1").arg(b.dunkelSpitzen);
    b.text = QStringLiteral("Erkannt: %1. Vorschlag: Schrankenart %2, Mindestamplitude %3.")
                 .arg(teile.join(QStringLiteral(", ")), Schrankenart::name(art.art))
                 .arg(vorschlag);
    return b;
}
