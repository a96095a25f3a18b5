// The window of "Schranke prüfen".
#include "app/schrankenfenster.h"

#include "app/signalview.h"
#include "common/errorbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Checks a light barrier on the live recording and offers settings to take over. The first showing
// starts it: starte() claims the input, then puffer() feeds each buffer to the picture and the
// check until there is a finding, and gives the input back. The text shown joins the check's
// finding with the hint in m_hinweis; the handlers change one or both and call zeige() to bring
// text, colour and button in line. Closing or destroying the window releases the input too.
SchrankenFenster::SchrankenFenster(Eingang& eingang, EingangImMixer imMixer, std::int32_t schwelle, QWidget* parent)
    : QDialog(parent), m_eingang(eingang), m_imMixer(std::move(imMixer)), m_schwelle(schwelle)
{
    setObjectName(QStringLiteral("SchrankenFenster"));
    setWindowTitle(titel());
    setModal(true);

    m_aufforderung = new QLabel(SchrankenPruefung::aufforderung(), this);
    m_aufforderung->setWordWrap(true);
    QFont fett = m_aufforderung->font();
    fett.setBold(true);
    m_aufforderung->setFont(fett);

    m_view = new SignalView(m_monitor, m_aufnahme, m_schwelle, this);
    m_view->setMinimumHeight(150);
    m_view->setNurSignal(true);
    m_view->setSprungPegel(&m_sprungPegel);

    m_befund = new QLabel(this);
    m_befund->setWordWrap(true);
    m_befund->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_befund->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for six lines is reserved, so the signal above keeps its height when a short text gives
    // way to a longer finding.
    m_befund->setMinimumHeight(m_befund->fontMetrics().lineSpacing() * 6);

    m_neu = new QPushButton(QStringLiteral("Neu prüfen"), this);
    m_uebernehmen = new QPushButton(QStringLiteral("Übernehmen"), this);
    m_uebernehmen->setEnabled(false);
    m_uebernehmen->setToolTip(QStringLiteral("Setzt die vorgeschlagene Schrankenart und Mindestamplitude"));
    m_schliessen = new QPushButton(QStringLiteral("Schließen"), this);
    // Push buttons in a dialog are auto-default; left so, the Enter key could press one of them
    // unasked.
    for (QPushButton* k : {m_neu, m_uebernehmen, m_schliessen})
        k->setAutoDefault(false);
    connect(m_neu, &QPushButton::clicked, this, [this] { common::runGuarded([this] { starte(); }); });
    connect(m_uebernehmen, &QPushButton::clicked, this, [this] {
        // The button is enabled only with a finding, so a proposal exists here. It is stored
        // before accept(), whose done() ends the window.
        m_uebernommen = m_pruefung.befund().vorschlag;
        accept();
    });
    connect(m_schliessen, &QPushButton::clicked, this, &QDialog::reject);

    auto* knoepfe = new QHBoxLayout;
    knoepfe->addWidget(m_neu);
    knoepfe->addStretch(1);
    knoepfe->addWidget(m_uebernehmen);
    knoepfe->addWidget(m_schliessen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_aufforderung);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_befund);
    layout->addLayout(knoepfe);
    setMinimumSize(480, 400);
    resize(600, 460);
    zeige();
}

SchrankenFenster::~SchrankenFenster()
{
    // Covers destruction without a close: the input keeps a plain pointer to its holder, which
    // would otherwise dangle. If done() already let go, this does nothing.
    m_eingang.beende(*this);
}

void SchrankenFenster::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Qt can send further show events, for instance after hiding; only the first starts a check,
    // later ones leave the finding alone.
    if (!m_gestartet) {
        m_gestartet = true;
        common::runGuarded([this] { starte(); });
    }
}

// accept() and reject() both come through here, so Escape and the title bar's close button release
// the input as well.
void SchrankenFenster::done(int result)
{
    // The check ends with its window, and the input is free again.
    m_eingang.beende(*this);
    QDialog::done(result);
}

void SchrankenFenster::starte()
{
    m_hinweis.clear();
    // While this window still holds the input, the check restarts on the running recording:
    // neither the question here nor the start further down is needed.
    if (!misst()) {
        if (!m_eingang.freigeben(*this, this)) {
            m_hinweis = QStringLiteral("Es misst noch eine andere Messung; die Prüfung wartet, bis Sie sie beenden "
                                       "und „Neu prüfen“ drücken.");
            zeige();
            return;
        }
    }
    // The mixer as it is now: the teacher may have changed it before "Neu prüfen".
    if (m_imMixer)
        m_pruefung.setEingang(m_imMixer());
    // Reset before the input is started, so that the first buffer meets a fresh check and an empty
    // picture.
    m_pruefung.start();
    m_monitor = SignalMonitor();
    m_sprungPegel.stop();
    m_view->setSchrankenart(QString());
    if (!misst() && !m_eingang.starte(*this))
        m_hinweis = QStringLiteral("Aufnahme nicht gestartet: %1.").arg(m_eingang.fehlerText());
    m_view->clearFailure();
    zeige();
}

void SchrankenFenster::puffer(const char* buffer, std::int32_t sizeBytes)
{
    // The monitor goes first: its sample count must already include this buffer when the step
    // level's start is worked out below.
    m_monitor.feedBytes(buffer, sizeBytes);
    m_pruefung.feedBytes(buffer, sizeBytes);
    m_view->signalChanged();
    const SchrankenBefund& b = m_pruefung.befund();
    if (b.stand == SchrankenBefund::Stand::Erkannt) {
        // Decided: the input goes back; the proposal's amplitude is drawn in the signal.
        m_schwelle = b.vorschlag->mindestamplitude;
        m_view->setSchrankenart(Schrankenart::name(b.vorschlag->art) + QStringLiteral(" (Vorschlag)"));
        // A step's level as the proposal recovers it, over what was recorded (the check
        // keeps every sample since its start; the monitor may have seen more before it).
        const std::span<const std::int16_t> aufgenommen = m_pruefung.aufgenommen();
        // The difference is the check's first sample, counted as the monitor counts. With 50000
        // samples seen and 30000 kept since lost samples restarted the check, the level starts at
        // 20000.
        m_sprungPegel.start(*b.vorschlag, m_monitor.samplesSeen() - static_cast<std::int64_t>(aufgenommen.size()));
        m_sprungPegel.feed(aufgenommen, b.vorschlag->mindestamplitude);
        m_eingang.beende(*this);
    }
    zeige();
}

void SchrankenFenster::fehlendeWerte(const FehlendeWerte& f)
{
    // A finding already reached is kept; restarting would throw away the proposal that is on
    // offer.
    if (f.anzahl <= 0 || m_pruefung.befund().stand == SchrankenBefund::Stand::Erkannt)
        return;
    m_pruefung.start();
    m_hinweis = QStringLiteral("Die Aufnahme hat %1 Abtastwerte verloren; die Prüfung beginnt neu.").arg(f.anzahl);
    zeige();
}

void SchrankenFenster::abgeloest()
{
    // The input has already dropped this window as holder, so nothing is released here.
    m_hinweis = QStringLiteral("Eine andere Messung hat den Eingang übernommen; „Neu prüfen“ prüft erneut.");
    zeige();
}

void SchrankenFenster::eingangBeendet(const QString& grund, bool dateiEnde)
{
    m_hinweis = dateiEnde ? QStringLiteral("Die abgespielte Aufnahmedatei ist zu Ende.")
                          : QStringLiteral("Aufnahme ausgefallen: %1.").arg(grund);
    zeige();
}

void SchrankenFenster::zeige()
{
    const SchrankenBefund& b = m_pruefung.befund();
    QString text = b.text;
    // While listening, the check's text may just repeat the prompt at the top. It is replaced by a
    // listening note, or by nothing when no input is held, which leaves a hint to stand alone.
    if (b.stand == SchrankenBefund::Stand::Hoert && b.text == SchrankenPruefung::aufforderung())
        text = misst() ? QStringLiteral("Höre zu …") : QString();
    if (!m_hinweis.isEmpty())
        text = text.isEmpty() ? m_hinweis : text + QStringLiteral("\n") + m_hinweis;
    m_befund->setText(text);
    QPalette palette = m_befund->palette();
    palette.setColor(QPalette::WindowText, b.stand == SchrankenBefund::Stand::Erkannt ? QColor(0, 110, 0)
                                           : b.stand == SchrankenBefund::Stand::Unklar ? QColor(190, 0, 0)
                                                                                        : QColor(Qt::black));
    m_befund->setPalette(palette);
    // Set anew on each call, so a restarted check disables the button until its own finding.
    m_uebernehmen->setEnabled(b.stand == SchrankenBefund::Stand::Erkannt);
}
