// The experiments in the window: the menu's dialogs, a picket fence and a pendulum timed
// from the simulated input, their results views, diagrams, CSV export and recording, and the
// flag width of the run's diagram window.
#include "core/csvexport.h"
#include "app/diagramm.h"
#include "app/versuche.h"
#include "export_support.h"
#include "tests/support/experimentsignal.h"
#include "tests/support/windowsupport.h"

#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kBuffer = 4410;

// Runs `handle` on the modal dialog that the next command opens.
void amDialog(std::function<void(QDialog&)> handle)
{
    QTimer::singleShot(0, [handle] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            handle(*d);
        else
            ADD_FAILURE() << "no modal dialog";
    });
}

QStringList zeile(const QTableWidget& t, int row)
{
    QStringList l;
    for (int c = 0; c < t.columnCount(); ++c)
        l << (t.item(row, c) ? t.item(row, c)->text() : QString());
    return l;
}

QScatterSeries* serie(QChart* chart, const char* name)
{
    for (QAbstractSeries* s : chart->series())
        if (s->objectName() == QLatin1String(name))
            return qobject_cast<QScatterSeries*>(s);
    return nullptr;
}

class VersuchTest : public testsupport::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        create();
    }

    // Opens an experiment through its menu item, with `setze` filling the dialog.
    VersuchFenster& oeffne(QAction* item, std::function<void(QDialog&)> setze)
    {
        amDialog([setze](QDialog& d) {
            setze(d);
            d.accept();
        });
        item->trigger();
        EXPECT_NE(m_form->versuch(), nullptr);
        return *m_form->versuch();
    }

    // Plays `phasen` (22050 Hz) through the simulated input after "Messung starten".
    void spiele(VersuchFenster& v, const std::vector<testsupport::Dunkel>& phasen, double sekunden)
    {
        m_waveIn.setSamples(testsupport::alsSamples(testsupport::aufnahme(phasen, kBuffer * 5, sekunden)), false);
        v.startKnopf()->click();
        record(static_cast<int>(sekunden * 5) + 10);
    }
};

TEST_F(VersuchTest, DialogsOfferTheirDefaultsAndLimits)
{
    amDialog([](QDialog& d) {
        auto& dialog = dynamic_cast<LattenzaunDialog&>(d);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Lattenzaun"));
        EXPECT_EQ(dialog.abstandFeld()->text(), QStringLiteral("5,0 cm"));
        EXPECT_EQ(dialog.streifenFeld()->value(), 10);
        EXPECT_EQ(dialog.streifenFeld()->maximum(), 100);
        d.reject();
    });
    m_form->Lattenzaun1->trigger();
    EXPECT_EQ(m_form->versuch(), nullptr);  // cancelled: nothing opened

    PendelDialog pendel;
    EXPECT_TRUE(pendel.breiteFeld()->text().isEmpty());
    EXPECT_EQ(pendel.periodenFeld()->value(), 10);
    EXPECT_FALSE(pendel.einstellung().breite);
    struct Fall {
        const char* text;
        bool ok;
        double meter;
    };
    for (const Fall& f : {Fall{"2,5", true, 0.025}, Fall{"abc", false, 0}, Fall{"0", false, 0}, Fall{"-1", false, 0},
                          Fall{"2.5", false, 0}, Fall{"", true, 0}}) {
        SCOPED_TRACE(f.text);
        pendel.breiteFeld()->setText(QString::fromUtf8(f.text));
        EXPECT_EQ(pendel.okKnopf()->isEnabled(), f.ok);
        if (f.ok && f.meter > 0) {
            EXPECT_DOUBLE_EQ(*pendel.einstellung().breite, f.meter);
        }
    }
}

TEST_F(VersuchTest, PicketFenceIsTimedIntoItsResultsViewAndStopsTheRecording)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog& d) {
        auto& dialog = dynamic_cast<LattenzaunDialog&>(d);
        dialog.abstandFeld()->setValue(4.0);
        dialog.streifenFeld()->setValue(12);
    });
    EXPECT_EQ(v.einstellung().streifen, 12);
    EXPECT_DOUBLE_EQ(v.einstellung().streifenabstand, 0.04);
    const auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.04, 0.02, 14);
    const std::int32_t barriersBefore = m_form->Messdaten.AnzahlSchranken;
    spiele(v, phasen, phasen.back().ende + 1.0);

    const QTableWidget& t = *v.tabelle();
    ASSERT_EQ(t.rowCount(), 12);  // the limit, though the fence had 14 bands
    EXPECT_EQ(zeile(t, 0)[0], QStringLiteral("1"));
    QStringList kopf;
    for (int c = 0; c < t.columnCount(); ++c)
        kopf << t.horizontalHeaderItem(c)->text();
    EXPECT_EQ(kopf, (QStringList{"Streifen", "Zeit in s", "Weg in m", "Geschwindigkeit in m/s"}));
    EXPECT_EQ(zeile(t, 0).mid(1, 2), (QStringList{"0,00000", "0,000"}));
    EXPECT_EQ(zeile(t, 11)[2], QStringLiteral("0,440"));
    EXPECT_TRUE(zeile(t, 11)[3].isEmpty());
    EXPECT_EQ(v.zusammenfassung()->text(), QStringLiteral("a = 9,81 ± 0,00 m/s²"));
    EXPECT_EQ(v.anzahl()->text(), QStringLiteral("12 Streifen gefunden"));
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Messung beendet  "));
    EXPECT_FALSE(v.misst());
    EXPECT_FALSE(m_waveIn.isOpen());
    // The run's record and detector saw nothing of it.
    EXPECT_EQ(m_form->Messdaten.AnzahlSchranken, barriersBefore);
    EXPECT_FALSE(m_form->aufnahme().samples().empty());
}

TEST_F(VersuchTest, TooFewBandsSayHowManyAndCancelStops)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog&) {});
    // Bands 2 and 3 merge: a bright gap of 4 samples.
    auto phasen = testsupport::lattenzaun(9.81, 0.0, 0.05, 0.025, 6);
    phasen[1].ende = phasen[2].start - 4.0 / 22050;
    m_waveIn.setSamples(testsupport::alsSamples(testsupport::aufnahme(phasen, 22050, phasen.back().ende + 0.5)), true);
    v.startKnopf()->click();
    record(8);
    EXPECT_TRUE(v.misst());
    EXPECT_EQ(v.status()->text(), QStringLiteral("  Messung gestartet  "));
    EXPECT_EQ(v.anzahl()->text(), QStringLiteral("5 von 10 Streifen gefunden"));
    EXPECT_EQ(v.tabelle()->rowCount(), 5);
    v.abbrechenClick();
    record(10);
    EXPECT_EQ(v.status()->text(), QStringLiteral("   Abgebrochen    "));
    EXPECT_FALSE(m_waveIn.isOpen());
}

TEST_F(VersuchTest, PendulumViewDiagramCsvAndRecording)
{
    VersuchFenster& v = oeffne(m_form->Pendel1, [](QDialog& d) {
        auto& dialog = dynamic_cast<PendelDialog&>(d);
        dialog.breiteFeld()->setText(QStringLiteral("2,0"));
        dialog.periodenFeld()->setValue(3);
    });
    const auto phasen = testsupport::pendel(1.5, 0.02, 9);
    spiele(v, phasen, phasen.back().ende + 0.6);

    const QTableWidget& t = *v.tabelle();
    ASSERT_EQ(t.rowCount(), 3);
    ASSERT_EQ(t.columnCount(), 3);
    EXPECT_EQ(t.horizontalHeaderItem(2)->text(), QStringLiteral("Geschwindigkeit in m/s"));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(zeile(t, r)[1], QStringLiteral("1,50000"));
    // 2 cm at 1.2 m/s: the dark time is known to a sample of its 367.
    EXPECT_NEAR(common::toNumber(zeile(t, 0)[2]), 1.2, 0.01);
    EXPECT_EQ(v.zusammenfassung()->text(), QStringLiteral("T = 1,50000 ± 0,00000 s"));
    EXPECT_EQ(v.detektor().phasen().size(), 7u);  // three periods need seven passes

    v.diagrammClick();
    ASSERT_NE(v.diagramm(), nullptr);
    EXPECT_EQ(v.diagramm()->stChart()->title(), QStringLiteral("Periodendauer"));
    EXPECT_EQ(serie(v.diagramm()->stChart(), "stPunkte")->points().size(), 3);
    EXPECT_FALSE(v.diagramm()->parabelSchalter()->isVisible());

    const QString csv = QDir::current().filePath(QStringLiteral("pendel"));
    m_dialogs.answers.push_back(csv);
    v.exportierenClick();
    const QByteArray bytes = testsupport::fileContents(csv + QStringLiteral(".csv"));
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" "Periode;Zeit in s;Geschwindigkeit in m/s\r\n1;1,5;1,2"))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("Mittlere Periode in s;1,5;0\r\n")) << bytes.toStdString();

    const QString wav = QDir::current().filePath(QStringLiteral("pendel.wav"));
    m_dialogs.answers.push_back(wav);
    for (QPushButton* b : v.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Aufnahme speichern"))
            b->click();
    EXPECT_EQ(testsupport::fileContents(wav).size(),
              44 + 2 * static_cast<qsizetype>(m_form->aufnahme().samples().size()));
}

TEST_F(VersuchTest, PicketFenceDiagramShowsTheFittedParabola)
{
    VersuchFenster& v = oeffne(m_form->Lattenzaun1, [](QDialog&) {});
    const auto phasen = testsupport::lattenzaun(9.81, 1.0, 0.05, 0.025, 10);
    spiele(v, phasen, phasen.back().ende + 0.5);
    v.diagrammClick();
    Diagramm& d = *v.diagramm();
    EXPECT_EQ(serie(d.stChart(), "stPunkte")->points().size(), 10);
    EXPECT_EQ(serie(d.vtChart(), "vtPunkte")->points().size(), 9);
    EXPECT_TRUE(d.parabelSchalter()->isChecked());
    const QString a = d.beschleunigungText()->text();
    EXPECT_TRUE(a.startsWith(QStringLiteral("Beschleunigung a = 9,8")) && a.endsWith(QStringLiteral(" m/s²")))
        << a.toStdString();
    EXPECT_EQ(d.fahnenbreiteFeld(), nullptr);  // only the run's diagram has it
}

TEST_F(VersuchTest, FlagWidthGivesTheSpeedAtEachBarrierInTheDiagramAndTheCsv)
{
    TMessdaten m = testsupport::fuenfSchranken();
    m.ZeitHell[3] = m.ZeitDunkel[3];  // a single-sample dark phase: no speed
    m_form->Messdaten = m;
    m_form->Diagramm1->trigger();
    Diagramm& d = *m_form->diagramm();
    QScatterSeries* fahne = serie(d.vtChart(), "vtFahne");
    ASSERT_NE(fahne, nullptr);
    EXPECT_TRUE(fahne->points().isEmpty());
    for (const char* ungueltig : {"abc", "0", "-2"}) {
        d.fahnenbreiteFeld()->setText(QString::fromUtf8(ungueltig));
        EXPECT_TRUE(fahne->points().isEmpty()) << ungueltig;
    }
    d.fahnenbreiteFeld()->setText(QStringLiteral("1,0"));
    ASSERT_EQ(fahne->points().size(), 4);
    EXPECT_DOUBLE_EQ(fahne->points()[0].x(), 0.01);
    EXPECT_NEAR(fahne->points()[0].y(), 0.5, 1e-12);  // 1 cm in 0.02 s
    EXPECT_DOUBLE_EQ(fahne->points()[2].x(), 0.61);

    const QString csv = QDir::current().filePath(QStringLiteral("fahne.csv"));
    m_dialogs.answers.push_back(csv);
    m_form->ExportierenCsv1->trigger();
    const QString text = QString::fromUtf8(testsupport::fileContents(csv));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "Position in m;Zeit dunkel in s;Zeit hell in s;Dunkelzeit in s;Geschwindigkeit in m/s\r\n0;0;0,02;0,02;0,5\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("0,2;0,45;0,45;0;\r\n"))) << text.toStdString();
    // Without a width the export is as before.
    d.fahnenbreiteFeld()->clear();
    EXPECT_TRUE(fahne->points().isEmpty());
    EXPECT_EQ(csvexport::format(m, 5, d.fahnenbreite()), csvexport::format(m, 5));
}

}  // namespace
