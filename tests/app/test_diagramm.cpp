// Diagrams: the s-t points, mean speeds and parabola fit of a record, which barriers count,
// the diagram window's series, axes and image, and "Diagramm" in the main window.
#include "core/auswertung.h"
#include "app/diagramm.h"
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/demorun.h"
#include "audio/wavein_simulated.h"
#include "common/numfmt.h"
#include "export_support.h"
#include "mixer/mixer_simulated.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QXYSeries>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

using testsupport::ErrorBoxes;
using testsupport::pump;
using testsupport::fuenfSchranken;
using testsupport::ScriptedDialogs;

namespace {


// --- Arithmetic ------------------------------------------------------------------------

TEST(Auswertung, PointsAndSpeedsOfTheBarriersAsked)
{
    const TMessdaten m = fuenfSchranken();
    struct Case {
        int schranken;
        int stCount;
        int vtCount;
    };
    // Out-of-range counts are clamped to 0..10.
    for (const Case c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 2, 1}, Case{5, 5, 4},
                         Case{10, 10, 9}, Case{11, 10, 9}}) {
        SCOPED_TRACE(c.schranken);
        const QList<QPointF> st = auswertung::stPunkte(m, c.schranken);
        const QList<QPointF> vt = auswertung::vtPunkte(m, c.schranken);
        ASSERT_EQ(st.size(), c.stCount);
        ASSERT_EQ(vt.size(), c.vtCount);
        for (int i = 0; i < st.size(); ++i) {
            // The time is handed through unchanged and may be compared exactly; the position is
            // computed, barrier i + 1 standing at 0.1 * i m.
            EXPECT_EQ(st[i].x(), m.ZeitDunkel[i + 1]);
            EXPECT_DOUBLE_EQ(st[i].y(), 0.1 * i);
        }
    }
    const QList<QPointF> vt = auswertung::vtPunkte(m, 5);
    const QPointF expected[] = {{0.125, 0.4}, {0.35, 0.5}, {0.525, 0.1 / 0.15}, {0.65, 1.0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(vt[i].x(), expected[i].x()) << i;
        EXPECT_DOUBLE_EQ(vt[i].y(), expected[i].y()) << i;
    }
    EXPECT_EQ(auswertung::position(1), 0.0);
    EXPECT_DOUBLE_EQ(auswertung::position(10), 0.9);
}

TEST(Auswertung, PairsWithoutPositiveDifferenceHaveNoSpeed)
{
    TMessdaten m;
    const double dunkel[] = {0.0, 0.2, 0.2, 0.1, 0.3, NAN, 0.5};
    for (int k = 1; k <= 7; ++k)
        m.ZeitDunkel[k] = dunkel[k - 1];
    // Pairs 1-2 (0.2 s) and 4-5 (0.2 s) remain; 2-3 equal, 3-4 backwards, 5-6 and 6-7 not finite.
    const QList<QPointF> vt = auswertung::vtPunkte(m, 7);
    // Pair 4-5 runs from 0.1 to 0.3 s and so gives its speed at 0.2 s. A skipped pair leaves no
    // gap in the list, so an index there is not a barrier number.
    ASSERT_EQ(vt.size(), 2);
    EXPECT_DOUBLE_EQ(vt[0].x(), 0.1);
    EXPECT_DOUBLE_EQ(vt[0].y(), 0.5);
    EXPECT_DOUBLE_EQ(vt[1].x(), 0.2);
    EXPECT_DOUBLE_EQ(vt[1].y(), 0.5);
    // The barrier whose time is not a number is no s-t point either.
    EXPECT_EQ(auswertung::stPunkte(m, 7).size(), 6);
}

TEST(Auswertung, ParabolaThroughExactPointsGivesItsCoefficients)
{
    struct Case {
        double s0, v0, a;
    };
    // From rest, with a start speed, braking from a point before the first barrier, and a straight
    // line with no acceleration at all.
    for (const Case c : {Case{0.0, 0.0, 2.0}, Case{0.0, 0.35, 1.5}, Case{-0.02, 0.8, -0.4}, Case{0.1, 0.5, 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.s0 << " " << c.v0 << " " << c.a);
        QList<QPointF> punkte;
        for (int i = 0; i < 10; ++i) {
            const double t = 0.1 + 0.137 * i;
            // The last term is a * t^2 / 2, so the fit's a is the acceleration itself and not the
            // factor of t^2, which is half of it.
            punkte.append(QPointF(t, c.s0 + c.v0 * t + c.a * t * t / 2));
        }
        const auto fit = auswertung::passeParabelAn(punkte);
        ASSERT_TRUE(fit.has_value());
        EXPECT_NEAR(fit->s0, c.s0, 1e-9);
        EXPECT_NEAR(fit->v0, c.v0, 1e-9);
        EXPECT_NEAR(fit->a, c.a, 1e-9);
        // At t = 2 the term a * t^2 / 2 is 2 * a and the speed is v0 + 2 * a. The points end at
        // 1.333 s, so this evaluates the curve outside the fitted range.
        EXPECT_NEAR(fit->weg(2.0), c.s0 + 2 * c.v0 + 2 * c.a, 1e-9);
        EXPECT_NEAR(fit->geschwindigkeit(2.0), c.v0 + 2 * c.a, 1e-9);
    }
}

TEST(Auswertung, ParabolaIsTheLeastSquaresOne)
{
    // Points off any parabola: the residuals of the least-squares fit are orthogonal to
    // 1, t and t^2, and each coefficient moved a little makes the squared sum larger.
    const QList<QPointF> punkte = {{0.0, 0.0}, {0.3, 0.13}, {0.5, 0.19}, {0.65, 0.31}, {0.8, 0.38}, {1.0, 0.62}};
    const auto fit = auswertung::passeParabelAn(punkte);
    ASSERT_TRUE(fit.has_value());
    // Sums of the residuals times 1, t and t^2. All three vanish exactly when the derivatives of
    // the squared sum by s0, v0 and a do, which is the condition for its minimum.
    double r0 = 0, r1 = 0, r2 = 0;
    auto squares = [&punkte](const auswertung::Parabel& p) {
        double sum = 0;
        for (const QPointF& q : punkte)
            sum += std::pow(q.y() - p.weg(q.x()), 2);
        return sum;
    };
    for (const QPointF& q : punkte) {
        const double r = q.y() - fit->weg(q.x());
        r0 += r;
        r1 += r * q.x();
        r2 += r * q.x() * q.x();
    }
    EXPECT_NEAR(r0, 0.0, 1e-12);
    EXPECT_NEAR(r1, 0.0, 1e-12);
    EXPECT_NEAR(r2, 0.0, 1e-12);
    EXPECT_GT(squares(*fit), 1e-4);  // the points really are off a parabola
    // Both signs are tried for each coefficient, each time starting again from the fit, so that a
    // minimum is told from a mere slope.
    for (double d : {-1e-3, 1e-3}) {
        auswertung::Parabel p = *fit;
        p.a += d;
        EXPECT_GT(squares(p), squares(*fit));
        p = *fit;
        p.v0 += d;
        EXPECT_GT(squares(p), squares(*fit));
        p = *fit;
        p.s0 += d;
        EXPECT_GT(squares(p), squares(*fit));
    }
}

TEST(Auswertung, NoParabolaWithoutThreeDifferentTimes)
{
    // The last case has five points but only the times 0 and 0.5: what counts is the number of
    // different times, not of points.
    const QList<QList<QPointF>> cases = {
        {},
        {{0.0, 0.0}},
        {{0.0, 0.0}, {0.5, 0.1}},
        {{0.0, 0.0}, {0.5, 0.1}, {0.5, 0.2}, {0.0, 0.3}, {0.5, 0.4}},
    };
    for (const auto& punkte : cases) {
        SCOPED_TRACE(punkte.size());
        EXPECT_FALSE(auswertung::passeParabelAn(punkte).has_value());
    }
    // Three different times determine one.
    EXPECT_TRUE(auswertung::passeParabelAn({{0.0, 0.0}, {0.5, 0.1}, {0.7, 0.2}}).has_value());
}

TEST(Auswertung, BarriersThatHoldAMeasurement)
{
    // Each step: an event, then AnzahlSchranken as the record holds it, and the count shown.
    enum Event { Keins, Start, Abbruch, Laden };
    struct Step {
        Event event;
        int anzahl;
        int expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The record says ten after an abort, however far the run had come, so the count reached has
    // to be remembered. In "aborted after three" beiAbbruch() gets 3, then the record holds 10 and
    // the answer stays 3; the second abort passes in 10 and must not change that.
    const Case cases[] = {
        {"program start", {{Keins, 0, 0}}},
        {"measurement running and complete", {{Start, 0, 0}, {Keins, 3, 3}, {Keins, 10, 10}}},
        {"aborted after three", {{Start, 0, 0}, {Keins, 3, 3}, {Abbruch, 10, 3}, {Abbruch, 10, 3}}},
        {"aborted before the first", {{Abbruch, 10, 0}}},
        {"aborted after completion", {{Start, 0, 0}, {Keins, 10, 10}, {Abbruch, 10, 10}}},
        {"loaded at start", {{Laden, 0, 10}}},
        {"loaded after an abort", {{Start, 2, 2}, {Abbruch, 10, 2}, {Laden, 10, 10}}},
        {"measuring after a load", {{Laden, 4, 10}, {Start, 0, 0}, {Keins, 2, 2}}},
        {"abort without a run after a load", {{Laden, 0, 10}, {Abbruch, 10, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auswertung::MessUmfang umfang;
        // Still holds the previous step's count when an event is reported, because beiAbbruch()
        // needs the number reached before the record is set to ten. Moving the assignment below
        // ahead of the events would pass in 10 at once.
        int anzahl = 0;
        for (const Step& s : c.steps) {
            if (s.event == Start)
                umfang.beiStart();
            if (s.event == Abbruch)
                umfang.beiAbbruch(anzahl);
            if (s.event == Laden)
                umfang.beiLaden();
            anzahl = s.anzahl;
            EXPECT_EQ(umfang.schranken(anzahl), s.expected);
        }
    }
}

// --- Diagram window --------------------------------------------------------------------

QList<QPointF> seriesPoints(QChart* chart, const char* name)
{
    for (QAbstractSeries* s : chart->series())
        if (s->objectName() == QLatin1String(name))
            return static_cast<QXYSeries*>(s)->points();
    // A misspelt or missing series is reported here. Without that, the empty list returned would
    // satisfy the checks that expect a series to be empty.
    ADD_FAILURE() << "no series " << name;
    return {};
}

QValueAxis* axis(QChart* chart, Qt::Orientation o)
{
    // Null when the chart has no axis in that direction or it is not a value axis; the callers use
    // the result without asking.
    return qobject_cast<QValueAxis*>(chart->axes(o).value(0));
}

// The numbers among the texts the chart draws (axis labels).
QStringList numberLabels(QChart* chart)
{
    // Matches the whole text only, so titles such as "Zeit in s" fall out, while both separators
    // are let through: the tests decide which one is right.
    static const QRegularExpression number(QStringLiteral("^-?\\d+([.,]\\d+)?$"));
    QStringList list;
    // Reads the items of the scene, so the chart must already be part of one, and labels are found
    // once the chart has drawn them.
    for (QGraphicsItem* item : chart->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
            if (number.match(text->toPlainText()).hasMatch())
                list << text->toPlainText();
    return list;
}

QStringList allTexts(QChart* chart)
{
    QStringList list;
    for (QGraphicsItem* item : chart->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
            list << text->toPlainText();
    return list;
}

// Opens a diagram window on its own, without the main window, with scripted answers in place of
// file dialogs.
class DiagrammTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Set anew for each test of this fixture, as the separator is shared by the whole program
        // and one test below ends with the point.
        common::setDecimalSeparator(QLatin1Char(','));
    }

    QTemporaryDir m_dir;
    ScriptedDialogs m_dialogs;
    // Built from m_dialogs, which therefore has to be declared before it.
    Diagramm m_window{m_dialogs};
};

// What a teacher met in the diagram window: legends cut, the acceleration missing from the
// image, the s-t axis below zero, a time axis to 30 s for data ending at 19 s, the flag width
// field moving when the parabola is ticked.
TEST_F(DiagrammTest, LegendsAxesAndTheImageHoldWhatTheWindowShows)
{
    // Points on a parabola that the fit extends below zero near the start.
    TMessdaten m;
    for (int k = 2; k <= 10; ++k)
        m.ZeitDunkel[k] = 0.1 + 0.1 * (k - 1);  // s = t - 0.1 from barrier 2 on
    // Barrier 1 would lie on the line at 0.1 s. Placed at 0 it bends the fit, which then dips
    // below zero; the check on the smallest value below confirms that.
    m.ZeitDunkel[1] = 0.0;
    m_window.resize(700, 420);  // narrow: the chart's own legend cut its labels here
    m_window.show();
    m_window.zeige(m, 10, QString());
    // Image and field position are taken before the switch is ticked, as the reference for what
    // the parabola changes.
    const QImage ohne = m_window.bild();
    QLineEdit* feld = m_window.fahnenbreiteFeld();
    const QPoint feldVorher = feld->mapTo(&m_window, QPoint(0, 0));
    m_window.parabelSchalter()->setChecked(true);
    EXPECT_EQ(feld->mapTo(&m_window, QPoint(0, 0)), feldVorher) << "the field stays where it is";
    ASSERT_FALSE(m_window.beschleunigungText()->text().isEmpty());
    // Part of the image: the diagrams, their legends and the acceleration below them.
    EXPECT_EQ(m_window.beschleunigungText()->parentWidget(), m_window.stLegende()->parentWidget());
    const QImage mit = m_window.bild();
    EXPECT_EQ(mit.size(), ohne.size());
    // Only the bottom strip, as high as the acceleration's label, is searched. The fitted curves
    // change pixels further up as well and would hide a missing text.
    const int unten = mit.height() - m_window.beschleunigungText()->height();
    bool anders = false;
    for (int y = unten; y < mit.height() && !anders; ++y)
        for (int x = 0; x < mit.width() && !anders; ++x)
            anders = mit.pixel(x, y) != ohne.pixel(x, y);
    EXPECT_TRUE(anders) << "the acceleration is written into the image";
    // The legends in full, as text that wraps.
    EXPECT_TRUE(m_window.stLegende()->text().contains(QStringLiteral("Ausgleichsparabel")));
    EXPECT_TRUE(m_window.vtLegende()->text().contains(QStringLiteral("aus&nbsp;der&nbsp;Ausgleichsparabel")));
    EXPECT_TRUE(m_window.stLegende()->wordWrap());
    // The s-t axis starts at zero although the fitted curve dips below it.
    const QList<QPointF> parabel = seriesPoints(m_window.stChart(), "stParabel");
    ASSERT_FALSE(parabel.isEmpty());
    // Without a curve that really goes negative the axis check after it would prove nothing.
    EXPECT_LT(std::min_element(parabel.begin(), parabel.end(), [](auto a, auto b) { return a.y() < b.y(); })->y(), 0.0);
    EXPECT_EQ(axis(m_window.stChart(), Qt::Vertical)->min(), 0.0);

    // A pendulum's periods up to 19 s: the time axis ends at 20 s.
    Diagramm pendel(m_dialogs, nullptr, Diagramm::Art::Pendel);
    pendel.zeigeVersuch({QPointF(0.75, 1.5), QPointF(9.0, 1.5), QPointF(19.0, 1.5)}, {}, QString());
    EXPECT_EQ(axis(pendel.stChart(), Qt::Horizontal)->max(), 20.0);
    EXPECT_EQ(axis(pendel.stChart(), Qt::Horizontal)->min(), 0.0);
    // The fence's diagram counts bands.
    Diagramm zaun(m_dialogs, nullptr, Diagramm::Art::Lattenzaun);
    // Two bands are one short of the three different times a parabola needs; the notice must count
    // in bands, not barriers.
    zaun.zeigeVersuch({QPointF(0, 0), QPointF(0.1, 0.05)}, {}, QString());
    EXPECT_EQ(zaun.beschleunigungText()->text(),
              QStringLiteral("Für eine Ausgleichsparabel fehlen Messwerte (mindestens drei Streifen)."));
}

TEST_F(DiagrammTest, ShowsTheBarriersPointsAndSpeeds)
{
    m_window.zeige(fuenfSchranken(), 5, QString());
    const QList<QPointF> st = seriesPoints(m_window.stChart(), "stPunkte");
    ASSERT_EQ(st.size(), 5);
    const double dunkel[] = {0.0, 0.25, 0.45, 0.6, 0.7};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(st[i].x(), dunkel[i]);
        EXPECT_DOUBLE_EQ(st[i].y(), 0.1 * i);
    }
    const QList<QPointF> vt = seriesPoints(m_window.vtChart(), "vtPunkte");
    ASSERT_EQ(vt.size(), 4);
    EXPECT_DOUBLE_EQ(vt[0].y(), 0.4);
    EXPECT_DOUBLE_EQ(vt[3].x(), 0.65);
    EXPECT_DOUBLE_EQ(vt[3].y(), 1.0);

    // Both axes hold every point.
    for (QChart* chart : {m_window.stChart(), m_window.vtChart()}) {
        const QList<QPointF> pts = seriesPoints(chart, chart == m_window.stChart() ? "stPunkte" : "vtPunkte");
        for (const QPointF& p : pts) {
            EXPECT_GE(p.x(), axis(chart, Qt::Horizontal)->min());
            EXPECT_LE(p.x(), axis(chart, Qt::Horizontal)->max());
            EXPECT_GE(p.y(), axis(chart, Qt::Vertical)->min());
            EXPECT_LE(p.y(), axis(chart, Qt::Vertical)->max());
        }
    }

    // Shown again with fewer barriers, the old points go.
    m_window.zeige(fuenfSchranken(), 2, QString());
    EXPECT_EQ(seriesPoints(m_window.stChart(), "stPunkte").size(), 2);
    EXPECT_EQ(seriesPoints(m_window.vtChart(), "vtPunkte").size(), 1);
}

TEST_F(DiagrammTest, AxesHaveGermanTitlesWithUnitsAndTheRegionalSeparator)
{
    EXPECT_EQ(axis(m_window.stChart(), Qt::Horizontal)->titleText(), QStringLiteral("Zeit in s"));
    EXPECT_EQ(axis(m_window.stChart(), Qt::Vertical)->titleText(), QStringLiteral("Weg in m"));
    EXPECT_EQ(axis(m_window.vtChart(), Qt::Horizontal)->titleText(), QStringLiteral("Zeit in s"));
    EXPECT_EQ(axis(m_window.vtChart(), Qt::Vertical)->titleText(), QStringLiteral("Geschwindigkeit in m/s"));
    EXPECT_EQ(m_window.bildSpeichernKnopf()->text(), QStringLiteral("Als Bild speichern"));

    for (const QChar separator : {QLatin1Char(','), QLatin1Char('.')}) {
        SCOPED_TRACE(QString(separator).toStdString());
        // Set before zeige(); the window is then shown and its events processed, because
        // numberLabels() reads the labels as drawn, not the numbers behind them.
        common::setDecimalSeparator(separator);
        m_window.zeige(fuenfSchranken(), 5, QString());
        m_window.show();
        pump();
        const QChar other = separator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
        for (QChart* chart : {m_window.stChart(), m_window.vtChart()}) {
            const QStringList labels = numberLabels(chart);
            // Guards the checks below: with no labels found, the one that forbids the other
            // separator would pass by itself.
            ASSERT_GE(labels.size(), 4) << allTexts(chart).join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                    [separator](const QString& l) { return l.contains(separator); }))
                << labels.join(QLatin1Char(' ')).toStdString();
            EXPECT_FALSE(std::any_of(labels.begin(), labels.end(),
                                     [other](const QString& l) { return l.contains(other); }))
                << labels.join(QLatin1Char(' ')).toStdString();
        }
    }
}

TEST_F(DiagrammTest, ParabolaFitShowsTheAcceleration)
{
    // A cart starting at 0.3 m/s with 1.5 m/s^2 reaches barrier k at the root of s = v0 t + a t^2 / 2.
    TMessdaten m;
    for (int k = 1; k <= 10; ++k) {
        const double s = 0.1 * (k - 1);
        // The positive root of s = 0.3 t + 0.75 t^2. Barrier 1 gives 0; barrier 10 at 0.9 m gives
        // (-0.3 + sqrt(2.79)) / 1.5, about 0.914 s.
        m.ZeitDunkel[k] = (-0.3 + std::sqrt(0.09 + 2 * 1.5 * s)) / 1.5;
    }
    m_window.zeige(m, 10, QString());
    // The fit is off in a new window, so neither the curve nor the acceleration may appear yet.
    EXPECT_FALSE(m_window.parabelSchalter()->isChecked());
    EXPECT_TRUE(seriesPoints(m_window.stChart(), "stParabel").isEmpty());
    EXPECT_TRUE(m_window.beschleunigungText()->text().isEmpty());

    m_window.parabelSchalter()->setChecked(true);
    EXPECT_EQ(m_window.beschleunigungText()->text(), QStringLiteral("Beschleunigung a = 1,50 m/s²"));
    const QList<QPointF> parabel = seriesPoints(m_window.stChart(), "stParabel");
    ASSERT_GE(parabel.size(), 2);
    EXPECT_NEAR(parabel.front().x(), 0.0, 1e-12);
    // The curve runs from the first to the last barrier's time and, with exact data, ends at the
    // tenth barrier's 0.9 m.
    EXPECT_NEAR(parabel.back().x(), m.ZeitDunkel[10], 1e-12);
    EXPECT_NEAR(parabel.back().y(), 0.9, 1e-9);
    const QList<QPointF> gerade = seriesPoints(m_window.vtChart(), "vtGerade");
    // The speed v0 + a t is a straight line, so its two ends suffice: 0.3 m/s at the start and
    // about 0.3 + 1.5 * 0.914 = 1.67 m/s at barrier 10.
    ASSERT_EQ(gerade.size(), 2);
    EXPECT_NEAR(gerade.front().y(), 0.3, 1e-9);
    EXPECT_NEAR(gerade.back().y(), 0.3 + 1.5 * m.ZeitDunkel[10], 1e-9);

    // Two barriers determine no parabola: the window says so and draws none.
    m_window.zeige(m, 2, QString());
    // The switch is still ticked here; the curve of the ten barriers has to go although the fit
    // stays asked for.
    EXPECT_TRUE(seriesPoints(m_window.stChart(), "stParabel").isEmpty());
    EXPECT_TRUE(m_window.beschleunigungText()->text().startsWith(QStringLiteral("Für eine Ausgleichsparabel fehlen")));

    m_window.zeige(m, 10, QString());
    m_window.parabelSchalter()->setChecked(false);
    EXPECT_TRUE(seriesPoints(m_window.stChart(), "stParabel").isEmpty());
    EXPECT_TRUE(seriesPoints(m_window.vtChart(), "vtGerade").isEmpty());
    EXPECT_TRUE(m_window.beschleunigungText()->text().isEmpty());
}

TEST_F(DiagrammTest, ZeroTickReadsZeroWithTheParabola)
{
    // Fitted curves that start a little below zero widen the axes below zero; the tick at
    // zero must read 0,0 (0,00), never with a minus sign (the image is drawn from the same charts).
    struct Case {
        const char* what;
        double v0;
        double a;
        double noise;  // added to the dark time of every second barrier
    };
    const Case cases[] = {
        {"exact run from rest", 0.0, 1.5, 0.0},
        {"exact run with a start speed", 0.3, 1.5, 0.0},
        {"measured run, curve starting below zero", 0.3, 1.5, 0.004},
        {"slow run", 0.05, 0.4, -0.003},
    };
    // Catches -0, -0,0 and -0.00 but not a real negative such as -0,5, which the widened axis may
    // carry.
    static const QRegularExpression minusZero(QStringLiteral("^-0([,.]0*)?$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMessdaten m;
        for (int k = 1; k <= 10; ++k) {
            const double s = 0.1 * (k - 1);
            // The root of s = v0 t + a t^2 / 2; from rest it shortens to sqrt(2 s / a), for
            // example sqrt(1.2), about 1.095 s, for barrier 10 with a = 1.5.
            const double t = c.v0 > 0 ? (-c.v0 + std::sqrt(c.v0 * c.v0 + 2 * c.a * s)) / c.a : std::sqrt(2 * s / c.a);
            // Shifts barriers 2, 4, 6, 8 and 10 only, by 4 ms later or 3 ms earlier in the last
            // two cases. A shift of all ten would merely move the curve in time.
            m.ZeitDunkel[k] = t + (k % 2 == 0 ? c.noise : 0.0);
        }
        m_window.zeige(m, 10, QString());
        // The window is reused and still ticked from the case before, where ticking again would
        // signal nothing. Unticking first makes the switch change in each case.
        m_window.parabelSchalter()->setChecked(false);
        m_window.parabelSchalter()->setChecked(true);
        m_window.show();
        pump();
        for (QChart* chart : {m_window.stChart(), m_window.vtChart()}) {
            const QStringList labels = numberLabels(chart);
            ASSERT_GE(labels.size(), 4);
            for (const QString& label : labels)
                EXPECT_FALSE(minusZero.match(label).hasMatch()) << labels.join(QLatin1Char(' ')).toStdString();
        }
        const QStringList st = numberLabels(m_window.stChart());
        EXPECT_TRUE(st.contains(QStringLiteral("0,0")) || st.contains(QStringLiteral("0,00")))
            << st.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(DiagrammTest, EmptyRecordDrawsEmptyDiagrams)
{
    // The test main reports any error box as a failure.
    m_window.parabelSchalter()->setChecked(true);
    // No points and the parabola asked for: the fit has nothing to work on and the window must
    // cope without an error.
    m_window.zeige(TMessdaten(), 0, QString());
    m_window.show();
    pump();
    // The series must exist all the same, since seriesPoints() fails on a missing one; they are
    // just empty.
    for (const char* name : {"stPunkte", "stParabel"})
        EXPECT_TRUE(seriesPoints(m_window.stChart(), name).isEmpty()) << name;
    for (const char* name : {"vtPunkte", "vtGerade"})
        EXPECT_TRUE(seriesPoints(m_window.vtChart(), name).isEmpty()) << name;
    // An axis without data still needs a range of some width.
    EXPECT_LT(axis(m_window.stChart(), Qt::Horizontal)->min(), axis(m_window.stChart(), Qt::Horizontal)->max());
    const QImage image = m_window.bild();
    EXPECT_FALSE(image.isNull());
}

TEST_F(DiagrammTest, SavesBothDiagramsAsPng)
{
    // lauf1.tvd is not on disk; its path only serves to propose a name, as the folder listing
    // further down shows.
    m_window.zeige(fuenfSchranken(), 5, m_dir.filePath(QStringLiteral("lauf1.tvd")));
    m_window.show();
    pump();

    // A name without extension gets .png; the data file's name is offered first.
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("bild")));
    m_window.bildSpeichernKnopf()->click();
    ASSERT_EQ(m_dialogs.pngPresets.size(), 1u);
    EXPECT_EQ(m_dialogs.pngPresets[0], m_dir.filePath(QStringLiteral("lauf1.png")));
    const QString saved = m_dir.filePath(QStringLiteral("bild.png"));
    QImage image;
    ASSERT_TRUE(image.load(saved, "PNG"));
    EXPECT_GT(image.width(), 0);
    EXPECT_GT(image.height(), 0);
    EXPECT_EQ(image.size(), m_window.bild().size());

    // Cancelled: nothing more is written.
    m_dialogs.answers.push_back(std::nullopt);
    m_window.bildSpeichernKnopf()->click();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("bild.png")});

    // A folder that does not exist: the file error in the error box.
    ErrorBoxes boxes;
    m_dialogs.answers.push_back(m_dir.filePath(QStringLiteral("fehlt/bild.png")));
    m_window.bildSpeichernKnopf()->click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Ungültiger Dateiname.\n\nDatei: ") +
                                  m_dir.filePath(QStringLiteral("fehlt/bild.png")));
}

// --- "Diagramm" in the main window -----------------------------------------------------

class MainWindowDiagrammTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }

    // diagramm() is null until Diagramm1 has been triggered once, so a test has to do that before
    // it counts.
    int stCount() { return int(seriesPoints(m_form->diagramm()->stChart(), "stPunkte").size()); }
};

TEST_F(MainWindowDiagrammTest, DiagramOfACompleteRunShowsItsAcceleration)
{
    TForm1& f = *m_form;
    EXPECT_EQ(f.diagramm(), nullptr);
    f.Diagramm1->trigger();  // before any measurement: empty
    ASSERT_NE(f.diagramm(), nullptr);
    EXPECT_TRUE(f.diagramm()->isVisible());
    EXPECT_EQ(stCount(), 0);

    const audio::DemoRun run = audio::makeDemoRun(11);
    std::vector<std::int16_t> samples(4410, 0);
    samples.insert(samples.end(), run.samples.begin(), run.samples.end());
    m_waveIn.setSamples(samples, false);
    f.Dunkelzeit1->trigger();
    f.B_Start->click();
    // Counts in units of 4410 samples: the whole data, rounded down, and ten more, so that the
    // run's end is covered.
    record(static_cast<int>(samples.size() / 4410) + 10);
    ASSERT_TRUE(f.Messdaten.DatenVorhanden);

    f.Diagramm1->trigger();
    const QList<QPointF> st = seriesPoints(f.diagramm()->stChart(), "stPunkte");
    ASSERT_EQ(st.size(), 10);
    // Compared exactly: the diagram takes the record's times without a further conversion.
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(st[k - 1].x(), f.Messdaten.ZeitDunkel[k]) << k;
    EXPECT_EQ(seriesPoints(f.diagramm()->vtChart(), "vtPunkte").size(), 9);

    f.diagramm()->parabelSchalter()->setChecked(true);
    // Fitted again from the points drawn, so that the label is checked against the same
    // computation and the fit itself against the acceleration the demo run was made with.
    const auto fit = auswertung::passeParabelAn(st);
    ASSERT_TRUE(fit.has_value());
    // The cart's acceleration comes back within the sampling's precision.
    EXPECT_NEAR(fit->a, run.acceleration, 0.02 * run.acceleration);
    EXPECT_EQ(f.diagramm()->beschleunigungText()->text(),
              QStringLiteral("Beschleunigung a = %1 m/s²").arg(common::formatPattern(fit->a, 2)));
    // The grid and the controls are untouched.
    EXPECT_TRUE(f.SG->isVisibleTo(&f));
    EXPECT_TRUE(f.B_Start->isVisibleTo(&f));
}

TEST_F(MainWindowDiagrammTest, AbortedRunShowsOnlyTheBarriersPassed)
{
    TForm1& f = *m_form;
    // A loaded file fills all ten barriers.
    const QString file = m_dir.filePath(QStringLiteral("lauf.tvd"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("Ort ; Zeit dunkel; Zeit hell;21\r\n");
    // Line k holds the position number k - 1 and the times k and k + 1, so the first barrier is
    // dark at 1; the last check of this test relies on that being different from 0.
    for (int k = 1; k <= 10; ++k)
        out.write(QStringLiteral("%1;%2;%3\r\n").arg(k - 1).arg(k).arg(k + 1).toLatin1());
    // Closing writes out what is still buffered before the window reads the file.
    out.close();
    m_dialogs.answers.push_back(file);
    f.Laden1->trigger();
    ASSERT_TRUE(f.Messdaten.DatenVorhanden);
    f.Diagramm1->trigger();
    EXPECT_EQ(stCount(), 10);

    // A run of one barrier, then "Abbrechen": AnzahlSchranken says 10, one is drawn.
    f.Dunkelundhell1->trigger();
    std::vector<std::int16_t> samples(4410 * 4, 0);
    // A single loud sample in silence, in the third of four blocks of 4410, is enough for exactly
    // one barrier.
    samples[4410 * 2] = 20000;
    m_waveIn.setSamples(samples, true);
    f.B_Start->click();
    record(4);
    ASSERT_EQ(f.Messdaten.AnzahlSchranken, 1);
    f.Diagramm1->trigger();  // while recording: the barriers found so far
    EXPECT_EQ(stCount(), 1);
    f.B_abbruch->click();
    // The record's count jumps from 1 to 10, so the diagram cannot go by it and must draw the
    // number reached when the run was stopped.
    ASSERT_EQ(f.Messdaten.AnzahlSchranken, 10);
    // More recording after the abort must not add barriers either.
    record(10);
    f.Diagramm1->trigger();
    EXPECT_EQ(stCount(), 1);
    // Time counts from the first barrier, so the point is at 0; a left-over of the loaded file
    // would show it at 1.
    EXPECT_EQ(seriesPoints(f.diagramm()->stChart(), "stPunkte")[0], QPointF(0.0, 0.0));
}

}  // namespace
