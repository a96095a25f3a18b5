// Line model of an ALSA card: which simple-mixer elements make the playback and recording
// destinations, their source lines and their controls. A pure function of the card's element
// list, without alsa-lib, so that the rules can be read and tested on their own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mixer::alsamodel {

// One simple-mixer element as alsa-lib describes it. Volumes and switches are the element's
// own for that direction: a common ("global") volume such as "Mic Boost" counts for neither.
struct Element {
    std::string name;
    unsigned index = 0;
    bool active = true;
    bool playbackVolume = false;
    bool playbackSwitch = false;
    bool captureVolume = false;
    bool captureSwitch = false;     // not exclusive
    bool captureExclusive = false;  // a choice of a split "Capture Source"
    int captureGroup = 0;
    bool enumerated = false;
    bool enumCapture = false;   // alsa-lib takes it for a capture enumeration ("... Capture Enum", "Input Source")
    bool enumPlayback = false;  // ... or for a playback one ("... Playback Enum"); neither: a global enum
    std::vector<std::string> items;
    unsigned playbackChannels = 1;  // 1 or 2: mono, or a left and a right channel
    unsigned captureChannels = 1;
};

struct Card {
    std::vector<Element> elements;
    // The items of a "Capture Source" control, in its order (the exclusive elements follow it).
    std::vector<std::string> captureSourceItems;
    bool capturePcm = false;     // the card can record
    std::string capturePcmName;  // the capture device's name, if it has one
};

enum class Kind { Volume, Mute, Mux };
enum class Direction { Playback, Capture };

struct Control {
    Kind kind = Kind::Volume;
    Direction direction = Direction::Capture;
    int element = -1;  // index into Card::elements; the selector for a multiplexer (-1 without)
    std::string name;
};

struct Line {
    std::string name;
    unsigned channels = 1;
    std::vector<Control> controls;
};

// An entry of the recording destination's multiplexer.
struct Choice {
    std::string name;
    std::size_t line = 0;  // the source line it selects
    int item = -1;         // the selector's item, or
    int exclusive = -1;    // the element whose exclusive capture switch selects it, or
    int ownSwitch = -1;    // an element whose capture switch is on exactly while it is chosen
                           // (alone: the multiplexer is made of these switches)
};

struct Destination {
    Line line;
    std::vector<Line> sources;
};

struct Model {
    Destination playback;
    Destination recording;
    std::vector<Choice> choices;  // empty: the recording destination has no multiplexer
    // The converter's own levels and switches on the way from the inputs to the recording: each
    // is switched on and its level raised to 0 dB (to the middle of its range where the card
    // tells no dB) whenever an input is switched on, and never lowered.
    std::vector<int> converters;
    // Every element that writing the recording lines can change (levels, switches, selector,
    // converters).
    std::vector<int> recordingElements;
    // A card that records but offers no input with a control of its own: the enumerated
    // controls that seem to choose its input but name no input in their items ("Differential
    // Mux": lin1-rin1, ...). Empty when the inputs are mapped or there is nothing to choose.
    std::vector<std::string> unmappedControls;
};

// The name of an input without controls when its capture device has none.
inline constexpr const char* kPlainInputName = "Eingang";

Model buildModel(const Card& card);

// Whether two names mean the same input: blanks, punctuation and case are ignored, and common
// abbreviations and spellings are taken as the same ("IntMic" and "Int Mic", "LineIn" and
// "Line", "Microphone" and "Mic", "IEC958 In" and "SPDIF").
bool sameInput(const std::string& a, const std::string& b);

}  // namespace mixer::alsamodel
