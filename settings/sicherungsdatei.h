// The file that keeps the mixer component's records (what the program changed on each mixer
// device, mixerrecord.h) while the program runs, so that a start after a crash or a kill can put
// back what the ended run left changed.
//
// One file per run in $XDG_STATE_HOME/trilvan (~/.local/state/trilvan without it), replaced
// safely at every change of the records and removed once nothing is left to put back. It names
// the run by the boot, its process id and the process's start time, so that a later start can
// tell a run that is gone from one that still runs; the records in it are keyed by each device's
// identity (a card's id, the sound server's address), not by its place in the device list.
#pragma once

#include <QString>

class TAudioMixer;

namespace sicherungsdatei {

// The folder of the files.
QString ordner();

// Keeps `mixer`'s records in a file of this run from now on.
void begleite(TAudioMixer& mixer);

// Puts back what ended runs left in their files, on the devices of `mixer` found by identity:
// only values that are still as those runs left them (someone may have changed them since, and
// that stays). Removes those files. Says in words what was put back and what not; empty when
// no ended run left anything. Leaves the last device open.
QString stelleHinterlassenesZurueck(TAudioMixer& mixer);

}  // namespace sicherungsdatei
