// Tests of the line model of an ALSA card on element lists as alsa-lib's simple mixer describes
// them; the real cards of tests/mixer/cards run through the whole driver in alsa_cards_tests.
#include "mixer/alsa_linemodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mixer::alsamodel;

namespace {

Element capture(const std::string& name, bool volume, bool sw, unsigned channels = 2)
{
    Element e;
    e.name = name;
    e.captureVolume = volume;
    e.captureSwitch = sw;
    e.captureChannels = channels;
    return e;
}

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

// "Name:Volume,Mute" per line, the destination first, then its sources.
std::vector<std::string> recordingLines(const Model& m)
{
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
        Card card;
        std::vector<std::string> lines;
        std::vector<int> ownSwitches;  // per choice: the element whose switch follows it
        std::vector<int> recordingElements;
    };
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
        {"HDA auto-mic: a digital gain without switch is no input",
         {{capture("Capture", true, true), capture("Digital", true, false), common("Mic Boost")}, {}, true, {}},
         {"Capture:", "Capture:Volume,Mute"},
         {},
         {0}},
        {"USB selector: own switches follow the choice, a PCM level is no input",
         {{selector("PCM Capture Source", {"Mic", "Line", "Mixer"}, false), capture("Mic", true, true),
           capture("Line", true, true), capture("PCM", true, true)},
          {},
          true,
          {}},
         {"Capture:Mux", "Mic:Volume", "Line:Volume", "Mixer:"},
         {1, 2, -1},
         {0, 1, 2}},
        {"HDA selector with the converter's level",
         {{capture("Capture", true, true), selector("Input Source", {"Mic", "Front Mic"}, true)}, {}, true, {}},
         {"Capture:Volume,Mute,Mux", "Mic:", "Front Mic:"},
         {-1, -1},
         {0, 1}},
        {"inputs with switches beside the converter, no selector",
         {{capture("Capture", true, false), capture("Line", false, true), capture("Mic", false, true)}, {}, true, {}},
         {"Capture:Volume", "Line:Mute", "Mic:Mute"},
         {},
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
        EXPECT_EQ(own, c.ownSwitches);
        EXPECT_EQ(m.recordingElements, c.recordingElements);
    }
}

TEST(AlsaLineModel, ExclusiveChoicesFollowTheCaptureSourceItems)
{
    // alsa-lib's split of "Capture Source": one element per item with an exclusive switch; the
    // element "Mic" also carries "Mic Capture Volume".
    Element mic = capture("Mic", true, false);
    Element line = capture("Line", false, false);
    for (Element* e : {&mic, &line})
        e->captureExclusive = true;
    Card card{{capture("Capture", true, true), line, mic}, {"Mic", "Line"}, true, {}};
    const Model m = buildModel(card);
    EXPECT_EQ(recordingLines(m), (std::vector<std::string>{"Capture:Volume,Mute,Mux", "Mic:Volume", "Line:"}));
    ASSERT_EQ(m.choices.size(), 2u);
    EXPECT_EQ(m.choices[0].exclusive, 2);
    EXPECT_EQ(m.choices[1].exclusive, 1);
    EXPECT_EQ(m.choices[1].line, 1u);
}

}  // namespace
