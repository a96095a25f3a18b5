// Mixer driver over ALSA: sound cards and the sound server's control device.
#pragma once

#include "mixer/mixerservice.h"

#include <memory>

namespace mixer {

std::unique_ptr<MixerService> createAlsaMixerService();

}  // namespace mixer
