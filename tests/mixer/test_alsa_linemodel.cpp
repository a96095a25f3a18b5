// Tests of the line model of an ALSA card on element lists as alsa-lib's simple mixer describes
// them; the real cards of tests/mixer/cards run through the whole driver in alsa_cards_tests.
#include "mixer/alsa_linemodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mixer::alsamodel;

namespace {

// The element keeps the default index and group and is not exclusive; tests that need other values
// set them on the returned element. With both flags false it has neither a level nor a switch, as
// the items of a split "Capture Source" may be.
Element capture(const std::string& name, bool volume, bool sw, unsigned channels = 2)
{
    Element e;
    e.name = name;
    e.captureVolume = volume;
    e.captureSwitch = sw;
    e.captureChannels = channels;
    return e;
}

// With `enumCapture` false the element is a global enumeration, which can still be the selector of
// a card: "PCM Capture Source" below is built that way and decides the inputs.
Element selector(const std::string& name, std::vector<std::string> items, bool enumCapture)
{
    Element e;
    e.name = name;
    e.enumerated = true;
    e.enumCapture = enumCapture;
    e.items = std::move(items);
    return e;
}

Element common(const std::string& name)
{
    Element e;
    e.name = name;  // a boost: a common volume, no line of either side
    return e;
}

// It works on its own copy, so one element can be put on a card at two indices. Fields set before
// the call, such as the exclusive flag, are carried over to the copy.
Element at(Element e, unsigned index)
{
    e.index = index;
    return e;
}

// A global enumeration (neither alsa-lib's capture nor playback enum).
Element global(const std::string& name, std::vector<std::string> items)
{
    return selector(name, std::move(items), false);
}

// "Name:Volume,Mute" per line, the destination first, then its sources.
std::vector<std::string> recordingLines(const Model& m)
{
    // The string ends in ':' until the first control is added, so the first one gets no comma and
    // later ones do: "Capture:" becomes "Capture:Volume", then "Capture:Volume,Mute". A kind other
    // than Volume and Mute is printed as "Mux", and a line without controls stays at "Mic:".
    auto text = [](const Line& line) {
        std::string s = line.name + ":";
        for (const Control& c : line.controls)
            s += (s.back() == ':' ? "" : ",") +
                 std::string(c.kind == Kind::Volume ? "Volume" : c.kind == Kind::Mute ? "Mute" : "Mux");
        return s;
    };
    std::vector<std::string> lines{text(m.recording.line)};
    for (const Line& source : m.recording.sources)
        lines.push_back(text(source));
    return lines;
}

TEST(AlsaLineModel, RecordingLinesFollowTheRules)
{
    struct Case {
        const char* name;
        // The initialisers give, in order, the elements, the items of a split "Capture Source",
        // whether the device can record, and the device's name. Without a capture control the name
        // becomes the one source, as with "USB Audio:", and an empty name gives "Eingang:".
        Card card;
        std::vector<std::string> lines;
        // The numbers are positions in the card's element list, not ALSA indices. An input whose
        // switch does not follow the choice gives -1, and a card with nothing to choose gives an
        // empty list.
        std::vector<int> ownSwitches;  // per choice: the element whose switch follows it
        std::vector<int> recordingElements;
    };
    // In the USB selector row the elements are 0 the selector, 1 Mic, 2 Line and 3 PCM. Items
    // "Mic" and "Line" find elements 1 and 2, "Mixer" finds none and gives -1. The choice drives
    // those switches, so the line reads "Mic:Volume" without "Mute". PCM matches no item, yet it
    // is a recording element because its level lies behind the selector. In the row without a
    // selector, "Mux" comes from the switches of the two inputs alone.
    const Case cases[] = {
        {"sound server: the level is the only path, so input 0",
         {{capture("Capture", true, true)}, {}, true, {}},
         {"Capture:", "Capture:Volume,Mute"},
         {},
         {0}},
        {"USB microphone",
         {{capture("Mic", true, true, 1), common("Auto Gain Control")}, {}, true, {}},
         {"Capture:", "Mic:Volume,Mute"},
         {},
         {0}},
        {"HDA auto-mic: a digital gain without switch is no input but a converter level",
         {{capture("Capture", true, true), capture("Digital", true, false), common("Mic Boost")}, {}, true, {}},
         {"Capture:", "Capture:Volume,Mute"},
         {},
         {0, 1}},
        {"USB selector: own switches follow the choice, the PCM level behind it is a converter",
         {{selector("PCM Capture Source", {"Mic", "Line", "Mixer"}, false), capture("Mic", true, true),
           capture("Line", true, true), capture("PCM", true, true)},
          {},
          true,
          {}},
         {"Capture:Mux", "Mic:Volume", "Line:Volume", "Mixer:"},
         {1, 2, -1},
         {0, 1, 2, 3}},
        {"HDA selector with the converter's level",
         {{capture("Capture", true, true), selector("Input Source", {"Mic", "Front Mic"}, true)}, {}, true, {}},
         {"Capture:Volume,Mute,Mux", "Mic:", "Front Mic:"},
         {-1, -1},
         {0, 1}},
        {"inputs with switches beside the converter, no selector: the switches follow the choice",
         {{capture("Capture", true, false), capture("Line", false, true), capture("Mic", true, true)}, {}, true, {}},
         {"Capture:Volume,Mux", "Line:", "Mic:Volume"},
         {1, 2},
         {0, 1, 2}},
        {"records without any capture control", {{common("CH1 digital volume")}, {}, true, "USB Audio"},
         {"Capture:", "USB Audio:"}, {}, {}},
        {"records without controls, device without a name", {{}, {}, true, {}}, {"Capture:", "Eingang:"}, {}, {}},
        {"cannot record", {{common("PCM")}, {}, false, {}}, {"Capture:"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Model m = buildModel(c.card);
        EXPECT_EQ(recordingLines(m), c.lines);
        std::vector<int> own;
        for (const Choice& choice : m.choices)
            own.push_back(choice.ownSwitch);
        // Comparing whole lists also checks the number of choices, so a card without a selection
        // must produce none.
        EXPECT_EQ(own, c.ownSwitches);
        // Common elements stay out of this list: the auto-mic card has "Mic Boost" at position 2
        // and expects just 0 and 1.
        EXPECT_EQ(m.recordingElements, c.recordingElements);
    }
}

TEST(AlsaLineModel, ExclusiveChoicesFollowTheCaptureSourceItems)
{
    // alsa-lib's split of "Capture Source": one element per item with an exclusive switch; the
    // element "Mic" also carries "Mic Capture Volume".
    Element mic = capture("Mic", true, false);
    // Neither level nor switch is set, so this source must come out bare, as "Line:".
    Element line = capture("Line", false, false);
    // The flag has to be set before the card is built, because the card holds copies of the
    // elements; a later change to `mic` would not reach the model.
    for (Element* e : {&mic, &line})
        e->captureExclusive = true;
    // "Line" is element 1 and "Mic" element 2, the reverse of the item order. Sources and choices
    // must follow the items, so choice 0 names element 2 and choice 1 names element 1.
    Card card{{capture("Capture", true, true), line, mic}, {"Mic", "Line"}, true, {}};
    const Model m = buildModel(card);
    EXPECT_EQ(recordingLines(m), (std::vector<std::string>{"Capture:Volume,Mute,Mux", "Mic:Volume", "Line:"}));
    ASSERT_EQ(m.choices.size(), 2u);
    EXPECT_EQ(m.choices[0].exclusive, 2);
    EXPECT_EQ(m.choices[1].exclusive, 1);
    // `line` counts the sources from 0 without the destination, so 1 is "Line", although it stands
    // third in the text list above.
    EXPECT_EQ(m.choices[1].line, 1u);
}

// Names that mean the same input, and names that do not.
TEST(AlsaLineModel, InputNamesMatchWhateverTheSpelling)
{
    // A trailing "In" does not change the meaning of "Line", but "Out" does. A place such as
    // "Front" and a different number keep inputs apart, while leading zeros and the space before a
    // number do not: "Mic 01" equals "Mic1".
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"IntMic", "Int Mic", true},          {"ExtMic", "Ext Mic", true},       {"LineIn", "Line", true},
        {"Line In", "line", true},            {"Line in", "Line", true},         {"Microphone", "Mic", true},
        {"Internal Mic", "Int Mic", true},    {"IEC958 In", "SPDIF", true},      {"S/PDIF", "IEC958", true},
        {"Mic 01", "Mic1", true},             {"Mic_F", "Mic F", true},          {"Front Mic", "Mic", false},
        {"Mic 1", "Mic 2", false},            {"Line", "Line Out", false},       {"Mic", "Mix", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameInput(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Which element chooses the inputs: options and routing matrices never, item names decide
// where the name does not, and the named selector of the first converter wins.
TEST(AlsaLineModel, OnlyControlsThatChooseAmongInputsAreSelectors)
{
    // It is flagged as a capture enumeration although it chooses no input, so that flag alone must
    // not make an element a selector.
    Element filter = selector("ADC High-pass Filter", {"Active", "Frozen"}, true);
    Element boost = selector("Analog Mic Boost", {"0dB", "10dB", "20dB"}, true);
    // One of its items, "Line in", does name an input; the element must still lose to the named
    // selector beside it.
    Element jackMode = global("PortB Jack Mode", {"Off", "Mic 50pc bias", "Line in"});
    Element level = selector("Line In 1 Level", {"Line", "Inst"}, true);
    // Both routes offer the same items, so neither decides the input of the whole recording, and
    // the card falls back to one plain input.
    Element route1 = selector("PCM 01", {"Off", "Analogue 1", "Analogue 2"}, true);
    Element route2 = selector("PCM 02", {"Off", "Analogue 1", "Analogue 2"}, true);
    Element analog = selector("Analog Source", {"Phone", "Mic", "Line in", "Aux"}, true);
    Element digital = selector("Digital Source", {"IEC958 out", "i2s in", "IEC958 in", "AC97 in"}, true);
    Element dmic = global("Digital Mic Mux", {"dmic disable", "dmic data at high level"});
    Element pins = global("Differential Mux", {"lin1-rin1", "lin2-rin2"});
    Element mic = capture("Mic", false, false);
    mic.captureExclusive = true;
    // `mic` is already exclusive at this point and its copy inherits that, so only `lineOfSecond`
    // needs the flag below. Both copies get group 1, while `mic` keeps the default group of the
    // first converter.
    Element micOfSecond = at(mic, 1), lineOfSecond = at(capture("Line", false, false), 1);
    micOfSecond.captureGroup = lineOfSecond.captureGroup = 1;
    lineOfSecond.captureExclusive = true;
    // Several rows list the loser first: the selector of index 1, the digital mux, the second
    // converter's elements. Taking the first candidate in element order would therefore fail.
    // "Eingang" is the single input of a card without a usable selector.
    const struct {
        const char* name;
        Card card;
        std::vector<std::string> inputs;
        std::vector<std::string> unmapped;
    } cases[] = {
        {"a filter option beside a split Capture Source", {{filter, mic}, {"Mic"}, true, {}}, {"Mic"}, {}},
        {"boost steps and jack modes beside the named selector",
         {{boost, jackMode, selector("Input Source", {"Mic_F", "DMIC_J"}, true)}, {}, true, {}},
         {"Mic_F", "DMIC_J"},
         {}},
        {"the selector of the lowest index",
         {{at(selector("Input Source", {"Line", "CD"}, true), 1), selector("Input Source", {"Mic", "CD"}, true)},
          {},
          true,
          {}},
         {"Mic", "CD"},
         {}},
        {"the plainer of two named selectors: the analog mux before the digital one",
         {{global("Digital Input Source", {"Analog Inputs", "Digital Mic 1"}), selector("Input Source", {"Mic", "Line"}, true)},
          {},
          true,
          {}},
         {"Mic", "Line"},
         {}},
        {"the split Capture Source of the first converter", {{micOfSecond, lineOfSecond, mic}, {"Mic"}, true, {}}, {"Mic"}, {}},
        {"options only: one plain input",
         {{level, capture("Line In 1 Air", false, true)}, {}, true, {}},
         {"Eingang"},
         {}},
        {"a routing matrix is no selector", {{route1, route2}, {}, true, {}}, {"Eingang"}, {}},
        {"a capture enum whose items are inputs, beside one whose items are not",
         {{digital, analog}, {}, true, {}},
         {"Phone", "Mic", "Line in", "Aux"},
         {}},
        {"muxes naming pins and states: unmapped",
         {{pins, dmic, capture("ADC", true, false)}, {}, true, {}},
         {"Eingang"},
         {"Differential Mux", "Digital Mic Mux"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Model m = buildModel(c.card);
        std::vector<std::string> inputs;
        for (const Line& source : m.recording.sources)
            inputs.push_back(source.name);
        EXPECT_EQ(inputs, c.inputs);
        // Only the last row expects entries: muxes whose items name no input are reported in
        // element order, and the recording still gets its one plain input.
        EXPECT_EQ(m.unmappedControls, c.unmapped);
    }
}

// The converters on the way to the recording: "Capture" of the selector's index, "Digital",
// "ADC", and the level named like the selector; an item spelled otherwise finds its own element.
TEST(AlsaLineModel, ConvertersAndOwnElementsOfTheChosenPath)
{
    // Positions for the numbers below: 0 and 1 are the selectors of index 0 and 1, 2 and 3
    // "Capture" of index 0 and 1, 4 "Digital", 5 "Input", 6 "Int Mic", 7 "Line In", 8 "Line In
    // Pad". The selector at 0 wins, so 1 and 3 belong to the other path and must appear nowhere; 8
    // matches no item and stays out too.
    Card card{{selector("Input Source", {"IntMic", "LineIn"}, true), at(selector("Input Source", {"IntMic"}, true), 1),
               capture("Capture", true, true), at(capture("Capture", true, true), 1), capture("Digital", true, false),
               capture("Input", true, true), capture("Int Mic", true, true), capture("Line In", true, true),
               capture("Line In Pad", false, true)},
              {},
              true,
              {}};
    const Model m = buildModel(card);
    EXPECT_EQ(m.converters, (std::vector<int>{2, 4, 5}));
    ASSERT_EQ(m.choices.size(), 2u);
    EXPECT_EQ(m.choices[0].ownSwitch, 6);
    EXPECT_EQ(m.choices[1].ownSwitch, 7);
    EXPECT_EQ(recordingLines(m),
              (std::vector<std::string>{"Capture:Volume,Mute,Mux", "IntMic:Volume", "LineIn:Volume"}));
    // Everything a choice writes is kept for "Ende": selector, own elements, converters.
    EXPECT_EQ(m.recordingElements, (std::vector<int>{0, 2, 4, 5, 6, 7}));
}

}  // namespace
