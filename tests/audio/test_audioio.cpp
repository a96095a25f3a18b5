// Tests of the capture component against the simulated wave-in driver, and of that driver itself.
#include "audio/audioio.h"
#include "audio/blockmem.h"
#include "audio/wavein_simulated.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace audio;
using Call = SimulatedWaveIn::Call;

namespace {

// Dispatches every posted notification and runs pending deleteLater()s.
void pump()
{
    // Three rounds, because a dispatched notification can itself post another event or call
    // deleteLater(). The second call names DeferredDelete explicitly, since outside a running
    // event loop a plain sendPostedEvents() leaves such events in the queue.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

const char* callName(Call call)
{
    // There is no default label, so a compiler can warn about an enumerator that has no name here.
    // The final return is reached only by a value outside the listed ones.
    switch (call) {
    case Call::Open: return "open";
    case Call::Prepare: return "prepare";
    case Call::Unprepare: return "unprepare";
    case Call::AddBuffer: return "add";
    case Call::Start: return "start";
    case Call::Reset: return "reset";
    case Call::Close: return "close";
    }
    return "?";
}

// The driver calls as one line, e.g. "open prepare start! unprepare"; "!" marks a failed call.
std::string trace(const SimulatedWaveIn& sim)
{
    std::string out;
    for (const auto& record : sim.calls()) {
        if (!out.empty())
            out += ' ';
        out += callName(record.call);
        if (record.result != kNoError)
            out += '!';
    }
    return out;
}

// "word word word" with n words.
std::string times(const std::string& word, int n)
{
    std::string out;
    // The separator goes before each word but the first, so times("add", 3) gives "add add add"
    // without a trailing blank, and n = 0 gives an empty string. The expected traces rely on this
    // because they are compared exactly.
    for (int i = 0; i < n; ++i)
        out += (i ? " " : "") + word;
    return out;
}

// Takes the expected wording from resultText itself, so a test using it checks which code was
// reported. The wording as such is covered by ResultTextTest. Returning std::string lets callers
// put a prefix in front.
std::string text(MMResult code)
{
    return resultText(code);
}

// A sample ramp whose every buffer differs from the others.
std::vector<std::int16_t> ramp(std::size_t count)
{
    // Sample i is 3 * i + 1 modulo 65536, read as signed: 1, 4, 7 and so on, 32767 at i = 10922,
    // then -32766 at i = 10923. As 3 is odd, no value recurs within 65536 samples, and the longest
    // ramp used here has 26460. A buffer delivered twice, skipped or swapped therefore shows up in
    // a comparison.
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 3 + 1));
    return samples;
}

// The bytes of samples [first, first + bytes / 2) in little-endian order.
std::vector<char> bytesOf(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t bytes)
{
    // The range is not checked: first + bytes / 2 must not exceed the number of samples, and bytes
    // is expected to be even, as an odd last byte would stay 0.
    std::vector<char> out(bytes);
    for (std::size_t i = 0; i < bytes / 2; ++i) {
        // Unsigned before the shift, so that a negative sample brings no sign bits along: -2
        // becomes 0xfffe and is stored as 0xfe, 0xff.
        const auto word = static_cast<std::uint16_t>(samples[first + i]);
        out[2 * i] = static_cast<char>(word & 0xff);
        out[2 * i + 1] = static_cast<char>(word >> 8);
    }
    return out;
}

// Exposes the memory fields for checks on what the driver is told.
class ExposedAudioIn : public TAudioIn {
public:
    using TAudioIn::TAudioIn;
    using TAudioIO::FBufferHandles;
    using TAudioIO::FHeaders;
};

// One call of OnBufferFilled. The bytes are copied during the call because an accepted buffer is
// queued again and overwritten later; the pointer serves only to tell which buffer of the ring it
// was.
struct Delivery {
    char* buffer;
    std::int32_t size;
    std::vector<char> bytes;
};

// A component owned like the main window owns it, recording through the simulated driver.
class CaptureTest : public ::testing::Test {
protected:
    // The fault settings and the block count belong to blockmem and not to the fixture, so faults
    // left by an earlier test are cleared first. The baseline is taken before the component
    // exists, which makes each later count relative to it.
    void SetUp() override
    {
        blockmem::clearFaults();
        m_baseBlocks = blockmem::liveBlocks();
        create();
    }

    // Deleting the component also ends a recording that a test left open. The leak check comes
    // after pump(), when deferred deletions have run too. A test that deletes the component itself
    // must set AudioIn to nullptr or call create() again, or it would be deleted twice here.
    void TearDown() override
    {
        blockmem::clearFaults();
        delete AudioIn;
        pump();
        EXPECT_EQ(blockmem::liveBlocks(), m_baseBlocks) << "blocks leaked";
    }

    // Builds a component with recording handlers; also called by a test that has destroyed the
    // first one. The handlers capture the fixture and compare the sender with whatever AudioIn
    // holds at that moment.
    void create()
    {
        AudioIn = new ExposedAudioIn(&m_owner, &sim);
        AudioIn->OnStart = [this](QObject* sender) {
            events.push_back("start");
            EXPECT_EQ(sender, AudioIn);
        };
        AudioIn->OnStop = [this](QObject* sender) {
            events.push_back("stop");
            EXPECT_EQ(sender, AudioIn);
        };
        AudioIn->OnBufferFilled = [this](char* buffer, std::int32_t& size) {
            // The delivery is stored before `answer` runs. An `answer` can therefore read
            // deliveries.size() as the number of the current buffer, counting from 1, and a change
            // it makes to `size` does not alter the stored value.
            deliveries.push_back({buffer, size, std::vector<char>(buffer, buffer + size)});
            return answer ? answer(buffer, size) : true;
        };
    }

    // Passes the address of the variable, not just the component: notifications are dispatched
    // only while that variable still names the component, as a test below shows by clearing it.
    bool start() { return AudioIn->StartCapture(&AudioIn); }

    // Callback objects are children of the component, one for each recording. They go away through
    // the event queue, so call pump() before expecting the count to drop.
    int callbackObjects() const { return static_cast<int>(AudioIn->findChildren<TCallBackWinIn*>().size()); }

    std::string eventLine() const
    {
        std::string out;
        for (const auto& e : events)
            out += (out.empty() ? "" : " ") + e;
        return out;
    }

    // Completes n buffers and dispatches their notifications.
    void record(int n)
    {
        // All n buffers complete before the first notification is dispatched, so n must not exceed
        // the number queued: record(4) empties a ring of four, while four times record(1) lets
        // each buffer be queued again in between. A failed assertion leaves only this helper; the
        // calling test goes on.
        ASSERT_EQ(sim.completeBuffers(n), n);
        pump();
    }

    SimulatedWaveIn sim;
    QObject m_owner;
    TAudioIn* AudioIn = nullptr;  // the owner's variable, as the main window holds it
    std::vector<std::string> events;
    std::vector<Delivery> deliveries;
    // The owner's verdict on a buffer: true has it queued again, false takes it out of the ring.
    // While this is empty, every buffer is accepted.
    std::function<bool(char*, std::int32_t&)> answer;
    std::size_t m_baseBlocks = 0;
};

// ---- Properties and format ----

TEST_F(CaptureTest, NewComponentHasItsDefaults)
{
    EXPECT_EQ(AudioIn->BufferSize(), 8192);
    EXPECT_EQ(AudioIn->NumBuffers(), 4);
    EXPECT_EQ(AudioIn->FrameRate(), 22050);
    EXPECT_FALSE(AudioIn->Stereo());
    EXPECT_EQ(AudioIn->Quantization(), 16);
    EXPECT_EQ(AudioIn->WaveDevice(), -1);
    const WaveFormat& f = AudioIn->waveFormat();
    EXPECT_EQ(f.formatTag, kWaveFormatPcm);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samplesPerSec, 22050u);
    EXPECT_EQ(f.blockAlign, 2);
    // 22050 frames of 2 bytes each, that is samplesPerSec * blockAlign.
    EXPECT_EQ(f.avgBytesPerSec, 44100u);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_TRUE(AudioIn->errorText().isEmpty());
    EXPECT_FALSE(AudioIn->deviceOpen());
    EXPECT_EQ(blockmem::liveBlocks(), m_baseBlocks + 8) << "four headers and four buffers";
    // Creating the component allocates memory but does not touch the driver; the first driver call
    // belongs to StartCapture.
    EXPECT_TRUE(sim.calls().empty());
}

// The lower limit applies first, then the size is cut to whole frames. With 16-bit stereo a frame
// has 4 bytes, so 8822 reads back as 2205 * 4 = 8820; with 8-bit stereo it has 2, so 8823 reads as
// 8822. The cut follows the current format, which is why each case sets the format as well as the
// size.
TEST_F(CaptureTest, BufferSizeIsRaisedTo512AndRoundedDownToWholeFrames)
{
    struct Case { std::int32_t written; std::uint16_t bits; bool stereo; std::int32_t read; };
    const Case cases[] = {
        {100, 16, false, 512},   {-5, 16, false, 512},    {511, 8, false, 512},
        {8820, 16, false, 8820}, {8821, 16, false, 8820}, {8821, 8, false, 8821},
        {8821, 16, true, 8820},  {8822, 16, true, 8820},  {8823, 8, true, 8822},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.written << " at " << c.bits << (c.stereo ? " stereo" : " mono"));
        AudioIn->setQuantization(c.bits);
        AudioIn->setStereo(c.stereo);
        AudioIn->setBufferSize(c.written);
        EXPECT_EQ(AudioIn->BufferSize(), c.read);
        EXPECT_EQ(blockmem::liveBlocks(), m_baseBlocks + 8) << "the old buffers are replaced, not kept";
    }
}

// Values outside the range are clamped, not rejected: -3 reads back as 2 and 9 as 4.
TEST_F(CaptureTest, NumBuffersIsHeldBetweenTwoAndFour)
{
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 2}, {1, 2}, {-3, 2}, {2, 2}, {3, 3}, {4, 4}, {9, 4}};
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(written);
        AudioIn->setNumBuffers(written);
        EXPECT_EQ(AudioIn->NumBuffers(), read);
    }
}

// Everything up to 8 becomes 8 and everything above becomes 16, so 9 already gives 16. The format
// handed to the driver must carry the adjusted value, not the written one.
TEST_F(CaptureTest, QuantizationIsEightOrSixteen)
{
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 8}, {4, 8}, {8, 8}, {9, 16}, {12, 16}, {16, 16}, {24, 16}, {65535, 16}};
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(written);
        AudioIn->setQuantization(written);
        EXPECT_EQ(AudioIn->Quantization(), read);
        EXPECT_EQ(AudioIn->waveFormat().bitsPerSample, read);
    }
}

// The derived fields must be right after any of the three setters: blockAlign is channels * bits /
// 8 and avgBytesPerSec is rate * blockAlign. For example, 16-bit stereo at 22050 gives 4 and
// 88200, and 16-bit mono at 44100 gives 2 and also 88200.
TEST_F(CaptureTest, FormatFollowsStereoQuantizationAndFrameRate)
{
    struct Case { bool stereo; std::uint16_t bits; std::int32_t rate; std::uint16_t align; std::uint32_t avg; };
    const Case cases[] = {
        {true, 16, 22050, 4, 88200}, {false, 16, 44100, 2, 88200}, {false, 16, 22050, 2, 44100},
        {true, 8, 11025, 2, 22050},  {false, 8, 8000, 1, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stereo << " " << c.bits << " " << c.rate);
        AudioIn->setStereo(c.stereo);
        AudioIn->setQuantization(c.bits);
        AudioIn->setFrameRate(c.rate);
        EXPECT_EQ(AudioIn->Stereo(), c.stereo);
        EXPECT_EQ(AudioIn->waveFormat().channels, c.stereo ? 2 : 1);
        EXPECT_EQ(AudioIn->waveFormat().blockAlign, c.align);
        EXPECT_EQ(AudioIn->waveFormat().avgBytesPerSec, c.avg);
        EXPECT_EQ(AudioIn->FrameRate(), c.rate);
    }
}

TEST_F(CaptureTest, FrameRateIsStoredUncheckedAndTheDriverRefusesIt)
{
    for (const std::int32_t rate : {0, -1}) {
        SCOPED_TRACE(rate);
        AudioIn->setFrameRate(rate);
        EXPECT_EQ(AudioIn->FrameRate(), rate);
        EXPECT_FALSE(start());
        EXPECT_EQ(AudioIn->errorText().toStdString(), text(kErrBadFormat)) << "the driver's text, no prefix";
        EXPECT_FALSE(AudioIn->deviceOpen());
        // A refused open posts no notification, but its callback object is still removed through
        // the event queue, hence the pump() before the count.
        pump();
        EXPECT_EQ(callbackObjects(), 0);
    }
    EXPECT_EQ(eventLine(), "");
}

TEST_F(CaptureTest, WaveDeviceIsPassedToTheDriver)
{
    // With three devices, id 2 is accepted and id 7 is refused.
    sim.setDeviceCount(3);
    AudioIn->setWaveDevice(2);
    EXPECT_EQ(AudioIn->WaveDevice(), 2);
    ASSERT_TRUE(start());
    EXPECT_EQ(sim.lastDeviceId(), 2);
    // The device has to be closed first: while it is open, the next StartCapture would be refused
    // for that reason and would not reach the driver with the new id.
    AudioIn->StopImmediately();
    AudioIn->setWaveDevice(7);
    EXPECT_FALSE(start());
    EXPECT_EQ(AudioIn->errorText().toStdString(), text(kErrBadDeviceId));
}

// ---- Memory failures ----

TEST(CaptureMemoryTest, EveryAllocationFailureLeavesItsTextAndStartCaptureRefuses)
{
    enum Fault { Alloc, Lock };
    enum When { AtConstruction, AtBufferSize };
    // After a failed lock the two texts differ. The first names the lock; but as the whole kind of
    // memory is then freed, StartCapture finds it missing and reports it as an allocation error.
    struct Case {
        const char* name;
        Fault fault;
        // Counted from the moment the fault is armed. During construction 1 to 4 are headers and 5
        // to 8 are buffers, so 6 is the second buffer and lock 7 the third. Armed before
        // setBufferSize, the count covers buffers only, so 1 is the first buffer.
        int nth;
        When when;
        const char* text;       // after the failed allocation
        const char* startText;  // after the refused StartCapture
    };
    // The constructor allocates and locks four headers, then four buffers.
    const Case cases[] = {
        {"second header allocation", Alloc, 2, AtConstruction, "Error allocating wave header memory", "Error allocating wave header memory"},
        {"third header lock", Lock, 3, AtConstruction, "Could not lock header memory for recording", "Error allocating wave header memory"},
        {"second buffer allocation", Alloc, 6, AtConstruction, "Error allocating wave buffer memory", "Error allocating wave buffer memory"},
        {"third buffer lock", Lock, 7, AtConstruction, "Error Locking wave buffer memory", "Error allocating wave buffer memory"},
        {"first buffer allocation on BufferSize", Alloc, 1, AtBufferSize, "Error allocating wave buffer memory", "Error allocating wave buffer memory"},
        {"fourth buffer lock on BufferSize", Lock, 4, AtBufferSize, "Error Locking wave buffer memory", "Error allocating wave buffer memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blockmem::clearFaults();
        const std::size_t base = blockmem::liveBlocks();
        SimulatedWaveIn sim;
        QObject owner;
        // Must run directly before the step under test, as allocations made in between would shift
        // the count.
        auto arm = [&] { c.fault == Alloc ? blockmem::failNthAllocation(c.nth) : blockmem::failNthLock(c.nth); };
        if (c.when == AtConstruction)
            arm();
        TAudioIn* AudioIn = new TAudioIn(&owner, &sim);
        if (c.when == AtBufferSize) {
            arm();
            AudioIn->setBufferSize(8820);
        }
        // Disarms the fault, so that the allocation by setBufferSize further down can succeed.
        blockmem::clearFaults();
        EXPECT_EQ(AudioIn->errorText(), QString::fromLatin1(c.text));
        EXPECT_EQ(blockmem::liveBlocks(), base + 4) << "the failed kind is freed entirely, the other kind kept";

        EXPECT_FALSE(AudioIn->StartCapture(&AudioIn));
        EXPECT_EQ(AudioIn->errorText(), QString::fromLatin1(c.startText));
        EXPECT_TRUE(sim.calls().empty()) << "no driver call with missing memory";
        EXPECT_TRUE(AudioIn->findChildren<TCallBackWinIn*>().isEmpty());

        // Writing BufferSize allocates the buffers again; headers come only with a new component.
        AudioIn->setBufferSize(8820);
        // The fault's text decides the expected result: a case whose text mentions "header" stays
        // refused, since new buffers do not bring the headers back, while the buffer cases must
        // now start.
        EXPECT_EQ(AudioIn->StartCapture(&AudioIn), std::string(c.text).find("header") == std::string::npos);
        // In the buffer cases the device is open at this point, so the deletion also has to stop
        // the recording and return all its memory.
        delete AudioIn;
        pump();
        EXPECT_EQ(blockmem::liveBlocks(), base);
    }
}

TEST_F(CaptureTest, RaisingNumBuffersAllocatesTheMissingBuffers)
{
    // Setting the size replaces the buffers by as many as are now wanted, so two remain. The four
    // headers do not depend on NumBuffers, which gives 4 + 2 = 6 blocks, and 4 + 4 = 8 after
    // raising the number again.
    AudioIn->setNumBuffers(2);
    AudioIn->setBufferSize(1024);
    EXPECT_EQ(blockmem::liveBlocks(), m_baseBlocks + 6);
    AudioIn->setNumBuffers(4);
    EXPECT_EQ(blockmem::liveBlocks(), m_baseBlocks + 8);
    ASSERT_TRUE(start());
    EXPECT_EQ(sim.queuedCount(), 4);
    record(4);
    ASSERT_EQ(deliveries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(deliveries[i].buffer, deliveries[j].buffer) << "four distinct buffers";
    }
}

TEST_F(CaptureTest, RaisingNumBuffersRefusesWhenTheMissingBuffersCannotBeAllocated)
{
    // Starts from two buffers, so that raising the number to four needs further allocations, the
    // second of which fails. With the ring incomplete, StartCapture must refuse before it makes
    // any driver call.
    AudioIn->setNumBuffers(2);
    AudioIn->setBufferSize(1024);
    blockmem::failNthAllocation(2);
    AudioIn->setNumBuffers(4);
    EXPECT_EQ(AudioIn->errorText().toStdString(), "Error allocating wave buffer memory");
    EXPECT_FALSE(start());
    EXPECT_TRUE(sim.calls().empty());
}

TEST_F(CaptureTest, NoBufferIsDescribedLongerThanItWasAllocated)
{
    // 16-bit stereo: 8822 rounds down to 8820; 8-bit mono then uses all 8822 bytes.
    auto* exposed = static_cast<ExposedAudioIn*>(AudioIn);
    AudioIn->setStereo(true);
    AudioIn->setBufferSize(8822);
    AudioIn->setStereo(false);
    AudioIn->setQuantization(8);
    EXPECT_EQ(AudioIn->BufferSize(), 8822);
    ASSERT_TRUE(start());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The header tells the driver how many bytes it may write. A block allocated for the
        // rounded 8820 bytes would be two bytes short once the format changes to 8-bit mono, hence
        // the comparison with the size of the block itself.
        EXPECT_EQ(exposed->FHeaders[i]->bufferLength, 8822u);
        EXPECT_GE(blockmem::blockSize(exposed->FBufferHandles[i]), exposed->FHeaders[i]->bufferLength);
    }
}

TEST_F(CaptureTest, BuffersCannotBeReplacedWhileADeviceIsOpen)
{
    // The driver holds pointers to the queued buffers while the device is open, so neither their
    // size nor their number may change. Both properties keep their old values, and the running
    // recording goes on delivering 8192 bytes.
    ASSERT_TRUE(start());
    AudioIn->setBufferSize(1024);
    EXPECT_EQ(AudioIn->errorText().toStdString(), "The buffers cannot change while the wave input device is open");
    AudioIn->setNumBuffers(2);
    EXPECT_EQ(AudioIn->NumBuffers(), 4);
    EXPECT_EQ(AudioIn->BufferSize(), 8192);
    record(2);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].size, 8192);
    AudioIn->StopImmediately();
    AudioIn->setBufferSize(1024);
    EXPECT_EQ(AudioIn->BufferSize(), 1024) << "allowed again once closed";
}

// ---- Driver failures during StartCapture ----

TEST_F(CaptureTest, EveryDriverFailureOfStartCaptureLeavesItsText)
{
    // The unwinding after a failure past open: all four headers are unprepared, however many had
    // been prepared, and the simulated driver accepts that for an unprepared one. The reset then
    // hands back whatever is still queued, because close is refused while a buffer is queued.
    const std::string closeAll = times("unprepare", 4) + " reset close";
    struct Case {
        const char* name;
        Call call;
        int nth;
        MMResult code;
        std::string text;
        std::string calls;
        std::string events;  // once the notifications are dispatched
    };
    // Only a successful open leads to events. When open itself fails there is nothing to report;
    // when a later step fails, the notifications of open and close are already posted and arrive
    // as "start stop", although StartCapture returned false.
    const Case cases[] = {
        {"open fails", Call::Open, 1, kErrAllocated, text(kErrAllocated), "open!", ""},
        {"second prepare fails", Call::Prepare, 2, kErrNoMem, text(kErrNoMem),
         "open prepare prepare! " + closeAll, "start stop"},
        {"start fails", Call::Start, 1, kErrNotEnabled, "Error starting wave record: " + text(kErrNotEnabled),
         "open " + times("prepare", 4) + " start! " + closeAll, "start stop"},
        // Two buffers are queued when the third add fails: their unprepare is refused.
        {"third add fails", Call::AddBuffer, 3, kErrInvalidParam, text(kErrInvalidParam),
         "open " + times("prepare", 4) + " start add add add! unprepare! unprepare! unprepare unprepare reset close",
         "start stop"},
        {"unknown code", Call::Open, 1, 777, "Unknown wave input error 777", "open!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearCalls();
        events.clear();
        // Armed anew for each case; the nth call of that kind fails with the given code, while the
        // calls before it succeed.
        sim.failCall(c.call, c.nth, c.code);
        EXPECT_FALSE(start());
        EXPECT_EQ(AudioIn->errorText().toStdString(), c.text);
        EXPECT_EQ(trace(sim), c.calls);
        EXPECT_FALSE(AudioIn->deviceOpen());
        EXPECT_FALSE(sim.isOpen());
        EXPECT_EQ(eventLine(), "") << "notifications come from the message loop";
        pump();
        EXPECT_EQ(eventLine(), c.events);
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(callbackObjects(), 0);
    }
    // A failed StartCapture leaves the component closed and ready.
    sim.clearCalls();
    events.clear();
    ASSERT_TRUE(start());
    record(1);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(CaptureTest, StartCaptureIsRefusedWhileRecordingOrWindingDown)
{
    for (const bool windingDown : {false, true}) {
        SCOPED_TRACE(windingDown ? "winding down" : "recording");
        deliveries.clear();
        events.clear();
        ASSERT_TRUE(start());
        pump();
        // No buffer has been completed yet, so all four are still queued and the device stays open
        // for the drain.
        if (windingDown)
            AudioIn->StopAfterDrain();
        // Remembered so that the refused call can be shown never to have reached the driver.
        const int opens = sim.callCount(Call::Open);
        EXPECT_FALSE(start());
        EXPECT_EQ(AudioIn->errorText().toStdString(), "Wave Input device is already open");
        EXPECT_EQ(sim.callCount(Call::Open), opens);
        EXPECT_EQ(callbackObjects(), 1) << "no new callback object";
        EXPECT_TRUE(AudioIn->deviceOpen());
        // The same four buffers separate the two states: while recording each is delivered and
        // queued again, while winding down none is delivered and the return of the last one closes
        // the device.
        record(4);
        if (windingDown) {
            EXPECT_TRUE(deliveries.empty());
            EXPECT_FALSE(AudioIn->deviceOpen()) << "the drain goes on and closes";
            EXPECT_EQ(eventLine(), "start stop");
        } else {
            EXPECT_EQ(deliveries.size(), 4u) << "the recording goes on";
            EXPECT_EQ(sim.queuedCount(), 4);
            AudioIn->StopImmediately();
            pump();
        }
    }
}

// ---- Recording ----

TEST_F(CaptureTest, MainWindowSettingsDeliverTheSamplesInOrder)
{
    // 8820 bytes hold 4410 samples of 16-bit mono, which is 0.2 seconds at 22050 frames per
    // second. The ramp therefore fills exactly six buffers.
    AudioIn->setBufferSize(8820);
    AudioIn->setFrameRate(22050);
    const std::vector<std::int16_t> samples = ramp(4410 * 6);
    sim.setSamples(samples, false);
    ASSERT_TRUE(start());
    EXPECT_EQ(eventLine(), "") << "OnStart comes after StartCapture returned";
    const WaveFormat& f = sim.lastFormat();
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samplesPerSec, 22050u);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.avgBytesPerSec, 44100u);
    // The order matters: headers are prepared before the start, and buffers are queued only after
    // it.
    EXPECT_EQ(trace(sim), "open " + times("prepare", 4) + " start " + times("add", 4));
    pump();
    EXPECT_EQ(eventLine(), "start");

    for (int i = 0; i < 6; ++i) {
        record(1);
        EXPECT_EQ(sim.queuedCount(), 4) << "the accepted buffer is queued again";
    }
    ASSERT_EQ(deliveries.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].size, 8820);
        EXPECT_EQ(deliveries[i].bytes, bytesOf(samples, i * 4410, 8820));
        // From the fifth delivery on the ring repeats: delivery 4 uses the buffer of delivery 0
        // and delivery 5 that of delivery 1.
        if (i >= 4) {
            EXPECT_EQ(deliveries[i].buffer, deliveries[i - 4].buffer) << "the ring of four";
        }
    }
    EXPECT_TRUE(AudioIn->deviceOpen());
    EXPECT_EQ(callbackObjects(), 1);
}

TEST_F(CaptureTest, TwoBuffersCycleInTurn)
{
    AudioIn->setNumBuffers(2);
    ASSERT_TRUE(start());
    EXPECT_EQ(sim.queuedCount(), 2);
    // One at a time, as the third recording needs the first buffer back in the queue.
    record(1);
    record(1);
    record(1);
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_NE(deliveries[0].buffer, deliveries[1].buffer);
    EXPECT_EQ(deliveries[2].buffer, deliveries[0].buffer);
}

TEST_F(CaptureTest, WithoutAHandlerEveryBufferIsQueuedAgain)
{
    AudioIn->OnBufferFilled = nullptr;
    ASSERT_TRUE(start());
    for (int i = 0; i < 10; ++i)
        record(1);
    // Four from StartCapture and one for each of the ten recorded buffers.
    EXPECT_EQ(sim.callCount(Call::AddBuffer), 14);
    EXPECT_EQ(sim.queuedCount(), 4);
    EXPECT_TRUE(AudioIn->deviceOpen());
}

TEST_F(CaptureTest, HandlerChangingSizeStillReceivesTheBufferSize)
{
    // The handler gets the size by reference, so what it writes must not reach the following
    // deliveries or the length of a buffer queued again.
    answer = [](char*, std::int32_t& size) {
        size = 3;
        return true;
    };
    ASSERT_TRUE(start());
    record(3);
    ASSERT_EQ(deliveries.size(), 3u);
    for (const Delivery& d : deliveries)
        EXPECT_EQ(d.size, 8192);
}

TEST_F(CaptureTest, StopAfterDrainInsideTheHandlerQueuesThatBufferAndClosesAfterTheRing)
{
    // Runs only once, since nothing is delivered during the drain. Returning true still puts the
    // current buffer back, so four more completions are needed before the device closes: three in
    // the first step and one in the second.
    answer = [this](char*, std::int32_t&) {
        AudioIn->StopAfterDrain();
        return true;
    };
    ASSERT_TRUE(start());
    record(1);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(sim.queuedCount(), 4) << "the buffer is queued again";
    record(3);
    EXPECT_TRUE(AudioIn->deviceOpen()) << "one buffer is still queued";
    EXPECT_EQ(eventLine(), "start");
    record(1);
    EXPECT_EQ(deliveries.size(), 1u) << "nothing more is delivered";
    EXPECT_FALSE(AudioIn->deviceOpen());
    EXPECT_FALSE(sim.isOpen());
    EXPECT_EQ(eventLine(), "start stop");
    EXPECT_TRUE(AudioIn->errorText().isEmpty());
    EXPECT_EQ(callbackObjects(), 0) << "the recording's callback object is gone after its close";
}

TEST_F(CaptureTest, StopImmediatelyClosesBeforeReturning)
{
    ASSERT_TRUE(start());
    record(1);
    ASSERT_EQ(sim.completeBuffers(2), 2);  // two filled buffers still wait in the event queue
    sim.clearCalls();
    AudioIn->StopImmediately();
    EXPECT_FALSE(AudioIn->deviceOpen());
    EXPECT_FALSE(sim.isOpen());
    // The first reset hands back the two buffers still queued, so that none of the four unprepares
    // is refused; a "!" in the trace would show otherwise.
    EXPECT_EQ(trace(sim), "reset " + times("unprepare", 4) + " reset close");
    EXPECT_EQ(eventLine(), "start") << "OnStop comes from the message loop";
    pump();
    // The two filled buffers were already posted before the stop. Their notifications are still
    // dispatched by pump(), but must not lead to a delivery.
    EXPECT_EQ(deliveries.size(), 1u) << "no buffer is delivered after the stop";
    EXPECT_EQ(eventLine(), "start stop");
    EXPECT_EQ(callbackObjects(), 0);
}

TEST_F(CaptureTest, AHandlerThatEndsTheRecordingGetsNoBufferQueuedAfterwards)
{
    // The handler declines the buffers before the `at`-th, then stops on that one and accepts it.
    struct Case { const char* name; std::size_t at; bool restart; int queuedAfter; };
    const Case cases[] = {
        {"stops at once", 1, false, 0},
        {"stops and starts again", 1, true, 4},
        {"stops and starts again on the last queued buffer", 4, true, 4},
    };
    // The handler's true refers to a buffer of the recording it has just ended. Queueing that
    // buffer would be a call on a closed device, or would add a foreign buffer to the new
    // recording, so afterwards either none or exactly the four new ones are queued.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.clear();
        answer = [this, &c](char*, std::int32_t&) {
            if (deliveries.size() < c.at)
                return false;
            AudioIn->StopImmediately();
            if (c.restart) {
                EXPECT_TRUE(start());
            }
            return true;
        };
        ASSERT_TRUE(start());
        // Uses up the declined buffers. With `at` = 4 three of them leave the ring, so the handler
        // stops and restarts on the last one, at the very moment when the old recording would
        // otherwise close for lack of buffers.
        for (std::size_t i = 1; i < c.at; ++i)
            record(1);
        sim.clearCalls();
        record(1);
        EXPECT_EQ(trace(sim).find('!'), std::string::npos) << "no call on a closed or foreign recording: " << trace(sim);
        EXPECT_TRUE(AudioIn->errorText().isEmpty()) << AudioIn->errorText().toStdString();
        EXPECT_EQ(sim.queuedCount(), c.queuedAfter);
        EXPECT_EQ(AudioIn->deviceOpen(), c.restart);
        answer = nullptr;
        AudioIn->StopImmediately();
        pump();
    }
}

TEST_F(CaptureTest, NotificationsAreIgnoredOnceTheOwnersVariableNoLongerNamesTheComponent)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(sim.completeBuffers(1), 1);
    // Kept aside so that the variable can be restored after the dispatch: TearDown needs it to
    // delete the component, whose device is still open. The start notification and one filled
    // buffer are waiting at this point, and both must be dropped.
    TAudioIn* component = AudioIn;
    AudioIn = nullptr;  // the owner lets go of it
    pump();
    AudioIn = component;
    EXPECT_EQ(eventLine(), "");
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(CaptureTest, StopsWithoutAnOpenDeviceDoNothing)
{
    // The first round runs on a component that has never recorded; it ends with a short recording,
    // so the second round sees one that has been open and closed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never opened" : "after a recording");
        sim.clearCalls();
        AudioIn->StopImmediately();
        AudioIn->StopAfterDrain();
        EXPECT_TRUE(sim.calls().empty());
        EXPECT_TRUE(AudioIn->errorText().isEmpty());
        EXPECT_FALSE(AudioIn->deviceOpen());
        ASSERT_TRUE(start());
        AudioIn->StopImmediately();
        pump();
    }
}

TEST_F(CaptureTest, AnOwnerDecliningEveryBufferClosesAfterTheFourth)
{
    answer = [](char*, std::int32_t&) { return false; };
    ASSERT_TRUE(start());
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        record(1);
        EXPECT_EQ(deliveries.size(), static_cast<std::size_t>(i));
        EXPECT_EQ(sim.callCount(Call::AddBuffer), 4) << "a declined buffer leaves the ring";
        // A declined buffer is not queued again, so the driver's supply shrinks from four to none.
        // With the fourth refusal nothing is left to wait for and the device closes without a call
        // to stop.
        EXPECT_EQ(AudioIn->deviceOpen(), i < 4);
    }
    EXPECT_EQ(eventLine(), "start stop");
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NE(deliveries[i].buffer, deliveries[i - 1].buffer);
}

TEST_F(CaptureTest, AfterADeclinedBufferTheReturnedBufferIsHandedOver)
{
    // 4096 samples fill one buffer of the default 8192 bytes, so there are six buffers' worth.
    const std::vector<std::int16_t> samples = ramp(4096 * 6);
    sim.setSamples(samples, false);
    answer = [this](char*, std::int32_t&) { return deliveries.size() != 1; };  // declines the first
    ASSERT_TRUE(start());
    for (int i = 0; i < 6; ++i)
        record(1);
    ASSERT_EQ(deliveries.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].bytes, bytesOf(samples, i * 4096, 8192)) << "each buffer's own recording";
    }
    EXPECT_NE(deliveries[1].buffer, deliveries[0].buffer);
    // With buffer 0 out of the ring the order is 0, 1, 2, 3, 1, 2, so delivery 4 is buffer 1
    // again. A component that simply counted through four buffers would hand over the wrong one
    // here.
    EXPECT_EQ(deliveries[4].buffer, deliveries[1].buffer) << "the ring goes on with three buffers";
    EXPECT_EQ(sim.queuedCount(), 3);
    EXPECT_TRUE(AudioIn->deviceOpen());
}

TEST_F(CaptureTest, NotificationsOfAnEarlierRecordingDoNotDisturbALaterOne)
{
    struct Case { const char* name; bool failedStart; };
    const Case cases[] = {{"stopped at once", false}, {"failed while queueing", true}};
    // Declining everything makes the later recording close after exactly four buffers. Were a
    // returned buffer of the earlier recording counted against it, it would close too soon.
    answer = [](char*, std::int32_t&) { return false; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.clear();
        events.clear();
        if (c.failedStart) {
            sim.failCall(Call::AddBuffer, 3, kErrNoMem);
            EXPECT_FALSE(start());  // two buffers come back after the close
        } else {
            ASSERT_TRUE(start());
            ASSERT_EQ(sim.completeBuffers(2), 2);
            AudioIn->StopImmediately();  // two filled and two reset buffers wait
        }
        // The next recording starts before any of these notifications is dispatched.
        ASSERT_TRUE(start());
        pump();
        // The events keep the order in which they were posted: open and close of the earlier
        // recording, then open of the later one.
        EXPECT_EQ(eventLine(), "start stop start");
        EXPECT_TRUE(deliveries.empty()) << "the earlier recording delivers nothing";
        EXPECT_EQ(callbackObjects(), 1);
        EXPECT_EQ(sim.queuedCount(), 4);
        record(3);
        EXPECT_TRUE(AudioIn->deviceOpen()) << "the later recording still counts four queued buffers";
        record(1);
        EXPECT_FALSE(AudioIn->deviceOpen());
        EXPECT_EQ(deliveries.size(), 4u);
        EXPECT_EQ(eventLine(), "start stop start stop");
        EXPECT_EQ(callbackObjects(), 0);
    }
}

TEST_F(CaptureTest, StartCaptureWithoutAReferenceUsesTheComponent)
{
    // Without a variable to watch, notifications must still arrive instead of being dropped as
    // they are when the owner's variable is null.
    ASSERT_TRUE(AudioIn->StartCapture(nullptr));
    record(2);
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(eventLine(), "start");
}

TEST_F(CaptureTest, DestroyingTheComponentWithADeviceOpenStopsItFirst)
{
    for (const bool windingDown : {false, true}) {
        SCOPED_TRACE(windingDown ? "winding down" : "recording");
        events.clear();
        deliveries.clear();
        ASSERT_TRUE(start());
        ASSERT_EQ(sim.completeBuffers(1), 1);  // pending, never dispatched
        if (windingDown)
            AudioIn->StopAfterDrain();
        sim.clearCalls();
        delete AudioIn;
        AudioIn = nullptr;
        // The same calls in both rounds: a drain in progress is not waited for, and the destructor
        // stops at once, as StopImmediately does.
        EXPECT_EQ(trace(sim), "reset " + times("unprepare", 4) + " reset close");
        EXPECT_FALSE(sim.isOpen());
        // Checked before pump(): the memory is released by the destructor itself and does not wait
        // for the event queue.
        EXPECT_EQ(blockmem::liveBlocks(), m_baseBlocks);
        pump();
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(eventLine(), "") << "no notification reaches a destroyed component";
        // Gives the next round a component, and TearDown one to delete.
        create();
    }
}

// ---- Faults while recording ----

TEST_F(CaptureTest, DeviceFailureWindsDownWithTheDriversText)
{
    const std::vector<std::int16_t> samples = ramp(4096 * 4);
    sim.setSamples(samples, false);
    ASSERT_TRUE(start());
    record(2);
    ASSERT_EQ(deliveries.size(), 2u);
    // Two buffers have been recorded and queued again, so four are in the driver and come back
    // with the error. That empties the ring, and one pump() is enough to close the device.
    sim.failDevice(kErrDeviceLost);
    pump();
    EXPECT_EQ(deliveries.size(), 2u) << "buffers handed back by a failed device are no recording";
    EXPECT_FALSE(AudioIn->deviceOpen());
    EXPECT_FALSE(sim.isOpen());
    EXPECT_EQ(AudioIn->errorText().toStdString(), text(kErrDeviceLost));
    EXPECT_EQ(eventLine(), "start stop");
    EXPECT_EQ(callbackObjects(), 0);

    ASSERT_TRUE(start()) << "the next StartCapture records again";
    record(1);
    ASSERT_EQ(deliveries.size(), 3u);
    // The samples go on at the third buffer's worth: the buffers handed back by the failure used
    // up none of them.
    EXPECT_EQ(deliveries[2].bytes, bytesOf(samples, 2 * 4096, 8192));
}

TEST_F(CaptureTest, FailedRequeueWhileRecordingDrainsAndCloses)
{
    ASSERT_TRUE(start());
    // Armed after StartCapture has queued its four buffers, so the first add to fail is the one
    // that puts the recorded buffer back. Three remain queued and must come back before the device
    // closes.
    sim.failCall(Call::AddBuffer, 1, kErrDeviceLost);
    record(1);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(AudioIn->errorText().toStdString(), text(kErrDeviceLost));
    EXPECT_TRUE(AudioIn->deviceOpen()) << "winding down";
    EXPECT_EQ(sim.queuedCount(), 3);
    record(2);
    EXPECT_EQ(deliveries.size(), 1u) << "no delivery while winding down";
    record(1);
    EXPECT_FALSE(AudioIn->deviceOpen());
    EXPECT_EQ(eventLine(), "start stop");
}

TEST_F(CaptureTest, LostFramesAreReportedForTheCurrentAndLastRecording)
{
    // The count adds up over one recording, 441 + 9 = 450, stays readable after the close and
    // returns to 0 with the next start.
    EXPECT_EQ(AudioIn->lostFrames(), 0u);
    ASSERT_TRUE(start());
    record(1);
    sim.loseFrames(441);
    EXPECT_EQ(AudioIn->lostFrames(), 441u);
    sim.loseFrames(9);
    EXPECT_EQ(AudioIn->lostFrames(), 450u);
    AudioIn->StopImmediately();
    EXPECT_EQ(AudioIn->lostFrames(), 450u) << "kept after the close";
    ASSERT_TRUE(start());
    EXPECT_EQ(AudioIn->lostFrames(), 0u) << "a new recording counts afresh";
}

TEST_F(CaptureTest, RealTimeModeHandsBuffersBackFromTheEventLoop)
{
    const std::vector<std::int16_t> samples = ramp(4096 * 5);
    sim.setSamples(samples, false);
    sim.setRealTime(true, 0);
    ASSERT_TRUE(start());
    // The limit on the rounds ends the test even if no buffer ever arrives. One round may deliver
    // more than one buffer, so the check below accepts five or more and compares the first five.
    for (int spins = 0; spins < 1000 && deliveries.size() < 5; ++spins)
        QCoreApplication::processEvents();
    AudioIn->StopImmediately();
    ASSERT_GE(deliveries.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(deliveries[i].bytes, bytesOf(samples, i * 4096, 8192));
}

// ---- The simulated driver ----

// Records the notifications it receives.
class NotificationSink : public QObject {
public:
    // The flags are copied on arrival, because the header belongs to the test and later driver
    // calls change it.
    struct Seen { WaveInEvent::Kind kind; WaveHeader* header; MMResult error; std::uint32_t flags; };
    std::vector<Seen> seen;

protected:
    bool event(QEvent* e) override
    {
        // Any other event goes to QObject, which keeps its normal handling, such as deferred
        // deletion.
        if (e->type() != WaveInEvent::type())
            return QObject::event(e);
        const auto& w = static_cast<const WaveInEvent&>(*e);
        // A notification may come without a header, in which case the flags are recorded as 0.
        seen.push_back({w.kind, w.header, w.error, w.header ? w.header->flags : 0});
        return true;
    }
};

class SimulatedDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        format.channels = 1;
        format.samplesPerSec = 22050;
        format.bitsPerSample = 16;
        format.blockAlign = 2;
        format.avgBytesPerSec = 44100;
        // Each header gets its own 64 bytes. Preparing is left to the tests, as some of them check
        // what happens to a header that was not prepared.
        for (int i = 0; i < 3; ++i) {
            headers[i].data = memory[i];
            headers[i].bufferLength = sizeof memory[i];
        }
    }

    // Opens and queues in the order the driver demands: a header must be prepared before it is
    // added. It does not start the device, and n may be at most 3, the number of headers.
    void openAndQueue(int n)
    {
        ASSERT_EQ(sim.open(&device, -1, &format, &sink), kNoError);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(sim.prepareHeader(device, &headers[i], kWaveHeaderSize), kNoError);
            ASSERT_EQ(sim.addBuffer(device, &headers[i], kWaveHeaderSize), kNoError);
        }
    }

    SimulatedWaveIn sim;
    NotificationSink sink;
    WaveFormat format;
    HWaveIn device = nullptr;
    WaveHeader headers[3];
    char memory[3][64] = {};
};

TEST_F(SimulatedDriverTest, ResetHandsBackEveryQueuedBufferInOrder)
{
    openAndQueue(3);
    ASSERT_EQ(sim.start(device), kNoError);
    ASSERT_EQ(sim.reset(device), kNoError);
    ASSERT_EQ(sim.close(device), kNoError);
    EXPECT_TRUE(sink.seen.empty()) << "posted, not sent";
    pump();
    // One notification for open, three for the buffers and one for close.
    ASSERT_EQ(sink.seen.size(), 5u);
    EXPECT_EQ(sink.seen[0].kind, WaveInEvent::Open);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.seen[i + 1].kind, WaveInEvent::Data);
        EXPECT_EQ(sink.seen[i + 1].header, &headers[i]);
        EXPECT_EQ(sink.seen[i + 1].error, kNoError);
        // A buffer handed back is no longer queued but remains prepared, as a reset does not undo
        // prepareHeader.
        EXPECT_EQ(sink.seen[i + 1].flags, kWhdrDone | kWhdrPrepared);
    }
    EXPECT_EQ(sink.seen[4].kind, WaveInEvent::Close);
}

TEST_F(SimulatedDriverTest, RefusesWhatARealDeviceRefuses)
{
    WaveFormat bad = format;
    bad.bitsPerSample = 12;
    EXPECT_EQ(sim.open(&device, -1, &bad, &sink), kErrBadFormat);
    EXPECT_EQ(sim.open(&device, 1, &format, &sink), kErrBadDeviceId);
    // Header 0 is now prepared and queued and header 1 neither, which sets up the different
    // refusals that follow.
    openAndQueue(1);
    EXPECT_EQ(sim.addBuffer(device, &headers[1], kWaveHeaderSize), kErrUnprepared);
    EXPECT_EQ(sim.addBuffer(device, &headers[0], kWaveHeaderSize), kErrStillPlaying);
    EXPECT_EQ(sim.unprepareHeader(device, &headers[0], kWaveHeaderSize), kErrStillPlaying);
    EXPECT_EQ(sim.close(device), kErrStillPlaying);
    EXPECT_EQ(sim.completeBuffers(1), 0) << "nothing is recorded before start";
    // The reset hands back the buffer even though the device was never started. Only then does
    // close succeed, and it does so although the header is still prepared.
    ASSERT_EQ(sim.reset(device), kNoError);
    ASSERT_EQ(sim.close(device), kNoError);
    EXPECT_EQ(sim.start(device), kErrInvalidHandle) << "a closed handle is no device";
}

TEST_F(SimulatedDriverTest, DeviceFailureHandsBuffersBackWithTheError)
{
    openAndQueue(2);
    ASSERT_EQ(sim.start(device), kNoError);
    sim.failDevice(kErrDeviceLost);
    // The check for a prepared header comes before the one for the lost device. Preparing still
    // works after the failure, and only then does the add report the loss.
    EXPECT_EQ(sim.addBuffer(device, &headers[2], kWaveHeaderSize), kErrUnprepared);
    ASSERT_EQ(sim.prepareHeader(device, &headers[2], kWaveHeaderSize), kNoError);
    EXPECT_EQ(sim.addBuffer(device, &headers[2], kWaveHeaderSize), kErrDeviceLost);
    EXPECT_EQ(sim.start(device), kErrDeviceLost);
    pump();
    // The open notification and the two queued buffers. The third header was refused and so never
    // comes back.
    ASSERT_EQ(sink.seen.size(), 3u);
    EXPECT_EQ(sink.seen[1].error, kErrDeviceLost);
    EXPECT_EQ(sink.seen[2].error, kErrDeviceLost);
    // Succeeds without a reset, because the failure has already emptied the queue.
    EXPECT_EQ(sim.close(device), kNoError);
}

TEST(ResultTextTest, EveryCodeHasItsOwnEnglishText)
{
    const MMResult known[] = {kNoError, kErrError, kErrBadDeviceId, kErrNotEnabled, kErrAllocated,
                              kErrInvalidHandle, kErrNoDriver, kErrNoMem, kErrNotSupported, kErrInvalidFlag,
                              kErrInvalidParam, kErrHandleBusy, kErrBadFormat, kErrStillPlaying,
                              kErrUnprepared, kErrDeviceLost};
    std::vector<std::string> texts;
    for (const MMResult code : known) {
        SCOPED_TRACE(code);
        const std::string t = resultText(code);
        EXPECT_FALSE(t.empty());
        EXPECT_EQ(t.find("Unknown"), std::string::npos);
        // Compares with all earlier texts, so any two codes sharing a text are found.
        for (const std::string& other : texts)
            EXPECT_NE(t, other);
        texts.push_back(t);
    }
    EXPECT_EQ(resultText(9), "Unknown wave input error 9");
    // Lies above the largest signed 32-bit value; printed as signed it would read -294967296.
    EXPECT_EQ(resultText(4000000000u), "Unknown wave input error 4000000000");
}

}  // namespace
