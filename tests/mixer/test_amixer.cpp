// Tests of the mixer component against the simulated driver: the device tree, opening and
// change events, and reading and writing a line's volume and switch.
#include "common/errors.h"
#include "mixer/amixer.h"
#include "mixer/mixer_simulated.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

using namespace mixer;
using Op = SimulatedMixerService::Op;
using Failure = SimulatedMixerService::Failure;

namespace {

constexpr std::uint32_t kUniform = kControlFlagUniform;
constexpr std::uint32_t kMultiple = kControlFlagMultiple;
constexpr std::uint32_t kDisabled = kControlFlagDisabled;

// Product id 7, driver version 0x0502 and the defaults, manufacturer 1 and "Karte", are compared
// literally by the tests below, so they cannot be changed here alone.
SimDevice makeDevice(std::vector<SimDestination> destinations, std::uint16_t manufacturer = 1,
                     std::string product = "Karte")
{
    SimDevice device;
    device.caps.manufacturerId = manufacturer;
    device.caps.productId = 7;
    device.caps.driverVersion = 0x0502;
    device.caps.productName = std::move(product);
    device.destinations = std::move(destinations);
    return device;
}

// Line ids of the recording device below.
enum : std::uint32_t { kPlaybackId = 0x10, kRecordingId = 0x20, kSource0 = 0x30, kSource1 = 0x31, kSource2 = 0x32 };

// Destination 0: playback with volume and mute; destination 1: recording with `controls`
// and three source lines with `sourceControls` (control ids are offset by 100 per line).
SimDevice recordingDevice(std::vector<SimControl> controls, std::vector<SimControl> sourceControls = {},
                          std::uint32_t recordingChannels = 2)
{
    // This destination has no sources and two controls whose ids, 90 and 91, stay clear of the
    // ones the tests pass in. When a test loses destination 1, these two controls are what
    // remains.
    SimDestination playback{SimLine{"Wiedergabe", kPlaybackId, 2, {simVolume(90, {1, 1}), simMute(91, 0)}}, {}};
    SimDestination recording{SimLine{"Aufnahme", kRecordingId, recordingChannels, std::move(controls)}, {}};
    const std::uint32_t ids[] = {kSource0, kSource1, kSource2};
    const char* names[] = {"Mikrofon", "Line-In", "CD"};
    for (int s = 0; s < 3; ++s) {
        // Each line gets its own copy of `sourceControls`, so renumbering one line does not shift
        // the ids of the next.
        SimLine line{names[s], ids[s], 2, sourceControls};
        // A source control passed in with id 1 becomes 101, 201 and 301 on sources 0, 1 and 2. The
        // failures and expected writes in the tables below use these shifted ids, while the
        // destination's own controls keep theirs.
        for (SimControl& control : line.controls)
            control.id += 100 * (s + 1);
        recording.sources.push_back(line);
    }
    return makeDevice({playback, recording});
}

// There is one value per source, in the order of the device's sources, so entry n belongs to
// connection n: threeEntries(0, 1, 0) has "Line-In" switched on.
std::vector<SimListEntry> threeEntries(std::int32_t v0, std::int32_t v1, std::int32_t v2)
{
    return {{kSource0, "Mikrofon", v0}, {kSource1, "Line-In", v1}, {kSource2, "CD", v2}};
}

// A list control listing `count` lines of which the sources are the last three.
SimControl longList(std::uint32_t id, std::uint32_t type, std::uint32_t count, std::int32_t value)
{
    std::vector<SimListEntry> entries;
    // Adding 3 on the left avoids `count - 3`, which would wrap around for an unsigned count below
    // 3. With count 102, i runs from 0 to 98, and the 99 fillers plus three sources make 102
    // entries. The fillers' line ids start at 0x1000 and match no source.
    for (std::uint32_t i = 0; i + 3 < count; ++i)
        entries.push_back({0x1000 + i, "frei", 0});
    for (const SimListEntry& entry : threeEntries(value, value, value))
        entries.push_back(entry);
    return simList(id, type, entries);
}

// Equality covers the id and the whole value list, so an expected write also fixes how many values
// are sent for a control.
struct Write {
    std::uint32_t id;
    std::vector<std::int32_t> values;
    bool operator==(const Write&) const = default;
};

// googletest finds this overload through the argument's namespace and prints the id and values of
// a mismatch instead of raw bytes.
void PrintTo(const Write& write, std::ostream* os)
{
    *os << "control " << write.id << " {";
    for (std::int32_t value : write.values)
        *os << ' ' << value;
    *os << " }";
}

// A refused call is recorded like any other, so the result lists the attempts in order, not the
// successful writes. The rows with refused writes depend on that.
std::vector<Write> writesOf(const SimulatedMixerService& sim)
{
    std::vector<Write> writes;
    for (const auto& call : sim.callsOf(Op::SetControlValues))
        writes.push_back({call.id, call.values});
    return writes;
}

// ---------------------------------------------------------------------------------------------
// Device model

TEST(PointerList, AddGivesIndicesAndClearDisposesInOrder)
{
    int a = 1, b = 2, c = 3;
    // It is declared outside the inner block because the list's destructor still calls the
    // callback, which appends to this vector.
    std::vector<void*> disposed;
    {
        TPointerList list;
        list.FOnDisposeItem = [&disposed](void* item) { disposed.push_back(item); };
        EXPECT_EQ(list.Add(&a), 0);
        EXPECT_EQ(list.Add(&b), 1);
        EXPECT_EQ(list.Count(), 2);
        EXPECT_EQ(list.GetItem(1), &b);
        // An index at or past the end simply finds nothing, while a negative one is an error. The
        // lists of the device tree below keep the same distinction.
        EXPECT_EQ(list.GetItem(2), nullptr);
        EXPECT_THROW(list.GetItem(-1), common::ListIndexError);
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(disposed, (std::vector<void*>{&a, &b}));
        // It is added after Clear, so its disposal can come from the destructor alone.
        list.Add(&c);
    }
    // The destructor disposes of what is left.
    EXPECT_EQ(disposed, (std::vector<void*>{&a, &b, &c}));
}

TEST(PointerList, WithoutCallbackClearOnlyEmpties)
{
    int a = 1;
    TPointerList list;
    // The item is a local variable, so the list must not free what it points to when no callback
    // is set.
    list.Add(&a);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetItem(0), nullptr);
}

TEST(MixerDevices, NoDevice)
{
    SimulatedMixerService sim(SimTopology{});
    TAudioMixer mixer(nullptr, &sim);
    EXPECT_EQ(mixer.DeviceCount(), 0);
    EXPECT_EQ(mixer.MixerId(), -1);
    // The list object exists even without a device, so a caller can index it without a null check;
    // only the entries are missing.
    ASSERT_NE(mixer.DestinationList(), nullptr);
    EXPECT_EQ(mixer.DestinationList()->Count(), 0);
    EXPECT_EQ(mixer.DestinationList()->DestinationAt(1), nullptr);
    EXPECT_TRUE(mixer.Manufacturer().isEmpty());
    EXPECT_TRUE(mixer.ProductName().isEmpty());
    EXPECT_EQ(mixer.NumberOfLine(), 0);
    EXPECT_EQ(mixer.DriverVersion(), 0u);
    EXPECT_EQ(mixer.ProductId(), 0u);
    // With no devices, index 0 is already out of range, so the call must give up before it tries
    // to open anything.
    mixer.SetMixerId(0);
    EXPECT_EQ(mixer.MixerId(), -1);
    EXPECT_TRUE(sim.callsOf(Op::Open).empty());
}

TEST(MixerDevices, CreationOpensDeviceZeroAndDescribesIt)
{
    // The source volumes end up with the ids 101, 201 and 301. The second device must be counted
    // without adding any line queries, as only device 0 is opened.
    SimulatedMixerService sim(SimTopology{{recordingDevice({simVolume(1, {5, 5}), simMute(2, 0)},
                                                           {simVolume(1, {3, 3})}),
                                           makeDevice({}, 2, "Zweite")}});
    TAudioMixer mixer(nullptr, &sim);
    EXPECT_EQ(mixer.DeviceCount(), 2);
    EXPECT_EQ(mixer.MixerId(), 0);
    EXPECT_EQ(mixer.ProductName(), QStringLiteral("Karte"));
    EXPECT_EQ(mixer.ProductId(), 7u);
    EXPECT_EQ(mixer.DriverVersion(), 0x0502u);
    EXPECT_EQ(mixer.NumberOfLine(), 2);

    const TMixerDestinations& list = *mixer.DestinationList();
    // The ASSERT stops the test here, because the next lines dereference the entries.
    ASSERT_EQ(list.Count(), 2);
    const TMixerDestination& recording = *list.DestinationAt(1);
    EXPECT_EQ(recording.LineInfo().name, "Aufnahme");
    EXPECT_EQ(recording.LineInfo().lineId, kRecordingId);
    EXPECT_EQ(recording.LineInfo().channels, 2u);
    ASSERT_EQ(recording.ControlList().Count(), 2);
    EXPECT_EQ(recording.ControlList().ControlAt(0)->controlType, kControlTypeVolume);
    EXPECT_EQ(recording.ControlList().ControlAt(1)->controlId, 2u);
    EXPECT_EQ(recording.ControlList().ControlAt(2), nullptr);
    const TMixerConnections& sources = recording.ConnectionList();
    ASSERT_EQ(sources.Count(), 3);
    EXPECT_EQ(sources.ConnectionAt(1)->LineInfo().name, "Line-In");
    EXPECT_EQ(sources.ConnectionAt(1)->LineInfo().lineId, kSource1);
    EXPECT_EQ(sources.ConnectionAt(2)->ControlList().ControlAt(0)->controlId, 301u);
    // Every controls query of a line is one call.
    EXPECT_EQ(sim.callsOf(Op::GetLineControls).size(), 5u);
}

TEST(MixerDevices, ManufacturerFromId)
{
    // Of these ids only 1 has a name; the others give the number followed by "= Unknown". 65535 is
    // the largest 16-bit value and must be printed unsigned, not as -1.
    const struct {
        std::uint16_t id;
        const char* expected;
    } cases[] = {{1, "Microsoft"}, {2, "2 = Unknown"}, {0, "0 = Unknown"}, {65535, "65535 = Unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SimulatedMixerService sim(SimTopology{{makeDevice({}, c.id)}});
        TAudioMixer mixer(nullptr, &sim);
        EXPECT_EQ(mixer.Manufacturer(), QString::fromUtf8(c.expected));
    }
}

TEST(MixerDevices, LineWithoutControlsHasEmptyList)
{
    SimulatedMixerService sim(SimTopology{{recordingDevice({})}});
    TAudioMixer mixer(nullptr, &sim);
    // A line without controls still has a control list to refer to; it is just empty.
    const TMixerControls& controls = mixer.DestinationList()->DestinationAt(1)->ControlList();
    EXPECT_EQ(controls.Count(), 0);
    EXPECT_EQ(controls.ControlAt(0), nullptr);
}

TEST(MixerDevices, IndicesAtOrBeyondEndGiveNullNegativeOnesThrow)
{
    SimulatedMixerService sim(SimTopology{{recordingDevice({simVolume(1, {5, 5})})}});
    TAudioMixer mixer(nullptr, &sim);
    const TMixerDestinations& list = *mixer.DestinationList();
    const TMixerConnections& sources = list.DestinationAt(1)->ConnectionList();
    // Count() is the first index past the end, so this checks the boundary itself.
    EXPECT_EQ(sources.ConnectionAt(sources.Count()), nullptr);
    EXPECT_THROW(sources.ConnectionAt(-2), common::ListIndexError);
    EXPECT_EQ(list.DestinationAt(list.Count()), nullptr);
    EXPECT_THROW(list.DestinationAt(-1), common::ListIndexError);
    EXPECT_THROW(list.DestinationAt(1)->ControlList().ControlAt(-1), common::ListIndexError);
}

// Lines that the service fails to describe are left out and the following ones move up.
TEST(MixerDevices, FailuresLeaveGapsClosed)
{
    // `controlsOfLast` belongs to whichever destination ends up last: one control for the
    // recording line, two for the playback line when destination 1 fails. If source 0 fails,
    // "Line-In" moves to index 0. A failed controls query empties just that list; the line and its
    // three sources stay.
    const struct {
        const char* name;
        Failure failure;
        std::vector<std::string> destinations;
        std::vector<std::string> sourcesOfLast;
        int controlsOfLast;
    } cases[] = {
        {"destination 0 fails", Failure(Op::GetDestinationLine).forDestination(0), {"Aufnahme"},
         {"Mikrofon", "Line-In", "CD"}, 1},
        {"destination 1 fails", Failure(Op::GetDestinationLine).forDestination(1), {"Wiedergabe"}, {}, 2},
        {"source 0 fails", Failure(Op::GetSourceLine).forDestination(1).forSource(0), {"Wiedergabe", "Aufnahme"},
         {"Line-In", "CD"}, 1},
        {"source 1 fails", Failure(Op::GetSourceLine).forDestination(1).forSource(1), {"Wiedergabe", "Aufnahme"},
         {"Mikrofon", "CD"}, 1},
        {"recording controls fail", Failure(Op::GetLineControls).forId(kRecordingId), {"Wiedergabe", "Aufnahme"},
         {"Mikrofon", "Line-In", "CD"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMixerService sim(SimTopology{{recordingDevice({simVolume(1, {5, 5})}, {simVolume(1, {3, 3})})}});
        // The constructor already reads the device tree, so the failure has to be set before the
        // mixer exists.
        sim.failOn(c.failure);
        TAudioMixer mixer(nullptr, &sim);
        const TMixerDestinations& list = *mixer.DestinationList();
        // A wrong count ends the case here; otherwise the loop would index past the end of the
        // expected names.
        ASSERT_EQ(list.Count(), static_cast<int>(c.destinations.size()));
        for (int d = 0; d < list.Count(); ++d)
            EXPECT_EQ(list.DestinationAt(d)->LineInfo().name, c.destinations[d]);
        const TMixerDestination& last = *list.DestinationAt(list.Count() - 1);
        ASSERT_EQ(last.ConnectionList().Count(), static_cast<int>(c.sourcesOfLast.size()));
        for (int s = 0; s < last.ConnectionList().Count(); ++s)
            EXPECT_EQ(last.ConnectionList().ConnectionAt(s)->LineInfo().name, c.sourcesOfLast[s]);
        EXPECT_EQ(last.ControlList().Count(), c.controlsOfLast);
    }
}

class MixerSelection : public ::testing::Test {
protected:
    // `sim` has to stay before `mixer`: members are built in this order and destroyed in reverse,
    // so the service outlives the mixer that holds its address. Building the mixer opens device 0,
    // so each test starts with one open handle.
    SimulatedMixerService sim{SimTopology{{recordingDevice({simVolume(1, {5, 5})}), makeDevice({}, 2, "Zweite")}}};
    TAudioMixer mixer{nullptr, &sim};
};

TEST_F(MixerSelection, InvalidIndicesChangeNothing)
{
    // The pointer is kept to show that the tree is not rebuilt; equal contents alone would not
    // prove it.
    const TMixerDestination* before = mixer.DestinationList()->DestinationAt(1);
    // The constructor's own calls are dropped, so the empty call list expected at the end covers
    // just the rejected indices.
    sim.clearCalls();
    // With two devices the indices tried are -1, 2 and 7.
    for (int index : {-1, mixer.DeviceCount(), mixer.DeviceCount() + 5}) {
        SCOPED_TRACE(index);
        mixer.SetMixerId(index);
        EXPECT_EQ(mixer.MixerId(), 0);
        EXPECT_EQ(mixer.DestinationList()->DestinationAt(1), before);
    }
    EXPECT_TRUE(sim.calls().empty());
    EXPECT_EQ(sim.openHandleCount(), 1u);
}

TEST_F(MixerSelection, WritingOpenIndexReopensAndRebuilds)
{
    sim.clearCalls();
    // Writing the index that is already open is no shortcut: the handle is closed and opened once
    // each, and the two destinations and three sources are read again.
    mixer.SetMixerId(0);
    EXPECT_EQ(mixer.MixerId(), 0);
    EXPECT_EQ(sim.callsOf(Op::Close).size(), 1u);
    EXPECT_EQ(sim.callsOf(Op::Open).size(), 1u);
    EXPECT_EQ(sim.callsOf(Op::GetDestinationLine).size(), 2u);
    EXPECT_EQ(sim.callsOf(Op::GetSourceLine).size(), 3u);
    EXPECT_EQ(sim.openHandleCount(), 1u);
    EXPECT_EQ(mixer.DestinationList()->DestinationAt(1)->ConnectionList().Count(), 3);
}

TEST_F(MixerSelection, SwitchingDevicesTakesTheirCaps)
{
    // Device 1 has no destinations, so a count of 0 below cannot be left over from device 0, which
    // has two.
    mixer.SetMixerId(1);
    EXPECT_EQ(mixer.MixerId(), 1);
    EXPECT_EQ(mixer.ProductName(), QStringLiteral("Zweite"));
    EXPECT_EQ(mixer.Manufacturer(), QStringLiteral("2 = Unknown"));
    EXPECT_EQ(mixer.NumberOfLine(), 0);
    EXPECT_EQ(mixer.DestinationList()->Count(), 0);
    // One open handle means that the handle of device 0 was closed during the switch.
    EXPECT_EQ(sim.openHandleCount(), 1u);
}

TEST_F(MixerSelection, CloseMixerLeavesAnEmptyTree)
{
    mixer.CloseMixer();
    EXPECT_EQ(mixer.MixerId(), -1);
    EXPECT_EQ(sim.openHandleCount(), 0u);
    ASSERT_NE(mixer.DestinationList(), nullptr);
    EXPECT_EQ(mixer.DestinationList()->DestinationAt(1), nullptr);
    std::int32_t l, r, s;
    bool two, vd, sd, fl;
    // Destination 1 is gone from the tree, so reading and writing both report false, as they do
    // for any line that does not exist. The outputs are not looked at.
    EXPECT_FALSE(mixer.GetLineValues(1, 0, l, r, s, two, vd, sd, fl));
    EXPECT_FALSE(mixer.SetLineValues(1, 0, 1, 1, 1));
}

// Device 0 "Karte" by manufacturer 1; device 1 "Zweite" by manufacturer 2.
SimTopology twoDevices()
{
    // Both devices have the same line and control ids, so a change event can be told apart only by
    // its device. The name, manufacturer 2 and product id 9 show whose caps were taken.
    SimDevice second = recordingDevice({simVolume(1, {5, 5})});
    second.caps.manufacturerId = 2;
    second.caps.productName = "Zweite";
    second.caps.productId = 9;
    return SimTopology{{recordingDevice({simVolume(1, {5, 5})}), second}};
}

TEST(MixerOpen, RetriesWithAndWithoutNotifications)
{
    const struct {
        const char* name;
        // This counts the Open calls for device 1 that fail before one succeeds: with 2, the third
        // attempt is the first to get through.
        int failures;  // -1: every attempt fails
        // There is one entry per Open call, true when it asked for notifications. The first two
        // attempts ask for them and the third does without, so a device opened by the third
        // attempt reports no changes in the last column.
        std::vector<bool> attemptsWithTarget;
        std::int32_t mixerId;
        // When all three attempts fail, the mixer ends up closed with an empty tree, but name and
        // manufacturer still describe device 0, since a failed open does not replace them.
        const char* productName;  // after the attempts
        const char* manufacturer;
        int destinations;
        int notifications;  // of one line change posted afterwards
    } cases[] = {
        {"first attempt opens", 0, {true}, 1, "Zweite", "2 = Unknown", 2, 1},
        {"second attempt opens", 1, {true, true}, 1, "Zweite", "2 = Unknown", 2, 1},
        {"third attempt opens without notifications", 2, {true, true, false}, 1, "Zweite", "2 = Unknown", 2, 0},
        {"all three fail", -1, {true, true, false}, -1, "Karte", "Microsoft", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMixerService sim(twoDevices());
        TAudioMixer mixer(nullptr, &sim);
        int notifications = 0;
        mixer.OnLineChange = [&notifications](TAudioMixer*, std::int32_t, std::int32_t) { ++notifications; };
        // The failure is set after device 0 has been opened and is limited to device 1, so each
        // row starts from a working device.
        sim.failOn(Failure(Op::Open).forDevice(1).failing(c.failures));
        // Without this the constructor's Open of device 0 would appear as an extra entry in
        // `withTarget`.
        sim.clearCalls();

        mixer.SetMixerId(1);
        EXPECT_EQ(mixer.MixerId(), c.mixerId);
        std::vector<bool> withTarget;
        for (const auto& call : sim.callsOf(Op::Open))
            withTarget.push_back(call.withTarget);
        EXPECT_EQ(withTarget, c.attemptsWithTarget);
        EXPECT_EQ(mixer.ProductName(), QString::fromUtf8(c.productName));
        EXPECT_EQ(mixer.Manufacturer(), QString::fromUtf8(c.manufacturer));
        EXPECT_EQ(mixer.DestinationList()->Count(), c.destinations);
        // The device opened before is closed in every case.
        EXPECT_EQ(sim.openHandleCount(), c.mixerId < 0 ? 0u : 1u);

        sim.postLineChange(1, kRecordingId);
        // No event loop runs in the test, so the events queued for the mixer are delivered here,
        // before the counter is read.
        QCoreApplication::sendPostedEvents(&mixer);
        EXPECT_EQ(notifications, c.notifications);
    }
}

TEST(MixerOpen, FailedCapsQueryKeepsPreviousValues)
{
    SimulatedMixerService sim(twoDevices());
    TAudioMixer mixer(nullptr, &sim);
    // Opening does not depend on the caps query: device 1 is open afterwards, while name and
    // product id stay at "Karte" and 7 instead of becoming "Zweite" and 9.
    sim.failOn(Failure(Op::GetDevCaps).forDevice(1));
    mixer.SetMixerId(1);
    EXPECT_EQ(mixer.MixerId(), 1);
    EXPECT_EQ(mixer.ProductName(), QStringLiteral("Karte"));
    EXPECT_EQ(mixer.ProductId(), 7u);
}

// ---------------------------------------------------------------------------------------------
// Change events

class MixerEvents : public ::testing::Test {
protected:
    struct Received {
        TAudioMixer* sender;
        // This receives the device index, not the handle: it is 1 after SetMixerId(1).
        std::int32_t mixerH;
        std::int32_t id;
        bool operator==(const Received&) const = default;
    };

    void SetUp() override
    {
        mixer.OnLineChange = [this](TAudioMixer* sender, std::int32_t h, std::int32_t id) {
            lines.push_back({sender, h, id});
        };
        mixer.OnControlChange = [this](TAudioMixer* sender, std::int32_t h, std::int32_t id) {
            controls.push_back({sender, h, id});
        };
    }

    SimulatedMixerService sim{twoDevices()};
    TAudioMixer mixer{nullptr, &sim};
    std::vector<Received> lines;
    std::vector<Received> controls;
};

TEST_F(MixerEvents, HandlersGetSenderDeviceAndId)
{
    mixer.SetMixerId(1);
    // The switch value -1 leaves the switch alone, so just the volume, control 1, is written and
    // exactly one control change is due. Connection -1 addresses the recording line itself.
    ASSERT_TRUE(mixer.SetLineValues(1, -1, 100, 200, -1));
    sim.postLineChange(1, kRecordingId);
    EXPECT_TRUE(controls.empty());  // delivered through the event loop only
    QCoreApplication::sendPostedEvents(&mixer);
    // In the expected entry the first 1 is the device index and the second the control id.
    EXPECT_EQ(controls, (std::vector<Received>{{&mixer, 1, 1}}));
    EXPECT_EQ(lines, (std::vector<Received>{{&mixer, 1, static_cast<std::int32_t>(kRecordingId)}}));
}

TEST_F(MixerEvents, WithoutHandlerNothingHappens)
{
    mixer.OnLineChange = nullptr;
    mixer.OnControlChange = nullptr;
    // The event carries the current handle, so it is not dropped as foreign and gets as far as the
    // missing handler. The true result shows that the mixer counts it as handled all the same.
    MixerChangeEvent event(MixerChangeEvent::ControlChange, mixer.handle(), 1);
    EXPECT_TRUE(QCoreApplication::sendEvent(&mixer, &event));
    sim.postLineChange(0, kRecordingId);
    QCoreApplication::sendPostedEvents(&mixer);
    EXPECT_EQ(mixer.MixerId(), 0);
}

TEST_F(MixerEvents, NotificationsOfAClosedHandleAreDropped)
{
    sim.postLineChange(0, kRecordingId);
    mixer.SetMixerId(0);  // closes the handle the notification names, opens a new one
    // The event is still queued for the same mixer object, and the device index is 0 before and
    // after. The handle is what tells the old notification from a current one.
    QCoreApplication::sendPostedEvents(&mixer);
    EXPECT_TRUE(lines.empty());

    // A null handle belongs to no open device. The event is sent directly, so it is processed
    // before the next line.
    MixerChangeEvent foreign(MixerChangeEvent::LineChange, nullptr, 5);
    QCoreApplication::sendEvent(&mixer, &foreign);
    EXPECT_TRUE(lines.empty());
}

// ---------------------------------------------------------------------------------------------
// Reading a line's values

struct Outputs {
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::int32_t switchValue = -1;
    bool twoChannels = false;
    bool volumeDisabled = true;
    bool switchDisabled = true;
    bool switchFromList = false;
    bool operator==(const Outputs&) const = default;
};

void PrintTo(const Outputs& o, std::ostream* os)
{
    *os << "{" << o.left << ", " << o.right << ", " << o.switchValue << ", " << o.twoChannels << ", "
        << o.volumeDisabled << ", " << o.switchDisabled << ", " << o.switchFromList << "}";
}

struct ReadCase {
    // The name appears in failure messages through PrintTo. The test names are built from the
    // row's index instead, because googletest does not accept spaces or punctuation in them.
    const char* name;
    SimDevice device;
    std::int32_t dest;
    // -1 reads the destination's own controls; 0, 1 and 2 are its sources "Mikrofon", "Line-In"
    // and "CD".
    std::int32_t conn;
    bool result;
    Outputs expected;
    std::vector<Failure> failures = {};
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class GetLineValues : public ::testing::TestWithParam<ReadCase> {};

TEST_P(GetLineValues, GivesTheLinesState)
{
    const ReadCase& c = GetParam();
    SimulatedMixerService sim(SimTopology{{c.device}});
    for (const Failure& failure : c.failures)
        sim.failOn(failure);
    TAudioMixer mixer(nullptr, &sim);
    // Outputs start from values that every path must overwrite.
    Outputs out{7, 7, 7, true, false, false, true};
    const bool result = mixer.GetLineValues(c.dest, c.conn, out.left, out.right, out.switchValue, out.twoChannels,
                                            out.volumeDisabled, out.switchDisabled, out.switchFromList);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.expected);
    // Reading must not change the device, not even when some of its queries fail.
    EXPECT_TRUE(sim.callsOf(Op::SetControlValues).empty());
}

// "Line-In" is the selected entry, so connection 1 reads switch value 1 and connection 2 reads 0.
const SimControl kMux = simList(3, kControlTypeMux, threeEntries(0, 1, 0));

// A control that cannot be read or does not fit is passed over and the next candidate is tried:
// with volume 101 failing, volume 102 gives 2, and with the texts of list 3 failing, list 4 gives
// 3. Reading a destination itself uses its own mute and no list, so without a mute the switch
// stays at -1. In the two-channel list "CD" is found at text 3 and gets values[3], which is 13.
INSTANTIATE_TEST_SUITE_P(
    Mixer, GetLineValues,
    ::testing::Values(
        ReadCase{"destination's own controls, selector not consulted",
                 recordingDevice({kMux, simVolume(1, {100, 200}), simMute(2, 1)}), 1, -1, true,
                 {100, 200, 1, true, false, false, false},
                 {Failure(Op::GetControlValues).forId(3), Failure(Op::GetControlListTexts).forId(3)}},
        ReadCase{"destination without mute has no switch", recordingDevice({simVolume(1, {100, 200}), kMux}), 1,
                 -1, true, {100, 200, -1, true, false, true, false}},
        ReadCase{"source index at Count", recordingDevice({simVolume(1, {1, 1})}, {simMute(1, 0)}), 1, 3, false, {}},
        ReadCase{"destination index beyond the list", recordingDevice({simVolume(1, {1, 1})}), 2, -1, false, {}},
        ReadCase{"uniform volume on two channels", recordingDevice({}, {simVolume(1, {300}, kUniform), simMute(2, 0)}),
                 1, 0, true, {300, 300, 0, false, false, false, false}},
        ReadCase{"one-channel line", recordingDevice({simVolume(1, {400}), simMute(2, 0)}, {}, 1), 1, -1, true,
                 {400, 400, 0, false, false, false, false}},
        ReadCase{"no volume control, mute found", recordingDevice({}, {simMute(1, 1)}), 1, 2, true,
                 {-1, -1, 1, false, true, false, false}},
        ReadCase{"mute read as 2 gives 1", recordingDevice({}, {simMute(1, 2)}), 1, 0, true,
                 {-1, -1, 1, false, true, false, false}},
        ReadCase{"switch from the multiplexer",
                 recordingDevice({simVolume(1, {1, 1}), kMux}, {simVolume(1, {10, 20})}), 1, 1, true,
                 {10, 20, 1, true, false, false, true}},
        ReadCase{"unselected multiplexer entry",
                 recordingDevice({kMux}, {simVolume(1, {10, 20})}), 1, 2, true, {10, 20, 0, true, false, false, true}},
        ReadCase{"mixer list value as read",
                 recordingDevice({simList(3, kControlTypeMixer, threeEntries(0, 7, 0))}), 1, 1, true,
                 {-1, -1, 7, false, true, false, true}},
        ReadCase{"single-select list is read",
                 recordingDevice({simList(3, kControlTypeSingleSelect, threeEntries(0, 0, 1))}), 1, 2, true,
                 {-1, -1, 1, false, true, false, true}},
        ReadCase{"first list not listing the line, second does",
                 recordingDevice({simList(3, kControlTypeMultipleSelect, {{0x99, "x", 1}}),
                                  simList(4, kControlTypeMixer, threeEntries(5, 6, 8))}),
                 1, 2, true, {-1, -1, 8, false, true, false, true}},
        ReadCase{"disabled flags reported",
                 recordingDevice({simList(3, kControlTypeMux, threeEntries(1, 0, 0),
                                          kUniform | kMultiple | kDisabled)},
                                 {simVolume(1, {9, 9}, kDisabled)}),
                 1, 0, true, {9, 9, 1, true, true, true, true}},
        ReadCase{"disabled mute", recordingDevice({}, {simMute(1, 0, kUniform | kDisabled)}), 1, 1, true,
                 {-1, -1, 0, false, true, true, false}},
        ReadCase{"second volume and mute dropped",
                 recordingDevice({}, {simVolume(1, {11, 12}), simVolume(2, {21, 22}, kDisabled),
                                      simMute(3, 0), simMute(4, 1, kUniform | kDisabled)}),
                 1, 0, true, {11, 12, 0, true, false, false, false}},
        ReadCase{"controls of other types and multiple-flag ones passed over",
                 recordingDevice({}, {SimControl{1, kControlTypeVolume, kMultiple, 2, "v", {1, 2, 3, 4}, {}},
                                      SimControl{2, 0x50030000, 0, 0, "fader", {5, 5}, {}},
                                      simVolume(3, {31, 32})}),
                 1, 0, true, {31, 32, -1, true, false, true, false}},
        ReadCase{"failed reads passed over",
                 recordingDevice({simList(3, kControlTypeMux, threeEntries(1, 0, 0)),
                                  simList(4, kControlTypeMixer, threeEntries(3, 0, 0))},
                                 {simVolume(1, {1, 1}), simVolume(2, {2, 2})}),
                 1, 0, true, {2, 2, 3, true, false, false, true},
                 {Failure(Op::GetControlValues).forId(101), Failure(Op::GetControlListTexts).forId(3)}},
        ReadCase{"a control of more than 101 values passed over",
                 [] {
                     // The oversized list stands before one with three entries, and source 1 has
                     // the uniform volume 202. The expected 6 and 4 can only come from the
                     // controls that fit.
                     SimDevice device = recordingDevice(
                         {longList(3, kControlTypeMux, 102, 1), simList(4, kControlTypeMixer, threeEntries(0, 4, 0))},
                         {simVolume(2, {6}, kUniform)});
                     SimLine& wide = device.destinations[1].sources[1];
                     // A volume that is not uniform carries one value per channel, so 102 channels
                     // push it over the limit of 101, while the uniform one on the same line still
                     // needs a single value.
                     wide.channels = 102;
                     // It goes to the front so that the search meets it before the volume that
                     // fits. Its id stays at 1, because the shift by 100 per line has already been
                     // done.
                     wide.controls.insert(wide.controls.begin(),
                                          simVolume(1, std::vector<std::int32_t>(102, 3)));
                     return device;
                 }(),
                 1, 1, true, {6, 6, 4, false, false, false, true}},
        ReadCase{"101 values fit",
                 recordingDevice({longList(3, kControlTypeMux, 101, 1)}), 1, 1, true,
                 {-1, -1, 1, false, true, false, true}},
        ReadCase{"non-uniform selector on a destination without channels finds nothing",
                 recordingDevice({SimControl{3, kControlTypeMux, kMultiple, 3, "mux", {}, {}}}, {}, 0), 1, 0, true,
                 {}},
        // Non-uniform list of 2 channels x 4 items: texts k = 1 and 3 are searched.
        ReadCase{"two-channel list searched from 1 in steps of 2",
                 recordingDevice({SimControl{3, kControlTypeMixer, kMultiple, 4, "mix",
                                             {10, 11, 12, 13, 20, 21, 22, 23},
                                             {{kSource0, 0, "a"}, {kSource1, 0, "b"}, {0x77, 0, "c"}, {kSource2, 0, "d"},
                                              {kSource0, 0, "a"}, {kSource1, 0, "b"}, {0x77, 0, "c"}, {kSource2, 0, "d"}}}}),
                 1, 2, true, {-1, -1, 13, false, true, false, true}},
        ReadCase{"two-channel list: entry at 0 is not searched",
                 recordingDevice({SimControl{3, kControlTypeMixer, kMultiple, 4, "mix",
                                             {10, 11, 12, 13, 20, 21, 22, 23},
                                             {{kSource0, 0, "a"}, {kSource1, 0, "b"}, {0x77, 0, "c"}, {kSource2, 0, "d"},
                                              {kSource0, 0, "a"}, {kSource1, 0, "b"}, {0x77, 0, "c"}, {kSource2, 0, "d"}}}}),
                 1, 0, true, {}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------
// Writing a line's values

struct WriteCase {
    const char* name;
    SimDevice device;
    std::int32_t conn;
    // For `left` and `switchValue`, -1 means that nothing is written; for `right` it means the
    // same value as `left`. Writing (100, -1) to a two-channel volume sends {100, 100}.
    std::int32_t left, right, switchValue;
    bool result;
    // These are the expected calls in order, the volume before the switch, with refused ones
    // included.
    std::vector<Write> writes;
    // It comes before `dest`, so a row for another destination has to give an empty failure list
    // first.
    std::vector<Failure> failures = {};
    std::int32_t dest = 1;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetLineValues : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SetLineValues, WritesWhatItShould)
{
    const WriteCase& c = GetParam();
    SimulatedMixerService sim(SimTopology{{c.device}});
    for (const Failure& failure : c.failures)
        sim.failOn(failure);
    TAudioMixer mixer(nullptr, &sim);
    EXPECT_EQ(mixer.SetLineValues(c.dest, c.conn, c.left, c.right, c.switchValue), c.result);
    // Exact equality also catches writes that should not happen, which is the whole point of the
    // rows with an empty list.
    EXPECT_EQ(writesOf(sim), c.writes);
    // A refused write comes with the driver's words.
    const bool refused = std::any_of(c.failures.begin(), c.failures.end(),
                                     [](const Failure& f) { return f.op == Op::SetControlValues; });
    EXPECT_EQ(mixer.ErrorText(), refused ? QStringLiteral("simulierter Fehler 1") : QString());
}

// Starting with "Line-In" selected makes the clearing visible: selecting "CD" must give {0, 0, 1},
// with the old 1 gone.
const SimControl kMuxSecondSelected = simList(3, kControlTypeMux, threeEntries(0, 1, 0));

// A multiplexer is written whole, zero except for the addressed entry, so its old values need not
// be readable. A mixer list is read first and one entry changed: {1, 0, 1} with source 1 switched
// on becomes {1, 1, 1}. If that read fails nothing is written, as the other entries would be lost.
// A source with its own mute does not touch the list. Unlike reading, writing stops at the first
// list that fits, even if it does not contain the line.
INSTANTIATE_TEST_SUITE_P(
    Mixer, SetLineValues,
    ::testing::Values(
        WriteCase{"destination's own controls", recordingDevice({kMuxSecondSelected, simVolume(1, {1, 1}), simMute(2, 1)}),
                  -1, 100, 200, 0, true, {{1, {100, 200}}, {2, {0}}}},
        WriteCase{"destination without mute: selector not written",
                  recordingDevice({kMuxSecondSelected, simVolume(1, {1, 1})}), -1, 100, -1, 1, true, {{1, {100, 100}}}},
        WriteCase{"source index at Count", recordingDevice({}, {simVolume(1, {1, 1})}), 3, 5, 5, 5, false, {}},
        WriteCase{"destination index beyond the list", recordingDevice({simVolume(1, {1, 1})}), -1, 5, 5, 5, false, {},
                  {}, 2},
        WriteCase{"nothing to write", recordingDevice({kMuxSecondSelected}, {simVolume(1, {1, 1}), simMute(2, 0)}), 0, -1,
                  -1, -1, true, {}},
        WriteCase{"right -1 takes left, mute on every channel",
                  recordingDevice({}, {simVolume(1, {1, 1}), SimControl{2, kControlTypeMute, 0, 0, "m", {0, 0}, {}}}), 0, 300, -1, 2, true,
                  {{101, {300, 300}}, {102, {2, 2}}}},
        WriteCase{"uniform volume gets one value", recordingDevice({}, {simVolume(1, {1}, kUniform)}), 1, 300, 400, -1,
                  true, {{201, {300}}}},
        WriteCase{"three channels: the third takes the second's value",
                  [] {
                      SimDevice device = recordingDevice({}, {simVolume(1, {1, 1, 1})});
                      // The channel count has to match the three values of the volume. `left` goes
                      // to the first channel and `right` to the ones after it, so 10 and 20 give
                      // {10, 20, 20}.
                      for (SimLine& source : device.destinations[1].sources)
                          source.channels = 3;
                      return device;
                  }(),
                  0, 10, 20, -1, true, {{101, {10, 20, 20}}}},
        WriteCase{"switch 0 clears the multiplexer", recordingDevice({kMuxSecondSelected}, {simVolume(1, {1, 1})}), 1, 0,
                  0, 0, true, {{201, {0, 0}}, {3, {0, 0, 0}}}},
        WriteCase{"switch 1 selects exactly that line", recordingDevice({kMuxSecondSelected}), 2, -1, -1, 1, true,
                  {{3, {0, 0, 1}}}},
        WriteCase{"mixer list keeps the others' entries",
                  recordingDevice({simList(3, kControlTypeMixer, threeEntries(1, 0, 1))}), 1, -1, -1, 1, true,
                  {{3, {1, 1, 1}}}},
        WriteCase{"mixer list: only the addressed entry changes",
                  recordingDevice({simList(3, kControlTypeMixer, threeEntries(1, 1, 1))}), 0, -1, -1, 0, true,
                  {{3, {0, 1, 1}}}},
        WriteCase{"single-select list that is no multiplexer is not written",
                  recordingDevice({simList(3, kControlTypeSingleSelect, threeEntries(1, 0, 0))}), 1, -1, -1, 1, true, {}},
        WriteCase{"only the first selector list is taken",
                  recordingDevice({simList(4, kControlTypeMixer, {{0x99, "x", 0}}), kMuxSecondSelected}), 0, -1, -1, 1,
                  true, {}},
        WriteCase{"a line with its own mute leaves the selector alone",
                  recordingDevice({kMuxSecondSelected}, {simMute(1, 1)}), 0, -1, -1, 0, true, {{101, {0}}}},
        WriteCase{"first volume and mute only; multiple-flag ones passed over",
                  recordingDevice({}, {SimControl{1, kControlTypeVolume, kMultiple, 2, "v", {1, 2, 3, 4}, {}},
                                       simVolume(2, {1, 1}), simVolume(3, {1, 1}), simMute(4, 0), simMute(5, 0)}),
                  0, 7, 8, 1, true, {{102, {7, 8}}, {104, {1}}}},
        // A refused write is a failure; the control counts as done and the other is written.
        WriteCase{"refused writes fail the call",
                  recordingDevice({kMuxSecondSelected}, {simVolume(1, {1, 1}), simVolume(2, {1, 1}), simMute(3, 0)}), 0, 7,
                  8, 1, false, {{101, {7, 8}}, {103, {1}}},
                  {Failure(Op::SetControlValues).forId(101), Failure(Op::SetControlValues).forId(103)}},
        WriteCase{"a refused selector write fails the call",
                  recordingDevice({kMuxSecondSelected}, {simVolume(1, {1, 1})}), 0, 9, 9, 1, false,
                  {{101, {9, 9}}, {3, {1, 0, 0}}}, {Failure(Op::SetControlValues).forId(3)}},
        WriteCase{"a multiplexer whose values cannot be read is still cleared",
                  recordingDevice({kMuxSecondSelected}), 0, -1, -1, 1, true, {{3, {1, 0, 0}}},
                  {Failure(Op::GetControlValues).forId(3)}},
        WriteCase{"a mixer list whose values cannot be read is not written",
                  recordingDevice({simList(3, kControlTypeMixer, threeEntries(1, 0, 1))}), 1, -1, -1, 1, true, {},
                  {Failure(Op::GetControlValues).forId(3)}},
        WriteCase{"list texts that cannot be read: nothing written", recordingDevice({kMuxSecondSelected}), 0, -1, -1, 1,
                  true, {}, {Failure(Op::GetControlListTexts).forId(3)}},
        WriteCase{"controls of more than 101 values passed over",
                  [] {
                      // The layout is that of the reading case: the uniform volume 202 gets its
                      // one value, and list 4 gets {0, 1, 0} because the longer list before it is
                      // passed over.
                      SimDevice device = recordingDevice(
                          {longList(3, kControlTypeMux, 102, 0), simList(4, kControlTypeMixer, threeEntries(0, 0, 0))},
                          {simVolume(2, {6}, kUniform)});
                      SimLine& wide = device.destinations[1].sources[1];
                      wide.channels = 102;
                      // Only the first usable volume of a line is written. If this one counted as
                      // that volume, 202 would be left without its value.
                      wide.controls.insert(wide.controls.begin(), simVolume(1, std::vector<std::int32_t>(102, 3)));
                      return device;
                  }(),
                  1, 9, 9, 1, true, {{202, {9}}, {4, {0, 1, 0}}}},
        WriteCase{"non-uniform selector on a destination without channels",
                  recordingDevice({SimControl{3, kControlTypeMux, kMultiple, 3, "mux", {}, {}}}, {}, 0), 0, -1, -1, 1,
                  true, {}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return "case" + std::to_string(info.index); });

// The stored state after writes: what a real multiplexer shows afterwards.
TEST(SetLineValuesState, MultiplexerEndsWithTheWrittenSelection)
{
    SimulatedMixerService sim(SimTopology{{recordingDevice({kMuxSecondSelected}, {simVolume(1, {1, 1})})}});
    TAudioMixer mixer(nullptr, &sim);
    // The steps build on each other, starting from {0, 1, 0}. The step with switch value -1 must
    // leave the selection at {0, 0, 0} from the step before, and the last one selects a line again
    // from that empty state.
    const struct {
        std::int32_t conn;
        std::int32_t switchValue;
        std::vector<std::int32_t> after;
    } steps[] = {{2, 1, {0, 0, 1}}, {0, 1, {1, 0, 0}}, {0, 0, {0, 0, 0}}, {1, -1, {0, 0, 0}}, {1, 1, {0, 1, 0}}};
    for (const auto& step : steps) {
        // The number identifies the step: connection 2 with switch 1 gives 21, connection 1 with
        // -1 gives 9.
        SCOPED_TRACE(step.conn * 10 + step.switchValue);
        EXPECT_TRUE(mixer.SetLineValues(1, step.conn, 50, 50, step.switchValue));
        // This looks at control 3 of device 0 as the simulated driver stores it, independently of
        // the mixer's own reading below.
        EXPECT_EQ(sim.values(0, 3), step.after);
        std::int32_t l, r, s;
        bool two, vd, sd, fromList;
        ASSERT_TRUE(mixer.GetLineValues(1, step.conn, l, r, s, two, vd, sd, fromList));
        // What is read back for a source is its own entry in the stored list, so after selecting
        // "CD" connection 2 reads 1.
        EXPECT_EQ(s, step.after[static_cast<std::size_t>(step.conn)]);
        EXPECT_TRUE(fromList);
        // The volume is written in each step, also in the one that leaves the switch alone.
        EXPECT_EQ(l, 50);
    }
}

TEST(SetLineValuesState, NegativeSourceIndexBelowMinusOneThrows)
{
    SimulatedMixerService sim(SimTopology{{recordingDevice({kMuxSecondSelected}, {simVolume(1, {1, 1})})}});
    TAudioMixer mixer(nullptr, &sim);
    std::int32_t l, r, s;
    bool two, vd, sd, fromList;
    // -1 is the destination itself, so -2 is the first negative index without a meaning. It
    // throws, as in the lists of the tree, whereas an index at or past the end gives false.
    EXPECT_THROW(mixer.SetLineValues(1, -2, 1, 1, 1), common::ListIndexError);
    EXPECT_THROW(mixer.GetLineValues(1, -2, l, r, s, two, vd, sd, fromList), common::ListIndexError);
    // The exception has to come before anything is sent, otherwise a failed call could leave the
    // volume changed.
    EXPECT_TRUE(writesOf(sim).empty());
}

}  // namespace
