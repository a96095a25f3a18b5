// Mixer driver over ALSA: sound cards and the sound server's control device.
#pragma once

#include "mixer/mixerservice.h"

#include <memory>

namespace mixer {

// `offerServerDefault` false leaves out the "default" control device of a sound server, for when
// the server is offered through its own driver.
std::unique_ptr<MixerService> createAlsaMixerService(bool offerServerDefault = true);

}  // namespace mixer
