// Tests of the ALSA mixer driver: a private PulseAudio server's "pulse" control device, and test
// sound cards of our own (an external control plugin) on which alsa-lib's simple mixer runs.
#include "mixer/amixer.h"
#include "mixer/mixer_alsa.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace mixer;

namespace {

// A wait ends as soon as its condition holds, so the full bound is spent only when something has
// gone wrong.
constexpr int kWaitMs = 8000;  // upper bound of every wait for a server or an event

// Runs the event loop until `done` holds or the bound passes; gives `done`'s last answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    // The condition is asked before the deadline is looked at, so it runs at least once even with
    // a timeout of 0, and a result that arrives during the last sleep still counts.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Change events are posted to their receiver and reach it only while the event loop turns,
        // so without this call an EventRecorder would stay empty. processEvents returns at once
        // when nothing is pending; the sleep after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// An exitCode of -1 stands for a tool that did not end normally within the bound, so a comparison
// with 0 covers every kind of failure.
struct ToolResult {
    int exitCode = -1;
    QString output;
};

// Blocks until the program has ended, without turning the caller's event loop through waitUntil.
// Standard output and error arrive in one text, so an error message can be seen in the output too.
ToolResult runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForFinished(kWaitMs)) {
        // The second wait collects the killed process, so that the QProcess is not destroyed while
        // its child still runs.
        process.kill();
        process.waitForFinished(kWaitMs);
        result.output = QStringLiteral("timed out");
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    // After a crash exitCode() has no meaning, hence the fixed -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// --- Reading the service --------------------------------------------------------------------

std::vector<MixerLine> sourceLines(MixerService& service, HMixer h, std::uint32_t destination)
{
    // A line is both question and answer: the caller sets the index, the service fills in the
    // rest. Here `connections` comes back and bounds the loop over the sources.
    MixerLine dest;
    dest.destination = destination;
    std::vector<MixerLine> lines;
    if (service.getDestinationLine(h, &dest) != kNoError)
        return lines;
    for (std::uint32_t s = 0; s < dest.connections; ++s) {
        MixerLine line;
        line.destination = destination;
        line.source = s;
        // A source that cannot be read is left out and not reported here. Callers notice it by
        // comparing the names or the number of lines.
        if (service.getSourceLine(h, &line) == kNoError)
            lines.push_back(line);
    }
    return lines;
}

// Keeps the order of the lines, so comparing the result with a list of names also checks the order
// of the source indices.
std::vector<std::string> namesOf(const std::vector<MixerLine>& lines)
{
    std::vector<std::string> names;
    for (const MixerLine& line : lines)
        names.push_back(line.name);
    return names;
}

// The buffer and the count passed along both come from the line, because the service refuses a
// count that differs from the line's own. A failure gives an empty list, the same as a line
// without controls; controlOfType then reports the missing type.
std::vector<MixerControl> controlsOf(MixerService& service, HMixer h, const MixerLine& line)
{
    std::vector<MixerControl> controls(line.controls);
    if (service.getLineControls(h, line.lineId, line.controls, controls.data()) != kNoError)
        controls.clear();
    return controls;
}

// Keeps the order of the controls, so the tables of expected types also fix the order in which a
// line lists them.
std::vector<std::uint32_t> typesOf(const std::vector<MixerControl>& controls)
{
    std::vector<std::uint32_t> types;
    for (const MixerControl& c : controls)
        types.push_back(c.controlType);
    return types;
}

// Gives the first control of the type. A missing one is recorded as a failure but does not stop
// the test, which goes on with a default control.
MixerControl controlOfType(const std::vector<MixerControl>& controls, std::uint32_t type)
{
    for (const MixerControl& c : controls)
        if (c.controlType == type)
            return c;
    ADD_FAILURE() << "no control of type " << std::hex << type;
    return {};
}

// Reads as many channels as asked and checks the result code against `expected`, so that the same
// helper serves the tests of a lost device.
std::vector<std::int32_t> readValues(MixerService& service, HMixer h, const MixerControl& control,
                                     std::uint32_t channels, MMResult expected = kNoError)
{
    const std::uint32_t items = control.multipleItems;
    // A control without items still has one value per channel, hence the minimum of 1; a
    // multiplexer with 3 items read for 1 channel needs 3 slots. The filler -7 is neither a level
    // nor a switch value, so a slot the service left untouched shows up in a comparison.
    std::vector<std::int32_t> values(channels * std::max<std::uint32_t>(items, 1), -7);
    EXPECT_EQ(service.getControlValues(h, {control.controlId, channels, items}, values.data()), expected);
    return values;
}

// The number of channels follows from the values given: two values for a volume mean two channels,
// and three values for a multiplexer of three items mean 3 / 3 = 1 channel. A single value for a
// stereo volume or mute is a one-channel write, which the service applies to both channels.
MMResult writeValues(MixerService& service, HMixer h, const MixerControl& control, std::vector<std::int32_t> values)
{
    const std::uint32_t items = control.multipleItems;
    const std::uint32_t channels = static_cast<std::uint32_t>(values.size()) / std::max<std::uint32_t>(items, 1);
    return service.setControlValues(h, {control.controlId, channels, items}, values.data());
}

// Collects the change notifications a driver posts to its target.
class EventRecorder : public QObject {
public:
    // A copy of the event's fields, since Qt deletes a posted event once it has been delivered.
    struct Seen {
        MixerChangeEvent::Kind kind;
        HMixer device;
        std::uint32_t id;
    };
    std::vector<Seen> seen;

    // Looks through everything seen so far, not just the latest event, so the order in which
    // events come in does not matter. The device is not compared; a test that cares checks it in
    // `seen`.
    bool has(MixerChangeEvent::Kind kind, std::uint32_t id) const
    {
        for (const Seen& s : seen)
            if (s.kind == kind && s.id == id)
                return true;
        return false;
    }

protected:
    bool event(QEvent* e) override
    {
        // The type has to be checked before the cast, as static_cast does not test the class of
        // the event. Everything else goes on to QObject, which needs it for its own work.
        if (e->type() == MixerChangeEvent::type()) {
            auto* change = static_cast<MixerChangeEvent*>(e);
            seen.push_back({change->kind, change->device, change->id});
            return true;
        }
        return QObject::event(e);
    }
};

// --- The test sound cards ---------------------------------------------------------------------

// Three cards of the control plugin, loaded through an ALSA configuration that lists the system's
// own first. The variable has to be set before alsa-lib reads its configuration in this process.
class PluginCards : public testing::Environment {
public:
    // The three state files are the tests' side door to the cards: the configuration hands each
    // path to the plugin, while readState and setState use the same file directly.
    static QString inputSourceState() { return s_dir->filePath(QStringLiteral("input-source.state")); }
    static QString captureSourceState() { return s_dir->filePath(QStringLiteral("capture-source.state")); }
    static QString usbSelectorState() { return s_dir->filePath(QStringLiteral("usb-selector.state")); }

    // Runs once, before the first test of the program. The state files are not made here but by
    // freshCards for each test.
    void SetUp() override
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        const QString config = s_dir->filePath(QStringLiteral("trilvan-test.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        // Binds each control device name to the plugin, its state file and its variant. The names
        // must match the list in freshCards. All four texts go into one arg() call, which replaces
        // the markers in a single pass, so a path that itself contains a percent sign and a digit
        // is not filled in again.
        file.write(QStringLiteral("ctl_type.trilvantest { lib \"%1\" }\n"
                                  "ctl.trilvantest { type trilvantest state \"%2\" variant \"input-source\" }\n"
                                  "ctl.trilvantest_cs { type trilvantest state \"%3\" variant \"capture-source\" }\n"
                                  "ctl.trilvantest_usb { type trilvantest state \"%4\" variant \"usb-selector\" }\n")
                       .arg(QStringLiteral(TRILVAN_CTLTEST_PLUGIN), inputSourceState(), captureSourceState(),
                            usbSelectorState())
                       .toLocal8Bit());
        // Writes out the buffered text before alsa-lib gets to read the file.
        file.close();
        const QString system = QString::fromLocal8Bit(snd_config_topdir()) + QStringLiteral("/alsa.conf");
        // The variable replaces alsa-lib's default configuration path, so the system file has to
        // be named explicitly or its definitions would be lost. The colon separates the two files.
        qputenv("ALSA_CONFIG_PATH", (system + QLatin1Char(':') + config).toLocal8Bit());
        // Drops a configuration that alsa-lib may already hold in memory, so that the next use
        // reads the files named above.
        snd_config_update_free_global();
    }

    void TearDown() override
    {
        // The cached configuration still names the plugin cards, so it goes before the variable
        // and the folder do.
        snd_config_update_free_global();
        qunsetenv("ALSA_CONFIG_PATH");
        s_dir.reset();
    }

private:
    // Static because the path functions are called without an object. It is empty until SetUp has
    // run, so the paths must not be asked for during static initialization.
    static inline std::unique_ptr<QTemporaryDir> s_dir;
};

// The initializer runs before main, which registers the environment without a main of our own.
// GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] testing::Environment* const g_pluginCards = testing::AddGlobalTestEnvironment(new PluginCards);

using State = std::map<std::string, std::vector<long>>;

// The file has one control per line, for example "Capture Volume=7,25", which becomes the values 7
// and 25 under the name "Capture Volume". A file that cannot be opened gives an empty map, just
// like an empty file.
State readState(const QString& path)
{
    State state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return state;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Also skips the empty piece that split() leaves after the last newline.
        if (eq < 0)
            continue;
        std::vector<long> values;
        for (const QByteArray& v : line.mid(eq + 1).split(','))
            values.push_back(v.toLong());
        state[line.left(eq).toStdString()] = values;
    }
    return state;
}

// Changes one control of a card from outside, as another program would.
void setState(const QString& path, const std::string& name, const std::vector<long>& values)
{
    // The file is rewritten as a whole, so the other controls are read first and keep their
    // values.
    State state = readState(path);
    state[name] = values;
    // The new file lies beside the old one, hence on the same file system, which rename() needs to
    // replace the old file in one step.
    QFile file(path + QStringLiteral(".new"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    for (const auto& [key, vs] : state) {
        QByteArray line = QByteArray::fromStdString(key) + '=';
        for (std::size_t i = 0; i < vs.size(); ++i)
            line += (i ? "," : "") + QByteArray::number(static_cast<qlonglong>(vs[i]));
        file.write(line + '\n');
    }
    // The content must be complete on the file before the rename makes it visible to the card.
    file.close();
    // One step, so that the card is never seen without its file.
    ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
}

// A control that is not in the file gives an empty vector. This equals none of the expected
// values, so a write that never reached the card fails the comparison.
std::vector<long> stateOf(const QString& path, const std::string& name)
{
    const State state = readState(path);
    const auto it = state.find(name);
    return it == state.end() ? std::vector<long>{} : it->second;
}

// All cards fresh (an empty state file leaves every control at the plugin's start value), one
// service over them, card 0 open.
class PluginCardTest : public testing::Test {
protected:
    // The body is a method of its own because VanishedCardFailsCleanly starts over with new cards
    // within one test.
    void SetUp() override { freshCards(); }

    void freshCards()
    {
        // A handle belongs to the service that opened it, so it is closed before that service is
        // replaced below.
        if (handle)
            service->close(handle);
        handle = nullptr;
        for (const QString& path : {PluginCards::inputSourceState(), PluginCards::captureSourceState(),
                                    PluginCards::usbSelectorState()}) {
            // Truncate empties an existing file and creates a missing one. The file must exist,
            // since a card whose file is gone counts as vanished.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        // The order of the names gives the device indices 0, 1 and 2 that CardCase::index and
        // openCard use. One entry has a blank after the comma and one has not; the count of 3
        // below requires both to be accepted.
        qputenv("TRILVAN_ALSA_MIXERS", "trilvantest, trilvantest_cs,trilvantest_usb");
        service = createAlsaMixerService();
        ASSERT_EQ(service->deviceCount(), 3u);
    }

    void TearDown() override
    {
        // A test that closes the handle itself has to set it to null, or it would be closed a
        // second time here.
        if (handle)
            service->close(handle);
        qunsetenv("TRILVAN_ALSA_MIXERS");
    }

    // With a null target no change events are asked for. A failed ASSERT leaves only this helper,
    // so the calling test continues with `handle` unopened.
    void openCard(std::uint32_t index, QObject* target = nullptr)
    {
        ASSERT_EQ(service->open(&handle, index, target), kNoError);
    }

    // Index 0 is the playback side and index 1 the recording side of every test card.
    MixerLine destination(std::uint32_t index)
    {
        MixerLine line;
        line.destination = index;
        EXPECT_EQ(service->getDestinationLine(handle, &line), kNoError);
        return line;
    }

    // Looks among the sources of destination 1, so playback sources of the same name, such as the
    // CD of the second card, are not found here.
    MixerLine inputNamed(const std::string& name)
    {
        for (const MixerLine& line : sourceLines(*service, handle, 1))
            if (line.name == name)
                return line;
        ADD_FAILURE() << "no input " << name;
        return {};
    }

    // `handle` is meaningful only to this service; freshCards replaces both together.
    std::unique_ptr<MixerService> service;
    HMixer handle = nullptr;
};

// What the service must show for one card. The three cards express the same three inputs through
// different ALSA elements, and each PluginCardSelector test runs once per row.
struct CardCase {
    const char* label;
    std::uint32_t index;
    // A function and not a path, because the table is built during static initialization, when the
    // temporary folder does not exist yet.
    QString (*state)();
    const char* selector;  // the plugin's control that the multiplexer drives
    const char* productName;
    const char* playbackName;
    std::vector<std::uint32_t> playbackControls;
    std::vector<std::string> playbackSources;
    std::uint32_t recordingChannels;
    std::vector<std::uint32_t> recordingControls;
    // Per input Mic, Line, CD: the controls of its own.
    std::vector<std::vector<std::uint32_t>> inputControls;
};

constexpr std::uint32_t kVolume = kControlTypeVolume;
constexpr std::uint32_t kMute = kControlTypeMute;
constexpr std::uint32_t kMux = kControlTypeMux;

// The last column of a row has one list per input: {{kVolume}, {kVolume}, {}} means a volume each
// for Mic and Line and no control for CD. An input without controls can still be chosen through
// the multiplexer.
const CardCase kCards[] = {
    // "Input Source" stays one enumeration; Mic and Line have capture elements of their own.
    // Mic's capture switch follows the selection and is no mute of its line.
    {"InputSource", 0, &PluginCards::inputSourceState, "Input Source", "Trilvan Testkarte", "Master",
     {kVolume, kMute}, {"PCM"}, 2, {kVolume, kMute, kMux}, {{kVolume}, {kVolume}, {}}},
    // "Capture Source" is split into exclusive capture switches; CD's playback volume is no
    // recording level.
    {"CaptureSource", 1, &PluginCards::captureSourceState, "Capture Source", "Trilvan Testkarte CS", "Master",
     {kVolume, kMute}, {"PCM", "CD"}, 2, {kVolume, kMute, kMux}, {{}, {kVolume}, {}}},
    // A USB selector unit, matched by its name; without a "Capture" level the inputs keep their
    // own levels and the destination has only the multiplexer.
    {"UsbSelector", 2, &PluginCards::usbSelectorState, "PCM Capture Source", "Trilvan Testkarte USB", "PCM",
     {kVolume}, {}, 1, {kMux}, {{kVolume}, {kVolume}, {}}},
};

// GoogleTest finds this function by argument lookup and prints the label; without it the parameter
// would appear in messages as raw bytes.
void PrintTo(const CardCase& card, std::ostream* os)
{
    *os << card.label;
}

// Opens the card of the current row and fetches its multiplexer, so every test body starts with an
// open handle and a filled `mux`.
class PluginCardSelector : public PluginCardTest, public testing::WithParamInterface<CardCase> {
protected:
    void SetUp() override
    {
        // The base class has to run first: it creates the service that openCard uses.
        PluginCardTest::SetUp();
        openCard(GetParam().index);
        mux = controlOfType(controlsOf(*service, handle, destination(1)), kControlTypeMux);
    }

    MixerControl mux;
};

TEST_P(PluginCardSelector, CapsAndDestinationsArePlaybackAndRecording)
{
    const CardCase& card = GetParam();
    MixerCaps caps;
    ASSERT_EQ(service->getDevCaps(card.index, &caps), kNoError);
    EXPECT_EQ(caps.productName, card.productName);
    EXPECT_EQ(caps.destinations, 2u);

    const MixerLine playback = destination(0);
    EXPECT_EQ(playback.name, card.playbackName);
    EXPECT_EQ(playback.channels, 2u);
    EXPECT_EQ(typesOf(controlsOf(*service, handle, playback)), card.playbackControls);

    const MixerLine recording = destination(1);
    EXPECT_EQ(recording.name, "Capture");
    EXPECT_EQ(recording.channels, card.recordingChannels);
    EXPECT_EQ(recording.connections, 3u);
    const std::vector<MixerControl> controls = controlsOf(*service, handle, recording);
    EXPECT_EQ(typesOf(controls), card.recordingControls);
    // Uniform means one selection for all channels, multiple means one value per item. The tests
    // therefore read and write the multiplexer as 1 channel with 3 values.
    EXPECT_EQ(mux.flags, kControlFlagUniform | kControlFlagMultiple);
    EXPECT_EQ(mux.multipleItems, 3u);
    // The plugin's stereo level and switch of the ADC have a value per channel each.
    for (const MixerControl& c : controls) {
        // The multiplexer is uniform, as checked above, and so is left out. On the USB card it is
        // the only control of this destination, so the loop compares nothing there.
        if (c.controlType != kMux) {
            EXPECT_EQ(c.flags & kControlFlagUniform, 0u) << c.name;
        }
    }
}

TEST_P(PluginCardSelector, InputsReadAsTheUserKnowsThem)
{
    const CardCase& card = GetParam();
    const std::vector<MixerLine> inputs = sourceLines(*service, handle, 1);
    // Fatal on a mismatch, because the loop below uses the same index for the inputs and for the
    // card's table.
    ASSERT_EQ(namesOf(inputs), (std::vector<std::string>{"Mic", "Line", "CD"}));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        EXPECT_EQ(typesOf(controlsOf(*service, handle, inputs[i])), card.inputControls[i]);
        EXPECT_EQ(inputs[i].destination, 1u);
        EXPECT_EQ(inputs[i].source, i);
    }
    // Playback-only elements stay on the playback side.
    EXPECT_EQ(namesOf(sourceLines(*service, handle, 0)), card.playbackSources);
}

TEST_P(PluginCardSelector, MultiplexerListsEachInputByItsLineId)
{
    const std::vector<MixerLine> inputs = sourceLines(*service, handle, 1);
    std::vector<ListText> texts(mux.multipleItems);
    ASSERT_EQ(service->getControlListTexts(handle, {mux.controlId, 1, mux.multipleItems}, texts.data()), kNoError);
    ASSERT_EQ(inputs.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        // param1 ties an item to its input: a caller that wants to select a line looks for the
        // item with that line's id. Item i must also be source i, which the other tests rely on
        // when they use an index for both.
        EXPECT_EQ(texts[i].param1, inputs[i].lineId);
        EXPECT_EQ(texts[i].name, inputs[i].name);
    }
}

TEST_P(PluginCardSelector, SelectionFollowsTheCard)
{
    const CardCase& card = GetParam();
    // Each item differs from the one before it, so a value kept from the previous step would be
    // noticed.
    for (long item : {2L, 0L, 1L}) {
        SCOPED_TRACE(item);
        setState(card.state(), card.selector, {item});
        std::vector<std::int32_t> expected(3, 0);
        expected[static_cast<std::size_t>(item)] = 1;
        // The event loop does not turn between the change and this read, so the read itself has to
        // find the new state of the card. Item 2, for example, must read as {0, 0, 1}.
        EXPECT_EQ(readValues(*service, handle, mux, 1), expected);
    }
}

TEST_P(PluginCardSelector, WrittenSelectionLandsInTheCard)
{
    const CardCase& card = GetParam();
    for (long item : {2L, 1L, 0L}) {
        SCOPED_TRACE(item);
        std::vector<std::int32_t> values(3, 0);
        values[static_cast<std::size_t>(item)] = 1;
        ASSERT_EQ(writeValues(*service, handle, mux, values), kNoError);
        // Checks the card's own file first; the read that follows then shows that the service
        // reports the same selection.
        EXPECT_EQ(stateOf(card.state(), card.selector), std::vector<long>{item});
        EXPECT_EQ(readValues(*service, handle, mux, 1), values);
    }
    // No item selected: a selector cannot select nothing, so the card keeps its choice.
    setState(card.state(), card.selector, {1});
    // The loop ended on item 0 and the card was then set to 1 from outside, so a selection that
    // fell back to the first item would be noticed. The call still counts as a success.
    EXPECT_EQ(writeValues(*service, handle, mux, {0, 0, 0}), kNoError);
    EXPECT_EQ(stateOf(card.state(), card.selector), std::vector<long>{1});
}

// The label becomes the end of the test's name, as in "SelectionFollowsTheCard/UsbSelector", so it
// must be unique and may hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Cards, PluginCardSelector, testing::ValuesIn(kCards),
                         [](const testing::TestParamInfo<CardCase>& info) { return std::string(info.param.label); });

// Volume scaling: v = min + round((max - min) * x / 65535) when writing, the inverse when reading.
struct VolumeCase {
    const char* element;  // the plugin's control
    std::uint32_t destination;
    const char* input;  // null: the destination's own volume
    std::int32_t written;
    long hardware;
    std::int32_t readBack;
};

// Master as an example: 87 * 30000 / 65535 = 39.83 is written as 40, and 65535 * 40 / 87 =
// 30131.03 reads back as 30131. A value need not survive the round trip, as the card has fewer
// steps. For Line, 65535 / 15 is exactly 4369, so that step comes back unchanged.
const VolumeCase kVolumes[] = {
    {"Capture Volume", 1, nullptr, 0, 0, 0},              // 0..31
    {"Capture Volume", 1, nullptr, 65535, 31, 65535},
    {"Capture Volume", 1, nullptr, 32768, 16, 33825},     // 15.5005 up; 33824.52 up
    {"Capture Volume", 1, nullptr, 32767, 15, 31710},     // 15.4995 down; 31710.48 down
    {"Capture Volume", 1, nullptr, 70000, 31, 65535},     // clamped
    {"Capture Volume", 1, nullptr, -5, 0, 0},             // clamped
    {"Mic Capture Volume", 1, "Mic", 2114, 1, 2114},      // mono 0..31
    {"Line Capture Volume", 1, "Line", 4369, 1, 4369},    // 0..15
    {"Master Playback Volume", 0, nullptr, 30000, 40, 30131},  // 0..87
};

TEST_F(PluginCardTest, VolumesScaleBetweenTheElementRangeAndTheServiceRange)
{
    openCard(0);
    for (const VolumeCase& c : kVolumes) {
        SCOPED_TRACE(std::string(c.element) + " " + std::to_string(c.written));
        const MixerLine line = c.input ? inputNamed(c.input) : destination(c.destination);
        const MixerControl volume = controlOfType(controlsOf(*service, handle, line), kControlTypeVolume);
        // One value is written whatever the number of channels. The next check expects it on each
        // channel of the line, so {65535} on the stereo capture level has to give {31, 31} in the
        // card.
        ASSERT_EQ(writeValues(*service, handle, volume, {c.written}), kNoError);
        EXPECT_EQ(stateOf(PluginCards::inputSourceState(), c.element), std::vector<long>(line.channels, c.hardware));
        EXPECT_EQ(readValues(*service, handle, volume, line.channels),
                  std::vector<std::int32_t>(line.channels, c.readBack));
    }
}

TEST_F(PluginCardTest, StereoChannelsAreReadAndWrittenApart)
{
    openCard(0);
    const MixerLine recording = destination(1);
    const std::vector<MixerControl> controls = controlsOf(*service, handle, recording);
    const MixerControl volume = controlOfType(controls, kControlTypeVolume);
    const MixerControl mute = controlOfType(controls, kControlTypeMute);
    const QString state = PluginCards::inputSourceState();

    // 65535 * 7 / 31 = 14798.2 and 65535 * 25 / 31 = 52850.8, hence 14798 and 52851 below.
    setState(state, "Capture Volume", {7, 25});
    EXPECT_EQ(readValues(*service, handle, volume, 2), (std::vector<std::int32_t>{14798, 52851}));
    // Asking a stereo control for one channel gives the first channel's value, not a mix of the
    // two.
    EXPECT_EQ(readValues(*service, handle, volume, 1), (std::vector<std::int32_t>{14798}));
    ASSERT_EQ(writeValues(*service, handle, volume, {65535, 0}), kNoError);
    EXPECT_EQ(stateOf(state, "Capture Volume"), (std::vector<long>{31, 0}));

    // The card stores "on" as 1 while the mute control stores "muted" as 1, so {0, 1} in the card
    // reads as {1, 0}. The write below sends the reverse and must turn both switches round.
    setState(state, "Capture Switch", {0, 1});
    EXPECT_EQ(readValues(*service, handle, mute, 2), (std::vector<std::int32_t>{1, 0}));
    ASSERT_EQ(writeValues(*service, handle, mute, {0, 1}), kNoError);
    EXPECT_EQ(stateOf(state, "Capture Switch"), (std::vector<long>{1, 0}));
}

TEST_F(PluginCardTest, MuteIsTheSwitchTurnedOff)
{
    openCard(0);
    const QString state = PluginCards::inputSourceState();
    struct Case {
        const char* element;
        const char* input;  // null: the recording destination
        std::int32_t muted;
        long expectedSwitch;
    };
    // Every row moves the switch away from where the row before it left it (0, then 1, then 0), so
    // a write without effect cannot pass by chance from the second row on.
    const Case cases[] = {
        {"Capture Switch", nullptr, 1, 0}, {"Capture Switch", nullptr, 0, 1},
        {"Capture Switch", nullptr, 5, 0},  // any nonzero value mutes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + std::to_string(c.muted));
        const MixerLine line = c.input ? inputNamed(c.input) : destination(1);
        const MixerControl mute = controlOfType(controlsOf(*service, handle, line), kControlTypeMute);
        ASSERT_EQ(writeValues(*service, handle, mute, {c.muted}), kNoError);
        EXPECT_EQ(stateOf(state, c.element), std::vector<long>(line.channels, c.expectedSwitch));
        // Reading gives only 0 or 1: the 5 that was written comes back as 1.
        EXPECT_EQ(readValues(*service, handle, mute, 1), std::vector<std::int32_t>{c.muted ? 1 : 0});
    }
}

TEST_F(PluginCardTest, FailuresAnswerWithCodes)
{
    openCard(0);
    const std::vector<MixerControl> controls = controlsOf(*service, handle, destination(1));
    const MixerControl volume = controlOfType(controls, kControlTypeVolume);
    const MixerControl mux = controlOfType(controls, kControlTypeMux);
    // The buffers have more room than any call below asks for, so a call that is accepted by
    // mistake fails its check without writing past the end.
    std::vector<std::int32_t> values(8, 0);
    std::vector<ListText> texts(8);
    MixerCaps caps;
    HMixer other = nullptr;
    MixerLine badDestination;
    // The first index past the end in each case: the destinations are 0 and 1, and the sources of
    // destination 1 are 0 to 2.
    badDestination.destination = 2;
    MixerLine badSource;
    badSource.destination = 1;
    badSource.source = 3;
    std::vector<MixerControl> block(3);

    struct Case {
        const char* what;
        // The call is kept as a function, so that it runs in the loop under its own trace. The
        // lambdas capture by reference, so every object they use has to be declared before the
        // table and outlive it.
        std::function<MMResult()> call;
        MMResult expected;
    };
    const Case cases[] = {
        {"open beyond the devices", [&] { return service->open(&other, 3, nullptr); }, kErrBadDeviceId},
        {"caps beyond the devices", [&] { return service->getDevCaps(3, &caps); }, kErrBadDeviceId},
        {"destination 2", [&] { return service->getDestinationLine(handle, &badDestination); }, kErrInvalidLine},
        {"source beyond the inputs", [&] { return service->getSourceLine(handle, &badSource); }, kErrInvalidLine},
        {"controls of an unknown line", [&] { return service->getLineControls(handle, 0xBAD, 3, block.data()); },
         kErrInvalidLine},
        {"controls with a wrong count", [&] { return service->getLineControls(handle, 1, 2, block.data()); },
         kErrInvalidParam},
        {"unknown control", [&] { return service->getControlValues(handle, {999, 1, 0}, values.data()); },
         kErrInvalidControl},
        {"control id 0", [&] { return service->setControlValues(handle, {0, 1, 0}, values.data()); },
         kErrInvalidControl},
        {"list texts of a volume",
         [&] { return service->getControlListTexts(handle, {volume.controlId, 1, 0}, texts.data()); },
         kErrInvalidParam},
        {"items on a volume", [&] { return service->getControlValues(handle, {volume.controlId, 1, 2}, values.data()); },
         kErrInvalidParam},
        {"three channels", [&] { return service->getControlValues(handle, {volume.controlId, 3, 0}, values.data()); },
         kErrInvalidParam},
        {"mux with two items", [&] { return service->setControlValues(handle, {mux.controlId, 1, 2}, values.data()); },
         kErrInvalidParam},
        {"unknown handle", [&] { return service->close(reinterpret_cast<HMixer>(&caps)); }, kErrInvalidHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    // A refused open must leave the caller's handle as it was.
    EXPECT_EQ(other, nullptr);
}

TEST_F(PluginCardTest, ClosedHandleIsRejected)
{
    openCard(0);
    // The old value is kept to show that the service checks handles against those it has open:
    // both a query and a second close must give an error code. `handle` itself is cleared, so that
    // TearDown does not close it again.
    HMixer closed = handle;
    ASSERT_EQ(service->close(handle), kNoError);
    handle = nullptr;
    MixerLine line;
    EXPECT_EQ(service->getDestinationLine(closed, &line), kErrInvalidHandle);
    EXPECT_EQ(service->close(closed), kErrInvalidHandle);
}

TEST_F(PluginCardTest, ChangesOnTheCardArePostedToTheTarget)
{
    EventRecorder recorder;
    openCard(0, &recorder);
    const std::vector<MixerControl> controls = controlsOf(*service, handle, destination(1));
    const MixerControl volume = controlOfType(controls, kControlTypeVolume);
    const MixerControl mux = controlOfType(controls, kControlTypeMux);
    // The ids are read before anything changes, as they are what the events are matched against.
    const MixerControl micVolume = controlOfType(controlsOf(*service, handle, inputNamed("Mic")), kControlTypeVolume);

    // setState works behind the service's back, so the event can only come from the driver
    // watching the card. waitUntil turns the event loop that delivers it.
    setState(PluginCards::inputSourceState(), "Capture Volume", {3, 3});
    EXPECT_TRUE(waitUntil([&] { return recorder.has(MixerChangeEvent::ControlChange, volume.controlId); }));
    setState(PluginCards::inputSourceState(), "Input Source", {2});
    EXPECT_TRUE(waitUntil([&] { return recorder.has(MixerChangeEvent::ControlChange, mux.controlId); }));

    // An event must name the control that changed and not stand for the whole card. The check
    // comes after both waits, when the events for the two real changes have arrived.
    EXPECT_FALSE(recorder.has(MixerChangeEvent::ControlChange, micVolume.controlId));
    for (const EventRecorder::Seen& s : recorder.seen)
        EXPECT_EQ(s.device, handle);
}

TEST_F(PluginCardTest, VanishedCardFailsCleanly)
{
    // With a target, the loss is announced by an event before any call is made. Without one
    // nothing is announced, so the read that follows is the first to run into it.
    for (bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "with a target" : "without a target");
        // The previous pass removed the state file and wrote it again with one control, so each
        // pass begins with empty files and a new service.
        freshCards();
        EventRecorder recorder;
        openCard(0, watched ? &recorder : nullptr);
        const MixerControl volume = controlOfType(controlsOf(*service, handle, destination(1)), kControlTypeVolume);
        ASSERT_TRUE(QFile::remove(PluginCards::inputSourceState()));
        if (watched) {
            // The loss arrives as a LineChange with id 1, not as a change of a control.
            EXPECT_TRUE(waitUntil([&] { return recorder.has(MixerChangeEvent::LineChange, 1); }));
        }
        readValues(*service, handle, volume, 2, kErrError);
        EXPECT_EQ(writeValues(*service, handle, volume, {100}), kErrError);
        // The card coming back does not revive the handle; the structure is still there.
        setState(PluginCards::inputSourceState(), "Capture Volume", {1, 1});
        // The file exists again and holds valid values, yet the open handle must go on failing; a
        // caller has to open the card anew.
        readValues(*service, handle, volume, 2, kErrError);
        EXPECT_EQ(sourceLines(*service, handle, 1).size(), 3u);
        // Closing must succeed for a lost card too. `handle` is cleared because freshCards would
        // otherwise close it again in the next pass.
        EXPECT_EQ(service->close(handle), kNoError);
        handle = nullptr;
    }
}

TEST_F(PluginCardTest, MixerComponentSelectsAnInputThroughTheMultiplexer)
{
    // The component works on the fixture's service but gets no handle from the fixture, whose own
    // `handle` stays null. As a local it is gone before TearDown runs and the service is
    // destroyed.
    TAudioMixer mixer(nullptr, service.get());
    ASSERT_EQ(mixer.MixerId(), 0);
    EXPECT_EQ(mixer.ProductName(), QStringLiteral("Trilvan Testkarte"));
    const TMixerDestination* recording = mixer.DestinationList()->DestinationAt(1);
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(recording->ConnectionList().Count(), 3);
    // These are source indices in the order Mic, Line, CD, and by the multiplexer's rule also its
    // item numbers.
    const std::int32_t line = 1;
    const std::int32_t cd = 2;
    ASSERT_EQ(recording->ConnectionList().ConnectionAt(cd)->LineInfo().name, "CD");

    // CD has neither a volume nor a switch of its own, so the volumes are passed as -1 and the
    // switch value 1 goes to the multiplexer, which selects item 2.
    ASSERT_TRUE(mixer.SetLineValues(1, cd, -1, -1, 1));
    EXPECT_EQ(stateOf(PluginCards::inputSourceState(), "Input Source"), std::vector<long>{2});

    std::int32_t left = 0, right = 0, sw = 0;
    bool two = false, volumeDisabled = false, switchDisabled = false, fromList = false;
    ASSERT_TRUE(mixer.GetLineValues(1, cd, left, right, sw, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(sw, 1);
    // `fromList` tells that the switch value was taken from the multiplexer's items and not from a
    // mute control. The volume that does not exist reads as -1.
    EXPECT_TRUE(fromList);
    EXPECT_EQ(left, -1);

    // The "on" values of input selection: full volume, switch 0 through the multiplexer, which
    // leaves the card's selection as it is.
    ASSERT_TRUE(mixer.SetLineValues(1, line, 65535, 65535, 0));
    // The range of this element is 0..15, so full volume lands as 15 on both channels and reads
    // back as 65535 below.
    EXPECT_EQ(stateOf(PluginCards::inputSourceState(), "Line Capture Volume"), (std::vector<long>{15, 15}));
    EXPECT_EQ(stateOf(PluginCards::inputSourceState(), "Input Source"), std::vector<long>{2});
    ASSERT_TRUE(mixer.GetLineValues(1, line, left, right, sw, two, volumeDisabled, switchDisabled, fromList));
    EXPECT_EQ(left, 65535);
    EXPECT_TRUE(two);
    EXPECT_EQ(sw, 0);
    EXPECT_TRUE(fromList);
}

// --- A real control device: PulseAudio's ------------------------------------------------------

// A private PulseAudio server for the suite: its own runtime folder and socket, a null sink and
// a null source as the defaults, no autospawn. Killed by pid at the end, whatever happened.
class PulseControlTest : public testing::Test {
protected:
    // One server is shared by all tests of the suite, so what a test changes on it stays for the
    // next one; SetUp puts the levels and switches back.
    static void SetUpTestSuite() { startServer(); }

    static void TearDownTestSuite()
    {
        // The server is stopped while its socket and log still have their folder. The variables
        // are cleared afterwards, so that later clients in this process do not look for a socket
        // that is gone.
        stopServer();
        s_dir.reset();
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_COOKIE"})
            qunsetenv(name);
        s_error.clear();
    }

    // Failures are kept in `s_error` and not asserted, and SetUp then fails each test with the
    // stored reason. LostServerFailsCleanly calls this again, so every call starts with a new
    // folder, new variables and an empty error.
    static void startServer()
    {
        s_error.clear();
        s_dir = std::make_unique<QTemporaryDir>();
        if (!s_dir->isValid()) {
            s_error = "no temporary folder";
            return;
        }
        QDir(s_dir->path()).mkpath(QStringLiteral("run"));
        QDir(s_dir->path()).mkpath(QStringLiteral("home"));
        const QString socket = s_dir->filePath(QStringLiteral("native"));
        const QString clientConfig = s_dir->filePath(QStringLiteral("client.conf"));
        QFile conf(clientConfig);
        // Keeps client libraries from starting a server of their own when this one does not
        // answer.
        if (conf.open(QIODevice::WriteOnly))
            conf.write("autospawn = no\n");
        conf.close();
        // Set in this process and not only for the server: the alsa-lib plugin running here needs
        // these values, and pactl and amixer inherit them.
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
        qputenv("PULSE_CLIENTCONFIG", clientConfig.toLocal8Bit());
        qputenv("PULSE_COOKIE", s_dir->filePath(QStringLiteral("client-cookie")).toLocal8Bit());

        // Only the server gets the changed home and runtime folders; the environment of the tests
        // themselves stays as it is.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s_dir->filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("HOME"), s_dir->filePath(QStringLiteral("home")));
        s_server = std::make_unique<QProcess>();
        s_server->setProcessEnvironment(env);
        s_server->setStandardOutputFile(QProcess::nullDevice());
        s_server->setStandardErrorFile(s_dir->filePath(QStringLiteral("server.log")));
        // With -n the server loads no default script, so its modules are exactly the three given
        // here. Without daemonizing it stays our direct child, which makes processId() the pid to
        // signal, and the idle time of -1 keeps it alive while no client is connected.
        s_server->start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=false"),
                         QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                         QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=t rate=22050 channels=1"),
                         QStringLiteral("-L"), QStringLiteral("module-null-source source_name=s")});
        if (!s_server->waitForStarted(kWaitMs)) {
            s_error = "pulseaudio does not start";
            return;
        }
        // A started process does not yet listen on its socket, so pactl is tried until it
        // succeeds. The state is asked first, so that no tool is run against a server that has
        // already ended.
        const bool answers = waitUntil([] {
            return s_server->state() == QProcess::Running && runTool(QStringLiteral("pactl"), {"info"}).exitCode == 0;
        });
        if (!answers) {
            s_error = "pulseaudio does not answer";
            return;
        }
        // "t" and "s" are the sink and source names from the module arguments above.
        if (runTool(QStringLiteral("pactl"), {"set-default-sink", "t"}).exitCode != 0 ||
            runTool(QStringLiteral("pactl"), {"set-default-source", "s"}).exitCode != 0)
            s_error = "pactl cannot set the defaults";
    }

    // May be called when the server has already stopped or was never created, as happens at the
    // end of the suite after a failed start.
    static void stopServer()
    {
        if (s_server && s_server->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(s_server->processId()), SIGTERM);
            // SIGTERM lets the server shut down by itself; SIGKILL follows only if it is still
            // there after the bound.
            if (!s_server->waitForFinished(kWaitMs)) {
                ::kill(static_cast<pid_t>(s_server->processId()), SIGKILL);
                s_server->waitForFinished(kWaitMs);
            }
        }
        s_server.reset();
    }

    void SetUp() override
    {
        // Stops here with the reason when there is no usable server, before amixer is run against
        // it.
        ASSERT_TRUE(s_error.empty()) << s_error;
        qputenv("TRILVAN_ALSA_MIXERS", "pulse");
        service = createAlsaMixerService();
        ASSERT_EQ(service->deviceCount(), 1u);
        // Gives each test the same start: both levels full and both switches on. Earlier tests
        // leave the shared server muted or at other levels, and the event test needs 40% and
        // "nocap" to be real changes.
        ASSERT_EQ(amixer({"sset", "Capture", "100%", "cap"}).exitCode, 0);
        ASSERT_EQ(amixer({"sset", "Master", "100%", "unmute"}).exitCode, 0);
    }

    void TearDown() override
    {
        if (handle)
            service->close(handle);
        qunsetenv("TRILVAN_ALSA_MIXERS");
    }

    // Every call goes to the "pulse" control device and so to the private server, through the same
    // alsa-lib plugin that the service uses.
    static ToolResult amixer(QStringList args)
    {
        return runTool(QStringLiteral("amixer"), QStringList{QStringLiteral("-D"), QStringLiteral("pulse")} + args);
    }

    // The raw values amixer reports for an element, one per channel.
    static std::vector<long> amixerValues(const char* element)
    {
        const ToolResult r = amixer({"sget", QString::fromLatin1(element)});
        std::vector<long> values;
        // Takes 19661 from a line such as "Front Left: Capture 19661 [30%] [on]". The bracket
        // after the number is required, which keeps out the "Limits: Capture 0 - 65536" line.
        static const QRegularExpression pattern(QStringLiteral(":\\s+(?:Playback|Capture)\\s+(\\d+)\\s+\\["));
        for (auto it = pattern.globalMatch(r.output); it.hasNext();)
            values.push_back(it.next().captured(1).toLong());
        return values;
    }

    struct Controls {
        MixerLine line;
        MixerControl volume;
        MixerControl mute;
    };

    // Destination 0's own line; for destination 1 its source line 0: under a sound server the
    // capture level is the only capture path, and so the one input.
    Controls destinationControls(std::uint32_t index)
    {
        Controls c;
        c.line.destination = index;
        EXPECT_EQ(service->getDestinationLine(handle, &c.line), kNoError);
        // The second call overwrites `line`, so for index 1 the result describes the input and not
        // the destination, which has no controls here.
        if (index == 1) {
            EXPECT_EQ(c.line.connections, 1u);
            c.line.source = 0;
            EXPECT_EQ(service->getSourceLine(handle, &c.line), kNoError);
        }
        const std::vector<MixerControl> controls = controlsOf(*service, handle, c.line);
        c.volume = controlOfType(controls, kControlTypeVolume);
        c.mute = controlOfType(controls, kControlTypeMute);
        return c;
    }

    // Turns a raw level of 0..65536 into the service's 0..65535: 65536 gives 65535, and 49153
    // gives 49152.25, rounded to 49152.
    static std::int32_t scaled(long raw) { return static_cast<std::int32_t>(std::lround(raw * 65535.0 / 65536.0)); }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<QProcess> s_server;
    static inline std::string s_error;

    std::unique_ptr<MixerService> service;
    HMixer handle = nullptr;
};

TEST_F(PulseControlTest, MasterAndCaptureAreTheDestinations)
{
    MixerCaps caps;
    ASSERT_EQ(service->getDevCaps(0, &caps), kNoError);
    EXPECT_EQ(caps.productName, "PulseAudio");
    EXPECT_EQ(caps.destinations, 2u);
    ASSERT_EQ(service->open(&handle, 0, nullptr), kNoError);

    const Controls playback = destinationControls(0);
    EXPECT_EQ(playback.line.name, "Master");
    EXPECT_EQ(playback.line.channels, 1u);  // the mono null sink
    EXPECT_EQ(playback.line.controls, 2u);
    EXPECT_EQ(playback.line.connections, 0u);

    // Asked for separately, because destinationControls(1) returns the input's line in place of
    // the destination's.
    MixerLine destination;
    destination.destination = 1;
    ASSERT_EQ(service->getDestinationLine(handle, &destination), kNoError);
    EXPECT_EQ(destination.name, "Capture");
    EXPECT_EQ(destination.controls, 0u);  // the level is the one input's
    EXPECT_EQ(destination.connections, 1u);
    const Controls recording = destinationControls(1);
    EXPECT_EQ(recording.line.name, "Capture");
    EXPECT_EQ(recording.line.channels, 2u);
    EXPECT_EQ(recording.line.controls, 2u);  // no selector under a sound server
    // The two channels have levels of their own but share one switch, so a mute is read and
    // written as a single value.
    EXPECT_EQ(recording.volume.flags & kControlFlagUniform, 0u);
    EXPECT_EQ(recording.mute.flags & kControlFlagUniform, kControlFlagUniform);
}

TEST_F(PulseControlTest, ValuesFollowWhatAmixerSets)
{
    ASSERT_EQ(service->open(&handle, 0, nullptr), kNoError);
    struct Case {
        QStringList args;
        const char* element;
        std::uint32_t destination;
        bool volume;  // else the mute control
        std::vector<std::int32_t> mute;
    };
    // An empty last column means that the expected values are worked out from amixer's report; for
    // the mute rows it holds the expected value itself.
    const Case cases[] = {
        {{"Capture", "30%"}, "Capture", 1, true, {}},
        {{"Capture", "10%,80%"}, "Capture", 1, true, {}},
        {{"Capture", "nocap"}, "Capture", 1, false, {1}},
        {{"Capture", "cap"}, "Capture", 1, false, {0}},
        {{"Master", "50%"}, "Master", 0, true, {}},
        {{"Master", "mute"}, "Master", 0, false, {1}},
        {{"Master", "unmute"}, "Master", 0, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ASSERT_EQ(amixer(QStringList{"sset"} + c.args).exitCode, 0);
        const Controls controls = destinationControls(c.destination);
        std::vector<std::int32_t> expected = c.mute;
        // The expectation comes from the raw values the server holds and not from the percentage,
        // so the way amixer rounds a percentage does not matter.
        if (c.volume)
            for (long raw : amixerValues(c.element))
                expected.push_back(scaled(raw));
        // Also catches output in which no value was found; an empty expectation would otherwise
        // match an empty read.
        ASSERT_EQ(expected.size(), c.volume ? controls.line.channels : 1u);
        const MixerControl& control = c.volume ? controls.volume : controls.mute;
        std::vector<std::int32_t> seen;
        // The change was made by another process and reaches this one through the server with a
        // delay, so the read is repeated until the values agree.
        EXPECT_TRUE(waitUntil([&] {
            seen = readValues(*service, handle, control, static_cast<std::uint32_t>(expected.size()));
            return seen == expected;
        })) << "last read " << testing::PrintToString(seen) << ", expected " << testing::PrintToString(expected);
    }
}

TEST_F(PulseControlTest, WritesShowInAmixer)
{
    ASSERT_EQ(service->open(&handle, 0, nullptr), kNoError);
    const Controls recording = destinationControls(1);
    const Controls playback = destinationControls(0);
    struct Case {
        const char* what;
        // A reference into `recording` or `playback` above, which therefore have to outlive the
        // table.
        const MixerControl& control;
        std::vector<std::int32_t> values;
        const char* element;
        std::vector<long> raw;  // amixer's values; empty: look at the switch
        const char* switchText;
        const char* otherText;
    };
    // Writing scales by 65536 / 65535: 16384 gives 16384.25 and stays 16384, while 49152 gives
    // 49152.75 and becomes 49153. The single 65535 has to reach both channels.
    const Case cases[] = {
        {"capture volume per channel", recording.volume, {16384, 49152}, "Capture", {16384, 49153}, nullptr, nullptr},
        {"capture volume full", recording.volume, {65535}, "Capture", {65536, 65536}, nullptr, nullptr},
        {"capture muted", recording.mute, {1}, "Capture", {}, "[off]", "[on]"},
        {"capture unmuted", recording.mute, {0}, "Capture", {}, "[on]", "[off]"},
        {"master volume", playback.volume, {0}, "Master", {0}, nullptr, nullptr},
        {"master muted", playback.mute, {1}, "Master", {}, "[off]", "[on]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(writeValues(*service, handle, c.control, c.values), kNoError);
        // A level of 0 is a list with one entry and so still takes this branch; only a row without
        // any raw value goes on to the switch.
        if (!c.raw.empty()) {
            std::vector<long> seen;
            EXPECT_TRUE(waitUntil([&] { return (seen = amixerValues(c.element)) == c.raw; }))
                << "amixer shows " << testing::PrintToString(seen);
        } else {
            EXPECT_TRUE(waitUntil([&] {
                const QString out = amixer({"sget", QString::fromLatin1(c.element)}).output;
                // amixer can print the switch once per channel, so the opposite text has to be
                // absent too; otherwise one switched channel would be enough.
                return out.contains(QLatin1String(c.switchText)) && !out.contains(QLatin1String(c.otherText));
            }));
        }
    }
}

TEST_F(PulseControlTest, ChangesByAmixerArePostedToTheTarget)
{
    EventRecorder recorder;
    ASSERT_EQ(service->open(&handle, 0, &recorder), kNoError);
    // The ids are fetched before amixer makes its changes. The two changes are made one after the
    // other, each with its own wait, so the level and the switch must each produce an event under
    // their own id.
    const Controls recording = destinationControls(1);
    ASSERT_EQ(amixer({"sset", "Capture", "40%"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.has(MixerChangeEvent::ControlChange, recording.volume.controlId); }));
    ASSERT_EQ(amixer({"sset", "Capture", "nocap"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.has(MixerChangeEvent::ControlChange, recording.mute.controlId); }));
}

TEST_F(PulseControlTest, DiscoveryPutsTheServersDefaultDeviceFirst)
{
    // Without the list, "default" comes first, which a running server turns into its plugin
    // once alsa-lib reads its configuration again: it is the device the program records from.
    // The cards follow.
    qunsetenv("TRILVAN_ALSA_MIXERS");
    // Makes alsa-lib read its configuration again at the next use, now with the private server
    // running.
    snd_config_update_free_global();
    std::uint32_t cards = 0;
    // snd_card_next gives the first card when started from -1 and sets -1 again after the last
    // one, which ends the loop.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;)
        ++cards;
    // This is the service that SetUp created while the variable still held "pulse", so the list of
    // devices must not be fixed at creation.
    ASSERT_EQ(service->deviceCount(), cards + 1);
    MixerCaps caps;
    ASSERT_EQ(service->getDevCaps(0, &caps), kNoError);
    EXPECT_EQ(caps.productName, "PulseAudio");
    ASSERT_EQ(service->open(&handle, 0, nullptr), kNoError);
    EXPECT_EQ(destinationControls(0).line.name, "Master");
    EXPECT_EQ(destinationControls(1).line.name, "Capture");
    // Leaves no cached configuration behind, so the tests that follow read it afresh.
    snd_config_update_free_global();
}

TEST_F(PulseControlTest, LostServerFailsCleanly)
{
    EventRecorder recorder;
    ASSERT_EQ(service->open(&handle, 0, &recorder), kNoError);
    // The controls are fetched while the server still runs, since their ids are needed for the
    // calls after it has gone.
    const Controls recording = destinationControls(1);
    stopServer();
    // The same event as for a vanished card: a LineChange with id 1. Once it has come, reads and
    // writes must fail with an error code, and closing must still succeed.
    EXPECT_TRUE(waitUntil([&] { return recorder.has(MixerChangeEvent::LineChange, 1); }));
    readValues(*service, handle, recording.volume, 2, kErrError);
    EXPECT_EQ(writeValues(*service, handle, recording.mute, {1}), kErrError);
    EXPECT_EQ(service->close(handle), kNoError);
    handle = nullptr;
    startServer();  // for the tests that follow in this process
    // A failed restart is reported here, in the test that stopped the server, and not only in the
    // SetUp of the next one.
    EXPECT_TRUE(s_error.empty()) << s_error;
}

}  // namespace
