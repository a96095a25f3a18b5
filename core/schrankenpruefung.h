// "Schranke prüfen": recognises the kind of barrier on the input from a few interruptions of
// its beam by hand, and proposes the kind ("Schrankenart") and a minimum amplitude with room
// on both sides. Free of widgets: fed the recorded buffers, it answers with a finding and
// one German statement.
//
// The recording begins with the beam free: its first 0.4 s after the detectors' ignored
// first buffer are the rest (level, offset, 50 Hz hum, noise). An interruption is then seen
// by what sets it off from the rest:
//  - a loud stretch of both signs (a tone while dark); one whose first pulses keep one sign
//    is a tone between 0 and a voltage, which the coupling capacitor shifts while it sounds;
//  - a rest that is itself a tone, and a stretch of silence in it (a tone while bright);
//  - otherwise a pair of slow swings of opposite sign in the 20 ms mean (one hum period, so
//    hum cancels): the spikes a level step leaves behind the coupling capacitor, the first
//    one's sign being the dark edge's.
// From two interruptions of one sort (a third where two disagree) the kind's own rules are
// run over everything recorded, at a probe threshold for the levels and then at the
// proposed one: the proposal stands only where those rules find exactly the interruptions
// and the signal checker has nothing to say. Otherwise the statement says what was seen and
// what to try: nothing arrives, the signal clips, the rest level lies above the bright
// limit, or the interruptions look like none of the kinds. It never guesses in silence.
#pragma once

#include "core/schrankenart.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The chosen input as its mixer shows it, for the statements that name it: its name, its
// recording volume and whether it is switched off. Filled by the settings from the mixer
// component; where something cannot be read it stays unknown and the statement says so.
struct GewaehlterEingang {
    // "„Mikrofon“ der Soundkarte „HDA Intel PCH“"; empty where unknown.
    QString name;
    enum class Pegel {
        KeinMixer,     // no mixer device goes with the input
        NichtImMixer,  // the device has no such input line
        OhneRegler,    // the line has no volume control that can be read
        Gelesen,       // `links` and `rechts` hold it
    };
    Pegel pegel = Pegel::KeinMixer;
    // The recording volume per channel, a share (0..1) of the line's range.
    double links = 0.0;
    double rechts = 0.0;
    // Muted by its own switch, where it has one; chosen in the card's input selector, where
    // a selector lists it.
    std::optional<bool> stumm;
    std::optional<bool> gewaehlt;
};

struct SchrankenBefund {
    enum class Stand {
        Hoert,    // listening: too little recorded, or fewer interruptions than needed
        Weiter,   // two interruptions leave it undecided: a third, please
        Erkannt,  // recognised: `vorschlag` holds the kind and the minimum amplitude
        Unklar,   // it cannot tell: `grund` says why
    };
    enum class Grund {
        Keiner,
        KeinSignal,    // nothing arrives
        Uebersteuert,  // the signal clips
        Ruhepegel,     // the rest level lies above the bright limit
        Unbekannt,     // the interruptions look like none of the kinds
    };
    Stand stand = Stand::Hoert;
    Grund grund = Grund::Keiner;
    // Interruptions seen, complete.
    int unterbrechungen = 0;

    // The rest: its mean (the offset), the peak of its 50 Hz hum, the standard deviation
    // of the noise beside it, and the highest |sample|; whether it is a tone (a beam
    // modulated by a tone).
    bool ruheGemessen = false;
    double versatz = 0.0;
    double brummen = 0.0;
    double rauschen = 0.0;
    int ruhepegel = 0;
    // The highest |sample| of the interruptions ("Dunkel-Spitzen") and what dark means for
    // the kind: a tone's lowest level while dark, a step's smallest height, the level left
    // while a tone while bright is silent.
    int dunkelSpitzen = 0;
    int dunkelpegel = 0;
    // Samples at the limits of the 16-bit format, and their share of all.
    std::int64_t uebersteuert = 0;
    double uebersteuertAnteil = 0.0;

    // The proposal: kind, sign, the coupling's time constant (s, estimated; informative,
    // the measurement estimates its own) and the minimum amplitude.
    std::optional<Schrankenart> vorschlag;
    // The kind the interruptions looked like, where the proposal failed on something else.
    std::optional<Schrankenart::Art> gesehen;

    // The statement for the teacher, German.
    QString text;
};

class SchrankenPruefung {
public:
    static constexpr int kRate = 22050;
    // The detectors ignore the first buffer after a start; the rest is measured after it.
    static constexpr std::int64_t kErsterPuffer = 4410;
    static constexpr std::int64_t kRuheLaenge = 8820;  // 0.4 s, twenty hum periods
    // Nothing arrives: this long listened without an interruption, and nothing louder than
    // the bright limit.
    static constexpr std::int64_t kStilleZeit = 3 * kRate;
    // An interruption counts once this much quiet has followed it (a coupling's tail, the
    // spike of a step's bright edge and its decay lie within).
    static constexpr std::int64_t kNachlauf = kRate * 3 / 10;
    // What the check keeps: a minute.
    static constexpr std::int64_t kHoechstens = 60 * kRate;
    // The range the settings dialog offers for the minimum amplitude.
    static constexpr int kMinAmplitude = 1000;
    static constexpr int kMaxAmplitude = 15000;

    // `eingang` names the input, its recording volume and switches for the statements that
    // nothing arrives and that the signal clips.
    explicit SchrankenPruefung(GewaehlterEingang eingang = {});

    void setEingang(GewaehlterEingang eingang) { m_eingang = std::move(eingang); }
    // Everything recorded is forgotten.
    void start();
    // A buffer as the capture component delivers it (signed 16-bit little-endian, a last
    // odd byte ignored), or samples. Once recognised or past kHoechstens, the finding stays.
    void feedBytes(const char* buffer, std::int32_t sizeBytes);
    void feed(std::span<const std::int16_t> samples);

    const SchrankenBefund& befund() const { return m_befund; }
    std::int64_t samples() const { return static_cast<std::int64_t>(m_samples.size()); }
    // Everything recorded since the start (up to kHoechstens).
    std::span<const std::int16_t> aufgenommen() const { return m_samples; }

    // What the window asks of the teacher, one sentence.
    static QString aufforderung();
    // The name of a kind with what is usually behind it, for the statement.
    static QString beschreibung(const Schrankenart& art);
    // What the mixer shows of the input, for the statement that nothing arrives: one or
    // two sentences, closing with what to check or to do.
    static QString mixerText(const GewaehlterEingang& eingang);
    // The recording volume in words: "100 %", "links 50 %, rechts 0 %", "unter 1 %"; empty
    // where it was not read.
    static QString pegelText(const GewaehlterEingang& eingang);

private:
    void analysiere();
    SchrankenBefund befundAus(std::int64_t n) const;

    GewaehlterEingang m_eingang;
    std::vector<std::int16_t> m_samples;
    SchrankenBefund m_befund;
    bool m_fertig = false;
};
