// The kind of barrier ("Schrankenart") and its parameters: what a barrier puts out while it
// is dark, and so by which rule its dark phases are found. One small record, filled by the
// settings, by trilvan-analyse's options, from a kept recording, or by a check of the signal.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct Schrankenart {
    enum class Art {
        Ton,        // "Ton bei Dunkel": a symmetric tone while dark, the original rule
        Einseitig,  // "Ton einseitig": a tone between 0 and a voltage (a 555) while dark
        Sprung,     // "Spannungssprung": the barrier switches a level
        Hell,       // "Ton bei Hell": a tone while bright that vanishes while dark
    };

    Art art = Art::Ton;
    // Sprung: the sign of the level's step into the dark, +1 or -1.
    int vorzeichen = 1;
    // Sprung: the input's coupling time constant in seconds; 0: estimated from the decay of
    // the steps' spikes.
    double zeitkonstante = 0.0;
    // The minimum amplitude: for a step the least step height counted, for the tones the
    // level of the tone.
    std::int32_t mindestamplitude = 5000;

    friend bool operator==(const Schrankenart&, const Schrankenart&) = default;

    // The one word for each kind (trilvan-analyse --schrankenart, trilvan.cfg, the kept
    // recording): "ton", "einseitig", "sprung", "hell".
    static QString wort(Art art);
    static std::optional<Art> ausWort(const QString& wort);
    // "positiv" or "negativ".
    static QString vorzeichenWort(int vorzeichen);
    static std::optional<int> vorzeichenAusWort(const QString& wort);
    // The name shown to the teacher: "Ton bei Dunkel", "Ton einseitig", "Spannungssprung",
    // "Ton bei Hell".
    static QString name(Art art);
    // What the minimum amplitude means for the kind, one sentence.
    static QString mindestamplitudeBedeutung(Art art);

    // The parameters as one line, for a recording's comment:
    // "schrankenart=sprung;vorzeichen=positiv;zeitkonstante=0.0125;mindestamplitude=5000"
    // (the sign and the time constant only for a step, the time constant only when set).
    QString text() const;
    // Reads such a line; parts it does not know are skipped, a missing kind gives nothing.
    static std::optional<Schrankenart> ausText(const QString& text);
};
