// Mixer driver over libpulse: the sound server (PulseAudio, or PipeWire through pipewire-pulse)
// as one mixer device named after the server.
//
// Destination 0 is playback: the default sink's volume and mute, no source lines.
// Destination 1 is recording: one source line per source of the server (its description as the
// name, in the server's order; monitors of outputs are left out), each with a volume control,
// and on the destination a multiplexer that lists them: the selected entry is the source the
// program records from (captureSource names it; before any choice the server's default source).
// The sources belong to the whole desktop: choosing one changes neither the desktop's default
// source nor any other source (MixerCaps::shared).
//
// Volumes: the server's raw volume scale (0 to PA_VOLUME_NORM = 65536 for 100 %, the scale that
// pactl prints) step for step onto 0..65535, with the service's 65535 standing for 100 %;
// volumes above 100 % read as 65535. The device's state (readState) holds every source's raw
// volume of every channel and its mute, so that these come back exactly.
//
// Selecting a source also unmutes it (a muted input records silence); the mute goes back when
// another source is selected. A recording that runs moves to the newly selected source at once;
// one whose source goes away is ended (the server would carry it on from another source). A
// request the server refuses fails with the server's words (lastErrorText).
#pragma once

#include "mixer/mixerservice.h"

#include <memory>

namespace mixer {

// Connects to the server that the environment names (PULSE_SERVER, else the user's runtime
// folder); gives up after `timeoutMs`. Without an answering server the service has no device.
std::unique_ptr<MixerService> createPulseMixerService(int timeoutMs = 1000);

// Maps the server's volume onto the service's scale and back (exposed for the tests).
std::int32_t pulseToService(std::uint32_t volume);
std::uint32_t serviceToPulse(std::int64_t value);

}  // namespace mixer
