// Picket fence and pendulum in the window: the settings dialogs and the experiment window.
#include "app/versuche.h"

#include "core/csvexport.h"
#include "app/diagramm.h"
#include "app/filedialogs.h"
#include "common/errorbox.h"
#include "common/errors.h"
#include "common/fileio.h"
#include "common/numfmt.h"
#include "common/zahlenlocale.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

QDialogButtonBox* knoepfe(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

QSpinBox* anzahlFeld(QWidget* parent, int standard, int hoechstens)
{
    auto* feld = new QSpinBox(parent);
    feld->setRange(1, hoechstens);
    feld->setValue(standard);
    return feld;
}

// Times with five decimals, other numbers with three, in the results view.
const experimente::Zahlformat kAnsicht{[](double t) { return common::formatPattern(t, 5); },
                                       [](double v) { return common::formatPattern(v, 3); }};
// The general number formatter in the CSV file, as in the run's export.
const experimente::Zahlformat kCsv{[](double t) { return common::formatGeneral(t); },
                                   [](double v) { return common::formatGeneral(v); }};

}  // namespace

int VersuchEinstellung::grenze() const
{
    return art == Art::Lattenzaun ? streifen : experimente::durchgaengeFuer(perioden);
}

LattenzaunDialog::LattenzaunDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Lattenzaun"));
    m_abstand = new QDoubleSpinBox(this);
    m_abstand->setLocale(common::zahlenLocale());  // the program's decimal separator
    m_abstand->setDecimals(1);
    m_abstand->setRange(0.1, 100.0);
    m_abstand->setSingleStep(0.5);
    m_abstand->setValue(experimente::kStandardStreifenabstand * 100.0);
    m_abstand->setSuffix(QStringLiteral(" cm"));
    m_streifen = anzahlFeld(this, experimente::kStandardStreifen, experimente::kHoechstStreifen);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Streifenabstand:"), m_abstand);
    form->addRow(QStringLiteral("Anzahl der Streifen:"), m_streifen);
    form->addRow(knoepfe(this));
}

VersuchEinstellung LattenzaunDialog::einstellung() const
{
    VersuchEinstellung e;
    e.art = VersuchEinstellung::Art::Lattenzaun;
    e.streifenabstand = m_abstand->value() / 100.0;
    e.streifen = m_streifen->value();
    return e;
}

PendelDialog::PendelDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pendel"));
    m_breite = new QLineEdit(this);
    m_breite->setPlaceholderText(QStringLiteral("ohne"));
    m_perioden = anzahlFeld(this, experimente::kStandardPerioden, experimente::kHoechstPerioden);
    auto* breiteZeile = new QHBoxLayout;
    breiteZeile->addWidget(m_breite);
    breiteZeile->addWidget(new QLabel(QStringLiteral("cm (freiwillig)"), this));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Breite des Pendelkörpers:"), breiteZeile);
    form->addRow(QStringLiteral("Anzahl der Perioden:"), m_perioden);
    QDialogButtonBox* box = knoepfe(this);
    m_ok = box->button(QDialogButtonBox::Ok);
    form->addRow(box);
    connect(m_breite, &QLineEdit::textChanged, this, [this] { pruefe(); });
}

namespace {

// The width field: empty means none; otherwise a positive number in cm.
std::optional<std::optional<double>> breiteInMetern(const QString& text)
{
    if (text.trimmed().isEmpty())
        return std::optional<double>();
    try {
        const double cm = common::toNumber(text);
        if (cm > 0.0 && std::isfinite(cm))
            return std::optional<double>(cm / 100.0);
    } catch (const common::ConversionError&) {
    }
    return std::nullopt;
}

}  // namespace

void PendelDialog::pruefe()
{
    // "OK" only with an empty field or a usable width.
    m_ok->setEnabled(breiteInMetern(m_breite->text()).has_value());
}

VersuchEinstellung PendelDialog::einstellung() const
{
    VersuchEinstellung e;
    e.art = VersuchEinstellung::Art::Pendel;
    e.breite = breiteInMetern(m_breite->text()).value_or(std::nullopt);
    e.perioden = m_perioden->value();
    return e;
}

VersuchFenster::VersuchFenster(const VersuchEinstellung& einstellung, const std::int32_t& mindestamplitude,
                               FileDialogs& dialogs, Aufnahmesteuerung aufnahme, QWidget* parent)
    : QWidget(parent, Qt::Window), m_einstellung(einstellung), m_detektor(mindestamplitude), m_dialogs(dialogs),
      m_aufnahme(std::move(aufnahme))
{
    const bool zaun = einstellung.art == VersuchEinstellung::Art::Lattenzaun;
    setObjectName(zaun ? QStringLiteral("Lattenzaun") : QStringLiteral("Pendel"));
    QString titel;
    if (zaun) {
        titel = QStringLiteral("Lattenzaun: %1 Streifen im Abstand von %2 cm")
                    .arg(einstellung.streifen)
                    .arg(common::formatPattern(einstellung.streifenabstand * 100.0, 1));
    } else {
        titel = QStringLiteral("Pendel: %1 Perioden").arg(einstellung.perioden);
        if (einstellung.breite)
            titel += QStringLiteral(", Breite des Pendelkörpers %1 cm")
                         .arg(common::formatPattern(*einstellung.breite * 100.0, 1));
    }
    setWindowTitle(titel);
    resize(620, 560);

    auto* kopf = new QLabel(titel, this);
    QFont fett = kopf->font();
    fett.setBold(true);
    kopf->setFont(fett);

    m_start = new QPushButton(QStringLiteral("Messung starten"), this);
    auto* abbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_status = new QLabel(this);
    QFont statusSchrift = m_status->font();
    statusSchrift.setBold(true);
    statusSchrift.setPointSize(statusSchrift.pointSize() + 2);
    m_status->setFont(statusSchrift);
    connect(m_start, &QPushButton::clicked, this, [this] { common::runGuarded([this] { messungStartenClick(); }); });
    connect(abbrechen, &QPushButton::clicked, this, [this] { common::runGuarded([this] { abbrechenClick(); }); });

    m_tabelle = new QTableWidget(this);
    m_tabelle->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tabelle->verticalHeader()->hide();
    m_tabelle->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_zusammenfassung = new QLabel(this);
    m_zusammenfassung->setFont(statusSchrift);
    m_anzahl = new QLabel(this);

    auto* diagramm = new QPushButton(QStringLiteral("Diagramm"), this);
    auto* csv = new QPushButton(QStringLiteral("Exportieren (CSV)"), this);
    auto* wav = new QPushButton(QStringLiteral("Aufnahme speichern"), this);
    connect(diagramm, &QPushButton::clicked, this, [this] { common::runGuarded([this] { diagrammClick(); }); });
    connect(csv, &QPushButton::clicked, this, [this] { common::runGuarded([this] { exportierenClick(); }); });
    connect(wav, &QPushButton::clicked, this, [this] { common::runGuarded([this] { m_aufnahme.speichere(); }); });

    auto* messZeile = new QHBoxLayout;
    messZeile->addWidget(m_start);
    messZeile->addWidget(abbrechen);
    messZeile->addSpacing(16);
    messZeile->addWidget(m_status, 1);
    auto* knopfZeile = new QHBoxLayout;
    knopfZeile->addWidget(diagramm);
    knopfZeile->addWidget(csv);
    knopfZeile->addWidget(wav);
    knopfZeile->addStretch(1);
    auto* spalte = new QVBoxLayout(this);
    spalte->addWidget(kopf);
    spalte->addLayout(messZeile);
    spalte->addWidget(m_tabelle, 1);
    spalte->addWidget(m_zusammenfassung);
    spalte->addWidget(m_anzahl);
    spalte->addLayout(knopfZeile);

    m_detektor.start(m_einstellung.grenze());
    aktualisiere();
}

void VersuchFenster::setzeStatus(const QString& text, std::uint32_t rgb)
{
    m_status->setText(text);
    QPalette pal = m_status->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(rgb));
    m_status->setPalette(pal);
}

void VersuchFenster::messungStartenClick()
{
    m_detektor.start(m_einstellung.grenze());
    m_misst = true;
    m_gezeigt = static_cast<std::size_t>(-1);
    aktualisiere();
    setzeStatus(QStringLiteral("  Warte auf Start  "), 0xFF0000);
    m_aufnahme.starte();
}

void VersuchFenster::abbrechenClick()
{
    if (!m_misst)
        return;
    m_misst = false;
    m_status->setText(QStringLiteral("   Abgebrochen    "));
    m_aufnahme.beende();
}

void VersuchFenster::puffer(const char* buffer, std::int32_t sizeBytes)
{
    if (!m_misst)
        return;
    const bool mehr = m_detektor.feed(buffer, sizeBytes);
    aktualisiere();
    if (!mehr) {
        m_misst = false;
        setzeStatus(QStringLiteral("  Messung beendet  "), 0xFF0000);
        m_aufnahme.beende();
    } else if (!m_detektor.phasen().empty() || m_detektor.istDunkel()) {
        setzeStatus(QStringLiteral("  Messung gestartet  "), 0x008000);
    }
}

QList<QStringList> VersuchFenster::zeilen(const experimente::Zahlformat& format) const
{
    const auto& phasen = m_detektor.phasen();
    if (m_einstellung.art == VersuchEinstellung::Art::Lattenzaun)
        return experimente::zeilen(
            experimente::werteLattenzaunAus(phasen, m_einstellung.streifenabstand, m_einstellung.streifen), format);
    return experimente::zeilen(experimente::wertePendelAus(phasen, m_einstellung.breite, m_einstellung.perioden),
                               format);
}

void VersuchFenster::aktualisiere()
{
    // Only when a phase has been added: a buffer without one changes nothing here.
    const auto& phasen = m_detektor.phasen();
    if (phasen.size() == m_gezeigt)
        return;
    m_gezeigt = phasen.size();

    QList<QStringList> z = zeilen(kAnsicht);
    const QStringList kopf = z.takeFirst();
    const bool zaun = m_einstellung.art == VersuchEinstellung::Art::Lattenzaun;
    // The closing row is shown as the summary below the table.
    const qsizetype anzahl = zaun ? static_cast<qsizetype>(phasen.size())
                                  : static_cast<qsizetype>(phasen.size() >= 3 ? (phasen.size() - 1) / 2 : 0);
    z = z.mid(0, anzahl);
    m_tabelle->setColumnCount(static_cast<int>(kopf.size()));
    m_tabelle->setHorizontalHeaderLabels(kopf);
    m_tabelle->setRowCount(static_cast<int>(z.size()));
    for (int r = 0; r < z.size(); ++r)
        for (int c = 0; c < z[r].size(); ++c) {
            auto* item = new QTableWidgetItem(z[r][c]);
            item->setTextAlignment(c == 0 ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
            m_tabelle->setItem(r, c, item);
        }
    m_tabelle->scrollToBottom();

    if (zaun) {
        const auto e = experimente::werteLattenzaunAus(phasen, m_einstellung.streifenabstand, m_einstellung.streifen);
        m_zusammenfassung->setText(experimente::zusammenfassung(e));
        m_anzahl->setText(experimente::anzahlText(e));
        if (m_diagramm)
            m_diagramm->zeigeVersuch(e.stPunkte(), e.vtPunkte(), QString());
    } else {
        const auto e = experimente::wertePendelAus(phasen, m_einstellung.breite, m_einstellung.perioden);
        m_zusammenfassung->setText(experimente::zusammenfassung(e));
        m_anzahl->setText(experimente::anzahlText(e));
        if (m_diagramm)
            m_diagramm->zeigeVersuch(e.periodenPunkte(), {}, QString());
    }
}

void VersuchFenster::diagrammClick()
{
    if (!m_diagramm)
        m_diagramm = new Diagramm(m_dialogs, this,
                                  m_einstellung.art == VersuchEinstellung::Art::Lattenzaun ? Diagramm::Art::Lattenzaun
                                                                                          : Diagramm::Art::Pendel);
    m_gezeigt = static_cast<std::size_t>(-1);
    aktualisiere();
    m_diagramm->show();
    m_diagramm->raise();
    m_diagramm->activateWindow();
}

void VersuchFenster::exportierenClick()
{
    const auto chosen = m_dialogs.getCsvSaveFileName(this, QString());
    if (!chosen || chosen->isEmpty())
        return;
    common::replaceFile(csvexport::mitEndung(*chosen, QStringLiteral("csv")), csvexport::tabelle(zeilen(kCsv)));
}
