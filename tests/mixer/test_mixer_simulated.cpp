// Tests of the simulated mixer driver, the demo card seen through the mixer component, and the
// choice of driver for the recording input.
#include "mixer/amixer.h"
#include "mixer/mixer_simulated.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace mixer;
using Op = SimulatedMixerService::Op;
using Failure = SimulatedMixerService::Failure;

namespace {

// One device, one destination of two channels with a multiplexer, a non-uniform mixer list
// and a non-uniform volume.
SimTopology selectorCard()
{
    // Each entry starts with the id of a connection line built below (0x20 to 0x22), which ties a
    // list item to its line; the last number is its starting state, so A begins selected.
    const std::vector<SimListEntry> entries{{0x20, "A", 1}, {0x21, "B", 0}, {0x22, "C", 0}};
    // Two channels of two items make four values, stored channel by channel: 1, 0 for the first
    // and 0, 1 for the second. The texts run in the same order and so name A and B twice.
    SimControl mixerList{4, kControlTypeMixer, kControlFlagMultiple, 2, "mix", {1, 0, 0, 1},
                         {{0x20, 0, "A"}, {0x21, 0, "B"}, {0x20, 0, "A"}, {0x21, 0, "B"}}};
    SimDevice device;
    device.caps.productName = "Auswahl";
    // All three controls sit on the destination line, under the ids 3, 4 and 5 that the tests
    // address; the connections have none of their own.
    device.destinations.push_back(
        {SimLine{"Aufnahme", 0x10, 2, {simList(3, kControlTypeMux, entries), mixerList, simVolume(5, {7, 8})}},
         {SimLine{"A", 0x20, 2, {}}, SimLine{"B", 0x21, 2, {}}, SimLine{"C", 0x22, 2, {}}}});
    return SimTopology{{device}};
}

// Gives each test its own driver with device 0 open, so values written, calls recorded and
// failures set in one test can't reach the next.
class SimulatedDriver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sim.open(&handle, 0, nullptr), kNoError); }

    // Only a pointer goes on to the driver, so `values` must hold one value per channel and item.
    // Zero items stands for a control without a list, such as volume 5, which takes one value per
    // channel.
    MMResult write(std::uint32_t id, std::uint32_t channels, std::uint32_t items, std::vector<std::int32_t> values)
    {
        return sim.setControlValues(handle, ControlDetails{id, channels, items}, values.data());
    }

    SimulatedMixerService sim{selectorCard()};
    HMixer handle = nullptr;
};

TEST_F(SimulatedDriver, MultiplexerTakesAtMostOneSelection)
{
    // `stored` is what the driver must hold after the write. Any non-zero value counts as a
    // selection and is kept as it is, hence the 5.
    const struct {
        std::vector<std::int32_t> written;
        MMResult result;
        std::vector<std::int32_t> stored;
    } cases[] = {
        {{0, 0, 1}, kNoError, {0, 0, 1}},
        {{0, 5, 0}, kNoError, {0, 5, 0}},
        {{1, 1, 0}, kErrInvalidParam, {1, 0, 0}},
        {{0, 0, 0}, kNoError, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.written));
        sim.clearCalls();
        // Starting from a known selection shows that a refused write leaves the old state whole:
        // after 1, 1, 0 the control still holds 1, 0, 0.
        ASSERT_EQ(write(3, 1, 3, {1, 0, 0}), kNoError);
        EXPECT_EQ(write(3, 1, 3, c.written), c.result);
        EXPECT_EQ(sim.values(0, 3), c.stored);
        // The call record keeps what was asked for, even when the write was refused.
        EXPECT_EQ(sim.callsOf(Op::SetControlValues).back().values, c.written);
    }
}

TEST_F(SimulatedDriver, RequestsMustFitTheControlsShape)
{
    // A request gives control id, channels and items. Fewer channels than the control has are
    // accepted, more are not, and a list control needs its item count.
    const struct {
        const char* name;
        ControlDetails request;
        MMResult result;
    } cases[] = {
        {"non-uniform list in its own shape", {4, 2, 2}, kNoError},
        {"non-uniform list read as one channel", {4, 1, 2}, kNoError},
        {"items missing", {4, 2, 0}, kErrInvalidParam},
        {"too many channels", {5, 3, 0}, kErrInvalidParam},
        {"no such control", {42, 1, 0}, kErrInvalidControl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t values[8] = {};
        EXPECT_EQ(sim.getControlValues(handle, c.request, values), c.result);
    }
    std::int32_t one[2] = {};
    // Of the stored 1, 0, 0, 1 this request covers one channel of two items, so two values come
    // back.
    ASSERT_EQ(sim.getControlValues(handle, ControlDetails{4, 1, 2}, one), kNoError);
    EXPECT_EQ(one[0], 1);  // first channel, item by item
    EXPECT_EQ(one[1], 0);
}

TEST_F(SimulatedDriver, OneChannelWriteSetsEveryChannel)
{
    ASSERT_EQ(write(5, 1, 0, {300}), kNoError);
    EXPECT_EQ(sim.values(0, 5), (std::vector<std::int32_t>{300, 300}));
    // The pair 0, 1 replaces both channels' items, turning 1, 0, 0, 1 into 0, 1, 0, 1.
    ASSERT_EQ(write(4, 1, 2, {0, 1}), kNoError);
    EXPECT_EQ(sim.values(0, 4), (std::vector<std::int32_t>{0, 1, 0, 1}));
}

TEST_F(SimulatedDriver, ListTextsOnlyForListControls)
{
    ListText texts[4];
    ASSERT_EQ(sim.getControlListTexts(handle, ControlDetails{3, 1, 3}, texts), kNoError);
    EXPECT_EQ(texts[2].param1, 0x22u);
    EXPECT_EQ(texts[2].name, "C");
    // The request fits the volume's two channels, so it is the kind of control that is refused,
    // not the shape.
    EXPECT_EQ(sim.getControlListTexts(handle, ControlDetails{5, 2, 0}, texts), kErrNotSupported);
}

TEST_F(SimulatedDriver, FailuresCountDownAndMatchTheirFilter)
{
    // The failure applies to reads of control 5 only, and is used up after two of them.
    sim.failOn(Failure(Op::GetControlValues).forId(5).failing(2).returning(kErrNoMem));
    std::int32_t values[3];
    const ControlDetails volume{5, 2, 0};
    EXPECT_EQ(sim.getControlValues(handle, ControlDetails{3, 1, 3}, values), kNoError);  // another control
    EXPECT_EQ(sim.getControlValues(handle, volume, values), kErrNoMem);
    EXPECT_EQ(sim.getControlValues(handle, volume, values), kErrNoMem);
    EXPECT_EQ(sim.getControlValues(handle, volume, values), kNoError);
    // The 8 is the second channel's starting volume, so the read really reaches the control again
    // once the failures are spent.
    EXPECT_EQ(values[1], 8);
    // With no id and no result given, the failure also hits the volume and returns kErrError.
    sim.failOn(Failure(Op::GetControlValues));
    EXPECT_EQ(sim.getControlValues(handle, volume, values), kErrError);
    sim.clearFailures();
    EXPECT_EQ(sim.getControlValues(handle, volume, values), kNoError);
}

TEST_F(SimulatedDriver, ClosedHandlesAreInvalid)
{
    ASSERT_EQ(sim.close(handle), kNoError);
    MixerLine line;
    EXPECT_EQ(sim.getDestinationLine(handle, &line), kErrInvalidHandle);
    EXPECT_EQ(sim.close(handle), kErrInvalidHandle);
    // The fixture's handle was the only one open, and the refused second close must not disturb
    // the count.
    EXPECT_EQ(sim.openHandleCount(), 0u);
    HMixer other = nullptr;
    EXPECT_EQ(sim.open(&other, 1, nullptr), kErrBadDeviceId);
}

TEST_F(SimulatedDriver, WritesNotifyTargetsOfTheDevice)
{
    // A local class can't have signals or slots of its own, so it catches the notification by
    // overriding event().
    struct Counter : QObject {
        int count = 0;
        std::uint32_t id = 0;
        bool event(QEvent* e) override
        {
            if (e->type() != MixerChangeEvent::type())
                return QObject::event(e);
            ++count;
            // The cast is valid only because the type was checked above.
            id = static_cast<MixerChangeEvent*>(e)->id;
            return true;
        }
    } counter;
    HMixer notifying = nullptr;
    ASSERT_EQ(sim.open(&notifying, 0, &counter), kNoError);
    // The write goes through the fixture's handle, which was opened without a target; the counter
    // still hears of it because it is registered on the same device.
    ASSERT_EQ(write(5, 2, 0, {1, 2}), kNoError);
    EXPECT_EQ(write(3, 1, 3, {1, 1, 0}), kErrInvalidParam);  // a rejected write changes nothing
    // Notifications are posted, not delivered at once, and no event loop runs here, so the queue
    // is emptied by hand before counting.
    QCoreApplication::sendPostedEvents(&counter);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(counter.id, 5u);
}

TEST(SimulatedTopology, InconsistentDataIsRejected)
{
    // Each line is joined as a connection to a destination that already uses line id 0x10 and
    // control id 1. The last two cases give one value, or one text, where two channels need two.
    const struct {
        const char* name;
        SimLine second;
    } cases[] = {
        {"duplicate line id", SimLine{"B", 0x10, 2, {}}},
        {"duplicate control id", SimLine{"B", 0x11, 2, {simVolume(1, {1, 1})}}},
        {"values of the wrong shape", SimLine{"B", 0x11, 2, {simVolume(2, {1})}}},
        {"texts of the wrong shape",
         SimLine{"B", 0x11, 2, {SimControl{2, kControlTypeMux, kControlFlagMultiple, 1, "m", {0, 0}, {{1, 0, "x"}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice device;
        device.destinations = {{SimLine{"A", 0x10, 2, {simVolume(1, {1, 1})}}, {c.second}}};
        EXPECT_THROW(SimulatedMixerService{SimTopology{{device}}}, std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------------------------
// The demo card

TEST(DemoSoundCard, IsChosenForDemoAndReplayedInput)
{
    for (const char* selection : {"demo", "file:/tmp/aufnahme.raw"}) {
        SCOPED_TRACE(selection);
        const std::unique_ptr<MixerService> service = createMixerService(QString::fromUtf8(selection));
        ASSERT_NE(dynamic_cast<SimulatedMixerService*>(service.get()), nullptr);
        MixerCaps caps;
        ASSERT_EQ(service->getDevCaps(0, &caps), kNoError);
        EXPECT_EQ(caps.productName, "Demo-Soundkarte");
    }
    // "demo2" shows that the demo name must match as a whole, not just at its start.
    for (const char* selection : {"", "alsa", "demo2"}) {
        SCOPED_TRACE(selection);
        const std::unique_ptr<MixerService> service = createMixerService(QString::fromUtf8(selection));
        EXPECT_EQ(dynamic_cast<SimulatedMixerService*>(service.get()), nullptr);
    }
}

TEST(DemoSoundCard, InputsAreSwitchedByTheMultiplexer)
{
    // The mixer is handed a pointer to the driver, so the driver is declared first and destroyed
    // last.
    SimulatedMixerService sim(demoSoundCard());
    TAudioMixer mixer(nullptr, &sim);
    ASSERT_EQ(mixer.DeviceCount(), 1);
    EXPECT_EQ(mixer.ProductName(), QStringLiteral("Demo-Soundkarte"));
    const TMixerDestinations& list = *mixer.DestinationList();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.DestinationAt(0)->LineInfo().name, "Lautsprecher");
    const TMixerDestination& recording = *list.DestinationAt(1);
    EXPECT_EQ(recording.LineInfo().name, "Aufnahme");
    const TMixerConnections& inputs = recording.ConnectionList();
    ASSERT_EQ(inputs.Count(), 3);
    const char* names[] = {"Mikrofon", "Line-In", "CD"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(inputs.ConnectionAt(i)->LineInfo().name, names[i]);
        std::int32_t left, right, switchValue;
        bool two, volumeDisabled, switchDisabled, fromList;
        ASSERT_TRUE(mixer.GetLineValues(1, i, left, right, switchValue, two, volumeDisabled, switchDisabled, fromList));
        EXPECT_GE(left, 0);
        EXPECT_FALSE(volumeDisabled);
        EXPECT_TRUE(fromList);
        // The card starts with the microphone selected in the multiplexer.
        EXPECT_EQ(switchValue, i == 0 ? 1 : 0);
    }

    // Choosing "Line-In": the others off, Line-In on and selected.
    int changes = 0;
    mixer.OnControlChange = [&changes](TAudioMixer*, std::int32_t, std::int32_t) { ++changes; };
    // A switch value of -1 leaves the switch alone, so this call writes only the volume.
    EXPECT_TRUE(mixer.SetLineValues(1, 0, 0, 0, -1));
    EXPECT_TRUE(mixer.SetLineValues(1, 2, 0, 0, -1));
    // Selecting Line-In also deselects the microphone, since the multiplexer holds one selection;
    // no separate write is needed for that.
    EXPECT_TRUE(mixer.SetLineValues(1, 1, 65535, 65535, 1));
    std::int32_t left, right, switchValue;
    bool two, volumeDisabled, switchDisabled, fromList;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(mixer.GetLineValues(1, i, left, right, switchValue, two, volumeDisabled, switchDisabled, fromList));
        EXPECT_EQ(left, i == 1 ? 65535 : 0);
        EXPECT_EQ(switchValue, i == 1 ? 1 : 0);
    }
    // The changes reach OnControlChange through posted events, so the count is complete only after
    // this.
    QCoreApplication::sendPostedEvents(&mixer);
    // The first two calls cause one change each and the third causes two: 1 + 1 + 2 = 4.
    EXPECT_EQ(changes, 4);  // three volumes and the multiplexer
}

}  // namespace
