// Diagram window: s-t and v-t diagrams in Qt Charts, the parabola fit and the PNG image.
#include "app/diagramm.h"

#include "core/auswertung.h"
#include "core/csvexport.h"
#include "app/filedialogs.h"
#include "common/errorbox.h"
#include "common/errors.h"
#include "common/fileio.h"
#include "common/numfmt.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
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

// Range of one axis over every point of `serien` in x or y: from zero (or a lower value)
// to the largest value with a little room, rounded to nice ticks. An empty diagram
// shows 0 to 1.
void passeAchseAn(QCategoryAxis* achse, const QList<QXYSeries*>& serien, bool x)
{
    double lo = 0.0;
    double hi = 0.0;
    for (const QXYSeries* serie : serien)
        for (const QPointF& p : serie->points()) {
            const double v = x ? p.x() : p.y();
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (hi - lo <= 0.0)
        hi = lo + 1.0;
    else
        hi += 0.05 * (hi - lo);
    achse->setRange(lo, hi);
    achse->applyNiceNumbers();
    beschrifte(achse);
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
    chart->legend()->setAlignment(Qt::AlignBottom);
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
    auto* diagrammZeile = new QHBoxLayout(m_diagramme);
    diagrammZeile->setContentsMargins(0, 0, 0, 0);
    diagrammZeile->addWidget(m_stAnsicht);
    diagrammZeile->addWidget(m_vtAnsicht);

    m_parabel = new QCheckBox(QStringLiteral("Ausgleichsparabel"), this);
    m_beschleunigung = new QLabel(this);
    m_bildSpeichern = new QPushButton(QStringLiteral("Als Bild speichern"), this);
    connect(m_parabel, &QCheckBox::toggled, this, [this] { zeichneParabel(); });
    connect(m_bildSpeichern, &QPushButton::clicked, this,
            [this] { common::runGuarded([this] { bildSpeichernClick(); }); });

    auto* knopfZeile = new QHBoxLayout;
    knopfZeile->addWidget(m_parabel);
    knopfZeile->addSpacing(12);
    knopfZeile->addWidget(m_beschleunigung);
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
        m_fahnenbreite = new QLineEdit(this);
        m_fahnenbreite->setObjectName(QStringLiteral("Fahnenbreite"));
        m_fahnenbreite->setMaximumWidth(70);
        auto* fahneText = new QLabel(QStringLiteral("Fahnenbreite"), this);
        fahneText->setBuddy(m_fahnenbreite);
        knopfZeile->insertWidget(knopfZeile->count() - 2, fahneText);
        knopfZeile->insertWidget(knopfZeile->count() - 2, m_fahnenbreite);
        knopfZeile->insertWidget(knopfZeile->count() - 2, new QLabel(QStringLiteral("cm"), this));
        connect(m_fahnenbreite, &QLineEdit::textChanged, this, [this] { zeichneFahne(); });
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
    if (!m_fahnenbreite || m_fahnenbreite->text().trimmed().isEmpty())
        return std::nullopt;
    try {
        const double cm = common::toNumber(m_fahnenbreite->text());
        if (cm > 0.0 && std::isfinite(cm))
            return cm / 100.0;
    } catch (const common::ConversionError&) {
        // Not a number (yet): no flag speeds.
    }
    return std::nullopt;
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
            text = QStringLiteral("Für eine Ausgleichsparabel fehlen Messwerte (mindestens drei Schranken).");
        }
    }
    m_stParabel->replace(parabel);
    m_vtGerade->replace(gerade);
    m_beschleunigung->setText(text);
    // The legend tells points and fitted curves apart; without a fit it is not needed.
    const bool fahne = m_vtFahne && !m_vtFahne->points().isEmpty();
    stChart()->legend()->setVisible(m_parabel->isChecked());
    vtChart()->legend()->setVisible(m_parabel->isChecked() || fahne);

    QList<QXYSeries*> vtSerien{m_vtPunkte, m_vtGerade};
    if (m_vtFahne)
        vtSerien.append(m_vtFahne);
    passeAchseAn(achse(stChart(), Qt::Horizontal), {m_stPunkte, m_stParabel}, true);
    passeAchseAn(achse(stChart(), Qt::Vertical), {m_stPunkte, m_stParabel}, false);
    passeAchseAn(achse(vtChart(), Qt::Horizontal), vtSerien, true);
    passeAchseAn(achse(vtChart(), Qt::Vertical), vtSerien, false);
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
