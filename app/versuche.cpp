// Picket fence and pendulum in the window: the settings dialogs and the experiment window.
#include "app/versuche.h"

#include "core/csvexport.h"
#include "app/diagramm.h"
#include "app/filedialogs.h"
#include "app/signalview.h"
#include "app/zahlfeld.h"
#include "common/errorbox.h"
#include "common/errors.h"
#include "common/fileio.h"
#include "common/numfmt.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Asks in two small dialogs for the settings of a timing experiment and runs it in a window of its
// own. A start takes the shared input, and each buffer then goes to the detector and the signal
// checker. Table, summary, diagram and CSV are worked out afresh from the detector's dark phases,
// so no results are stored beside them. m_gezeigt, the number of phases shown, decides whether the
// view is rebuilt, and m_gesichert whether results may be dropped without a question. The input
// must be given back on every way out: last buffer, cancel, close and destruction.
constexpr std::uint32_t kRot = 0xFF0000;
constexpr std::uint32_t kGruen = 0x008000;

// QDialog::accept is virtual, so a click on "OK" reaches the override of the dialog passed in, and
// with it the range check, although the base class is named in the connection. The box is a child
// of the dialog and is deleted with it.
QDialogButtonBox* knoepfe(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // Fixed texts keep the labels German whatever translation Qt has loaded.
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// The first field takes the focus with its text selected, so that typing replaces it.
void ersteFeldWaehlen(ZahlFeld* feld)
{
    feld->feld()->setFocus(Qt::TabFocusReason);
    feld->feld()->selectAll();
}

// "OK" with a field outside its range: the sentence beside it, the focus in it.
bool alleGueltig(std::initializer_list<ZahlFeld*> felder)
{
    bool ok = true;
    for (ZahlFeld* f : felder) {
        // pruefe() stands before `ok` on purpose: it runs for each field even after one has
        // failed, so that several bad fields are all checked in one go. With the operands swapped,
        // the check would stop at the first. `ok` then gives the focus to the first bad field
        // alone.
        if (!f->pruefe() && ok) {
            ersteFeldWaehlen(f);
            ok = false;
        }
    }
    return ok;
}

// Times with five decimals, other numbers with three, in the results view.
const experimente::Zahlformat kAnsicht{[](double t) { return common::formatPattern(t, 5); },
                                       [](double v) { return common::formatPattern(v, 3); }};
// The general number formatter in the CSV file, as in the run's export.
const experimente::Zahlformat kCsv{[](double t) { return common::formatGeneral(t); },
                                   [](double v) { return common::formatGeneral(v); }};

QString perioden(int n)
{
    return n == 1 ? QStringLiteral("1 Periode") : QStringLiteral("%1 Perioden").arg(n);
}

}  // namespace

// The limit the detector is started with. A fence darkens the barrier once per band, so 10 bands
// give 10 phases; a pendulum passes more than once per period, so its periods are first converted
// into passages.
int VersuchEinstellung::grenze() const
{
    return art == Art::Lattenzaun ? streifen : experimente::durchgaengeFuer(perioden);
}

LattenzaunDialog::LattenzaunDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Lattenzaun"));
    m_abstand = new ZahlFeld(QStringLiteral("cm"),
                             {VersuchBereiche::kAbstandMinCm, VersuchBereiche::kAbstandMaxCm}, this);
    // Lengths are kept in metres and typed in centimetres: 0.05 m stands in the field as 5, and
    // einstellung() divides by 100 again.
    m_abstand->setWert(experimente::kStandardStreifenabstand * 100.0);
    m_streifen = new ZahlFeld(QString(), {double(VersuchBereiche::kStreifenMin), double(experimente::kHoechstStreifen), true}, this);
    m_streifen->setWert(experimente::kStandardStreifen);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Streifenabstand:"), m_abstand);
    form->addRow(QStringLiteral("Anzahl der Streifen:"), m_streifen);
    form->addRow(knoepfe(this));
}

// Done on each showing and not in the constructor, so that a dialog shown again also starts in its
// first field.
void LattenzaunDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ersteFeldWaehlen(m_abstand);
}

// Without the call of the base class the dialog stays open, so a caller sees it accepted only with
// both fields valid.
void LattenzaunDialog::accept()
{
    if (alleGueltig({m_abstand, m_streifen}))
        QDialog::accept();
}

// Meant to be read after the dialog was accepted, when both fields have passed the check. A field
// without a value falls back to the default; for the spacing that default is in cm like the field,
// because the division by 100 applies to both. The pendulum members keep the defaults of the
// struct.
VersuchEinstellung LattenzaunDialog::einstellung() const
{
    VersuchEinstellung e;
    e.art = VersuchEinstellung::Art::Lattenzaun;
    e.streifenabstand = m_abstand->wert().value_or(experimente::kStandardStreifenabstand * 100.0) / 100.0;
    e.streifen = static_cast<int>(m_streifen->wert().value_or(experimente::kStandardStreifen));
    return e;
}

PendelDialog::PendelDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pendel"));
    // An empty field is a valid answer here: the placeholder "ohne" shows in it, and einstellung()
    // then leaves the width unset.
    m_breite = new ZahlFeld(QStringLiteral("cm"),
                            {VersuchBereiche::kBreiteMinCm, VersuchBereiche::kBreiteMaxCm, false, true}, this);
    m_breite->feld()->setPlaceholderText(QStringLiteral("ohne"));
    m_perioden = new ZahlFeld(QString(), {1.0, double(experimente::kHoechstPerioden), true}, this);
    m_perioden->setWert(experimente::kStandardPerioden);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Breite des Pendelkörpers (freiwillig):"), m_breite);
    form->addRow(QStringLiteral("Anzahl der Perioden:"), m_perioden);
    form->addRow(knoepfe(this));
}

void PendelDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ersteFeldWaehlen(m_breite);
}

void PendelDialog::accept()
{
    if (alleGueltig({m_breite, m_perioden}))
        QDialog::accept();
}

VersuchEinstellung PendelDialog::einstellung() const
{
    VersuchEinstellung e;
    e.art = VersuchEinstellung::Art::Pendel;
    // No width stays an empty optional and does not become 0, so that the evaluation can tell the
    // two apart. An entry of 2 cm becomes 0.02 m.
    if (const auto cm = m_breite->wert())
        e.breite = *cm / 100.0;
    e.perioden = static_cast<int>(m_perioden->wert().value_or(experimente::kStandardPerioden));
    return e;
}

// Builds the widgets, then prepares the detector and fills the empty view; the input is not
// touched before "Messung starten". The file dialogs and the input are held by reference and must
// outlive the window, whose destructor still calls the input. Qt::Window makes it a window of its
// own even with a parent.
VersuchFenster::VersuchFenster(const VersuchEinstellung& einstellung, const std::int32_t& mindestamplitude,
                               FileDialogs& dialogs, Eingang& eingang, QWidget* parent)
    : QWidget(parent, Qt::Window), m_einstellung(einstellung), m_detektor(mindestamplitude),
      m_pruefer(mindestamplitude), m_dialogs(dialogs),
      m_eingang(eingang)
{
    // Closed, the window is gone with its results (darfGehen() asked first).
    setAttribute(Qt::WA_DeleteOnClose);
    const bool zaun = einstellung.art == VersuchEinstellung::Art::Lattenzaun;
    // More than a label for lookups: messort() and darfGehen() put this name into the sentences
    // the user reads.
    setObjectName(zaun ? QStringLiteral("Lattenzaun") : QStringLiteral("Pendel"));
    QString titel;
    if (zaun) {
        titel = QStringLiteral("Lattenzaun: %1 Streifen im Abstand von %2 cm")
                    .arg(einstellung.streifen)
                    .arg(common::formatGeneral(einstellung.streifenabstand * 100.0));
    } else {
        titel = QStringLiteral("Pendel: ") + perioden(einstellung.perioden);
        if (einstellung.breite)
            titel += QStringLiteral(", Breite des Pendelkörpers %1 cm").arg(common::formatGeneral(*einstellung.breite * 100.0));
    }
    setWindowTitle(titel);
    resize(620, 560);

    auto* kopf = new QLabel(titel, this);
    kopf->setWordWrap(true);
    QFont fett = kopf->font();
    fett.setBold(true);
    kopf->setFont(fett);

    m_start = new QPushButton(QStringLiteral("Messung starten"), this);
    m_abbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_status = new QLabel(this);
    QFont statusSchrift = m_status->font();
    statusSchrift.setBold(true);
    statusSchrift.setPointSize(statusSchrift.pointSize() + 2);
    m_status->setFont(statusSchrift);
    m_meldung = new QLabel(this);
    m_meldung->setWordWrap(true);
    m_luecken = new QLabel(this);
    m_luecken->setWordWrap(true);
    // Both labels stay hidden while they have no text, so that they take no room in the column.
    for (QLabel* rotesLabel : {m_meldung, m_luecken}) {
        QPalette rot = rotesLabel->palette();
        rot.setColor(QPalette::WindowText, QColor::fromRgb(kRot));
        rotesLabel->setPalette(rot);
        rotesLabel->hide();
    }
    // The click handlers run inside runGuarded() because Qt does not support exceptions thrown
    // through its signal dispatch, and aufnahmeSpeichernClick(), for one, throws when there is
    // nothing to save.
    connect(m_start, &QPushButton::clicked, this, [this] { common::runGuarded([this] { messungStartenClick(); }); });
    connect(m_abbrechen, &QPushButton::clicked, this, [this] { common::runGuarded([this] { abbrechenClick(); }); });

    m_tabelle = new QTableWidget(this);
    m_tabelle->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tabelle->verticalHeader()->hide();
    m_tabelle->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_zusammenfassung = new QLabel(this);
    m_zusammenfassung->setFont(statusSchrift);
    m_zusammenfassung->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_erlaeuterung = new QLabel(this);
    m_erlaeuterung->setWordWrap(true);
    m_anzahl = new QLabel(this);
    m_warnungen = new QLabel(this);
    m_warnungen->setWordWrap(true);
    {
        QPalette pal = m_warnungen->palette();
        pal.setColor(QPalette::WindowText, SignalView::warningColour());
        m_warnungen->setPalette(pal);
    }
    m_warnungen->hide();

    auto* diagramm = new QPushButton(QStringLiteral("Diagramm"), this);
    auto* csv = new QPushButton(QStringLiteral("Exportieren (CSV)"), this);
    auto* wav = new QPushButton(QStringLiteral("Aufnahme speichern"), this);
    connect(diagramm, &QPushButton::clicked, this, [this] { common::runGuarded([this] { diagrammClick(); }); });
    connect(csv, &QPushButton::clicked, this, [this] { common::runGuarded([this] { exportierenClick(); }); });
    connect(wav, &QPushButton::clicked, this, [this] { common::runGuarded([this] { aufnahmeSpeichernClick(); }); });

    auto* messZeile = new QHBoxLayout;
    messZeile->addWidget(m_start);
    messZeile->addWidget(m_abbrechen);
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
    spalte->addWidget(m_meldung);
    spalte->addWidget(m_luecken);
    spalte->addWidget(m_tabelle, 1);
    spalte->addWidget(m_zusammenfassung);
    spalte->addWidget(m_erlaeuterung);
    spalte->addWidget(m_anzahl);
    spalte->addWidget(m_warnungen);
    spalte->addLayout(knopfZeile);

    // The detector comes first, as aktualisiere() reads its phases. m_gezeigt still has its start
    // value, which no phase count equals, so even zero phases set up the column headings.
    m_detektor.start(m_einstellung.grenze());
    aktualisiere();
}

// Covers the ways out that send no close event, such as the deletion of the parent. Without it the
// input would keep a reference to a destroyed measurement.
VersuchFenster::~VersuchFenster()
{
    m_eingang.beende(*this);
}

// Asked of the input each time and not kept in a flag, so that the answer is right even after
// another measurement has taken over.
bool VersuchFenster::misst() const
{
    return m_eingang.haelt(*this);
}

QString VersuchFenster::messort() const
{
    return QStringLiteral("im Fenster „%1“").arg(objectName());
}

void VersuchFenster::setzeStatus(const QString& text, std::uint32_t rgb)
{
    m_status->setText(text);
    QPalette pal = m_status->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(rgb));
    m_status->setPalette(pal);
}

// An empty text clears and hides the line; a successful start uses this to remove the message of
// an earlier failure.
void VersuchFenster::setzeMeldung(const QString& text)
{
    m_meldung->setText(text);
    m_meldung->setVisible(!text.isEmpty());
}

// The order matters. The question about old results and the release of the input come first, and a
// "no" at either returns before anything is reset, so the results shown stay. Only then is the
// detector restarted and the input requested. A window that is measuring already skips its own
// question and goes straight to freigeben().
void VersuchFenster::messungStartenClick()
{
    // A new measurement replaces the results shown: not without a question while they are
    // neither exported nor saved.
    if (!misst() && !darfGehen(QStringLiteral("eine neue Messung zu starten")))
        return;
    // While another measurement records, this one starts only when the user ends that one.
    if (!m_eingang.freigeben(*this, this))
        return;
    // The kind of barrier of the settings holds from this start on.
    const Schrankenart art = m_schrankenart ? m_schrankenart() : Schrankenart{};
    m_detektor.start(m_einstellung.grenze(), art);
    m_gestartet = true;
    m_gesichert = false;
    m_luecken->clear();
    m_luecken->hide();
    // Forces a rebuild. At the first start the count is 0 before and after, so aktualisiere()
    // would otherwise return early and the summary, which shows only once m_gestartet is set,
    // would stay blank.
    m_gezeigt = static_cast<std::size_t>(-1);
    aktualisiere();
    // A failed start leaves here, before the recording's kind of barrier is set and before the
    // checker is restarted.
    if (!m_eingang.starte(*this)) {
        setzeStatus(QStringLiteral("  Aufnahme nicht gestartet  "), kRot);
        setzeMeldung(m_eingang.fehlerText() + QLatin1Char('.'));
        return;
    }
    // The recording names the kind of barrier it is measured with.
    m_aufnahme.setSchrankenart(art);
    setzeMeldung(QString());
    setzeStatus(QStringLiteral("  Warte auf Start  "), kRot);
    // What the checker saw of the last measurement goes with it; it judges the signal by the
    // kind of barrier.
    m_pruefer.start(art);
    zeigeWarnungen();
}

// Called for every buffer, so the findings last shown are kept for comparison and an unchanged
// state returns before any text is built.
void VersuchFenster::zeigeWarnungen()
{
    if (m_pruefer.findings() == m_gezeigteBefunde)
        return;
    m_gezeigteBefunde = m_pruefer.findings();
    QStringList zeilen;
    for (const SignalWarning& w : m_pruefer.warnings())
        zeilen << QStringLiteral("Warnung: ") + w.text;
    m_warnungen->setText(zeilen.join(QLatin1Char('\n')));
    m_warnungen->setVisible(!zeilen.isEmpty());
}

// Without the check, a click after the end would overwrite "Messung beendet" with "Abgebrochen".
// Phases found so far stay on view and still count as unsaved.
void VersuchFenster::abbrechenClick()
{
    if (!misst())
        return;
    m_eingang.beende(*this);
    setzeStatus(QStringLiteral("   Abgebrochen    "), kRot);
}

void VersuchFenster::beende()
{
    abbrechenClick();
}

void VersuchFenster::abgeloest()
{
    // The input is already the other measurement's.
    setzeStatus(QStringLiteral("   Abgebrochen    "), kRot);
}

// Changes only the status and the message; the phases found so far stay and can be exported.
// `grund` is used for a failure alone and comes without its full stop, which is added here.
void VersuchFenster::eingangBeendet(const QString& grund, bool dateiEnde)
{
    if (dateiEnde) {
        setzeStatus(QStringLiteral("  Aufnahmedatei zu Ende  "), kRot);
        setzeMeldung(QStringLiteral("Die abgespielte Aufnahmedatei ist zu Ende: die Messung endet hier. "
                                    "Ein neuer Start spielt sie von vorn."));
    } else {
        setzeStatus(QStringLiteral("  Aufnahme ausgefallen  "), kRot);
        setzeMeldung(grund + QLatin1Char('.'));
    }
}

// Takes one buffer of the running measurement. The detector's answer is kept and acted on last, so
// that the final buffer still reaches the checker and its phase is in the table before the input
// is given back.
void VersuchFenster::puffer(const char* buffer, std::int32_t sizeBytes)
{
    const bool mehr = m_detektor.feed(buffer, sizeBytes);
    m_pruefer.feed(buffer, sizeBytes);
    zeigeWarnungen();
    aktualisiere();
    // fehlendeWerte() only passes a gap on to the detector; its text appears here with the next
    // buffer. This stands outside aktualisiere() because a gap can come without a new phase, and
    // that method would then return early.
    const QString luecken = lueckenTexte(m_detektor.luecken(), m_detektor.nullpunkt());
    m_luecken->setText(luecken);
    m_luecken->setVisible(!luecken.isEmpty());
    if (!mehr) {
        m_eingang.beende(*this);
        setzeStatus(QStringLiteral("  Messung beendet  "), kRot);
    } else if (!m_detektor.phasen().empty() || m_detektor.istDunkel()) {
        // istDunkel() turns the line green during a darkness even while phasen() is still empty.
        // Until then "Warte auf Start" remains.
        setzeStatus(QStringLiteral("  Messung gestartet  "), kGruen);
    }
}

bool VersuchFenster::ungesichert() const
{
    return !m_detektor.phasen().empty() && !m_gesichert;
}

// `wozu` completes a German sentence after "um", so it has to be an infinitive phrase such as "das
// Fenster zu schließen". True means that the caller may go on; nothing is discarded or stopped
// here.
bool VersuchFenster::darfGehen(const QString& wozu)
{
    // A measurement that has found nothing yet ends without a question.
    if (!ungesichert())
        return true;
    const QString frage =
        misst() ? QStringLiteral("Im Fenster „%1“ läuft eine Messung. Soll sie mit ihren Ergebnissen verworfen "
                                 "werden, um %2?")
                      .arg(objectName(), wozu)
                : QStringLiteral("Die Ergebnisse im Fenster „%1“ sind weder exportiert noch als Aufnahme "
                                 "gespeichert. Sollen sie verworfen werden, um %2?")
                      .arg(objectName(), wozu);
    QMessageBox box(QMessageBox::Question, windowTitle(), frage, QMessageBox::NoButton, this);
    QPushButton* verwerfen = box.addButton(verwerfenKnopf(), QMessageBox::DestructiveRole);
    QPushButton* behalten = box.addButton(behaltenKnopf(), QMessageBox::RejectRole);
    // Enter and Esc both lead to keeping the results; they are given up only when "Verwerfen"
    // itself is chosen.
    box.setDefaultButton(behalten);
    box.setEscapeButton(behalten);
    box.exec();
    return box.clickedButton() == verwerfen;
}

// An ignored event leaves the window open and a running measurement untouched. An accepted one
// deletes the window, because of WA_DeleteOnClose.
void VersuchFenster::closeEvent(QCloseEvent* event)
{
    if (!darfGehen(QStringLiteral("das Fenster zu schließen"))) {
        event->ignore();
        return;
    }
    // The measurement ends with the window, and the input is free again.
    beende();
    event->accept();
}

// Evaluates the phases anew on each call, so the view and the CSV file rest on the same
// calculation and differ only in the number format. The first row holds the headings, and closing
// rows are included; aktualisiere() takes both off for the table.
QList<QStringList> VersuchFenster::zeilen(const experimente::Zahlformat& format) const
{
    const auto& phasen = m_detektor.phasen();
    if (m_einstellung.art == VersuchEinstellung::Art::Lattenzaun)
        return experimente::zeilen(
            experimente::werteLattenzaunAus(phasen, m_einstellung.streifenabstand, m_einstellung.streifen), format);
    return experimente::zeilen(experimente::wertePendelAus(phasen, m_einstellung.breite, m_einstellung.perioden),
                               format);
}

// Rebuilds table, summary and an open diagram from the phases. To force it without a new phase,
// callers first set m_gezeigt to the largest size_t, a count that never occurs.
void VersuchFenster::aktualisiere()
{
    // Only when a phase has been added: a buffer without one changes nothing here.
    const auto& phasen = m_detektor.phasen();
    if (phasen.size() == m_gezeigt)
        return;
    m_gezeigt = phasen.size();
    // A new phase makes an earlier export or saved recording incomplete, so the results count as
    // unsaved again. A forced rebuild clears the mark too, which diagrammClick() has to undo.
    if (!phasen.empty())
        m_gesichert = false;

    QList<QStringList> z = zeilen(kAnsicht);
    const QStringList kopf = z.takeFirst();
    const bool zaun = m_einstellung.art == VersuchEinstellung::Art::Lattenzaun;
    // The closing row is shown as the summary below the table.
    const qsizetype anzahl = zaun ? static_cast<qsizetype>(phasen.size())
                                  : static_cast<qsizetype>(phasen.size() >= 3 ? (phasen.size() - 1) / 2 : 0);
    // Keeps the measured rows and cuts off what follows. A fence has one row per phase. A pendulum
    // period runs from one passage to the next but one: 3 phases give 1 row, 4 still 1, 7 give (7
    // - 1) / 2 = 3, and fewer than 3 none.
    z = z.mid(0, anzahl);
    m_tabelle->setColumnCount(static_cast<int>(kopf.size()));
    m_tabelle->setHorizontalHeaderLabels(kopf);
    // Every heading readable however narrow the window is made.
    int breiteste = 0;
    for (const QString& k : kopf)
        breiteste = std::max(breiteste, m_tabelle->horizontalHeader()->fontMetrics().horizontalAdvance(k) + 16);
    // The widest heading sets the minimum for all columns. If it measures 100 pixels, each column
    // gets at least 116, and with 4 columns the table is never narrower than 4 * 116 + 24 = 488.
    m_tabelle->horizontalHeader()->setMinimumSectionSize(breiteste);
    m_tabelle->setMinimumWidth(breiteste * static_cast<int>(kopf.size()) + 24);
    m_tabelle->setRowCount(static_cast<int>(z.size()));
    for (int r = 0; r < z.size(); ++r)
        for (int c = 0; c < z[r].size(); ++c) {
            auto* item = new QTableWidgetItem(z[r][c]);
            item->setTextAlignment(c == 0 ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one that was in the cell
            // before.
            m_tabelle->setItem(r, c, item);
        }
    m_tabelle->scrollToBottom();

    // Before the first start there is nothing to sum up yet.
    QString summe, erlaeutert, gefunden;
    if (zaun) {
        const auto e = experimente::werteLattenzaunAus(phasen, m_einstellung.streifenabstand, m_einstellung.streifen);
        summe = experimente::zusammenfassung(e);
        erlaeutert = experimente::erlaeuterung(e);
        gefunden = experimente::anzahlText(e);
        // The diagram exists only after the first click on its button; from then on it follows
        // each new phase.
        if (m_diagramm)
            m_diagramm->zeigeVersuch(e.stPunkte(), e.vtPunkte(), QString());
    } else {
        const auto e = experimente::wertePendelAus(phasen, m_einstellung.breite, m_einstellung.perioden);
        summe = experimente::zusammenfassung(e);
        erlaeutert = experimente::erlaeuterung(e);
        gefunden = experimente::anzahlText(e);
        if (m_diagramm)
            m_diagramm->zeigeVersuch(e.periodenPunkte(), {}, QString());
    }
    m_zusammenfassung->setText(m_gestartet ? summe : QString());
    m_erlaeuterung->setText(m_gestartet ? erlaeutert : QString());
    m_anzahl->setText(m_gestartet ? gefunden : QString());
}

// Creates the diagram at the first click and uses the same one afterwards, bringing it to the
// front.
void VersuchFenster::diagrammClick()
{
    if (!m_diagramm)
        m_diagramm = new Diagramm(m_dialogs, this,
                                  m_einstellung.art == VersuchEinstellung::Art::Lattenzaun ? Diagramm::Art::Lattenzaun
                                                                                          : Diagramm::Art::Pendel);
    // A diagram just created has no points yet, and with an unchanged phase count aktualisiere()
    // would return before passing them on.
    m_gezeigt = static_cast<std::size_t>(-1);
    // Opening the diagram changes no results, yet the forced rebuild clears the mark when there
    // are phases. Without saving and restoring it, the user would be asked about results already
    // exported.
    const bool gesichert = m_gesichert;
    aktualisiere();
    m_gesichert = gesichert;
    m_diagramm->show();
    m_diagramm->raise();
    m_diagramm->activateWindow();
}

void VersuchFenster::exportierenClick()
{
    const auto chosen = m_dialogs.getCsvSaveFileName(this, QString());
    if (!chosen || chosen->isEmpty())
        return;
    const QString datei = csvexport::mitEndung(*chosen, QStringLiteral("csv"));
    // Written with kCsv and not with the rounded numbers of the view.
    common::mitDatei(datei, [&] { common::replaceFile(datei, csvexport::tabelle(zeilen(kCsv))); });
    // Reached only if the writing threw nothing. Exporting during a measurement is covered as
    // well, since the next phase clears the mark again.
    m_gesichert = true;
}

void VersuchFenster::aufnahmeSpeichernClick()
{
    // This experiment's own recording, whatever was measured elsewhere since.
    if (m_aufnahme.samples().empty())
        throw common::AppError(QStringLiteral("Keine Aufnahme vorhanden"));
    // The name used last is offered again; before the first saving the recording suggests one.
    const auto chosen = m_dialogs.getWavSaveFileName(
        this, m_aufnahmeName.isEmpty() ? m_aufnahme.standardName() : m_aufnahmeName);
    if (!chosen || chosen->isEmpty())
        return;
    m_aufnahmeName = csvexport::mitEndung(*chosen, QStringLiteral("wav"));
    common::mitDatei(m_aufnahmeName, [this] { m_aufnahme.save(m_aufnahmeName); });
    // Saved while it still records, the file lacks what comes after.
    if (!misst())
        m_gesichert = true;
}
