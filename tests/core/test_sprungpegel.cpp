// The recovered level of a level step, for the signal view, against the truth of recordings
// through the analog chain model: within the hum and a small share of the step on both
// levels, a cart's flags and a hand's slow edges alike, with offsets that make a plain sum
// drift; nothing for the other kinds, and nothing before the time constant is known.
#include "core/sprungpegel.h"
#include "tests/support/analogchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ac = analogchain;
using Art = Schrankenart::Art;

Schrankenart sprung(int vorzeichen, std::int32_t mindestamplitude, double zeitkonstante = 0.0)
{
    Schrankenart s;
    s.art = Art::Sprung;
    s.vorzeichen = vorzeichen;
    s.zeitkonstante = zeitkonstante;
    s.mindestamplitude = mindestamplitude;
    return s;
}

// Fed as the capture component delivers it: buffers of 0.2 s.
void fuettere(SprungPegel& pegel, const std::vector<std::int16_t>& x, std::int32_t mindestamplitude)
{
    for (std::size_t i = 0; i < x.size(); i += 4410)
        pegel.feed(std::span(x).subspan(i, std::min<std::size_t>(4410, x.size() - i)), mindestamplitude);
}

ac::Chain mit(ac::Chain c, const char* name, double ac::Chain::*feld, double wert)
{
    c.name = name;
    c.*feld = wert;
    return c;
}

struct Fall {
    ac::Chain chain;
    double hoehe;  // the step into the dark, at the barrier
    std::vector<ac::DarkPhase> phasen;
    const char* bewegung;
    // Set as the check of the barrier proposes it (s); 0: estimated by the rules.
    double zeitkonstante = 0.0;
};

// The level recovered for every block a second after the start on, against the barrier's
// true level on the flat parts (away from each edge's ramp): the largest deviation.
TEST(SprungPegel, FollowsTheBarriersTrueLevelThroughTheChain)
{
    const std::vector<ac::DarkPhase> hand = ac::handInterruptions(3, 11);
    const std::vector<ac::DarkPhase> wagen = ac::cart(ac::Cart::Slow);
    const ac::Chain basis = ac::baseChain();
    const Fall faelle[] = {
        {ac::microphoneInput(), 12000, hand, "Hand"},
        {ac::microphoneInput(), 12000, wagen, "langsamer Wagen"},
        {ac::microphoneInput(), -12000, hand, "Hand"},
        {basis, 12000, ac::cart(ac::Cart::Normal), "Wagen"},
        {mit(basis, "Kopplung 5 Hz", &ac::Chain::couplingHz, 5.0), 12000, hand, "Hand"},
        {mit(basis, "Kopplung 50 Hz", &ac::Chain::couplingHz, 50.0), 12000, wagen, "langsamer Wagen"},
        {mit(ac::microphoneInput(), "Mikrofon, Versatz +120", &ac::Chain::offset, 120.0), 12000, wagen,
         "langsamer Wagen"},
        {mit(ac::microphoneInput(), "Mikrofon, Versatz -300", &ac::Chain::offset, -300.0), 12000, hand, "Hand"},
        {mit(basis, "Rauschen 300", &ac::Chain::noiseSigma, 300.0), 12000, ac::cart(ac::Cart::Normal), "Wagen"},
        // A hand's slow edges in strong noise leave the rules' own estimate far off (30 ms):
        // the check of the barrier estimates it its own way and sets it.
        {mit(basis, "Rauschen 300", &ac::Chain::noiseSigma, 300.0), 12000, hand, "Hand, Zeitkonstante gesetzt",
         1.0 / (2.0 * 3.14159265358979 * 20.0)},
        {ac::microphoneInput(), 4000, hand, "Hand, ein kleiner Sprung"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.chain.name + ", " + f.bewegung + ", Sprung " + std::to_string(static_cast<int>(f.hoehe)));
        const ac::BarrierSignal barrier = ac::barrier(ac::Barrier::LevelStep, f.hoehe);
        const ac::Recording r = ac::record(f.phasen, barrier, f.chain, ac::lengthFor(f.phasen));
        ASSERT_EQ(r.rate, ac::kRate);
        const std::vector<std::int16_t> x = r.channel(0);

        const int vorzeichen = f.hoehe < 0 ? -1 : 1;
        const auto schwelle = static_cast<std::int32_t>(std::abs(f.hoehe) / 4);
        SprungPegel pegel;
        pegel.start(sprung(vorzeichen, schwelle, f.zeitkonstante));
        fuettere(pegel, x, schwelle);
        // The newest blocks, as far back as the history reaches (a slow cart's run is longer).
        const auto alle = static_cast<int>(x.size() / SprungPegel::kBlock);
        const int bloecke = std::min(alle, SprungPegel::kHistoryBlocks);
        const std::vector<double> werte = pegel.pegel(bloecke);
        ASSERT_EQ(werte.size(), static_cast<std::size_t>(bloecke));
        const double tau = 1.0 / (2.0 * 3.14159265358979 * f.chain.couplingHz);
        EXPECT_NEAR(pegel.zeitkonstante(), tau, 0.1 * tau);

        // The truth: the step while dark, nothing while bright, dark counted positive.
        double schlimmste = 0.0, dunkel = 0.0, hell = 0.0;
        int dunkle = 0, helle = 0;
        for (int j = 0; j < bloecke; ++j) {
            const int b = alle - bloecke + j;
            if (b < ac::kRate / SprungPegel::kBlock)
                continue;
            const double t0 = static_cast<double>(b) * SprungPegel::kBlock / ac::kRate;
            const double t1 = static_cast<double>(b + 1) * SprungPegel::kBlock / ac::kRate;
            bool flach = true, istDunkel = false;
            for (const ac::DarkPhase& p : f.phasen) {
                const double rand = p.edge / 2.0 + 1e-3;
                for (const double kante : {p.start, p.end})
                    flach = flach && (t1 < kante - rand || t0 > kante + rand);
                istDunkel = istDunkel || (t0 > p.start && t1 < p.end);
            }
            if (!flach)
                continue;
            const double wahr = istDunkel ? std::abs(f.hoehe) : 0.0;
            const double wert = werte[static_cast<std::size_t>(j)];
            ASSERT_FALSE(std::isnan(wert)) << "block " << b;
            schlimmste = std::max(schlimmste, std::abs(wert - wahr));
            (istDunkel ? dunkel : hell) += wert;
            ++(istDunkel ? dunkle : helle);
        }
        ASSERT_GT(dunkle, 0);
        ASSERT_GT(helle, 0);
        // The hum is part of the level (it is picked up before the coupling); beside it, 4 %
        // of the step and the noise's own share.
        const double erlaubt = f.chain.humAmplitude + 0.04 * std::abs(f.hoehe) + 3.0 * f.chain.noiseSigma;
        std::printf("%-40s %-26s Sprung %6.0f: tau %.1f ms, hell %6.0f, dunkel %6.0f, größte Abweichung %5.0f "
                    "(erlaubt %4.0f)\n",
                    f.chain.name.c_str(), f.bewegung, f.hoehe, pegel.zeitkonstante() * 1000.0, hell / helle,
                    dunkel / dunkle, schlimmste, erlaubt);
        EXPECT_LE(schlimmste, erlaubt);

        // As the view draws it, one column a block over its last two seconds: smoothed over
        // a hum period, so the hum is gone; the newest half period is not drawn.
        std::vector<double> spalten;
        pegel.viewColumns(SprungPegel::kViewBlocks, spalten);
        ASSERT_EQ(spalten.size(), static_cast<std::size_t>(SprungPegel::kViewBlocks));
        double schlimmsteSpalte = 0.0;
        int gezeichnet = 0;
        for (int c = 0; c < SprungPegel::kViewBlocks; ++c) {
            const int b = alle - SprungPegel::kViewBlocks + c;
            const double t0 = static_cast<double>(b) * SprungPegel::kBlock / ac::kRate;
            const double t1 = static_cast<double>(b + 1) * SprungPegel::kBlock / ac::kRate;
            const double wert = spalten[static_cast<std::size_t>(c)];
            if (c > SprungPegel::kViewBlocks - SprungPegel::kBrummBloecke / 2) {
                EXPECT_TRUE(std::isnan(wert)) << "column " << c;
                continue;
            }
            bool flach = true, istDunkel = false;
            for (const ac::DarkPhase& p : f.phasen) {
                const double rand = p.edge / 2.0 + 0.011;
                for (const double kante : {p.start, p.end})
                    flach = flach && (t1 < kante - rand || t0 > kante + rand);
                istDunkel = istDunkel || (t0 > p.start && t1 < p.end);
            }
            if (!flach)
                continue;
            ASSERT_FALSE(std::isnan(wert)) << "column " << c;
            schlimmsteSpalte = std::max(schlimmsteSpalte, std::abs(wert - (istDunkel ? std::abs(f.hoehe) : 0.0)));
            ++gezeichnet;
        }
        ASSERT_GT(gezeichnet, SprungPegel::kViewBlocks / 2);
        const double erlaubtGezeichnet = 0.04 * std::abs(f.hoehe) + 3.0 * f.chain.noiseSigma;
        std::printf("%71s gezeichnet: größte Abweichung %5.0f (erlaubt %4.0f)\n", "", schlimmsteSpalte, erlaubtGezeichnet);
        EXPECT_LE(schlimmsteSpalte, erlaubtGezeichnet);
    }
}

// Only a step has such a level; and none is given before its time constant is known, set or
// estimated from a spike's decay: the sum would be several times off.
TEST(SprungPegel, NothingForOtherKindsNorBeforeTheTimeConstantIsKnown)
{
    const std::vector<ac::DarkPhase> hand = ac::handInterruptions(2, 3);
    const ac::Recording r =
        ac::record(hand, ac::barrier(ac::Barrier::LevelStep, 12000), ac::microphoneInput(), ac::lengthFor(hand));
    const std::vector<std::int16_t> x = r.channel(0);
    const auto vorDemErsten = static_cast<std::size_t>(hand.front().start * ac::kRate) - 2000;
    const std::vector<std::int16_t> ruhe(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(vorDemErsten));

    for (const Art art : {Art::Ton, Art::Einseitig, Art::Hell}) {
        SprungPegel pegel;
        Schrankenart s = sprung(1, 3000);
        s.art = art;
        pegel.start(s);
        fuettere(pegel, x, 3000);
        EXPECT_FALSE(pegel.aktiv());
        EXPECT_TRUE(pegel.pegel(1000).empty()) << Schrankenart::name(art).toStdString();
    }

    SprungPegel geschaetzt;
    geschaetzt.start(sprung(1, 3000));
    fuettere(geschaetzt, ruhe, 3000);
    EXPECT_TRUE(geschaetzt.aktiv());
    EXPECT_EQ(geschaetzt.zeitkonstante(), 0.0);
    EXPECT_TRUE(geschaetzt.pegel(1000).empty()) << "no spike has decayed yet";

    SprungPegel gesetzt;
    gesetzt.start(sprung(1, 3000, 0.0159));
    fuettere(gesetzt, ruhe, 3000);
    EXPECT_DOUBLE_EQ(gesetzt.zeitkonstante(), 0.0159);
    const std::vector<double> werte = gesetzt.pegel(1000);
    ASSERT_EQ(werte.size(), 1000u);
    EXPECT_LT(*std::max_element(werte.begin(), werte.end()), 400.0) << "the rest is the bright level";

    // Stopped, it forgets.
    gesetzt.stop();
    EXPECT_TRUE(gesetzt.pegel(1000).empty());
}

}  // namespace
