// Recording input selection through the mixer, the mixer snapshot taken at start and
// written back at "Ende", and the recording settings line of the main window.
#pragma once

#include "core/schrankenpruefung.h"
#include "mixer/mixerservice.h"
#include "settings/grundeinstellungen.h"

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class TAudioMixer;
class TMixerConnection;

struct SicherungsEintrag {
    std::int32_t Leitung = 0;
    std::int32_t LautLinks = 0;
    std::int32_t LautRechts = 0;
    std::int32_t Schalter = 0;
    bool ZweiKanal = false;
    bool LautGesperrt = false;
    bool SchalterGesperrt = false;
    bool SchalterAusListe = false;
};

constexpr int kSicherungsEintraege = 11;
using TSicherungsBlock = std::array<SicherungsEintrag, kSicherungsEintraege>;
// One block per mixer device (every device, not a fixed number).
using TMixerSicherung = std::vector<TSicherungsBlock>;

// Saves source lines 0 to 10 of destination 1 of every device, and has the mixer component
// record the raw values of the recording controls that the entries cannot hold (and from then on
// what the program changes); the last device stays open. Before that, what an earlier run left
// changed when it ended without putting it back (killed, crashed) is put back: the text says what
// was done, empty when there was nothing.
QString SichereMixer(TAudioMixer& mixer, TMixerSicherung& sicherung);

// Opens device `GeraetNr` and switches every source line of its destination 1 off and
// `EingangNr` on; with no device `GeraetNr` nothing is switched. On a device whose inputs belong
// to the whole desktop (a sound server's sources) "off" leaves an input as it is: the program
// just does not record from it. A write the driver refuses raises an AppError with the driver's
// words, after the rest has been switched.
void SchalteEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings);

// The input list's choice: item `itemIndex` of `itemCount` on device `GeraetNr` on,
// the others off (as in SchalteEingang); every device is opened in turn and the last stays open.
void WaehleEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings, std::int32_t itemIndex,
                   std::int32_t itemCount);

// Writes the snapshot back to every device: where the mixer component keeps a record of the
// device, the record (exact, raw; on a shared device only what the program changed and nobody
// changed since), else the line entries. Goes on past anything that fails; returns what could
// not be put back, in words (empty when everything was). The last device stays open.
QString StelleMixerZurueck(TAudioMixer& mixer, const TMixerSicherung& sicherung);

// What a recording of the selected input of device `GeraetNr` opens (the system's default
// recording device when there is no such device); leaves that device open.
mixer::CaptureSource Aufnahmequelle(TAudioMixer& mixer, const TGrundeinstellungen& settings);

// A source line's name as the user sees it: up to 64 characters, ending at a zero character.
QString Leitungsname(const TMixerConnection& leitung);
QString Leitungsname(const std::string& name);

// "SOUNDKARTE :  <card>       EINGANG:  <input>        MINDESTAMPLITUDE :  <n>" for device
// `GeraetNr`, which it opens; a device or input that cannot be looked up shows as an empty name.
QString Aufnahmezeile(TAudioMixer& mixer, const TGrundeinstellungen& settings);
// The chosen input for a sentence: "„Mikrofon“ der Soundkarte „HDA Intel PCH“"; empty when
// there is no device.
QString Eingangsname(TAudioMixer& mixer, const TGrundeinstellungen& settings);
// The chosen input of device `GeraetNr` as its mixer shows it (which it opens): the name as
// Eingangsname gives it, the line's recording volume as a share of its range, its own mute
// switch or its entry in the card's input selector. What cannot be read stays unknown.
GewaehlterEingang GewaehlterEingangImMixer(TAudioMixer& mixer, const TGrundeinstellungen& settings);
