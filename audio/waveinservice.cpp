// Wave-in service: the notification event and the result texts that every driver shares.
#include "audio/waveinservice.h"

#include <utility>

namespace audio {

// Receivers compare an event's type() with this value at run time; it is not a constant
// expression, so it cannot be a case label.
QEvent::Type WaveInEvent::type()
{
    // Registered once, on the first call, even if several threads make that call together.
    // Registering per call would give each event a different type, and no receiver could recognise
    // it.
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
}

// type() is static, so it may be called before the base exists. Only the header's address is
// stored, so the header must outlive the event's delivery; the gaps are moved into the event.
WaveInEvent::WaveInEvent(Kind kind, HWaveIn device, WaveHeader* header, MMResult error, std::vector<FrameGap> gaps)
    : QEvent(type()), kind(kind), device(device), header(header), error(error), gaps(std::move(gaps))
{
}

std::uint64_t WaveInService::lostFrames(HWaveIn) const
{
    return 0;
}

std::string resultText(MMResult code)
{
    // The switch is over a plain integer, so a new code without a case here compiles and gets the
    // fallback text.
    switch (code) {
    case kNoError: return "No error";
    case kErrError: return "Unspecified error";
    case kErrBadDeviceId: return "The recording device number is out of range";
    case kErrNotEnabled: return "The recording driver could not be enabled";
    case kErrAllocated: return "The recording device is in use by another program";
    case kErrInvalidHandle: return "The recording device handle is not valid";
    case kErrNoDriver: return "There is no recording driver";
    case kErrNoMem: return "Not enough memory for the recording";
    case kErrNotSupported: return "The recording driver does not support this operation";
    case kErrInvalidFlag: return "An invalid flag was passed to the recording driver";
    case kErrInvalidParam: return "An invalid parameter was passed to the recording driver";
    case kErrHandleBusy: return "The recording device handle is busy";
    case kErrBadFormat: return "The recording device does not support the wave format";
    case kErrStillPlaying: return "Buffers are still queued for recording";
    case kErrUnprepared: return "The wave header was not prepared";
    case kErrDeviceLost: return "The recording device failed or was removed";
    case kErrNoDevice: return "There is no recording device";
    case kErrEndOfFile: return "The replayed recording has ended";
    }
    // For example, 9 has no case and gives "Unknown wave input error 9".
    return "Unknown wave input error " + std::to_string(code);
}

}  // namespace audio
