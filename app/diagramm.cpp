// Diagram window: s-t and v-t diagrams in Qt Charts, the parabola fit and the PNG image.
#include "app/diagramm.h"

#include "core/auswertung.h"
#include "core/csvexport.h"
#include "app/filedialogs.h"
#include "app/zahlfeld.h"
#include "common/errorbox.h"
#include "common/errors.h"
#include "common/fileio.h"
#include "common/numfmt.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Points of the fitted curves drawn between the first and the last time.
constexpr int kKurvenPunkte = 64;

// The decimals of an axis's labels, kept on the axis.
const char* const kDezimalen = "dezimalen";

// An axis whose tick labels the program writes itself with the pattern formatter, with the
// regional separator and without a minus sign on a value that shows as zero (a tick at
// zero computed as a tiny negative number would otherwise read "-0,0").
QCategoryAxis* neueAchse(const QString& titel, int dezimalen)
{
    auto* achse = new QCategoryAxis;
    achse->setTitleText(titel);
    achse->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    achse->setProperty(kDezimalen, dezimalen);
    return achse;
}

// Labels at the axis's ticks, with more decimals where the ticks lie closer than the
// axis's own decimals tell apart.
void beschrifte(QCategoryAxis* achse)
{
    for (const QString& name : achse->categoriesLabels())
        achse->remove(name);
    const int ticks = std::max(2, achse->tickCount());
    const double lo = achse->min();
    const double hi = achse->max();
    const double schritt = (hi - lo) / (ticks - 1);
    int dezimalen = achse->property(kDezimalen).toInt();
    while (dezimalen < 6 && schritt < 0.999 * std::pow(10.0, -dezimalen))
        ++dezimalen;
    achse->setStartValue(lo);
    for (int i = 0; i < ticks; ++i) {
        const double wert = i == ticks - 1 ? hi : lo + i * schritt;
        achse->append(common::formatPattern(wert, dezimalen), wert);
    }
}

// Range of one axis in x or y: from zero (or a measured value below it) to the largest value
// of every series with a little room, in steps of 1, 2, 2.5 or 5 times a power of ten, so
// that the axis ends at the step after the data (19 s of data: up to 20 s, not 30). The
// lower end follows the measured points (`punkte`) only: a fitted curve that dips below
// zero is cut at the axis. An empty diagram shows 0 to 1.
void passeAchseAn(QCategoryAxis* achse, const QList<QXYSeries*>& punkte, const QList<QXYSeries*>& serien, bool x)
{
    double lo = 0.0;
    double hi = 0.0;
    for (const QXYSeries* serie : punkte)
        for (const QPointF& p : serie->points())
            lo = std::min(lo, x ? p.x() : p.y());
    for (const QXYSeries* serie : serien)
        for (const QPointF& p : serie->points())
            hi = std::max(hi, x ? p.x() : p.y());
    if (hi - lo <= 0.0)
        hi = lo + 1.0;
    else
        hi += 0.03 * (hi - lo);
    const double roh = (hi - lo) / 5.0;
    const double zehner = std::pow(10.0, std::floor(std::log10(roh)));
    double schritt = 10.0 * zehner;
    for (const double m : {1.0, 2.0, 2.5, 5.0})
        if (m * zehner >= roh) {
            schritt = m * zehner;
            break;
        }
    const double von = std::floor(lo / schritt + 1e-9) * schritt;
    const double bis = std::ceil(hi / schritt - 1e-9) * schritt;
    achse->setRange(von, bis);
    achse->setTickCount(static_cast<int>(std::lround((bis - von) / schritt)) + 1);
    beschrifte(achse);
}

// The legend under a diagram as a line of text: it wraps where the diagram is narrow, where
// the chart's own legend cut its labels. Each series that holds points, by its mark and colour.
QString legende(QChart* chart)
{
    QStringList teile;
    for (QAbstractSeries* s : chart->series()) {
        auto* xy = qobject_cast<QXYSeries*>(s);
        if (!xy || xy->points().isEmpty() || !xy->isVisible())
            continue;
        const auto* punkte = qobject_cast<QScatterSeries*>(s);
        const QString zeichen =
            !punkte ? QStringLiteral("━━")
                    : (punkte->markerShape() == QScatterSeries::MarkerShapeRectangle ? QStringLiteral("■")
                                                                                     : QStringLiteral("●"));
        teile << QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;%3")
                     .arg(xy->color().name(), zeichen, s->name().toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
    }
    // One series needs no legend.
    return teile.size() > 1 ? teile.join(QStringLiteral(" &nbsp; ")) : QString();
}

QChartView* neueAnsicht(const QString& titel, QScatterSeries* punkte, QLineSeries* kurve,
                        const QString& yTitel, int yDezimalen)
{
    auto* chart = new QChart;
    chart->setTitle(titel);
    punkte->setMarkerSize(9.0);
    chart->addSeries(kurve);
    chart->addSeries(punkte);
    QCategoryAxis* x = neueAchse(QStringLiteral("Zeit in s"), 2);
    QCategoryAxis* y = neueAchse(yTitel, yDezimalen);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    chart->legend()->hide();  // the window writes the legend under the diagram
    auto* ansicht = new QChartView(chart);
    ansicht->setRenderHint(QPainter::Antialiasing);
    ansicht->setMinimumSize(360, 300);
    return ansicht;
}

QCategoryAxis* achse(QChart* chart, Qt::Orientation richtung)
{
    const QList<QAbstractAxis*> achsen = chart->axes(richtung);
    return achsen.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(achsen.constFirst());
}

}  // namespace

Diagramm::Diagramm(FileDialogs& dialogs, QWidget* parent, Art art)
    : QWidget(parent, Qt::Window), m_dialogs(dialogs), m_art(art)
{
    setObjectName(QStringLiteral("Diagramm"));
    setWindowTitle(QStringLiteral("Diagramm"));
    resize(960, 540);

    m_stPunkte = new QScatterSeries;
    m_stPunkte->setObjectName(QStringLiteral("stPunkte"));
    m_stPunkte->setName(QStringLiteral("Messwerte"));
    m_stParabel = new QLineSeries;
    m_stParabel->setObjectName(QStringLiteral("stParabel"));
    m_stParabel->setName(QStringLiteral("Ausgleichsparabel"));
    m_vtPunkte = new QScatterSeries;
    m_vtPunkte->setObjectName(QStringLiteral("vtPunkte"));
    m_vtPunkte->setName(QStringLiteral("mittlere Geschwindigkeit"));
    m_vtGerade = new QLineSeries;
    m_vtGerade->setObjectName(QStringLiteral("vtGerade"));
    m_vtGerade->setName(QStringLiteral("aus der Ausgleichsparabel"));

    m_diagramme = new QWidget(this);
    m_stAnsicht = neueAnsicht(QStringLiteral("s-t-Diagramm"), m_stPunkte, m_stParabel,
                              QStringLiteral("Weg in m"), 1);
    m_vtAnsicht = neueAnsicht(QStringLiteral("v-t-Diagramm"), m_vtPunkte, m_vtGerade,
                              QStringLiteral("Geschwindigkeit in m/s"), 2);
    // The diagrams, their legends and the acceleration: what the window shows and the image
    // holds.
    m_stLegende = new QLabel(m_diagramme);
    m_vtLegende = new QLabel(m_diagramme);
    for (QLabel* l : {m_stLegende, m_vtLegende}) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignHCenter);
        l->setTextFormat(Qt::RichText);
    }
    m_beschleunigung = new QLabel(m_diagramme);
    m_beschleunigung->setAlignment(Qt::AlignHCenter);
    auto* raster = new QGridLayout(m_diagramme);
    raster->setContentsMargins(0, 0, 0, 0);
    raster->addWidget(m_stAnsicht, 0, 0);
    raster->addWidget(m_vtAnsicht, 0, 1);
    raster->addWidget(m_stLegende, 1, 0);
    raster->addWidget(m_vtLegende, 1, 1);
    raster->addWidget(m_beschleunigung, 2, 0, 1, 2);
    raster->setRowStretch(0, 1);

    m_parabel = new QCheckBox(QStringLiteral("Ausgleichsparabel"), this);
    m_bildSpeichern = new QPushButton(QStringLiteral("Als Bild speichern"), this);
    connect(m_parabel, &QCheckBox::toggled, this, [this] { zeichneParabel(); });
    connect(m_bildSpeichern, &QPushButton::clicked, this,
            [this] { common::runGuarded([this] { bildSpeichernClick(); }); });

    auto* knopfZeile = new QHBoxLayout;
    knopfZeile->addWidget(m_parabel);
    knopfZeile->addSpacing(12);
    knopfZeile->addStretch(1);
    knopfZeile->addWidget(m_bildSpeichern);

    auto* spalte = new QVBoxLayout(this);
    spalte->addWidget(m_diagramme, 1);
    spalte->addLayout(knopfZeile);

    if (m_art == Art::Fahrt) {
        // The speed at each barrier from the flag's width, beside the mean speeds.
        m_vtFahne = new QScatterSeries;
        m_vtFahne->setObjectName(QStringLiteral("vtFahne"));
        m_vtFahne->setName(QStringLiteral("Geschwindigkeit an der Schranke"));
        m_vtFahne->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        m_vtFahne->setMarkerSize(8.0);
        vtChart()->addSeries(m_vtFahne);
        for (QAbstractAxis* a : vtChart()->axes())
            m_vtFahne->attachAxis(a);
        // A width of 0,1 to 20 cm, typed with a comma or a point; empty: no flag speeds.
        m_fahnenbreiteZahl = new ZahlFeld(QStringLiteral("cm"), {0.1, 20.0, false, true}, this);
        m_fahnenbreite = m_fahnenbreiteZahl->feld();
        m_fahnenbreite->setObjectName(QStringLiteral("Fahnenbreite"));
        m_fahnenbreite->setMaximumWidth(70);
        auto* fahneText = new QLabel(QStringLiteral("Fahnenbreite"), this);
        fahneText->setBuddy(m_fahnenbreite);
        knopfZeile->insertWidget(knopfZeile->count() - 2, fahneText, 0, Qt::AlignTop);
        knopfZeile->insertWidget(knopfZeile->count() - 2, m_fahnenbreiteZahl, 0, Qt::AlignTop);
        connect(m_fahnenbreite, &QLineEdit::textChanged, this, [this] {
            m_fahnenbreiteZahl->pruefe();
            zeichneFahne();
        });
    } else if (m_art == Art::Pendel) {
        setWindowTitle(QStringLiteral("Diagramm: Pendel"));
        stChart()->setTitle(QStringLiteral("Periodendauer"));
        m_stPunkte->setName(QStringLiteral("Periode"));
        if (QCategoryAxis* y = achse(stChart(), Qt::Vertical)) {
            y->setTitleText(QStringLiteral("Periode in s"));
            y->setProperty(kDezimalen, 3);
        }
        m_vtAnsicht->hide();
        m_parabel->hide();
    } else {
        setWindowTitle(QStringLiteral("Diagramm: Lattenzaun"));
        m_parabel->setChecked(true);
    }

    zeichneParabel();
}

void Diagramm::zeigeVersuch(const QList<QPointF>& erste, const QList<QPointF>& zweite, const QString& dateiname)
{
    m_dateiname = dateiname;
    m_stPunkte->replace(erste);
    m_vtPunkte->replace(zweite);
    zeichneParabel();
}

std::optional<double> Diagramm::fahnenbreite() const
{
    if (!m_fahnenbreiteZahl)
        return std::nullopt;
    const std::optional<double> cm = m_fahnenbreiteZahl->wert();
    return cm ? std::optional<double>(*cm / 100.0) : std::nullopt;
}

void Diagramm::zeichneFahne()
{
    if (!m_vtFahne)
        return;
    const auto breite = fahnenbreite();
    m_vtFahne->replace(breite ? auswertung::fahnenPunkte(m_messdaten, m_schranken, *breite) : QList<QPointF>());
    zeichneParabel();
}

QChart* Diagramm::stChart() const
{
    return m_stAnsicht->chart();
}

QChart* Diagramm::vtChart() const
{
    return m_vtAnsicht->chart();
}

void Diagramm::zeige(const TMessdaten& messdaten, int schranken, const QString& dateiname)
{
    m_dateiname = dateiname;
    m_stPunkte->replace(auswertung::stPunkte(messdaten, schranken));
    m_vtPunkte->replace(auswertung::vtPunkte(messdaten, schranken));
    m_messdaten = messdaten;
    m_schranken = schranken;
    zeichneFahne();
    zeichneParabel();
}

void Diagramm::zeichneParabel()
{
    QList<QPointF> parabel;
    QList<QPointF> gerade;
    QString text;
    if (m_parabel->isChecked()) {
        const QList<QPointF> punkte = m_stPunkte->points();
        if (const auto fit = auswertung::passeParabelAn(punkte)) {
            const auto [erster, letzter] = std::minmax_element(
                punkte.cbegin(), punkte.cend(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
            const double t0 = erster->x();
            const double t1 = letzter->x();
            for (int i = 0; i < kKurvenPunkte; ++i) {
                const double t = t0 + (t1 - t0) * i / (kKurvenPunkte - 1);
                parabel.append(QPointF(t, fit->weg(t)));
            }
            gerade = {QPointF(t0, fit->geschwindigkeit(t0)), QPointF(t1, fit->geschwindigkeit(t1))};
            text = QStringLiteral("Beschleunigung a = %1 m/s²").arg(common::formatPattern(fit->a, 2));
        } else {
            text = m_art == Art::Lattenzaun
                       ? QStringLiteral("Für eine Ausgleichsparabel fehlen Messwerte (mindestens drei Streifen).")
                       : QStringLiteral("Für eine Ausgleichsparabel fehlen Messwerte (mindestens drei Schranken).");
        }
    }
    m_stParabel->replace(parabel);
    m_vtGerade->replace(gerade);
    m_beschleunigung->setText(text);
    QList<QXYSeries*> vtSerien{m_vtPunkte, m_vtGerade};
    QList<QXYSeries*> vtMesswerte{m_vtPunkte};
    if (m_vtFahne) {
        vtSerien.append(m_vtFahne);
        vtMesswerte.append(m_vtFahne);
    }
    passeAchseAn(achse(stChart(), Qt::Horizontal), {m_stPunkte}, {m_stPunkte, m_stParabel}, true);
    passeAchseAn(achse(stChart(), Qt::Vertical), {m_stPunkte}, {m_stPunkte, m_stParabel}, false);
    passeAchseAn(achse(vtChart(), Qt::Horizontal), vtMesswerte, vtSerien, true);
    passeAchseAn(achse(vtChart(), Qt::Vertical), vtMesswerte, vtSerien, false);
    // The legend tells points and fitted curves apart; with one series it is not needed.
    m_stLegende->setText(legende(stChart()));
    m_vtLegende->setText(legende(vtChart()));
    m_vtLegende->setVisible(m_vtAnsicht->isVisibleTo(this));
}

QImage Diagramm::bild()
{
    ensurePolished();
    if (QLayout* l = layout())
        l->activate();
    return m_diagramme->grab().toImage();
}

void Diagramm::speichereBild(const QString& path)
{
    QByteArray bytes;
    QBuffer puffer(&bytes);
    puffer.open(QIODevice::WriteOnly);
    if (!bild().save(&puffer, "PNG"))
        throw common::AppError(QStringLiteral("Das Bild der Diagramme konnte nicht erzeugt werden"));
    common::mitDatei(path, [&] { common::replaceFile(path, bytes); });
}

void Diagramm::bildSpeichernClick()
{
    const auto chosen = m_dialogs.getPngSaveFileName(this, csvexport::vorschlag(m_dateiname, QStringLiteral("png")));
    if (!chosen || chosen->isEmpty())
        return;
    speichereBild(csvexport::mitEndung(*chosen, QStringLiteral("png")));
}
