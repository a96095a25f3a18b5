// The signal checker's warnings in the windows, from recordings of the analog chain model
// through the simulated input: a line of its own below the grid, short texts in the signal
// view, the experiment's window; the times and the status line stay the detector's.
#include "app/signalview.h"
#include "app/stringgrid.h"
#include "app/versuche.h"
#include "app/zahlfeld.h"
#include "audio/wavein_file.h"
#include "core/detector.h"
#include "tests/support/analogchain.h"
#include "tests/support/windowsupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace analogchain;
using testsupport::pump;

constexpr int kBuffer = 4410;

std::vector<std::int16_t> samplesOf(const std::vector<DarkPhase>& phases, Barrier kind, double amplitude)
{
    return analogchain::record(phases, barrier(kind, amplitude), baseChain(), lengthFor(phases)).samples;
}

// The grid's times as the detector alone gives them from the same buffers.
TMessdaten detectorAlone(const std::vector<std::int16_t>& samples)
{
    struct NoView : GateDetectorView {
        void writeCell(int, int, const QString&) override {}
        void setStatus(const QString&, std::uint32_t) override {}
        void stopAfterDrain() override { stopped = true; }
        bool stopped = false;
    };
    TMessdaten m;
    const std::int32_t threshold = 5000;
    NoView view;
    GateDetector detector(m, threshold, view);
    detector.resetForStart();
    std::vector<char> buffer(2 * kBuffer);
    for (std::size_t at = 0; at + kBuffer <= samples.size() && !view.stopped; at += kBuffer) {
        std::memcpy(buffer.data(), samples.data() + at, buffer.size());
        std::int32_t size = 2 * kBuffer;
        detector.AudioInBufferFilled(buffer.data(), size);
    }
    return m;
}

// Pixels drawn in the warning colour in the upper left quarter of the signal view's plot.
int warningPixels(SignalView& view)
{
    const QImage image = view.grab().toImage();
    const QRect plot = view.plotRect();
    int count = 0;
    for (int y = plot.top(); y < plot.top() + plot.height() / 4; ++y)
        for (int x = plot.left(); x < plot.left() + plot.width() / 2; ++x)
            count += image.pixelColor(x, y) == SignalView::warningColour();
    return count;
}

std::vector<SignalWarning::Kind> kindsOf(const SignalChecker& checker)
{
    std::vector<SignalWarning::Kind> kinds;
    for (const SignalWarning& w : checker.warnings())
        kinds.push_back(w.kind);
    return kinds;
}

class SignalWarningsTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }

    void run(const std::vector<std::int16_t>& samples)
    {
        m_waveIn.setSamples(samples, false);
        m_form->B_Start->click();
        record(static_cast<int>(samples.size() / kBuffer) + 10);
    }
};

TEST_F(SignalWarningsTest, ALevelStepRunIsTimedAsByTheDetectorAloneAndWarnedBelowTheGridAndInTheView)
{
    TForm1& f = *m_form;
    f.show();
    f.resize(1032, 748);
    f.Dunkelundhell1->trigger();
    pump();
    EXPECT_FALSE(f.warnungZeile()->isVisible());
    EXPECT_EQ(warningPixels(*f.signalView()), 0);

    const std::vector<std::int16_t> step = samplesOf(cart(Cart::Normal), Barrier::LevelStep, 12000);
    run(step);
    pump();
    ASSERT_EQ(f.Messdaten.AnzahlSchranken, 10);
    const TMessdaten alone = detectorAlone(step);
    for (int k = 1; k <= 10; ++k) {
        EXPECT_EQ(f.Messdaten.ZeitDunkel[k], alone.ZeitDunkel[k]) << k;
        EXPECT_EQ(f.Messdaten.ZeitHell[k], alone.ZeitHell[k]) << k;
    }
    // The status line keeps the detector's own texts.
    EXPECT_EQ(f.L_status->text(), QStringLiteral("  Messung beendet  "));

    // The line of its own: one "Warnung: " line per warning, below the grid, clear of the rest.
    QLabel* line = f.warnungZeile();
    ASSERT_TRUE(line->isVisible());
    const QStringList lines = line->text().split(QLatin1Char('\n'));
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), f.signalChecker().warnings().size());
    for (const QString& l : lines)
        EXPECT_TRUE(l.startsWith(QStringLiteral("Warnung: "))) << l.toStdString();
    EXPECT_TRUE(line->text().contains(QStringLiteral("Warnung: Die Dunkelphasen kommen als kurze Spitzen an")));
    EXPECT_GT(line->y(), f.SG->geometry().bottom());
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    for (const QWidget* other : {static_cast<QWidget*>(f.SG), static_cast<QWidget*>(f.signalView()),
                                 static_cast<QWidget*>(f.B_Start), static_cast<QWidget*>(f.B_abbruch),
                                 static_cast<QWidget*>(f.GB1), static_cast<QWidget*>(f.L_status)})
        EXPECT_FALSE(line->geometry().intersects(other->geometry())) << other->metaObject()->className();

    // The view: the short texts, drawn in the plot's upper left.
    EXPECT_TRUE(f.signalView()->warnings().contains(QStringLiteral("Spitzenpaare: Spannungssprung?")));
    EXPECT_GT(warningPixels(*f.signalView()), 0);

    // A new measurement forgets them; a symmetric tone leaves none.
    run(samplesOf(cart(Cart::Normal), Barrier::SquareTone, 12000));
    pump();
    EXPECT_EQ(f.Messdaten.AnzahlSchranken, 10);
    EXPECT_FALSE(f.warnungZeile()->isVisible());
    EXPECT_TRUE(f.warnungZeile()->text().isEmpty());
    EXPECT_TRUE(f.signalView()->warnings().isEmpty());

    // Leaving the measuring mode hides the line with the view.
    run(step);
    pump();
    ASSERT_TRUE(f.warnungZeile()->isVisible());
    f.stTabelle1->trigger();
    EXPECT_FALSE(f.warnungZeile()->isVisible());
    f.Dunkelzeit1->trigger();
    EXPECT_TRUE(f.warnungZeile()->isVisible());
}

TEST_F(SignalWarningsTest, AtTheSmallestWindowTheLineFitsInAFewWordsWithTheSentencesAsTooltip)
{
    // A level step beyond full scale: three warnings, six lines of sentences.
    TForm1& f = *m_form;
    f.show();
    f.resize(696, 480);
    f.Dunkelundhell1->trigger();
    pump();
    run(samplesOf(cart(Cart::Normal), Barrier::LevelStep, 60000));
    pump();
    QLabel* line = f.warnungZeile();
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Warnung: Spitzenpaare: Spannungssprung? · Dunkelphasen nicht getrennt · "
                                           "Übersteuert"));
    EXPECT_EQ(line->toolTip().count(QStringLiteral("Warnung: ")), 3);
    EXPECT_TRUE(line->toolTip().contains(QStringLiteral("Der Eingang ist übersteuert")));
    EXPECT_LE(line->geometry().bottom(), f.centralWidget()->height());

    // With room, the sentences.
    f.resize(1032, 748);
    pump();
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Warnung: Die Dunkelphasen kommen als kurze Spitzen an")));
    EXPECT_TRUE(line->toolTip().isEmpty());
    EXPECT_LE(line->geometry().bottom(), f.centralWidget()->height());
}

TEST_F(SignalWarningsTest, AnOffsetIsSaidBeforeTheCartComes)
{
    // Quiet at -300: no barrier yet, but a dark phase could never end.
    TForm1& f = *m_form;
    f.show();
    f.resize(1032, 748);
    f.Dunkelzeit1->trigger();
    Chain offset = baseChain();
    offset.offset = -300.0;
    m_waveIn.setSamples(analogchain::record({}, barrier(Barrier::SquareTone, 12000), offset, 2.0).samples, true);
    f.B_Start->click();
    record(3);
    EXPECT_EQ(f.Messdaten.AnzahlSchranken, 0);
    EXPECT_EQ(f.L_status->text(), QStringLiteral("  Warte auf Start  "));
    EXPECT_TRUE(f.warnungZeile()->isVisibleTo(&f));
    EXPECT_TRUE(f.warnungZeile()->text().startsWith(
        QStringLiteral("Warnung: Der Ruhepegel liegt durch einen Gleichspannungsversatz bei -300")));
    EXPECT_EQ(f.signalView()->warnings(), QStringList{QStringLiteral("Ruhepegel: Versatz -300")});
    f.B_abbruch->click();
    record(10);
}

TEST_F(SignalWarningsTest, AnExperimentsWindowShowsTheWarningsOfItsMeasurement)
{
    m_form->show();
    m_form->resize(1032, 748);
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->accept();
        else
            ADD_FAILURE() << "no modal dialog";
    });
    m_form->Lattenzaun1->trigger();
    VersuchFenster* v = m_form->versuch();
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->warnungen()->isVisibleTo(v));

    const std::vector<std::int16_t> step = samplesOf(fence(), Barrier::LevelStep, 12000);
    m_waveIn.setSamples(step, true);
    v->startKnopf()->click();
    record(static_cast<int>(step.size() / kBuffer) + 2);
    EXPECT_TRUE(v->warnungen()->isVisibleTo(v));
    EXPECT_TRUE(v->warnungen()->text().startsWith(QStringLiteral("Warnung: ")));
    EXPECT_TRUE(v->warnungen()->text().contains(QStringLiteral("kurze Spitzen"))) << v->warnungen()->text().toStdString();
    // The run has nothing to say: it did not measure.
    EXPECT_TRUE(m_form->warnungZeile()->text().isEmpty());
    v->abbrechenClick();
    record(10);

    // A new measurement of a sine tone, which the rules time right: the warnings go. (A
    // square tone's last, incomplete period leaves a tail that joins two bands of the fence.)
    // The window asks first whether to discard the results not yet saved.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == VersuchFenster::verwerfenKnopf())
                button->click();
    });
    m_waveIn.setSamples(samplesOf(fence(), Barrier::SineTone, 12000), false);
    v->startKnopf()->click();
    record(30);
    EXPECT_EQ(v->detektor().phasen().size(), 10u);
    EXPECT_FALSE(v->warnungen()->isVisibleTo(v)) << v->warnungen()->text().toStdString();
}

// The replay of a recording fills its last buffer up after the end with a value that is
// neither dark nor bright: no rest level, no gap. Through the real file replay, at its pace.
TEST_F(SignalWarningsTest, AReplayedRecordingsEndIsNoWarning)
{
    const std::vector<DarkPhase> phases = fence();
    const QString path = QDir::current().filePath(QStringLiteral("zaun.wav"));
    ASSERT_TRUE(writeWav(path.toStdString(), analogchain::record(phases, barrier(Barrier::SineTone, 12000),
                                                                 baseChain(), phases.back().end + 0.4)));
    audio::FileWaveIn file(path.toStdString());
    m_form.reset();
    m_form = std::make_unique<TForm1>(MainWindowServices{&file, &m_mixer, &m_dialogs});
    QTimer::singleShot(0, [] {
        auto* d = dynamic_cast<LattenzaunDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->streifenFeld()->setWert(15);
        d->accept();
    });
    m_form->Lattenzaun1->trigger();
    VersuchFenster* v = m_form->versuch();
    ASSERT_NE(v, nullptr);
    v->startKnopf()->click();
    QElapsedTimer time;
    time.start();
    while (v->misst() && time.elapsed() < 20000)
        pump();
    EXPECT_FALSE(v->misst());
    EXPECT_EQ(v->status()->text(), QStringLiteral("  Aufnahmedatei zu Ende  "));
    EXPECT_EQ(v->detektor().phasen().size(), 10u);
    EXPECT_FALSE(v->warnungen()->isVisibleTo(v)) << v->warnungen()->text().toStdString();
    EXPECT_EQ(kindsOf(v->signalChecker()).size(), 0u);
    m_form.reset();  // before the replay it records from
}

}  // namespace
