// Mixer driver over ALSA: sound cards and the sound server's control device.
#pragma once

#include "mixer/mixerservice.h"

#include <memory>

namespace mixer {

// `offerServerDefault` false leaves out the "default" control device of a sound server, for when
// the server is offered through its own driver.
std::unique_ptr<MixerService> createAlsaMixerService(bool offerServerDefault = true);

// ALSA's "default" device is a sound server's plugin, not a card: what it records comes from the
// server.
bool alsaDefaultIsSoundServer();

}  // namespace mixer
