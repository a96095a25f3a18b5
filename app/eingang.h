// The recording input and who measures with it. The run of the main window, each experiment
// window, and any later kind of measurement is a Messung: it holds the input from its start
// until it ends, and only the holder gets the recorded buffers, keeps them as its recording
// and hears that the input ended. One holder at a time: a measurement that starts while
// another one records asks the user whether to end the other; it never records beside it.
#pragma once

#include "core/luecke.h"

#include <QString>
#include <cstdint>

class Aufnahme;
class QWidget;
class TAudioIn;

// A measurement that records from the input.
class Messung {
public:
    // Where it measures, for the question: "im Hauptfenster", "im Fenster „Pendel“".
    virtual QString messort() const = 0;
    // A recorded buffer (signed 16-bit little-endian), while this measurement holds the input.
    virtual void puffer(const char* buffer, std::int32_t sizeBytes) = 0;
    // Samples the recording lost before sample `f.vor` of the next buffer: told before it.
    virtual void fehlendeWerte(const FehlendeWerte& f) = 0;
    // The user let another measurement take the input: this one ends as its "Abbrechen"
    // would. The recording goes on for the other.
    virtual void abgeloest() = 0;
    // The input ended by itself while this measurement held it: the device failed or went,
    // or a replayed file reached its end (`dateiEnde`). `grund` is German.
    virtual void eingangBeendet(const QString& grund, bool dateiEnde) = 0;
    // Its kept recording, if it keeps one: started with the measurement, fed with every
    // buffer it gets, finished when it ends.
    virtual Aufnahme* behalteneAufnahme() { return nullptr; }

protected:
    ~Messung() = default;
};

class Eingang {
public:
    // `audioIn` is the owner's field that holds the capture component (its notifications
    // find the component through it).
    explicit Eingang(TAudioIn* const* audioIn);

    // The measurement that holds the input now, or none.
    Messung* halter() const { return m_halter; }
    bool haelt(const Messung& messung) const { return m_halter == &messung; }

    // Before `messung` starts: when another measurement holds the input, asks in `fenster`
    // whether to end it. True when `messung` may start (the other has then ended, the
    // recording goes on); false when the user keeps the other one.
    bool freigeben(Messung& messung, QWidget* fenster);
    // Starts recording for `messung`, which then holds the input. On a running recording
    // the measurement begins on it (no new device); otherwise the device is opened.
    // False when it could not start, fehlerText() then says why (German).
    bool starte(Messung& messung);
    // `messung` has ended: when it holds the input, the recording stops after the queued
    // buffers and its kept recording ends.
    void beende(Messung& messung);
    // The program ends: the recording stops at once, nobody holds the input.
    void stoppeSofort();

    QString fehlerText() const;

    // For the capture component's events: a filled buffer (the samples lost before its
    // samples go first to the holder and its kept recording), and the device closed.
    void pufferGefuellt(const char* buffer, std::int32_t sizeBytes);
    void geschlossen();

    // The question of freigeben(): the text and the answers' labels.
    static QString frageText(const Messung& laufend);
    static QString beendenKnopf() { return QStringLiteral("Dort beenden und hier messen"); }
    static QString behaltenKnopf() { return QStringLiteral("Dort weiter messen"); }

private:
    TAudioIn& audioIn() const { return **m_audioIn; }
    // A recording runs that is not winding down: a new holder can begin on it.
    bool laeuft() const;
    // The holder lets go; its kept recording ends.
    Messung* loslassen();
    void stoppeNachPuffern();

    TAudioIn* const* m_audioIn;
    Messung* m_halter = nullptr;
    bool m_auslauf = false;  // StopAfterDrain was asked for; the device winds down
    QString m_fehlerText;
};
