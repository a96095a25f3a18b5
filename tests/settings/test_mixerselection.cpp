// Tests of the input switching, the mixer snapshot and its restore, and the recording
// settings line, against tables of simulated cards.
#include "common/errors.h"
#include "settings/mixerselection.h"
#include "settingstestsupport.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace settingstest;
using mixer::SimDevice;
using mixer::SimulatedMixerService;
using Failure = SimulatedMixerService::Failure;
using Op = SimulatedMixerService::Op;
using Values = std::vector<std::int32_t>;

using Entry = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool, bool, bool, bool>;

// Puts all eight fields of an entry into one tuple, so that a single EXPECT_EQ compares them
// together. The order must match the Entry alias, missing() and block(): two integer or two bool
// fields swapped here would still compile and compare the wrong values.
Entry asTuple(const SicherungsEintrag& e)
{
    return {e.Leitung, e.LautLinks, e.LautRechts, e.Schalter, e.ZweiKanal, e.LautGesperrt, e.SchalterGesperrt,
            e.SchalterAusListe};
}

// The entry expected for a line that was not saved. It keeps its index, both volumes and the
// switch are -1, and both Gesperrt flags are set: missing(3) is {3, -1, -1, -1, false, true, true,
// false}.
Entry missing(int i)
{
    return {i, -1, -1, -1, false, true, true, false};
}

// The block of a test card: its inputs as read, then the entries of missing lines.
std::vector<Entry> block(const Values& switches, bool fromList)
{
    std::vector<Entry> result;
    // The result has kSicherungsEintraege entries however few inputs the card has. block({1, 0},
    // true) gives entries 0 and 1 their start volumes, the switches 1 and 0 and the list flag;
    // from entry 2 on they come from missing(), where the list flag stays false.
    for (int i = 0; i < kSicherungsEintraege; ++i) {
        const auto j = static_cast<std::size_t>(i);
        result.push_back(j < switches.size()
                             ? Entry{i, startLeft(j), startRight(j), switches[j], true, false, false, fromList}
                             : missing(i));
    }
    return result;
}

// With no switch values every index falls through to missing(), so the flag passed here has no
// effect. This is the block of a device that has no recording destination or failed to open.
std::vector<Entry> missingBlock()
{
    return block({}, false);
}

// Copies the entries in their order, the padding included, so a stray value in an entry behind the
// last input fails the comparison too.
std::vector<Entry> asTuples(const TSicherungsBlock& b)
{
    std::vector<Entry> result;
    for (const SicherungsEintrag& e : b)
        result.push_back(asTuple(e));
    return result;
}

// Adds nothing to the base fixture; it only gives these tests their own suite name. The simulated
// service, the mixer component and m_settings come from SettingsFixture, and each test calls
// start() before it uses them.
class MixerSelection : public SettingsFixture {};

// ---------------------------------------------------------------------------------------------
// SichereMixer

TEST_F(MixerSelection, SnapshotHoldsElevenEntriesPerDeviceAndLeavesTheLastOpen)
{
    // Builds the prepare step for a device whose opening fails. The inner lambda takes the device
    // number by value because it is stored in the table and runs long after this call has
    // returned.
    const auto failOpen = [](std::uint32_t device) {
        return [device](SimulatedMixerService& s) { s.failOn(Failure(Op::Open).forDevice(device)); };
    };
    struct Case {
        const char* name;
        std::vector<SimDevice> devices;
        std::function<void(SimulatedMixerService&)> prepare;
        // One expected block per device, in device order. A device that cannot be read still gets
        // its block, so the index into the snapshot stays equal to the device number.
        std::vector<std::vector<Entry>> blocks;
        // The device MixerId() must report afterwards, or -1 for none. When the last of two
        // devices fails to open, -1 is expected and not 0: the device read before it does not stay
        // open.
        std::int32_t openAfter;
    };
    // Eleven inputs fill a block exactly and twelve go one beyond it. The five-device row makes
    // sure that the number of blocks follows the number of devices and not some fixed count.
    const Case cases[] = {
        {"three inputs with mutes",
         {card("A", {"a", "b", "c"}, Switch::Mute, {1, 0, 1})},
         {},
         {block({1, 0, 1}, false)},
         0},
        {"three inputs in a multiplexer",
         {card("A", {"a", "b", "c"}, Switch::Mux, {0, 1, 0})},
         {},
         {block({0, 1, 0}, true)},
         0},
        {"eleven inputs in a mixer list",
         {card("A", std::vector<std::string>(11, "x"), Switch::MixerList, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1})},
         {},
         {block({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, true)},
         0},
        {"twelve inputs: the twelfth is not saved",
         {card("A", std::vector<std::string>(12, "x"), Switch::Mute, Values(12, 0))},
         {},
         {block(Values(11, 0), false)},
         0},
        {"no recording destination", {cardWithoutRecording("A")}, {}, {missingBlock()}, 0},
        {"second of three fails to open",
         {card("A", {"a"}, Switch::Mute), card("B", {"b"}, Switch::Mute), card("C", {"c", "d"}, Switch::Mux)},
         failOpen(1),
         {block({1}, false), missingBlock(), block({1, 0}, true)},
         2},
        {"the last fails to open: nothing stays open",
         {card("A", {"a"}, Switch::Mute), card("B", {"b"}, Switch::Mute)},
         failOpen(1),
         {block({1}, false), missingBlock()},
         -1},
        {"five devices, all saved",
         {card("A", {"a"}, Switch::Mute), card("B", {"b"}, Switch::Mute), card("C", {"c"}, Switch::Mute),
          card("D", {"d"}, Switch::Mute), card("E", {"e", "f"}, Switch::Mux, {0, 1})},
         {},
         {block({1}, false), block({1}, false), block({1}, false), block({1}, false), block({0, 1}, true)},
         4},
        {"no device", {}, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.devices, c.prepare);
        // Starting with two blocks makes both directions visible: the row without a device expects
        // the snapshot to shrink to none, the row with five devices expects it to grow.
        TMixerSicherung sicherung(2);  // whatever it held before is replaced
        SichereMixer(mixer(), sicherung);
        // The sizes must agree before the loop indexes sicherung[d]; ASSERT leaves the test here
        // instead of reading beyond the end.
        ASSERT_EQ(sicherung.size(), c.blocks.size());
        for (std::size_t d = 0; d < c.blocks.size(); ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(asTuples(sicherung[d]), c.blocks[d]);
        }
        EXPECT_EQ(mixer().MixerId(), c.openAfter);
        // Taking the snapshot must only read. Had it written anything, the values kept for the
        // restore might no longer be those the user had set.
        EXPECT_TRUE(sim().callsOf(Op::SetControlValues).empty());
    }
}

// ---------------------------------------------------------------------------------------------
// SchalteEingang

TEST_F(MixerSelection, SwitchesTheConfiguredInputOnAndEveryOtherOff)
{
    const std::vector<std::string> five{"L0", "L1", "L2", "L3", "L4"};
    // Switching an input off means volume 0, not mute: after the call each of the five mutes is 0,
    // also on the inputs that were silenced.
    const Values unmuted5(5, 0);
    // Left volume, right volume and mute of the recording destination as card() sets them up. Rows
    // that expect this triple check that choosing an input leaves the destination itself alone.
    const Values recordingAsBefore{30000, 31000, 1};
    struct Case {
        const char* name;
        SimDevice device;
        std::int32_t eingangNr;
        // Flat list with left and right of input 0, then of input 1 and so on. both() doubles each
        // value, so both({0, 0, kFull}) stands for {0, 0, 0, 0, kFull, kFull}.
        Values volumes;    // left and right of each input
        Values switches;   // the inputs' mutes, or the entries of the selector list
        Values recording;  // the recording destination's volume and mute
    };
    // The two kinds of selector differ. Choosing input 2 in a multiplexer turns {1, 0, 0} into {0,
    // 0, 1}, as one entry replaces the other; choosing input 1 in a mixer list turns {1, 0, 1}
    // into {1, 1, 1}, as the entries already set stay. An index beyond the list selects nothing,
    // so there only the volumes change.
    const Case cases[] = {
        {"five lines, input 2", card("K", five, Switch::Mute), 2, both({0, 0, kFull, 0, 0}), unmuted5,
         recordingAsBefore},
        {"five lines, input 0", card("K", five, Switch::Mute), 0, both({kFull, 0, 0, 0, 0}), unmuted5,
         recordingAsBefore},
        {"-1: the destination itself", card("K", five, Switch::Mute), -1, both({0, 0, 0, 0, 0}), unmuted5,
         {kFull, kFull, 0}},
        {"just beyond the list", card("K", five, Switch::Mute), 5, both({0, 0, 0, 0, 0}), unmuted5,
         recordingAsBefore},
        {"far beyond the list", card("K", five, Switch::Mute), 99, both({0, 0, 0, 0, 0}), unmuted5,
         recordingAsBefore},
        // The multiplexer selects the chosen input; the writes that switch off leave it alone.
        {"multiplexer, input 2", card("K", {"a", "b", "c"}, Switch::Mux, {1, 0, 0}), 2, both({0, 0, kFull}),
         {0, 0, 1}, recordingAsBefore},
        {"multiplexer, input 0 already selected", card("K", {"a", "b", "c"}, Switch::Mux, {1, 0, 0}), 0,
         both({kFull, 0, 0}), {1, 0, 0}, recordingAsBefore},
        {"multiplexer, beyond the list", card("K", {"a", "b", "c"}, Switch::Mux, {0, 1, 0}), 3, both({0, 0, 0}),
         {0, 1, 0}, recordingAsBefore},
        {"mixer list, input 1", card("K", {"a", "b", "c"}, Switch::MixerList, {1, 0, 1}), 1,
         both({0, kFull, 0}), {1, 1, 1}, recordingAsBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 1 is the recording destination. With just two controls, volume and mute, it has no
        // selector list, so the mutes of the inputs are compared; otherwise the entries of the
        // list are.
        const bool muteCard = c.device.destinations[1].line.controls.size() == 2;
        start({c.device});
        // The order is GeraetNr, EingangNr, Mindestamplitude. The amplitude plays no part in
        // switching.
        m_settings = {0, c.eingangNr, 5000};
        SchalteEingang(mixer(), m_settings);
        EXPECT_EQ(volumes(0), c.volumes);
        EXPECT_EQ(muteCard ? mutes(0) : list(0), c.switches);
        // Joins the two volume values and the mute into one triple, so that the row can state the
        // destination as {left, right, mute}.
        Values recording = sim().values(0, kRecVolume);
        recording.push_back(sim().values(0, kRecMute).at(0));
        EXPECT_EQ(recording, c.recording);
    }
}

// -1 stands for the destination itself, so -2 is the first index that is an error at the lower
// end. An index too large is accepted silently and just leaves every input off.
TEST_F(MixerSelection, InputBelowMinusOneRaisesTheListIndexError)
{
    start({card("K", {"a", "b", "c"}, Switch::Mute)});
    m_settings = {0, -2, 5000};
    EXPECT_THROW(SchalteEingang(mixer(), m_settings), common::ListIndexError);
    // The lines had been switched off before the input was looked up.
    EXPECT_EQ(volumes(0), both({0, 0, 0}));
}

// Without a recording destination the input is not looked up at all. That is why even -2, which
// raises ListIndexError on a card with inputs, must pass here without an exception.
TEST_F(MixerSelection, WithoutRecordingDestinationNothingIsSwitched)
{
    struct Case {
        const char* name;
        std::vector<SimDevice> devices;
        std::function<void(SimulatedMixerService&)> prepare;
    };
    const Case cases[] = {
        {"no device", {}, {}},
        {"single destination", {cardWithoutRecording("K")}, {}},
        {"device that failed to open",
         {card("K", {"a"}, Switch::Mute)},
         [](SimulatedMixerService& s) { s.failOn(Failure(Op::Open)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.devices, c.prepare);
        for (const std::int32_t eingangNr : {0, -1, -2}) {
            m_settings = {0, eingangNr, 5000};
            EXPECT_NO_THROW(SchalteEingang(mixer(), m_settings));
        }
        // Checked once after all three calls, as the recorded calls add up: not one of the three
        // indices may have written anything.
        EXPECT_TRUE(sim().callsOf(Op::SetControlValues).empty());
    }
}

TEST_F(MixerSelection, StartSwitchesDeviceGeraetNr)
{
    // EingangNr is an input of device GeraetNr (the dialog stores both from one device), so the
    // start switches it there, whichever device the snapshot left open.
    const Values untouched0{startLeft(0), startRight(0), startLeft(1), startRight(1)};
    const Values untouched1{startLeft(0), startRight(0), startLeft(1), startRight(1), startLeft(2), startRight(2)};
    struct Case {
        const char* name;
        std::int32_t geraetNr;
        Values volumes0, volumes1;
    };
    // EingangNr is 1 in every row, so just the device decides where the full volume appears. A
    // GeraetNr outside the list, 2 or -1, must leave both devices as they were.
    const Case cases[] = {
        {"device 0", 0, both({0, kFull}), untouched1},
        {"device 1", 1, untouched0, both({0, kFull, 0})},
        {"no such device", 2, untouched0, untouched1},
        {"none chosen", -1, untouched0, untouched1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({card("A", {"a", "b"}, Switch::Mute), card("B", {"c", "d", "e"}, Switch::Mute)});
        TMixerSicherung sicherung;
        // The snapshot goes through the devices and leaves device 1 open. The row for device 0
        // thus proves that SchalteEingang changes to GeraetNr itself instead of writing to
        // whichever device is open.
        SichereMixer(mixer(), sicherung);
        m_settings = {c.geraetNr, 1, 5000};
        SchalteEingang(mixer(), m_settings);
        EXPECT_EQ(volumes(0), c.volumes0);
        EXPECT_EQ(volumes(1), c.volumes1);
        // For -1 the cast gives the largest unsigned number, which equals no device, so any write
        // at all fails the row. The same holds for 2, as the devices are 0 and 1.
        for (const auto& call : sim().callsOf(Op::SetControlValues))
            EXPECT_EQ(call.device, static_cast<std::uint32_t>(c.geraetNr));
    }
}

// ---------------------------------------------------------------------------------------------
// WaehleEingang (the input list's change event)

TEST_F(MixerSelection, ChoiceGoesToDeviceGeraetNrOnly)
{
    // Both cards have three inputs with the same start volumes, so this list serves as the
    // untouched state of either one.
    const Values muteCardAsBefore{startLeft(0), startRight(0), startLeft(1), startRight(1), startLeft(2),
                                  startRight(2)};
    struct Case {
        const char* name;
        // The item is the index chosen in the input list and the count is the number of items
        // listed. The count also limits how many lines of the device are written to.
        std::int32_t geraetNr, item, count;
        Values volumes0, mutes0, volumes1, list1;
    };
    const Case cases[] = {
        {"device 0, input 2", 0, 2, 3, both({0, 0, kFull}), {0, 0, 0}, muteCardAsBefore, {1, 0, 0}},
        {"device 0, two listed items", 0, 1, 2,
         {0, 0, kFull, kFull, startLeft(2), startRight(2)}, {0, 0, 1}, muteCardAsBefore, {1, 0, 0}},
        {"device 1 (multiplexer), input 1", 1, 1, 3, muteCardAsBefore, {1, 1, 1}, both({0, kFull, 0}),
         {0, 1, 0}},
        {"device 1, no item selected", 1, -1, 3, muteCardAsBefore, {1, 1, 1}, both({0, 0, 0}), {1, 0, 0}},
        {"device 0, no item selected", 0, -1, 3, both({0, 0, 0}), {0, 0, 0}, muteCardAsBefore, {1, 0, 0}},
        {"no valid device: -1", -1, 1, 3, muteCardAsBefore, {1, 1, 1}, muteCardAsBefore, {1, 0, 0}},
        {"no valid device: 2", 2, 1, 3, muteCardAsBefore, {1, 1, 1}, muteCardAsBefore, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({card("A", {"a", "b", "c"}, Switch::Mute), card("B", {"d", "e", "f"}, Switch::Mux)});
        // Setting up may open devices as well; without this the list of opened devices below would
        // hold more than those of WaehleEingang.
        sim().clearCalls();
        // EingangNr is 0 in each row although other inputs are expected to come on: the choice is
        // taken from the item, not from the settings.
        m_settings = {c.geraetNr, 0, 5000};
        WaehleEingang(mixer(), m_settings, c.item, c.count);
        EXPECT_EQ(volumes(0), c.volumes0);
        EXPECT_EQ(mutes(0), c.mutes0);
        EXPECT_EQ(volumes(1), c.volumes1);
        EXPECT_EQ(list(1), c.list1);
        // Every device is opened in turn; the last stays open.
        Values opened;
        for (const auto& call : sim().callsOf(Op::Open))
            opened.push_back(static_cast<std::int32_t>(call.device));
        EXPECT_EQ(opened, Values({0, 1}));
        EXPECT_EQ(mixer().MixerId(), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// StelleMixerZurueck

TEST_F(MixerSelection, EndePutsEverySavedLineBack)
{
    struct Case {
        const char* name;
        std::vector<SimDevice> devices;
        std::int32_t eingangNr;   // switched at start on the last device
        std::int32_t geraetNr;    // then a choice in the dialog on this device
        std::int32_t item;
    };
    // Each row begins with another switch pattern, since a restore is hardest where selecting and
    // clearing differ. With nothing selected, {0, 0, 0}, the multiplexer must end without a
    // selection although one was made in between. In the row with two devices both switching steps
    // act on device 0, and device 1 must come through the restore unchanged.
    const Case cases[] = {
        {"volumes and mutes", {card("K", {"a", "b", "c", "d", "e"}, Switch::Mute, {1, 0, 1, 0, 1})}, 2, 0, 4},
        {"multiplexer, middle line selected", {card("K", {"a", "b", "c"}, Switch::Mux, {0, 1, 0})}, 0, 0, 2},
        {"multiplexer, first line selected", {card("K", {"a", "b", "c"}, Switch::Mux, {1, 0, 0})}, 2, 0, 1},
        {"multiplexer, nothing selected", {card("K", {"a", "b", "c"}, Switch::Mux, {0, 0, 0})}, 1, 0, 1},
        {"mixer list, middle line selected", {card("K", {"a", "b", "c"}, Switch::MixerList, {0, 1, 0})}, 0, 0, 2},
        {"mixer list, outer lines selected", {card("K", {"a", "b", "c"}, Switch::MixerList, {1, 0, 1})}, 1, 0, -1},
        {"two devices",
         {card("A", {"a", "b", "c"}, Switch::Mux, {0, 1, 0}), card("B", {"d", "e"}, Switch::Mute, {0, 1})},
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.devices);
        // Each row needs at least one device: with an empty list the subtraction would wrap around
        // to a huge number.
        const auto last = static_cast<std::uint32_t>(c.devices.size() - 1);
        // Taken before the snapshot and before any switching, so it is independent of what
        // SichereMixer itself believes it has read.
        std::vector<std::vector<Values>> before;
        for (std::uint32_t d = 0; d <= last; ++d)
            before.push_back(state(d));

        TMixerSicherung sicherung;
        SichereMixer(mixer(), sicherung);
        m_settings = {c.geraetNr, c.eingangNr, 5000};
        SchalteEingang(mixer(), m_settings);
        WaehleEingang(mixer(), m_settings, c.item, 3);
        // If the two steps had changed nothing, the comparison after the restore would pass even
        // with a restore that does nothing.
        EXPECT_NE(state(static_cast<std::uint32_t>(c.geraetNr)), before[static_cast<std::size_t>(c.geraetNr)])
            << "the start changed the mixer";

        // Only the snapshot is handed over, so everything needed to put the lines back must be in
        // its entries. The restore goes through the devices as well and leaves the last one open.
        StelleMixerZurueck(mixer(), sicherung);
        for (std::uint32_t d = 0; d <= last; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(state(d), before[d]);
        }
        EXPECT_EQ(mixer().MixerId(), static_cast<std::int32_t>(last));
    }
}

// The number of failures set below has to last through the snapshot and be used up before the
// restore is done. Whoever changes how often a device is opened on the way has to adjust it; the
// checks on the block and on MixerId() show when it no longer fits.
TEST_F(MixerSelection, RestoreLeavesDevicesWithoutSavedLinesAlone)
{
    // Device 1 failed to open at the snapshot; by "Ende" it opens, and its block of missing
    // lines writes nothing.
    start({card("A", {"a", "b"}, Switch::Mute, {1, 0}), card("B", {"c", "d"}, Switch::Mux, {0, 1})},
          [](SimulatedMixerService& s) { s.failOn(Failure(Op::Open).forDevice(1).failing(3)); });
    TMixerSicherung sicherung;
    SichereMixer(mixer(), sicherung);
    // Makes sure that the failure did reach the snapshot. With a proper block for device 1 the
    // rest of the test would check an ordinary restore.
    ASSERT_EQ(asTuples(sicherung[1]), missingBlock());
    // The snapshot has written nothing, so this is still the start state of device 0.
    const auto before0 = state(0);
    m_settings = {0, 1, 5000};
    // Changes device 0, so that the restore has something to put back there.
    WaehleEingang(mixer(), m_settings, 0, 2);
    // From here on only the writes of the restore are recorded.
    sim().clearCalls();

    StelleMixerZurueck(mixer(), sicherung);
    EXPECT_EQ(state(0), before0);
    // Device 1 could be opened this time. That it received no write is therefore due to its block
    // of missing lines and not to another failure.
    EXPECT_EQ(mixer().MixerId(), 1);
    for (const auto& call : sim().callsOf(Op::SetControlValues))
        EXPECT_EQ(call.device, 0u);
}

// ---------------------------------------------------------------------------------------------
// The recording settings line

TEST_F(MixerSelection, RecordingSettingsLine)
{
    // The runs of spaces belong to the expected text. All three values go into one arg() call,
    // which replaces the markers in a single pass, so a percent sign in a name would not be taken
    // for a marker.
    const auto line = [](const char* card, const char* input, const char* amplitude) {
        return QStringLiteral("SOUNDKARTE :  %1       EINGANG:  %2        MINDESTAMPLITUDE :  %3")
            .arg(QString::fromUtf8(card), QString::fromUtf8(input), QString::fromLatin1(amplitude));
    };
    struct Case {
        const char* name;
        std::vector<SimDevice> devices;
        // The device opened before the line is built. It may differ from GeraetNr, which shows
        // that the text follows the settings and not the open device.
        std::int32_t openDevice;
        TGrundeinstellungen settings;
        QString expected;
    };
    // What cannot be found is left blank and the rest is still printed: with GeraetNr 1 and one
    // card both names are empty, but the amplitude 1000 is there. Even input -3 gives a blank name
    // here, where SchalteEingang raises an error. The length 9 given for the name with a zero
    // keeps the characters behind the zero in the string; without it the literal would end at
    // "Mik".
    const Case cases[] = {
        {"demo card, Line-In", mixer::demoSoundCard().devices, 0, {0, 1, 5000},
         QStringLiteral("SOUNDKARTE :  Demo-Soundkarte       EINGANG:  Line-In        MINDESTAMPLITUDE :  5000")},
        {"first input, a hand-edited amplitude", {card("Karte Ä", {"A", "B"}, Switch::Mute)}, 0, {0, 0, 20000},
         line("Karte Ä", "A", "20000")},
        {"device GeraetNr, not the open one",
         {card("A", {"a1", "a2"}, Switch::Mute), card("B", {"b1", "b2"}, Switch::Mute)}, 0, {1, 1, 1000},
         line("B", "b2", "1000")},
        {"GeraetNr beyond the devices", {card("A", {"a1", "a2"}, Switch::Mute)}, 0, {1, 1, 1000},
         line("", "", "1000")},
        {"input beyond the list", {card("K", {"A", "B"}, Switch::Mute)}, 0, {0, 2, 5000}, line("K", "", "5000")},
        {"input -1", {card("K", {"A", "B"}, Switch::Mute)}, 0, {0, -1, 5000}, line("K", "", "5000")},
        {"input below -1", {card("K", {"A", "B"}, Switch::Mute)}, 0, {0, -3, 5000}, line("K", "", "5000")},
        {"no recording destination", {cardWithoutRecording("K")}, 0, {0, 0, 5000}, line("K", "", "5000")},
        {"no device", {}, -1, {0, 0, 5000}, line("", "", "5000")},
        {"a name ends at its first zero character", {card("K", {std::string("Mik\0rofon", 9)}, Switch::Mute)}, 0,
         {0, 0, 5000}, line("K", "Mik", "5000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.devices);
        mixer().SetMixerId(c.openDevice);
        QString text;
        // The assignment stands inside the macro so that an exception is reported under the name
        // of the row; text then stays empty.
        EXPECT_NO_THROW(text = Aufnahmezeile(mixer(), c.settings));
        EXPECT_EQ(text, c.expected);
    }
}

// The limit counts characters, not bytes. Seventy letters are cut to 64, but forty umlauts stay
// complete although they take up eighty bytes in UTF-8; cutting the raw bytes at 64 would leave
// only 32 of them.
TEST_F(MixerSelection, LineNameEndsAtAZeroOrAfterSixtyFourCharacters)
{
    // No card is needed, as each connection below is built directly from a MixerLine with the raw
    // name.
    start({});
    struct Case {
        const char* name;
        std::string raw;
        QString shown;
    };
    const Case cases[] = {
        {"plain", "Line-In", QStringLiteral("Line-In")},
        {"zero inside", std::string("CD\0Audio", 8), QStringLiteral("CD")},
        {"seventy characters", std::string(70, 'x'), QString(64, QLatin1Char('x'))},
        {"forty umlauts, eighty bytes", [] { std::string u; for (int i = 0; i < 40; ++i) u += "\xC3\xA4"; return u; }(),
         QString(40, QChar(0xE4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mixer::MixerLine info;
        info.name = c.raw;
        const TMixerConnection leitung(&mixer(), info);
        EXPECT_EQ(Leitungsname(leitung), c.shown);
    }
}

}  // namespace

namespace {

using namespace settingstest;

// What the check of the barrier says when nothing arrives, for an input read from the mixer.
QString nichtsKommtAn(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    // The input is read from the mixer here, once, so the caller must have written its volumes and
    // switches before.
    SchrankenPruefung pruefung(GewaehlterEingangImMixer(mixer, settings));
    // Twenty blocks of 4410 zeros make 88200 samples, enough for the check to settle on
    // KeinSignal; the expectation below confirms that the text returned belongs to that finding.
    const std::vector<std::int16_t> stille(4410, 0);
    for (int b = 0; b < 20; ++b)
        pruefung.feed(stille);
    EXPECT_EQ(pruefung.befund().grund, SchrankenBefund::Grund::KeinSignal);
    return pruefung.befund().text;
}

// The statement that nothing arrives names the input's recording volume and switches as the
// mixer has them, read through the mixer component; where they cannot be read it says so,
// and never names a number it did not read.
TEST_F(MixerSelection, NothingArrivesNamesTheInputsVolumeAndSwitchesAsTheMixerHasThem)
{
    // A card whose inputs have no volume control.
    mixer::SimDevice ohneRegler = card("Ohne", {"Mic", "Line"}, Switch::Mute, {0, 1});
    // Removes the volume control from each input of the recording destination but leaves the mutes
    // {0, 1}. One card thus serves two rows: input 0 is open and input 1 is muted, both with an
    // unreadable volume.
    for (mixer::SimLine& l : ohneRegler.destinations[1].sources)
        std::erase_if(l.controls, [](const mixer::SimControl& c) { return c.type == mixer::kControlTypeVolume; });

    struct Case {
        const char* name;
        std::vector<SimDevice> devices;
        TGrundeinstellungen settings;
        // Written to the chosen input before the check: volume left, right, switch (-1 leaves it).
        std::int32_t links, rechts, schalter;
        // Every piece in the first list must occur in the text and none of the second may. The
        // forbidden pieces carry half of the test: a "%" where no volume could be read would be an
        // invented number.
        std::vector<const char*> gesagt;
        std::vector<const char*> nicht;
    };
    // The percentages are rounded: as 32768 counts as 50 %, a volume of 1000 is about 1.5 % and is
    // shown as 2 %. A volume of 20 would round to 0, but the input is not closed, so it has to
    // read "unter 1 %". Advice to choose the input again belongs to the rows where it is muted,
    // not selected or at 0 on both channels.
    const Case cases[] = {
        {"full volume, not muted", {card("K", {"Mic", "Line"}, Switch::Mute)}, {0, 1, 5000}, kFull, kFull, 0,
         {"Am Eingang „Line“ der Soundkarte „K“ kommt nichts an: seit 3 s nur Nullen.",
          "Im Mixer steht sein Aufnahmepegel auf 100 %, und er ist nicht stumm geschaltet. Ist die Schranke an "
          "diesem Eingang angeschlossen und eingeschaltet?"},
         {"neu aus", "nicht lesen"}},
        {"half volume", {card("K", {"Mic", "Line"}, Switch::Mute)}, {0, 0, 5000}, 32768, 32768, 0,
         {"Aufnahmepegel auf 50 %"}, {"neu aus"}},
        {"volume 0", {card("K", {"Mic", "Line"}, Switch::Mute)}, {0, 1, 5000}, 0, 0, 0,
         {"Im Mixer steht sein Aufnahmepegel auf 0 %, und er ist nicht stumm geschaltet. Wählen Sie den Eingang "
          "unter „Einstellungen“ neu aus: Das schaltet ihn ein und stellt seinen Aufnahmepegel auf voll."},
         {"Ist die Schranke"}},
        {"channels apart, one barely open", {card("K", {"Mic", "Line"}, Switch::Mute)}, {0, 1, 5000}, 20, 0, 0,
         {"auf links unter 1 %, rechts 0 %"}, {"neu aus"}},
        {"muted", {card("K", {"Mic", "Line"}, Switch::Mute)}, {0, 1, 5000}, 49152, 49152, 1,
         {"Im Mixer ist der Eingang stumm geschaltet, sein Aufnahmepegel steht auf 75 %. Wählen Sie den Eingang "
          "unter „Einstellungen“ neu aus"},
         {"Ist die Schranke"}},
        {"muted at volume 0", {card("K", {"Mic", "Line"}, Switch::Mute)}, {0, 1, 5000}, 0, 0, 1,
         {"stumm geschaltet, sein Aufnahmepegel steht auf 0 %."}, {}},
        {"another input chosen in the selector", {card("K", {"Mic", "Line"}, Switch::Mux)}, {0, 1, 5000}, kFull,
         kFull, -1,
         {"Im Mixer ist der Eingang nicht als Aufnahmequelle gewählt, sein Aufnahmepegel steht auf 100 %.",
          "neu aus"},
         {}},
        {"chosen in the selector: its mute is not known",
         {card("K", {"Mic", "Line"}, Switch::Mux)}, {0, 0, 5000}, 1000, 1000, -1,
         {"Im Mixer steht sein Aufnahmepegel auf 2 %. Ist die Schranke an diesem Eingang angeschlossen und "
          "eingeschaltet und der Eingang nicht stumm geschaltet?"},
         {"neu aus"}},
        {"no volume control", {ohneRegler}, {0, 0, 5000}, -1, -1, -1,
         {"Seinen Aufnahmepegel kann das Programm nicht lesen: Der Eingang hat im Mixer keinen Pegelregler. Ist die "
          "Schranke an diesem Eingang angeschlossen und eingeschaltet und sein Aufnahmepegel nicht auf null"},
         {"%", "stumm"}},
        {"no volume control, muted", {ohneRegler}, {0, 1, 5000}, -1, -1, -1,
         {"Im Mixer ist der Eingang stumm geschaltet. Wählen Sie den Eingang"}, {"%"}},
        {"input beyond the list", {card("K", {"Mic"}, Switch::Mute)}, {0, 3, 5000}, -1, -1, -1,
         {"Am Eingang der Soundkarte „K“ kommt nichts an",
          "nicht lesen: Der gewählte Eingang ist im Mixer der Soundkarte nicht zu finden."},
         {"%"}},
        {"no input chosen", {card("K", {"Mic"}, Switch::Mute)}, {0, -1, 5000}, -1, -1, -1,
         {"nicht zu finden"}, {"%"}},
        {"no mixer", {}, {0, 0, 5000}, -1, -1, -1,
         {"Am gewählten Eingang kommt nichts an", "nicht lesen: Zu diesem Eingang gibt es keinen Mixer. Ist die "
          "Schranke an diesem Eingang angeschlossen und eingeschaltet, der Eingang nicht stumm geschaltet und sein "
          "Aufnahmepegel nicht auf null"},
         {"%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.devices);
        // Rows with -1 for both volume and switch keep the card as it was built. The selector rows
        // give volumes with switch -1, so input 0 stays the selected one.
        if (c.links != -1 || c.schalter != -1) {
            mixer().SetMixerId(c.settings.GeraetNr);
            // Writes to the open device, hence SetMixerId before it; the 1 is the recording
            // destination. ASSERT, because the text would otherwise be judged against values that
            // were never set.
            ASSERT_TRUE(mixer().SetLineValues(1, c.settings.EingangNr, c.links, c.rechts, c.schalter));
        }
        const QString text = nichtsKommtAn(mixer(), c.settings);
        for (const char* g : c.gesagt)
            EXPECT_TRUE(text.contains(QString::fromUtf8(g))) << text.toStdString() << "\nlacks: " << g;
        for (const char* n : c.nicht)
            EXPECT_FALSE(text.contains(QString::fromUtf8(n))) << text.toStdString() << "\nhas: " << n;
    }
}

}  // namespace
