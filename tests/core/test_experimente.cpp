// Tests of the experiments' evaluation: picket fence times, speeds and the fitted acceleration
// with its uncertainty; pendulum periods from the middles of the passes; tables and texts.
#include "core/experimente.h"

#include "common/numfmt.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using experimente::Zahlformat;

// Phases from sample numbers.
std::vector<DunkelPhase> phasen(std::initializer_list<std::pair<std::int64_t, std::int64_t>> p)
{
    std::vector<DunkelPhase> v;
    for (const auto& [a, b] : p)
        v.push_back({a, b});
    return v;
}

const Zahlformat kFormat{[](double t) { return common::formatPattern(t, 5); },
                         [](double v) { return common::formatPattern(v, 4); }};

TEST(Lattenzaun, TimesFromTheFirstDarkStartPositionsAndMeanSpeedsAtTheMiddle)
{
    common::setDecimalSeparator(QLatin1Char(','));
    // Dark starts 0, 2205, 3675 samples after the first: 0.1 s and 0.0666... s apart.
    const auto e = experimente::werteLattenzaunAus(phasen({{10000, 10100}, {12205, 12300}, {13675, 13700},
                                                           {13675, 13680}}),
                                                   0.05, 10);
    ASSERT_EQ(e.streifen.size(), 4u);
    EXPECT_EQ(e.streifen[0].zeit, 0.0);
    EXPECT_DOUBLE_EQ(e.streifen[1].zeit, 0.1);
    EXPECT_DOUBLE_EQ(e.streifen[2].weg, 0.1);
    EXPECT_DOUBLE_EQ(*e.streifen[0].geschwindigkeit, 0.5);
    EXPECT_DOUBLE_EQ(e.streifen[0].geschwindigkeitsZeit, 0.05);
    EXPECT_DOUBLE_EQ(*e.streifen[1].geschwindigkeit, 0.05 / (1470.0 / 22050));
    // No speed where the time difference is not positive, nor after the last band.
    EXPECT_FALSE(e.streifen[2].geschwindigkeit);
    EXPECT_FALSE(e.streifen[3].geschwindigkeit);
    EXPECT_EQ(e.vtPunkte().size(), 2);

    const auto z = experimente::zeilen(e, kFormat);
    ASSERT_EQ(z.size(), 6);
    EXPECT_EQ(z[2], (QStringList{"2", "0,10000", "0,0500", "0,7500"}));
    EXPECT_EQ(z[4].last(), QString());
    EXPECT_EQ(z[5][0], QStringLiteral("Beschleunigung in m/s²"));
    EXPECT_EQ(experimente::anzahlText(e), QStringLiteral("4 von 10 Streifen gefunden"));
}

// The uncertainty of a, computed independently: normal matrix in raw t inverted by cofactors.
double unsicherheitDirekt(const QList<QPointF>& p, double& aOut)
{
    std::array<double, 5> st{};
    std::array<double, 3> sts{};
    for (const QPointF& q : p)
        for (int i = 0; i < 5; ++i) {
            st[i] += std::pow(q.x(), i);
            if (i < 3)
                sts[i] += std::pow(q.x(), i) * q.y();
        }
    const double m[3][3] = {{st[0], st[1], st[2]}, {st[1], st[2], st[3]}, {st[2], st[3], st[4]}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Row 2 of the inverse.
    const double inv20 = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    const double inv21 = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]) / det;
    const double inv22 = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    const double inv00 = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    const double inv01 = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) / det;
    const double inv11 = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    const double inv12 = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]) / det;
    const double inv02 = inv20;
    const double c0 = inv00 * sts[0] + inv01 * sts[1] + inv02 * sts[2];
    const double c1 = inv01 * sts[0] + inv11 * sts[1] + inv12 * sts[2];
    const double c2 = inv20 * sts[0] + inv21 * sts[1] + inv22 * sts[2];
    double rss = 0.0;
    for (const QPointF& q : p) {
        const double r = q.y() - (c0 + c1 * q.x() + c2 * q.x() * q.x());
        rss += r * r;
    }
    aOut = 2.0 * c2;
    return 2.0 * std::sqrt(rss / (static_cast<double>(p.size()) - 3) * inv22);
}

TEST(Lattenzaun, AccelerationUncertaintyFromTheResidualsFromFourBandsOn)
{
    // s = 0.3 t + 4.9 t^2 with small deviations.
    QList<QPointF> punkte;
    const double abweichung[] = {0.0004, -0.0007, 0.0002, 0.0009, -0.0003, -0.0005, 0.0001};
    for (int i = 0; i < 7; ++i) {
        const double t = 0.04 * i + 0.1;
        punkte.append(QPointF(t, 0.3 * t + 4.9 * t * t + abweichung[i]));
    }
    const auto fit = auswertung::passeParabelAn(punkte);
    ASSERT_TRUE(fit);
    double a = 0.0;
    const double u = unsicherheitDirekt(punkte, a);
    EXPECT_NEAR(fit->a, a, 1e-9);
    ASSERT_TRUE(fit->aUnsicherheit);
    EXPECT_NEAR(*fit->aUnsicherheit, u, 1e-9 * u + 1e-12);
    EXPECT_GT(*fit->aUnsicherheit, 0.01);

    // Exactly on a parabola: no uncertainty left; three points: none determined.
    for (QPointF& p : punkte)
        p.setY(0.3 * p.x() + 4.9 * p.x() * p.x());
    EXPECT_NEAR(*auswertung::passeParabelAn(punkte)->aUnsicherheit, 0.0, 1e-6);
    EXPECT_FALSE(auswertung::passeParabelAn(punkte.mid(0, 3))->aUnsicherheit);
}

TEST(Lattenzaun, SummaryTextWithTheRegionalSeparator)
{
    common::setDecimalSeparator(QLatin1Char(','));
    experimente::LattenzaunErgebnis e;
    EXPECT_EQ(experimente::zusammenfassung(e),
              QStringLiteral("Für die Beschleunigung fehlen Messwerte (mindestens drei Streifen)."));
    EXPECT_TRUE(experimente::erlaeuterung(e).isEmpty());
    e.streifen.resize(10);
    e.parabel = auswertung::Parabel{0.0, 0.0, 9.7912, 0.0214};
    EXPECT_EQ(experimente::zusammenfassung(e), QStringLiteral("a = 9,791 ± 0,021 m/s²"));
    EXPECT_EQ(experimente::erlaeuterung(e),
              QStringLiteral("± ist die Standardunsicherheit von a aus der Ausgleichsparabel durch 10 Streifen."));
    // The case a teacher met: two fixed decimals showed "a = 0,15 ± 0,00 m/s²".
    e.parabel = auswertung::Parabel{0.0, 0.0, 0.14998, 0.00011};
    EXPECT_EQ(experimente::zusammenfassung(e), QStringLiteral("a = 0,14998 ± 0,00011 m/s²"));
    e.parabel->aUnsicherheit.reset();
    EXPECT_EQ(experimente::zusammenfassung(e), QStringLiteral("a = 0,15 m/s²"));
    EXPECT_TRUE(experimente::erlaeuterung(e).isEmpty());
    common::setDecimalSeparator(QLatin1Char('.'));
    e.parabel = auswertung::Parabel{0.0, 0.0, 9.7912, 0.0214};
    EXPECT_EQ(experimente::zusammenfassung(e), QStringLiteral("a = 9.791 ± 0.021 m/s²"));
}

TEST(Pendel, PeriodsFromTheMiddlesOfEveryOtherPassAndSpeedsFromTheWidth)
{
    common::setDecimalSeparator(QLatin1Char(','));
    // Passes centred on 1000, 23050, 45100 (+1 half sample), 67150, 89200 samples, with dark
    // phases of different lengths; the last but one only a single sample.
    const auto ph = phasen({{900, 1100}, {22950, 23150}, {44990, 45211}, {67150, 67150}, {89000, 89400}});
    const auto e = experimente::wertePendelAus(ph, 0.02, 10);
    ASSERT_EQ(e.perioden.size(), 2u);
    EXPECT_DOUBLE_EQ(e.perioden[0].dauer, (45100.5 - 1000) / 22050);
    EXPECT_DOUBLE_EQ(e.perioden[1].dauer, (89200 - 45100.5) / 22050);
    EXPECT_DOUBLE_EQ(e.perioden[0].zeit, 1.0);
    EXPECT_DOUBLE_EQ(*e.perioden[0].geschwindigkeit, 0.02 / (200.0 / 22050));
    EXPECT_DOUBLE_EQ(*e.perioden[1].geschwindigkeit, 0.02 / (221.0 / 22050));
    EXPECT_DOUBLE_EQ(*e.mittel, (89200 - 1000) / 22050.0 / 2);
    // Two periods one sample apart: the standard deviation is that sample over the root of 2.
    EXPECT_NEAR(*e.standardabweichung, (1.0 / 22050) / std::sqrt(2.0), 1e-12);
    // The mean's uncertainty: that divided by the root of the number of periods.
    EXPECT_NEAR(*e.unsicherheit, *e.standardabweichung / std::sqrt(2.0), 1e-15);
    EXPECT_EQ(experimente::zusammenfassung(e), QStringLiteral("T = 2,000000 ± 0,000023 s"));
    EXPECT_EQ(experimente::erlaeuterung(e),
              QStringLiteral("± ist die Unsicherheit des Mittelwerts: die Standardabweichung der einzelnen "
                             "Perioden, 0,000032 s, geteilt durch die Wurzel aus ihrer Anzahl 2."));
    EXPECT_EQ(experimente::anzahlText(e), QStringLiteral("2 von 10 Perioden gefunden (5 Durchgänge)"));

    const auto z = experimente::zeilen(e, kFormat);
    ASSERT_EQ(z.size(), 4);
    EXPECT_EQ(z[0], (QStringList{"Periode", "Periodendauer in s", "Geschwindigkeit in m/s"}));
    EXPECT_EQ(z[1][1], QStringLiteral("2,00002"));
    // The closing row: mean, the single periods' standard deviation, the mean's uncertainty.
    EXPECT_EQ(z[3], (QStringList{"Mittlere Periode in s", "2,00000", "0,00003", "0,00002"}));

    // A single-sample pass gives no speed; without a width there is no speed column.
    const auto ohne = experimente::wertePendelAus(phasen({{67150, 67150}, {70000, 70100}, {89000, 89000}}), {}, 1);
    ASSERT_EQ(ohne.perioden.size(), 1u);
    EXPECT_FALSE(ohne.perioden[0].geschwindigkeit);
    EXPECT_FALSE(ohne.standardabweichung);
    EXPECT_EQ(experimente::zeilen(ohne, kFormat)[0], (QStringList{"Periode", "Periodendauer in s"}));
    EXPECT_EQ(experimente::zeilen(ohne, kFormat).back(),
              (QStringList{"Mittlere Periode in s", "0,99093", QString(), QString()}));
    EXPECT_EQ(experimente::anzahlText(ohne), QStringLiteral("1 Periode gefunden"));
    EXPECT_EQ(experimente::zusammenfassung(ohne), QStringLiteral("T = 0,99093 s"));
    EXPECT_EQ(experimente::zusammenfassung(experimente::wertePendelAus({}, {}, 10)),
              QStringLiteral("Für eine Periode fehlen Messwerte (mindestens drei Durchgänge)."));
}

}  // namespace
