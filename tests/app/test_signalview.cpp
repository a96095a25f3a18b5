// Signal view: its amplitude scale, coalesced repaints, what it draws and says; the settings
// dialog's "Vorschlag übernehmen".
#include "core/aufnahme.h"
#include "core/signalmonitor.h"
#include "core/sprungpegel.h"
#include "app/signalview.h"
#include "common/numfmt.h"
#include "settings/config_u.h"
#include "tests/settings/settingstestsupport.h"
#include "tests/support/analogchain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using Samples = std::vector<std::int16_t>;

Samples noise(std::size_t count, int amplitude)
{
    std::mt19937 rng(5);
    Samples s(count);
    for (auto& v : s)
        v = static_cast<std::int16_t>(static_cast<int>(rng() % (2u * amplitude + 1u)) - amplitude);
    return s;
}

Samples tone(std::size_t count, int amplitude)
{
    Samples s(count);
    for (std::size_t n = 0; n < count; ++n)
        s[n] = static_cast<std::int16_t>(std::lround(amplitude * std::cos(2 * std::numbers::pi * 1500.0 * n / 22050.0)));
    return s;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

class SignalViewTest : public ::testing::Test {
protected:
    SignalViewTest() { common::setDecimalSeparator(QLatin1Char(',')); }

    SignalMonitor m_monitor;
    Aufnahme m_aufnahme{22050 * 2};
    std::int32_t m_mindestamplitude = 5000;
    SignalView m_view{m_monitor, m_aufnahme, m_mindestamplitude};
};

TEST_F(SignalViewTest, AmplitudesStandOnALogarithmicScale)
{
    const QRect plot(0, 20, 200, 301);
    EXPECT_EQ(SignalView::levelY(1, plot), plot.bottom());
    EXPECT_EQ(SignalView::levelY(0, plot), plot.bottom());
    EXPECT_EQ(SignalView::levelY(32768, plot), plot.top());
    EXPECT_EQ(SignalView::levelY(40000, plot), plot.top());
    // Noise, the bright threshold, a minimum amplitude and a tone, far apart and in order.
    const int y30 = SignalView::levelY(30, plot);
    const int y100 = SignalView::levelY(100, plot);
    const int y5000 = SignalView::levelY(5000, plot);
    const int y16000 = SignalView::levelY(16000, plot);
    EXPECT_GT(y30, y100);
    EXPECT_GT(y100 - y5000, plot.height() / 3);
    EXPECT_GT(y5000, y16000);
    // Each decade takes the same height.
    EXPECT_NEAR(SignalView::levelY(10, plot) - y100, y100 - SignalView::levelY(1000, plot), 1);
}

TEST_F(SignalViewTest, ManyBuffersShareOneRepaint)
{
    m_view.resize(200, 200);
    m_view.show();
    PaintCounter counter;
    m_view.installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.count = 0;

    EXPECT_FALSE(m_view.repaintPending());
    for (int i = 0; i < 100; ++i) {
        m_monitor.feed(noise(441, 30));
        m_view.signalChanged();
    }
    EXPECT_TRUE(m_view.repaintPending());
    QElapsedTimer waited;
    waited.start();
    while ((m_view.repaintPending() || counter.count == 0) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(counter.count, 1);
}

TEST_F(SignalViewTest, DrawsTraceLevelsAndDarkStarts)
{
    // 1.5 s noise, 0.3 s tone (a dark phase), 0.2 s noise: the view's two seconds.
    m_monitor.feed(noise(33075, 30));
    m_monitor.markDarkStartInNextBuffer(0);
    m_monitor.feed(tone(6615, 16000));
    m_monitor.feed(noise(4410, 30));
    m_view.resize(400, 300);
    const QImage image = m_view.grab().toImage();
    const QRect plot = m_view.plotRect();
    auto xAt = [&plot](double fraction) { return plot.left() + static_cast<int>(fraction * (plot.width() - 1)); };
    auto colourAt = [&image](int x, int y) { return image.pixelColor(x, y); };

    const int toneX = xAt(0.85);
    const int noiseX = xAt(0.6);
    EXPECT_EQ(colourAt(toneX, SignalView::levelY(12000, plot)), SignalView::traceColour());
    EXPECT_EQ(colourAt(noiseX, SignalView::levelY(300, plot)), QColor(Qt::white));  // above the noise
    EXPECT_EQ(colourAt(noiseX, SignalView::levelY(20, plot)), SignalView::traceColour());
    EXPECT_EQ(colourAt(noiseX, SignalView::levelY(5000, plot)), SignalView::thresholdColour());

    // The bright threshold is dashed: some pixels of its row carry its colour.
    int bright = 0;
    for (int x = xAt(0.3); x < xAt(0.7); ++x)
        bright += colourAt(x, SignalView::levelY(100, plot)) == SignalView::brightColour() ? 1 : 0;
    EXPECT_GT(bright, 10);

    // The dark start's triangle at the top of the plot, where the tone began.
    EXPECT_EQ(colourAt(xAt(0.75), plot.top() + 2), SignalView::markColour());
    EXPECT_NE(colourAt(xAt(0.5), plot.top() + 2), SignalView::markColour());

    // A new threshold shows at the next paint.
    m_mindestamplitude = 1000;
    const QImage later = m_view.grab().toImage();
    EXPECT_EQ(later.pixelColor(noiseX, SignalView::levelY(1000, plot)), SignalView::thresholdColour());
}

// For a level step the view draws the level the barrier puts out beside the raw samples, in
// a colour of its own with its legend word, where it lies: at the step's height while dark,
// at the bottom while bright. For the other kinds nothing of it is drawn.
TEST_F(SignalViewTest, DrawsAStepsRecoveredLevelBesideTheSamplesOnlyForAStep)
{
    namespace ac = analogchain;
    // A phototransistor on a microphone input coupled at 10 Hz, hum 150, noise sigma 30:
    // dark from 1.3 s to 1.8 s, the view's two seconds end at 2.4 s.
    const std::vector<ac::DarkPhase> phasen{{1.3, 1.8, 0.0005}};
    const std::vector<std::int16_t> x =
        ac::record(phasen, ac::barrier(ac::Barrier::LevelStep, 12000), ac::microphoneInput(), 2.4).channel(0);
    m_view.resize(400, 300);
    const QRect plot = m_view.plotRect();
    auto xAt = [&plot](double sekunden) {
        return plot.left() + static_cast<int>((sekunden - 0.4) / 2.0 * (plot.width() - 1));
    };
    // Pixels of the level's colour in the column at `sekunden`, and the highest of them.
    auto pegelIn = [&](const QImage& image, double sekunden, int& oberste) {
        int anzahl = 0;
        oberste = plot.bottom() + 1;
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            if (image.pixelColor(xAt(sekunden), y) == SignalView::pegelColour()) {
                ++anzahl;
                oberste = std::min(oberste, y);
            }
        return anzahl;
    };

    for (const Schrankenart::Art art :
         {Schrankenart::Art::Sprung, Schrankenart::Art::Ton, Schrankenart::Art::Einseitig, Schrankenart::Art::Hell}) {
        SCOPED_TRACE(Schrankenart::name(art).toStdString());
        Schrankenart s;
        s.art = art;
        s.mindestamplitude = 3000;
        SignalMonitor monitor;
        SprungPegel pegel;
        SignalView view(monitor, m_aufnahme, s.mindestamplitude);
        view.resize(400, 300);
        view.setSprungPegel(&pegel);
        // Started as the main window starts it: some samples after the monitor's first.
        monitor.feed(std::span(x).first(7));
        pegel.start(s, monitor.samplesSeen());
        for (std::size_t i = 7; i < x.size(); i += 4410) {
            const auto buffer = std::span(x).subspan(i, std::min<std::size_t>(4410, x.size() - i));
            monitor.feed(buffer);
            pegel.feed(buffer, s.mindestamplitude);
        }
        const QImage image = view.grab().toImage();
        int oben = 0;
        if (art != Schrankenart::Art::Sprung) {
            EXPECT_TRUE(view.pegelLegende().isEmpty());
            int irgendwo = 0;
            for (const double t : {0.8, 1.5, 1.6, 2.1})
                irgendwo += pegelIn(image, t, oben);
            EXPECT_EQ(irgendwo, 0);
            continue;
        }
        EXPECT_EQ(view.pegelLegende(), QStringLiteral("Schrankenpegel"));
        // The legend: its line in the header, right of "Signal".
        int legende = 0;
        for (int lx = 0; lx < view.width() / 2; ++lx)
            for (int ly = 0; ly < plot.top(); ++ly)
                legende += image.pixelColor(lx, ly) == SignalView::pegelColour() ? 1 : 0;
        EXPECT_GE(legende, 16);
        // While dark, at the step's height, long after the spike has decayed in the samples.
        for (const double t : {1.5, 1.75}) {
            ASSERT_GT(pegelIn(image, t, oben), 0) << t;
            EXPECT_NEAR(oben, SignalView::levelY(12000, plot), 3) << t;
        }
        // While bright, at the bottom, under the bright threshold.
        for (const double t : {0.8, 2.1}) {
            ASSERT_GT(pegelIn(image, t, oben), 0) << t;
            EXPECT_GT(oben, SignalView::levelY(100, plot)) << t;
        }
        // The raw trace stays where it was: at 1.75 s the spike has decayed below 100.
        EXPECT_EQ(image.pixelColor(xAt(1.75), SignalView::levelY(1500, plot)), QColor(Qt::white));
    }
}

TEST_F(SignalViewTest, SaysPeakClippingRecordingAndSuggestion)
{
    EXPECT_EQ(m_view.peakText(), QStringLiteral("Spitze 0"));
    EXPECT_EQ(m_view.clippingText(), QString());
    EXPECT_EQ(m_view.recordingText(), QStringLiteral("Aufnahme: keine"));
    EXPECT_EQ(m_view.suggestionText(), QStringLiteral("Vorschlag: –"));

    m_aufnahme.start();
    EXPECT_EQ(m_view.recordingText(), QStringLiteral("Aufnahme: 0,0 s"));
    Samples run = noise(22050, 30);
    const Samples dark = tone(2205, 16000);
    std::copy(dark.begin(), dark.end(), run.begin() + 11025);
    m_aufnahme.append(reinterpret_cast<const char*>(run.data()), static_cast<std::int32_t>(2 * run.size()));
    m_monitor.feed(run);
    EXPECT_EQ(m_view.recordingText(), QStringLiteral("Aufnahme: 1,0 s"));
    EXPECT_EQ(m_view.peakText(), QStringLiteral("Spitze 16000"));
    const auto suggestion = m_monitor.suggestion();
    ASSERT_TRUE(suggestion.has_value());
    EXPECT_GT(suggestion->threshold, 30);
    EXPECT_LT(suggestion->threshold, 16000);
    EXPECT_EQ(m_view.suggestionText(), QStringLiteral("Vorschlag: %1").arg(suggestion->threshold));

    Samples clipped = noise(4410, 30);
    clipped[100] = -32768;
    m_monitor.feed(clipped);
    EXPECT_EQ(m_view.clippingText(), QStringLiteral("Übersteuert"));
    EXPECT_EQ(m_view.peakText(), QStringLiteral("Spitze 32768"));

    // Past the limit of two seconds the view says that the recording is full.
    m_aufnahme.append(reinterpret_cast<const char*>(run.data()), static_cast<std::int32_t>(2 * run.size()));
    m_aufnahme.append(reinterpret_cast<const char*>(run.data()), 2);
    EXPECT_EQ(m_view.recordingText(), QStringLiteral("Aufnahmegrenze erreicht: nur die ersten 2,0 s werden behalten"));
}

// "Vorschlag übernehmen" in the settings dialog.
class SuggestionButton : public settingstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        start({settingstest::card("Karte A", {"A", "B"}, settingstest::Switch::Mute)});
        m_settings = {0, 0, 5000};
        m_form = std::make_unique<TForm2>(mixer(), m_settings);
    }
    void TearDown() override
    {
        m_form.reset();
        SettingsFixture::TearDown();
    }
    std::unique_ptr<TForm2> m_form;
};

TEST_F(SuggestionButton, StandsBesideAuswaehlenClearOfEveryOtherControl)
{
    TForm2& f = *m_form;
    f.ScrollBar1->setValue(15000);  // the widest text of Label3
    EXPECT_EQ(f.B_vorschlag->text(), QStringLiteral("Vorschlag übernehmen"));
    EXPECT_EQ(f.B_vorschlag->parentWidget(), f.GroupBox1);
    EXPECT_TRUE(f.GroupBox1->rect().contains(f.B_vorschlag->geometry()));
    EXPECT_LE(f.B_vorschlag->sizeHint().width(), f.B_vorschlag->width());  // the text fits
    for (QWidget* other : f.GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other == f.B_vorschlag)
            continue;
        EXPECT_FALSE(other->geometry().intersects(f.B_vorschlag->geometry())) << other->metaObject()->className();
    }
}

TEST_F(SuggestionButton, MovesTheScrollBarAndStoresNothingUntilAuswaehlen)
{
    TForm2& f = *m_form;
    EXPECT_FALSE(f.B_vorschlag->isEnabled());  // no source

    std::optional<int> current;
    f.setSuggestionSource([&current] { return current; });
    EXPECT_FALSE(f.B_vorschlag->isEnabled());  // no suggestion yet
    current = 2500;
    f.updateSuggestion();
    ASSERT_TRUE(f.B_vorschlag->isEnabled());
    EXPECT_TRUE(f.B_vorschlag->toolTip().contains(QStringLiteral("2500")));

    f.B_vorschlag->click();
    EXPECT_EQ(f.ScrollBar1->value(), 2500);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Mindestamplitude :2500"));
    EXPECT_EQ(m_settings.Mindestamplitude, 5000);
    EXPECT_FALSE(QFile::exists(QStringLiteral("trilvan.cfg")));

    // Below the scroll bar's range it stands at its lower limit.
    current = 693;
    f.B_vorschlag->click();
    EXPECT_EQ(f.ScrollBar1->value(), 1000);

    // The suggestion has gone by the time of the click: nothing moves, the button is disabled.
    current.reset();
    f.B_vorschlag->click();
    EXPECT_EQ(f.ScrollBar1->value(), 1000);
    EXPECT_FALSE(f.B_vorschlag->isEnabled());

    f.B_wahl->click();
    EXPECT_EQ(m_settings.Mindestamplitude, 1000);
    EXPECT_EQ(fileLines().value(2), QStringLiteral("1000"));
}

TEST_F(SuggestionButton, FollowsTheSuggestionWhileShown)
{
    TForm2& f = *m_form;
    std::optional<int> current;
    f.setSuggestionSource([&current] { return current; });
    f.show();
    EXPECT_FALSE(f.B_vorschlag->isEnabled());
    current = 3000;
    QElapsedTimer waited;
    waited.start();
    while (!f.B_vorschlag->isEnabled() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(f.B_vorschlag->isEnabled());
    f.hide();
}

}  // namespace
