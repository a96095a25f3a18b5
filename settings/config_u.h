// Settings dialog "Auswahl der Grundeinstellungen": sound card, recording input, minimum
// amplitude and the kind of barrier, stored in trilvan.cfg and in the running program.
#pragma once

#include "mixer/mixerservice.h"
#include "settings/grundeinstellungen.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;
class TAudioMixer;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // The dialog works on the main window's mixer component and settings record.
    TForm2(TAudioMixer& mixer, TGrundeinstellungen& settings, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QLabel* L_mixer;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QPushButton* B_wahl;
    QScrollBar* ScrollBar1;
    // "Vorschlag übernehmen": moves the scroll bar to the suggested minimum amplitude.
    QPushButton* B_vorschlag;
    // Tells what "Vorschlag übernehmen" set when the suggestion lay outside the scroll
    // bar's range; cleared by the next change of the scroll bar.
    QLabel* L_vorschlag;
    // Says, for a card whose recording input the program cannot choose, which card and why;
    // hidden otherwise.
    QLabel* L_eingang;
    // "Schrankenart :": the kind of barrier, and for "Spannungssprung" the sign of the dark
    // edge; below the group box, in its columns. Stored by "Auswählen" like the rest, used
    // from the next start of a measurement on.
    QLabel* L_schrankenart;
    QComboBox* CB_schrankenart;
    QComboBox* CB_vorzeichen;
    // "Schranke prüfen …": opens the check of the barrier on the input; its "Übernehmen"
    // sets kind, sign and minimum amplitude here, stored like the rest by "Auswählen".
    // Disabled while nobody offers the check.
    QPushButton* B_pruefen;

    // Opens the check over `fenster` and answers the proposal taken over, or nothing. `wahl`
    // is the stored settings with the input the dialog has switched the card to, which is
    // the one the check then hears.
    using Pruefung = std::function<std::optional<Schrankenart>(QWidget* fenster, const TGrundeinstellungen& wahl)>;
    void setPruefung(Pruefung pruefung);
    void B_pruefenClick();
    // Sets kind, sign and minimum amplitude in the controls; nothing is stored.
    void setzeVorschlag(const Schrankenart& art);

    // Where the suggestion comes from: the current suggested minimum amplitude, or nothing
    // while the signal gives none. Without a source the button stays disabled.
    using SuggestionSource = std::function<std::optional<int>()>;
    void setSuggestionSource(SuggestionSource source);

    void FormCreate();
    void ComboBox1Change();
    void ComboBox2Change();
    void ScrollBar1Change();
    void B_wahlClick();
    void B_vorschlagClick();
    void CB_schrankenartChange();
    // Enables the button while there is a suggestion and names its value in the tool tip.
    void updateSuggestion();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;  // the watched device's line changes

private:
    // While the dialog is shown it watches the device that its list shows, through a handle
    // of its own (the component's open device changes with every choice): inputs that come and
    // go on it (a sound server's sources) appear in and leave the input list at once.
    void beobachte();
    void beendeBeobachtung();
    // Fills the input list anew from the watched device when its inputs changed, keeping the
    // chosen input (by its name) or the typed text.
    void eingaengeAktualisieren();

    TAudioMixer& m_mixer;
    mixer::HMixer m_beobachtet = nullptr;
    bool m_aktualisierungGeplant = false;
    TGrundeinstellungen& m_settings;
    SuggestionSource m_suggestion;
    Pruefung m_pruefung;
    // While the dialog is shown a recording may go on; the button follows its suggestion.
    QTimer m_suggestionTimer;
};
