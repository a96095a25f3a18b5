// "Schranke prüfen": a small window that records from the chosen input, asks the teacher to
// interrupt the beam a few times by hand, shows the signal as it arrives and states what it
// recognised (core/schrankenpruefung.h). "Übernehmen" hands the proposed kind and minimum
// amplitude to whoever opened it; nothing is set without it. A measurement that holds the
// input while it records, like the run and the experiments.
#pragma once

#include "app/eingang.h"
#include "core/aufnahme.h"
#include "core/schrankenpruefung.h"
#include "core/signalmonitor.h"
#include "core/sprungpegel.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class SignalView;

class SchrankenFenster : public QDialog, private Messung {
    Q_OBJECT
public:
    // The chosen input as its mixer shows it, read at each start of the check.
    using EingangImMixer = std::function<GewaehlterEingang()>;
    // `imMixer` names the input, its recording volume and switches for the statements that
    // nothing arrives or that the signal clips; `schwelle` is the minimum amplitude in use,
    // drawn in the signal until a proposal replaces it.
    SchrankenFenster(Eingang& eingang, EingangImMixer imMixer, std::int32_t schwelle, QWidget* parent = nullptr);
    ~SchrankenFenster() override;

    // Starts recording (once the window is shown; again with "Neu prüfen").
    void starte();
    // The proposal taken over with "Übernehmen".
    const std::optional<Schrankenart>& uebernommen() const { return m_uebernommen; }

    const SchrankenPruefung& pruefung() const { return m_pruefung; }
    bool misst() const { return m_eingang.haelt(*this); }
    QLabel* aufforderung() const { return m_aufforderung; }
    QLabel* befund() const { return m_befund; }
    QPushButton* uebernehmenKnopf() const { return m_uebernehmen; }
    QPushButton* neuKnopf() const { return m_neu; }
    SignalView* signalView() const { return m_view; }

    static QString titel() { return QStringLiteral("Schranke prüfen"); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    QString messort() const override { return QStringLiteral("im Fenster „Schranke prüfen“"); }
    void puffer(const char* buffer, std::int32_t sizeBytes) override;
    // Samples lost: the levels and spikes around them cannot be trusted, the check begins
    // anew (a finding already made stays).
    void fehlendeWerte(const FehlendeWerte& f) override;
    void abgeloest() override;
    void eingangBeendet(const QString& grund, bool dateiEnde) override;

    void zeige();

    Eingang& m_eingang;
    EingangImMixer m_imMixer;
    SchrankenPruefung m_pruefung;
    SignalMonitor m_monitor;
    // For a step recognised: its level recovered with the proposal, drawn in the signal.
    SprungPegel m_sprungPegel;
    Aufnahme m_aufnahme{0};  // the check keeps no recording; the view asks for one
    std::int32_t m_schwelle;
    std::optional<Schrankenart> m_uebernommen;
    bool m_gestartet = false;
    QString m_hinweis;  // why the input is not recording, if it is not

    QLabel* m_aufforderung = nullptr;
    SignalView* m_view = nullptr;
    QLabel* m_befund = nullptr;
    QPushButton* m_neu = nullptr;
    QPushButton* m_uebernehmen = nullptr;
    QPushButton* m_schliessen = nullptr;
};
