// Recording input selection through the mixer, the mixer snapshot taken at start and
// written back at "Ende", and the recording settings line of the main window.
#pragma once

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

// Saves source lines 0 to 10 of destination 1 of every device, and has the driver keep the raw
// values of the recording controls that the entries cannot hold; the last device stays open.
void SichereMixer(TAudioMixer& mixer, TMixerSicherung& sicherung);

// Opens device `GeraetNr` and switches every source line of its destination 1 off and
// `EingangNr` on; with no device `GeraetNr` nothing is switched.
void SchalteEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings);

// The input list's choice: item `itemIndex` of `itemCount` on device `GeraetNr` on,
// the others off; every device is opened in turn and the last stays open.
void WaehleEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings, std::int32_t itemIndex,
                   std::int32_t itemCount);

// Writes the snapshot back to every device, then the driver's own record; the last device
// stays open.
void StelleMixerZurueck(TAudioMixer& mixer, const TMixerSicherung& sicherung);

// A source line's name as the user sees it: up to 64 characters, ending at a zero character.
QString Leitungsname(const TMixerConnection& leitung);

// "SOUNDKARTE :  <card>       EINGANG:  <input>        MINDESTAMPLITUDE :  <n>" for device
// `GeraetNr`, which it opens; a device or input that cannot be looked up shows as an empty name.
QString Aufnahmezeile(TAudioMixer& mixer, const TGrundeinstellungen& settings);
