// Recording drivers (ALSA through alsa-lib's file plugin, file replay, demo), the demo run
// generator and the driver selection, driven through the wave-in service interface.
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "audio/wavein_file.h"
#include "audio/wavein_threaded.h"
#include "audio/waveinservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <thread>

using namespace audio;

namespace {

// As a 16-bit sample the sentinel reads 0x5A5A = 23130. The tone stays within ±10000 and the
// infile samples are all negative, so an untouched stretch of a buffer cannot pass for data of
// either kind.
constexpr char kSentinel = 0x5A;

// Derives the dependent fields so that they agree with each other: 22050 Hz, mono, 16 bits gives
// blockAlign 2 and avgBytesPerSec 44100. Values outside the accepted range go through unchecked,
// which the refusal test uses: 4-bit mono yields blockAlign 0, and a huge rate lets the product
// wrap as unsigned arithmetic.
WaveFormat pcmFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits)
{
    WaveFormat f;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

// Takes bytesRecorded and flags as they stand when the event arrives. The header itself is only
// pointed to, and several tests queue it again later, which changes its fields; assertions about
// an earlier delivery must therefore use these copies.
struct Notice {
    WaveInEvent::Kind kind;
    HWaveIn device;
    WaveHeader* header;
    MMResult error;
    std::uint32_t bytesRecorded;
    std::uint32_t flags;
};

// The notification target: records every wave-in event it receives.
class Collector : public QObject {
public:
    std::vector<Notice> notices;

    // Returns a filtered copy in order of arrival. Predicates call it again on each pass of
    // runUntil, so they see new events, while a copy kept by a test stays as it was.
    std::vector<Notice> data() const
    {
        std::vector<Notice> result;
        std::copy_if(notices.begin(), notices.end(), std::back_inserter(result),
                     [](const Notice& n) { return n.kind == WaveInEvent::Data; });
        return result;
    }
    std::size_t count(WaveInEvent::Kind kind) const
    {
        return static_cast<std::size_t>(std::count_if(notices.begin(), notices.end(),
                                                      [kind](const Notice& n) { return n.kind == kind; }));
    }
    // Delivers just the events already posted to this object, at once and without a general pass
    // of the event loop. Call it after close() has returned, so that the Close notification is
    // among them.
    void flush() { QCoreApplication::sendPostedEvents(this); }

protected:
    // The type check has to come before the cast below, because a QObject also receives events
    // that are no WaveInEvent. Wave-in events end here with true; the rest take the normal QObject
    // path.
    bool event(QEvent* e) override
    {
        if (e->type() != WaveInEvent::type())
            return QObject::event(e);
        const auto* w = static_cast<WaveInEvent*>(e);
        // The header is read here, at delivery and not at posting. Buffers must therefore outlive
        // the delivery of their events, either through runUntil or through flush(). Open and Close
        // may carry no header and are recorded with zeros.
        notices.push_back({w->kind, w->device, w->header, w->error, w->header ? w->header->bytesRecorded : 0,
                           w->header ? w->header->flags : 0});
        return true;
    }
};

// Runs the event loop until `done` holds. The limit only keeps a broken driver from
// hanging the test run; no result depends on it.
template <class Pred>
bool runUntil(Pred done)
{
    // The condition is tested before any event is processed, so one that already holds returns
    // without touching the queue. When it turns true, later events may still be waiting, which is
    // why tests flush the collector before they look at the last notice.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The limit must stay well above the slowest regular case, the fault device that is silent
        // for 5 s in mid-recording. On a timeout the result is false and the caller's ASSERT or
        // EXPECT reports it.
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Recording buffers with their headers, pre-filled with a sentinel.
struct Buffers {
    // Each header points into its own byte vector, and the service in turn is given pointers to
    // the headers. Neither vector may be resized after this, and the object has to live until
    // every queued header has come back.
    Buffers(int count, std::uint32_t bytes) : memory(count, std::vector<char>(bytes, kSentinel)), headers(count)
    {
        for (int i = 0; i < count; ++i) {
            headers[i].data = memory[i].data();
            headers[i].bufferLength = bytes;
        }
    }
    WaveHeader* header(int i) { return &headers[static_cast<std::size_t>(i)]; }
    int size() const { return static_cast<int>(headers.size()); }

    // Prepares every header and queues them in order.
    MMResult queueAll(WaveInService& service, HWaveIn device)
    {
        // Stops at the first nonzero result and returns it; headers queued before that stay in the
        // driver's queue. A reset is then needed before the buffers may go away.
        for (WaveHeader& h : headers) {
            if (MMResult r = service.prepareHeader(device, &h, kWaveHeaderSize))
                return r;
            if (MMResult r = service.addBuffer(device, &h, kWaveHeaderSize))
                return r;
        }
        return kNoError;
    }
    // All buffers' bytes, back to back.
    std::vector<char> joined() const
    {
        // Joins the whole length of each buffer, whatever bytesRecorded says. Bytes that no driver
        // wrote appear as the sentinel, so a short recording shows up as a difference and not as a
        // shorter vector.
        std::vector<char> all;
        for (const auto& m : memory)
            all.insert(all.end(), m.begin(), m.end());
        return all;
    }
    std::vector<std::vector<char>> memory;
    std::vector<WaveHeader> headers;
};

// Reads little-endian pairs. Both bytes pass through uint8_t, because a negative char would
// otherwise spread its sign over the upper bits: 0x39, 0xB0 gives 0xB039, which is -20423. An odd
// byte at the end is dropped, so callers who care compare the byte count as well.
std::vector<std::int16_t> samplesOf(const std::vector<char>& bytes)
{
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return s;
}

// ---------------------------------------------------------------------------------------
// Fixture files, written once per process.

QTemporaryDir& fixtureDir()
{
    // Created at the first call and kept until the process ends, when the directory and the
    // fixtures in it are removed. Paths handed out earlier stay valid for all tests of the run.
    static QTemporaryDir dir;
    return dir;
}

// The name must be plain Latin-1. The result is in the file system's byte encoding, since it goes
// to alsa-lib, libsndfile and open(), which take bytes and not a QString.
std::string fixturePath(const char* name)
{
    return QFile::encodeName(fixtureDir().filePath(QString::fromLatin1(name))).toStdString();
}

// The fault-injecting test device (tests/audio/pcmplugin) fails after this many frames.
constexpr std::uint32_t kFaultAfter = 6000;

// The infile of the test PCM: a byte pattern in which every 16-bit sample differs from its
// neighbours and from the sentinel's 0x5A5A.
constexpr std::size_t kInfileBytes = 4 * 22050 * 4;

// The two bytes of a pair share one value v, because i / 2 is equal for both. Bytes 0 and 1 come
// from v = 12345 = 0x3039 and are 0x39 and 0xB0; bytes 2 and 3 come from 52848 = 0xCE70. The
// forced top bit makes each 16-bit sample negative, and the step of 40503 keeps neighbours apart
// even with that bit masked.
char infileByte(std::size_t i)
{
    const auto v = static_cast<std::uint32_t>((i / 2 * 40503u + 12345u) & 0xFFFF);
    return static_cast<char>(i % 2 == 0 ? v & 0xFF : (v >> 8) | 0x80);
}

// An ALSA configuration with the PCM "trilvantest": the file plugin reading the infile
// (unpaced) over a null slave. ALSA_CONFIG_PATH replaces alsa.conf, so the system file
// comes first; alsa-lib reloads its configuration when this list changes.
const std::string& alsaTestPcm()
{
    // The files and ALSA_CONFIG_PATH are set up by the first call only. Whoever opens one of the
    // test PCMs must have called this function before, even if the returned name is not needed, as
    // recordFromAlsa does.
    static const std::string name = [] {
        const std::string infile = fixturePath("in.raw");
        std::ofstream raw(infile, std::ios::binary);
        for (std::size_t i = 0; i < kInfileBytes; ++i)
            raw.put(infileByte(i));
        // Closed here so that all bytes are on disk before a driver opens the file; the
        // configuration is closed below for the same reason, before the environment variable
        // points to it.
        raw.close();
        const std::string conf = fixturePath("test.conf");
        std::ofstream out(conf);
        out << "pcm.trilvantest {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
            << "  infile \"" << infile << "\"\n  format \"raw\"\n}\n";
        // Registers the fault device as a PCM type from a library whose path the build supplies
        // through the macro. Each mode then gets a PCM name of its own, trilvanfault_ plus the
        // mode, so that a test picks the fault by the device name alone.
        out << "pcm_type.trilvanfault { lib \"" << TRILVAN_PCMFAULT_PLUGIN << "\" }\n";
        for (const char* mode : {"overrun", "suspend", "disconnect", "eio", "stall", "pause"})
            out << "pcm.trilvanfault_" << mode << " { type trilvanfault mode \"" << mode << "\" after "
                << kFaultAfter << " }\n";
        // First frames 4.5 s after the start: a slow sound server.
        out << "pcm.trilvanfault_slowstart { type trilvanfault mode \"pause\" after 0 pause 4500 }\n";
        out.close();
        const std::string path = std::string(snd_config_topdir()) + "/alsa.conf:" + conf;
        qputenv("ALSA_CONFIG_PATH", QByteArray::fromStdString(path));
        return std::string("trilvantest");
    }();
    return name;
}

// The amplitude leaves room below the 16-bit limits, so a resampler that overshoots a little does
// not clip, and the peak of 10000 keeps the tone apart from the second channel's values near
// -20000.
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 10000.0;

// Both the fixture files and the expected values come from here, so a replay at the file's own
// rate can be compared for equality. Only n / rate matters: sample 2 at 44100 Hz is the same
// instant, and the same value, as sample 1 at 22050 Hz.
std::int16_t toneAt(std::int64_t n, double rate)
{
    return static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * n / rate)));
}

// A WAV file of the tone; a second channel, if any, carries something else.
std::string toneFile(int rate, int channels, std::int64_t frames)
{
    // The name holds all parameters that shape the content, so a file that already exists can be
    // reused below. Another parameter would have to enter the name too, or tests would share a
    // file that does not suit them.
    const std::string path = fixturePath(("tone-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                                          std::to_string(frames) + ".wav")
                                             .c_str());
    if (QFile::exists(QString::fromStdString(path)))
        return path;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one. The same holds for the other helpers here that
    // return a result.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> data;
    for (std::int64_t n = 0; n < frames; ++n) {
        data.push_back(toneAt(n, rate));
        // The second channel runs from -20000 to -19904, far from the tone's ±10000. A driver that
        // took the wrong channel, or averaged the two, would be off by thousands of steps, well
        // beyond the tolerance of 20.
        if (channels == 2)
            data.push_back(static_cast<short>(-20000 + n % 97));
    }
    sf_writef_short(f, data.data(), frames);
    sf_close(f);
    return path;
}

// ---------------------------------------------------------------------------------------
// The contract every threaded driver keeps, run against each of them.

enum class Driver { Alsa, File, Demo };

// Hands out a new driver for each test, so no handle or queue carries over. The ALSA test PCM
// delivers as fast as it is read, while the replay keeps to the clock; tests of the contract must
// hold for either pace.
std::unique_ptr<ThreadedWaveIn> makeDriver(Driver d)
{
    switch (d) {
    case Driver::Alsa:
        return std::make_unique<AlsaWaveIn>(alsaTestPcm());
    case Driver::File:
        // Long enough for every case of the contract: the replay ends with the file.
        return std::make_unique<FileWaveIn>(toneFile(22050, 1, 22050 * 20));
    case Driver::Demo:
        return std::make_unique<DemoWaveIn>();
    }
    return nullptr;
}

class DriverContract : public testing::TestWithParam<Driver> {
protected:
    void SetUp() override { service = makeDriver(GetParam()); }

    // Opens on the wave mapper with target as the receiver. The Open notification is only posted
    // by this; it reaches target when the event loop runs or target is flushed, so it counts among
    // the notices of the test.
    HWaveIn openDevice(const WaveFormat& format = pcmFormat(22050, 1, 16))
    {
        HWaveIn device = nullptr;
        EXPECT_EQ(service->open(&device, kWaveMapper, &format, &target), kNoError);
        return device;
    }

    // Members are destroyed in reverse order, so target goes before service. A test must close its
    // device before it returns, so that no open device is left with a receiver that no longer
    // exists.
    std::unique_ptr<ThreadedWaveIn> service;
    Collector target;
};

// The count of exactly two is the point: with no buffer queued there must be no Data event, and
// nothing may arrive after Close. The same handle value is then used again to see that close
// really ended it.
TEST_P(DriverContract, OpenAndClosePostTheirNotificationsAndNothingFollows)
{
    HWaveIn device = openDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(service->close(device), kNoError);
    target.flush();
    ASSERT_EQ(target.notices.size(), 2u);
    EXPECT_EQ(target.notices[0].kind, WaveInEvent::Open);
    EXPECT_EQ(target.notices[0].device, device);
    EXPECT_EQ(target.notices[1].kind, WaveInEvent::Close);
    EXPECT_EQ(target.notices[1].device, device);
    // The handle is dead now.
    EXPECT_EQ(service->start(device), kErrInvalidHandle);
    EXPECT_EQ(service->close(device), kErrInvalidHandle);
}

TEST_P(DriverContract, RefusesFormatsOutsidePcm8Or16BitMonoOrStereo)
{
    struct Case {
        const char* what;
        WaveFormat format;
    };
    // Each case departs from a valid format in one respect. The copies changed by hand leave the
    // other fields alone: badAlign claims 4 bytes a frame where mono 16-bit has 2, and badByteRate
    // claims 22050 bytes a second where 44100 are due. The 24-bit case is consistent in itself and
    // can fail only for its sample size.
    WaveFormat notPcm = pcmFormat(22050, 1, 16);
    notPcm.formatTag = 3;
    WaveFormat badAlign = pcmFormat(22050, 1, 16);
    badAlign.blockAlign = 4;
    WaveFormat badByteRate = pcmFormat(22050, 1, 16);
    badByteRate.avgBytesPerSec = 22050;
    const Case cases[] = {
        {"float tag", notPcm},
        {"24 bits", pcmFormat(22050, 1, 24)},
        {"4 bits", pcmFormat(22050, 1, 4)},
        {"3 channels", pcmFormat(22050, 3, 16)},
        {"0 channels", pcmFormat(22050, 0, 16)},
        {"rate 0", pcmFormat(0, 1, 16)},
        {"negative rate stored as unsigned", pcmFormat(static_cast<std::uint32_t>(-22050), 1, 16)},
        {"block align not matching", badAlign},
        {"byte rate not matching", badByteRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWaveIn device = nullptr;
        EXPECT_EQ(service->open(&device, kWaveMapper, &c.format, &target), kErrBadFormat);
    }
    // Flushed so that a notification posted by mistake would be seen. An open that is refused must
    // not announce itself, since the receiver would wait for a Close that does not come.
    target.flush();
    EXPECT_TRUE(target.notices.empty());
}

// Follows one header through its states: unprepared, prepared, queued, handed back, unprepared.
// While it is queued, adding it again, unpreparing it and closing the device all have to answer
// kErrStillPlaying and change nothing.
TEST_P(DriverContract, HeaderRulesGuardTheQueue)
{
    HWaveIn device = openDevice();
    Buffers buffers(2, 882);
    WaveHeader* h = buffers.header(0);

    EXPECT_EQ(service->addBuffer(device, h, kWaveHeaderSize), kErrUnprepared);
    EXPECT_EQ(service->prepareHeader(device, h, kWaveHeaderSize - 1), kErrInvalidParam);
    EXPECT_EQ(service->prepareHeader(device, h, kWaveHeaderSize), kNoError);
    EXPECT_EQ(h->flags, std::uint32_t{kWhdrPrepared});
    EXPECT_EQ(service->addBuffer(device, h, kWaveHeaderSize), kNoError);
    EXPECT_EQ(h->flags, std::uint32_t{kWhdrPrepared | kWhdrInQueue});
    EXPECT_EQ(service->addBuffer(device, h, kWaveHeaderSize), kErrStillPlaying);
    EXPECT_EQ(service->unprepareHeader(device, h, kWaveHeaderSize), kErrStillPlaying);
    EXPECT_EQ(service->close(device), kErrStillPlaying);

    // A copy of the second header with a length of 1 byte, where a frame has 2. Preparing does not
    // look at this, queueing does. As the copy is refused, the driver keeps no pointer to this
    // local variable.
    WaveHeader tooShort = *buffers.header(1);
    tooShort.bufferLength = 1;  // less than one frame
    EXPECT_EQ(service->prepareHeader(device, &tooShort, kWaveHeaderSize), kNoError);
    EXPECT_EQ(service->addBuffer(device, &tooShort, kWaveHeaderSize), kErrInvalidParam);

    // Reset gives the queued buffer back, and that is what makes the unprepare and the close below
    // possible. The order reset, unprepare, close is the one a client has to keep.
    EXPECT_EQ(service->reset(device), kNoError);
    EXPECT_EQ(service->unprepareHeader(device, h, kWaveHeaderSize), kNoError);
    EXPECT_EQ(h->flags & kWhdrPrepared, 0u);
    EXPECT_EQ(service->close(device), kNoError);
    target.flush();
    // One Data event for the one successful addBuffer: the refused calls must not have left a
    // second entry in the queue.
    EXPECT_EQ(target.count(WaveInEvent::Data), 1u);
    EXPECT_EQ(target.notices.back().kind, WaveInEvent::Close);
}

// The device is never started here, so reset has to empty the queue without help from recorded
// data. The buffers come back with 0 bytes, with kWhdrDone in place of kWhdrInQueue, and without
// an error, since a reset is no failure.
TEST_P(DriverContract, ResetHandsBackEveryQueuedBufferInOrder)
{
    HWaveIn device = openDevice();
    Buffers buffers(4, 8820);
    ASSERT_EQ(buffers.queueAll(*service, device), kNoError);
    EXPECT_EQ(service->reset(device), kNoError);
    target.flush();
    const std::vector<Notice> data = target.data();
    ASSERT_EQ(data.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data[i].header, buffers.header(i));
        EXPECT_EQ(data[i].device, device);
        EXPECT_EQ(data[i].bytesRecorded, 0u);
        EXPECT_EQ(data[i].flags, std::uint32_t{kWhdrPrepared | kWhdrDone});
        EXPECT_EQ(data[i].error, kNoError);
    }
    EXPECT_EQ(service->close(device), kNoError);
}

// Stopped at any moment, a recording returns every buffer once, in order: full ones,
// then at most one partly filled, then empty ones.
TEST_P(DriverContract, ResetWhileRecordingReturnsFullThenPartialThenEmptyBuffers)
{
    // With 4 bytes a frame, each buffer of 22050 * 4 bytes holds one second. That is long enough
    // for the reset to fall into the middle of a buffer on drivers that keep to the clock.
    const WaveFormat format = pcmFormat(22050, 2, 16);
    HWaveIn device = openDevice(format);
    Buffers buffers(4, 22050 * 4);
    ASSERT_EQ(buffers.queueAll(*service, device), kNoError);
    ASSERT_EQ(service->start(device), kNoError);
    // Only ALSA waits for its first full buffer; for the other drivers the condition holds at once
    // and the reset follows directly on the start. Whatever has been recorded by then, the order
    // checked below must hold.
    ASSERT_TRUE(runUntil([&] { return !target.data().empty() || GetParam() != Driver::Alsa; }));
    EXPECT_EQ(service->reset(device), kNoError);
    EXPECT_EQ(service->close(device), kNoError);
    target.flush();

    const std::vector<Notice> data = target.data();
    ASSERT_EQ(data.size(), 4u);
    int stage = 0;  // 0: full, 1: the partial one seen, 2: empty
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data[i].header, buffers.header(i));
        EXPECT_EQ(data[i].bytesRecorded % format.blockAlign, 0u);
        const std::uint32_t bytes = data[i].bytesRecorded;
        // Sorts the buffer by how much it holds: 0 for full, 1 for partly filled, 2 for empty. The
        // numbers grow in the order in which the kinds may appear.
        const int kind = bytes == buffers.header(i)->bufferLength ? 0 : bytes > 0 ? 1 : 2;
        EXPECT_GE(kind, stage);
        // A partial buffer moves the stage straight to 2, so that a second partial one fails the
        // check above. Kinds 0, 0, 1, 2 give stages 0, 0, 2, 2 and pass; 0, 1, 1 fails at the
        // third, since 1 is less than 2.
        stage = kind == 1 ? 2 : kind;
    }
    EXPECT_EQ(target.notices.back().kind, WaveInEvent::Close);
}

// Besides null it tries the address of a local header, a non-null value that no open() has handed
// out. lostFrames has no way to return an error code, so for such a handle it answers 0.
TEST_P(DriverContract, CallsWithAStaleOrNullHandleAreRefused)
{
    WaveHeader h;
    for (HWaveIn device : {HWaveIn{}, reinterpret_cast<HWaveIn>(&h)}) {
        EXPECT_EQ(service->prepareHeader(device, &h, kWaveHeaderSize), kErrInvalidHandle);
        EXPECT_EQ(service->addBuffer(device, &h, kWaveHeaderSize), kErrInvalidHandle);
        EXPECT_EQ(service->start(device), kErrInvalidHandle);
        EXPECT_EQ(service->reset(device), kErrInvalidHandle);
        EXPECT_EQ(service->close(device), kErrInvalidHandle);
        EXPECT_EQ(service->lostFrames(device), 0u);
    }
}

TEST_P(DriverContract, EveryResultCodeHasItsOwnText)
{
    const MMResult codes[] = {kNoError,        kErrError,        kErrBadDeviceId, kErrNotEnabled,
                              kErrAllocated,   kErrInvalidHandle, kErrNoDriver,   kErrNoMem,
                              kErrNotSupported, kErrInvalidFlag, kErrInvalidParam, kErrHandleBusy,
                              kErrBadFormat,   kErrStillPlaying, kErrUnprepared,  kErrDeviceLost};
    // A set drops duplicates, so its size equals the number of codes only if no two codes share a
    // text. An unknown code still needs a text, and that one must contain the number itself, as
    // with 999.
    std::set<std::string> texts;
    for (MMResult code : codes) {
        const std::string text = service->errorText(code);
        EXPECT_FALSE(text.empty()) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    EXPECT_NE(service->errorText(999).find("999"), std::string::npos);
}

// The generator's return value becomes the end of the test name, so a failure names the driver and
// not just an index. gtest accepts only letters, digits and underscores there, and each name must
// be unique.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverContract, testing::Values(Driver::Alsa, Driver::File, Driver::Demo),
                         [](const testing::TestParamInfo<Driver>& info) {
                             return std::string(info.param == Driver::Alsa   ? "Alsa"
                                                : info.param == Driver::File ? "File"
                                                                             : "Demo");
                         });

// ---------------------------------------------------------------------------------------
// ALSA through the file plugin.

class AlsaDriver : public testing::Test {
protected:
    // The call to alsaTestPcm() in the initializer puts the ALSA configuration in place before the
    // driver exists, so the tests of this fixture need not do so themselves.
    AlsaWaveIn service{alsaTestPcm()};
    Collector target;
};

// The plugin passes the infile's bytes through whatever the format, so every format must
// deliver exactly the infile, in order, buffer after buffer.
TEST_F(AlsaDriver, DeliversTheInfileExactlyInOrderInEveryFormat)
{
    // Every buffer size is a whole number of frames of its format. The odd 8821 works only because
    // 8-bit mono has 1 byte a frame; it would expose a driver that rounds to 16-bit units.
    struct Case {
        WaveFormat format;
        std::uint32_t bufferBytes;
    };
    const Case cases[] = {
        {pcmFormat(22050, 1, 16), 8820},
        {pcmFormat(22050, 1, 8), 8821},
        {pcmFormat(44100, 2, 16), 8820},
        {pcmFormat(8000, 2, 8), 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.samplesPerSec << " Hz " << c.format.channels << " ch "
                                        << c.format.bitsPerSample << " bit");
        // The collector serves all cases, and the checks at the end look at the first and last
        // notice of this case alone.
        target.notices.clear();
        HWaveIn device = nullptr;
        ASSERT_EQ(service.open(&device, kWaveMapper, &c.format, &target), kNoError);
        Buffers buffers(4, c.bufferBytes);
        ASSERT_EQ(buffers.queueAll(service, device), kNoError);
        ASSERT_EQ(service.start(device), kNoError);
        // Waiting for equality is sound because just 4 buffers are queued and none is added again,
        // so the count cannot jump past 4 between two looks.
        ASSERT_TRUE(runUntil([&] { return target.data().size() == 4; }));
        EXPECT_EQ(service.reset(device), kNoError);
        EXPECT_EQ(service.close(device), kNoError);
        target.flush();

        const std::vector<Notice> data = target.data();
        ASSERT_EQ(data.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(data[i].header, buffers.header(i));
            EXPECT_EQ(data[i].bytesRecorded, c.bufferBytes);
            EXPECT_EQ(data[i].flags, std::uint32_t{kWhdrPrepared | kWhdrDone});
            EXPECT_EQ(data[i].error, kNoError);
        }
        // Byte b of buffer i must be infile byte i * bufferBytes + b, so with 8820 bytes the
        // second buffer starts at byte 8820. Each case starts at byte 0 again, because opening the
        // device anew also reads the infile from its beginning.
        std::vector<char> expected;
        for (int i = 0; i < 4; ++i)
            for (std::size_t b = 0; b < c.bufferBytes; ++b)
                expected.push_back(infileByte(i * c.bufferBytes + b));
        EXPECT_TRUE(buffers.joined() == expected);
        ASSERT_EQ(target.notices.front().kind, WaveInEvent::Open);
        ASSERT_EQ(target.notices.back().kind, WaveInEvent::Close);
    }
}

TEST_F(AlsaDriver, The16BitMonoSamplesAreTheInfileSamples)
{
    const WaveFormat format = pcmFormat(22050, 1, 16);
    HWaveIn device = nullptr;
    ASSERT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    Buffers buffers(4, 8820);
    ASSERT_EQ(buffers.queueAll(service, device), kNoError);
    ASSERT_EQ(service.start(device), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.data().size() == 4; }));
    service.reset(device);
    service.close(device);

    const std::vector<std::int16_t> got = samplesOf(buffers.joined());
    // Each buffer of 8820 bytes holds 4410 samples, 17640 in all. The size is asserted first, as
    // the loop compares sample by sample and stops at the first difference; sample 0 has to be
    // 0xB039, which is -20423.
    ASSERT_EQ(got.size(), 4u * 4410u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto expected = static_cast<std::int16_t>(static_cast<std::uint8_t>(infileByte(2 * i)) |
                                                        static_cast<std::uint8_t>(infileByte(2 * i + 1)) << 8);
        ASSERT_EQ(got[i], expected) << "sample " << i;
    }
}

// With no buffer queued for longer than ALSA's ring can hold, the driver reads on, so
// that ALSA does not overrun, and counts what it reads as lost; a buffer queued later is
// filled again.
TEST_F(AlsaDriver, FramesReadWhileNoBufferIsQueuedCountAsLost)
{
    const WaveFormat format = pcmFormat(22050, 1, 16);
    HWaveIn device = nullptr;
    ASSERT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    EXPECT_EQ(service.lostFrames(device), 0u);
    Buffers buffers(1, 8820);
    ASSERT_EQ(buffers.queueAll(service, device), kNoError);
    ASSERT_EQ(service.start(device), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.data().size() == 1; }));
    // The single buffer has come back and none follows, so from here on the driver reads into
    // nothing. The count must rise while recording goes on, without a further addBuffer to trigger
    // it.
    ASSERT_TRUE(runUntil([&] { return service.lostFrames(device) > 0; }));

    WaveHeader* h = buffers.header(0);
    // Setting the flags to prepared alone clears kWhdrDone from the first round, so the header can
    // be queued again without unprepare and prepare. The earlier notice keeps its own copy of the
    // old flags.
    h->flags = kWhdrPrepared;
    ASSERT_EQ(service.addBuffer(device, h, kWaveHeaderSize), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.data().size() == 2; }));
    EXPECT_EQ(target.data()[1].bytesRecorded, 8820u);
    EXPECT_EQ(target.data()[1].error, kNoError);
    service.reset(device);
    EXPECT_EQ(service.close(device), kNoError);
}

TEST_F(AlsaDriver, ARecordingCanBeStartedAgainAfterAReset)
{
    const WaveFormat format = pcmFormat(22050, 1, 16);
    HWaveIn device = nullptr;
    ASSERT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // These buffers end with each round. That is allowed because both events of the round have
        // been received and reset() has emptied the queue by then, so neither a pending event nor
        // the driver refers to them.
        Buffers buffers(2, 8820);
        ASSERT_EQ(buffers.queueAll(service, device), kNoError);
        ASSERT_EQ(service.start(device), kNoError);
        // The collector is not cleared between rounds, so the expected total is 2 after the first
        // and 4 after the second.
        ASSERT_TRUE(runUntil([&] { return target.data().size() == 2u * (round + 1); }));
        EXPECT_EQ(target.data().back().bytesRecorded, 8820u);
        EXPECT_EQ(service.reset(device), kNoError);
    }
    EXPECT_EQ(service.close(device), kNoError);
}

// alsa-lib's own messages while opening: what the program's handler received.
std::vector<std::string> g_alsaMessages;

// The category pointer may be null, and a std::string must not be built from null, so it is tested
// first. While this handler is installed, messages of other categories are dropped.
void collectAlsaMessages(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::string(context.category) == "trilvan.alsa")
        g_alsaMessages.push_back(text.toStdString());
}

// Everything written to the process's stderr while it lives, kept in a file.
class StderrCapture {
public:
    // Redirects file descriptor 2 itself, not a C++ stream, so that output written by C libraries
    // is caught as well. The flush before it sends text that is still buffered to the real stderr,
    // where it belongs.
    StderrCapture() : m_path(fixturePath("stderr.txt"))
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Brings stderr back even if a test leaves early and does not call text(). Copying is ruled
    // out below, since two objects would restore and close the same saved descriptor.
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text()
    {
        // Reading ends the capture: restore() flushes what is still buffered into the file before
        // the file is read. Anything written to stderr later is not part of the text.
        restore();
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // May run twice, from text() and again from the destructor; a value of -1 in m_saved marks
    // that the work is done. The flush must precede the dup2, or buffered text would end up on the
    // real stderr.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved = -1;
};

// A wrong name or number is out of range; a defined device whose card is not there (as
// "default" is on a machine without a sound card) is no recording device. alsa-lib's own
// complaints reach the program's logging category, not stderr.
TEST_F(AlsaDriver, DevicesThatDoNotExistAreRefusedWithATextThatSaysSo)
{
    const WaveFormat format = pcmFormat(22050, 1, 16);
    struct Case {
        const char* what;
        std::string pcm;
        int deviceId;
        MMResult expected;
        const char* text;
    };
    // Device numbers count from 0, so the size of the list is the first number that is out of
    // range: with two devices, 2. This holds on a machine without any sound card too, where it is
    // 0.
    const int beyondLast = static_cast<int>(AlsaWaveIn::captureDevices().size());
    const Case cases[] = {
        {"unknown PCM name", "trilvan_no_such_pcm", kWaveMapper, kErrBadDeviceId,
         "The recording device number is out of range"},
        {"device id beyond the listed devices", alsaTestPcm(), beyondLast, kErrBadDeviceId,
         "The recording device number is out of range"},
        {"device id below -1", alsaTestPcm(), -2, kErrBadDeviceId, "The recording device number is out of range"},
        {"card that is not there", "plughw:CARD=trilvan_absent", kWaveMapper, kErrNoDevice,
         "There is no recording device"},
        {"hardware card that is not there", "hw:31", kWaveMapper, kErrNoDevice, "There is no recording device"},
    };
    // The rule lets info messages of this category through to the handler, so that the check below
    // does not depend on logging settings. The empty rule set after the loop takes it back.
    QLoggingCategory::setFilterRules(QStringLiteral("trilvan.alsa.info=true"));
    g_alsaMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectAlsaMessages);
    StderrCapture err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlsaWaveIn alsa(c.pcm);
        HWaveIn device = nullptr;
        const MMResult r = alsa.open(&device, c.deviceId, &format, &target);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(alsa.errorText(r), c.text);
    }
    // Takes the text, and with it ends the redirection, before any expectation outside the loop is
    // checked.
    const std::string written = err.text();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(written, "");
    // Looks for one particular complaint among the collected ones. Without this, an empty stderr
    // could also mean that the messages were simply thrown away.
    const bool unknownSaid = std::any_of(g_alsaMessages.begin(), g_alsaMessages.end(), [](const std::string& m) {
        return m.find("Unknown PCM trilvan_no_such_pcm") != std::string::npos;
    });
    EXPECT_TRUE(unknownSaid) << g_alsaMessages.size() << " messages";
    target.flush();
    EXPECT_TRUE(target.notices.empty());
}

TEST(AlsaDefaultPcm, ComesFromTheArgumentThenTheEnvironmentThenDefault)
{
    // Kept so that the test leaves the environment as it found it. qgetenv returns a null array
    // for an unset variable and an empty one for a variable set to nothing, so only the null test
    // at the end tells whether there is something to restore.
    const QByteArray saved = qgetenv("TRILVAN_ALSA_PCM");
    qputenv("TRILVAN_ALSA_PCM", "pulse");
    EXPECT_EQ(AlsaWaveIn().defaultPcm(), "pulse");
    EXPECT_EQ(AlsaWaveIn("trilvantest").defaultPcm(), "trilvantest");
    // A variable that is set but empty counts as unset, so the driver falls back to "default" and
    // does not try to open a device with an empty name.
    qputenv("TRILVAN_ALSA_PCM", "");
    EXPECT_EQ(AlsaWaveIn().defaultPcm(), "default");
    qunsetenv("TRILVAN_ALSA_PCM");
    EXPECT_EQ(AlsaWaveIn().defaultPcm(), "default");
    if (!saved.isNull())
        qputenv("TRILVAN_ALSA_PCM", saved);
}

// Records four buffers of 8820 bytes from `pcm`: their notices and samples, the lost
// frames, and what addBuffer and start answer afterwards.
struct AlsaRecording {
    std::vector<Notice> data;
    std::vector<std::int16_t> samples;
    std::uint64_t lostFrames = 0;
    MMResult addBufferAfter = kNoError;
    MMResult startAfter = kNoError;
};

AlsaRecording recordFromAlsa(const std::string& pcm)
{
    alsaTestPcm();  // the test configuration defines the PCM
    AlsaRecording result;
    AlsaWaveIn service(pcm);
    Collector target;
    const WaveFormat format = pcmFormat(22050, 1, 16);
    HWaveIn device = nullptr;
    EXPECT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    // The EXPECT above does not leave the function, so a failed open has to be caught here. The
    // caller then sees empty vectors, and its size assertions fail.
    if (!device)
        return result;
    Buffers buffers(4, 8820);
    EXPECT_EQ(buffers.queueAll(service, device), kNoError);
    EXPECT_EQ(service.start(device), kNoError);
    EXPECT_TRUE(runUntil([&] { return target.data().size() == 4; }));
    result.lostFrames = service.lostFrames(device);
    result.data = target.data();
    // The samples must be copied before the first buffer is queued again below, because the driver
    // may then write over its memory.
    result.samples = samplesOf(buffers.joined());
    WaveHeader* h = buffers.header(0);
    // From here the function probes the state after the recording. A recovered device takes the
    // buffer, and the reset hands it back; a failed one refuses both addBuffer and start. Reset
    // and close have to succeed in either case.
    h->flags = kWhdrPrepared;
    result.addBufferAfter = service.addBuffer(device, h, kWaveHeaderSize);
    result.startAfter = service.start(device);
    EXPECT_EQ(service.reset(device), kNoError);
    EXPECT_EQ(service.close(device), kNoError);
    target.flush();
    EXPECT_EQ(target.notices.back().kind, WaveInEvent::Close);
    return result;
}

// The test device's frame n carries n mod 32768.
std::int16_t faultSample(std::int64_t n)
{
    return static_cast<std::int16_t>(n % 32768);
}

TEST(AlsaDeviceFaults, OverrunsAndSuspendsAreRecoveredAndTheirFramesCounted)
{
    for (const char* mode : {"overrun", "suspend"}) {
        SCOPED_TRACE(mode);
        const AlsaRecording r = recordFromAlsa(std::string("trilvanfault_") + mode);
        ASSERT_EQ(r.data.size(), 4u);
        // The fault at frame 6000 falls into the second buffer, which holds frames 4410 to 8819 of
        // the recording. It must still come back full and without an error: the driver goes on
        // filling it across the gap.
        for (const Notice& n : r.data) {
            EXPECT_EQ(n.error, kNoError);
            EXPECT_EQ(n.bytesRecorded, 8820u);
        }
        EXPECT_GT(r.lostFrames, 0u);
        // The device skips 1000 frames at the fault; the recording goes on after it.
        ASSERT_EQ(r.samples.size(), 4u * 4410u);
        // Sample 5999 has to be frame 5999 and sample 6000 already frame 7000. The recording
        // itself has no hole or filler at the gap; only lostFrames tells of it.
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(r.samples.size()); ++n)
            ASSERT_EQ(r.samples[n], faultSample(n < kFaultAfter ? n : n + 1000)) << "sample " << n;
        EXPECT_EQ(r.addBufferAfter, kNoError);
    }
}

// A device that vanishes, fails with an I/O error (a lost sound server) or stops
// delivering: the recording ends as a failure with every buffer back, not as a hang.
TEST(AlsaDeviceFaults, AFailingDeviceHandsEveryBufferBackWithTheErrorAndStaysFailed)
{
    for (const char* mode : {"disconnect", "eio", "stall"}) {
        SCOPED_TRACE(mode);
        const AlsaRecording r = recordFromAlsa(std::string("trilvanfault_") + mode);
        ASSERT_EQ(r.data.size(), 4u);
        // The device gives 6000 frames. The first buffer takes 4410 of them and is complete; the
        // second gets the other 1590, which are 3180 bytes, and carries the error together with
        // its data; the last two come back empty.
        const struct {
            MMResult error;
            std::uint32_t bytes;
        } expected[] = {{kNoError, 8820}, {kErrDeviceLost, (kFaultAfter - 4410) * 2}, {kErrDeviceLost, 0}, {kErrDeviceLost, 0}};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.data[i].error, expected[i].error);
            EXPECT_EQ(r.data[i].bytesRecorded, expected[i].bytes);
        }
        // Compares only up to the fault, as nothing was recorded beyond it. The frames that did
        // arrive before the failure must all have been kept.
        for (std::int64_t n = 0; n < kFaultAfter; ++n)
            ASSERT_EQ(r.samples[n], faultSample(n)) << "sample " << n;
        EXPECT_EQ(r.addBufferAfter, kErrDeviceLost);
        EXPECT_EQ(r.startAfter, kErrDeviceLost);
    }
}

// A stream that delivers nothing for 5 s in mid-recording (a sound server stopped for a
// while), or whose first frames come 4.5 s after the start (a slow server), is no failure:
// every buffer comes back full, the stream continues where it stopped. (A stream that
// stays silent fails: the "stall" case above.)
TEST(AlsaDeviceFaults, AStreamPausedOrSlowToStartGoesOn)
{
    for (const char* pcm : {"trilvanfault_pause", "trilvanfault_slowstart"}) {
        SCOPED_TRACE(pcm);
        const AlsaRecording r = recordFromAlsa(pcm);
        ASSERT_EQ(r.data.size(), 4u);
        for (const Notice& n : r.data) {
            EXPECT_EQ(n.error, kNoError);
            EXPECT_EQ(n.bytesRecorded, 8820u);
        }
        ASSERT_EQ(r.samples.size(), 4u * 4410u);
        // No offset here, in contrast to the overrun case: the device paused but skipped nothing,
        // so sample n is frame n throughout. A driver that restarted the stream or gave up during
        // the silence would fail this or the checks above.
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(r.samples.size()); ++n)
            ASSERT_EQ(r.samples[n], faultSample(n)) << "sample " << n;
        EXPECT_EQ(r.addBufferAfter, kNoError);
    }
}

// The capture component on the ALSA driver: the file's samples in order, 8820 bytes a buffer.
TEST(AlsaThroughTheComponent, DeliversTheInfileInOrderInBuffersOf8820Bytes)
{
    AlsaWaveIn service(alsaTestPcm());
    // Declared after service, so owner and whatever it owns are destroyed while the service still
    // exists.
    QObject owner;
    TAudioIn* audioIn = new TAudioIn(&owner, &service);
    audioIn->setBufferSize(8820);
    audioIn->setFrameRate(22050);
    std::vector<char> received;
    std::vector<std::int32_t> sizes;
    bool stopped = false;
    audioIn->OnBufferFilled = [&](char* buffer, std::int32_t& size) {
        sizes.push_back(size);
        received.insert(received.end(), buffer, buffer + size);
        // Asks for the stop inside the callback of the tenth buffer. The check for exactly ten
        // sizes below also shows that no further buffer is passed on once the stop has been
        // requested.
        if (sizes.size() == 10)
            audioIn->StopAfterDrain();
        return true;
    };
    audioIn->OnStop = [&](QObject*) { stopped = true; };
    ASSERT_TRUE(audioIn->StartCapture(&audioIn)) << audioIn->errorText().toStdString();
    ASSERT_TRUE(runUntil([&] { return stopped; }));

    EXPECT_EQ(sizes, std::vector<std::int32_t>(10, 8820));
    EXPECT_EQ(audioIn->lostFrames(), 0u);
    // Ten buffers are 88200 bytes, well within the infile's 352800, so the recording does not
    // reach the file's end. The comparison starts at byte 0: the first buffer delivered must be
    // the first one recorded.
    std::vector<char> expected(received.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = infileByte(i);
    EXPECT_TRUE(received == expected);
    EXPECT_FALSE(audioIn->deviceOpen());
}

// ---------------------------------------------------------------------------------------
// A device that fails while recording, through a driver whose capture thread is scripted.

class FailingStream : public CaptureStream {
public:
    using CaptureStream::CaptureStream;

protected:
    // Fills the first buffer, half fills the second, then the device is gone.
    void capture() override
    {
        // Stands in for a device's read loop: fillArea gives the room in the current buffer,
        // commit reports how much of it was filled, and a null area ends the thread's work. With
        // buffers of 441 frames, the second step commits 441 / 2 = 220 frames, which are 440
        // bytes.
        for (int step = 0; step < 2; ++step) {
            std::uint32_t frames = 0;
            char* area = fillArea(&frames);
            if (!area)
                return;
            const std::uint32_t n = step == 0 ? frames : frames / 2;
            std::fill_n(area, n * frameBytes(), char(step + 1));
            commit(n);
        }
        // Called with the second buffer half full and the third untouched, so the base class has
        // to hand back a partial and an empty buffer, both marked with this error.
        fail(kErrDeviceLost);
    }
};

// Supplies only the stream; opening, queueing and notification are those of ThreadedWaveIn. Any
// device number is accepted, and the result pointer is left alone because creating the stream does
// not fail.
class FailingWaveIn : public ThreadedWaveIn {
protected:
    std::unique_ptr<CaptureStream> openStream(int, const WaveFormat& format, MMResult*) override
    {
        return std::make_unique<FailingStream>(format);
    }
};

TEST(DeviceFailure, HandsBackEveryBufferWithTheErrorAndRefusesFurtherRecording)
{
    FailingWaveIn service;
    Collector target;
    const WaveFormat format = pcmFormat(22050, 1, 16);
    HWaveIn device = nullptr;
    ASSERT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    Buffers buffers(3, 882);
    ASSERT_EQ(buffers.queueAll(service, device), kNoError);
    ASSERT_EQ(service.start(device), kNoError);
    // No reset is called before this point: the failure alone has to bring all three buffers back,
    // or the wait runs into its limit.
    ASSERT_TRUE(runUntil([&] { return target.data().size() == 3; }));

    const std::vector<Notice> data = target.data();
    const struct {
        MMResult error;
        std::uint32_t bytes;
    } expected[] = {{kNoError, 882}, {kErrDeviceLost, 440}, {kErrDeviceLost, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data[i].header, buffers.header(i));
        EXPECT_EQ(data[i].error, expected[i].error);
        EXPECT_EQ(data[i].bytesRecorded, expected[i].bytes);
        EXPECT_EQ(data[i].flags, std::uint32_t{kWhdrPrepared | kWhdrDone});
    }
    WaveHeader* h = buffers.header(0);
    // The header is put in a proper prepared state first, so that the refusal below can only come
    // from the lost device and not from the header rules.
    h->flags = kWhdrPrepared;
    EXPECT_EQ(service.addBuffer(device, h, kWaveHeaderSize), kErrDeviceLost);
    EXPECT_EQ(service.start(device), kErrDeviceLost);
    EXPECT_EQ(service.reset(device), kNoError);
    EXPECT_EQ(service.close(device), kNoError);
    target.flush();
    // Still three after reset and close: the buffers had already been returned, and the refused
    // addBuffer must not have produced another event.
    EXPECT_EQ(target.count(WaveInEvent::Data), 3u);
    EXPECT_EQ(target.notices.back().kind, WaveInEvent::Close);
}

// ---------------------------------------------------------------------------------------
// File replay.

// Records `frames` frames from `service` in buffers of `bufferFrames`, all queued before start.
std::vector<char> record(WaveInService& service, const WaveFormat& format, std::uint32_t frames,
                         std::uint32_t bufferFrames = 441)
{
    Collector target;
    HWaveIn device = nullptr;
    EXPECT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    if (!device)
        return {};
    // Rounds up to whole buffers: 2000 frames in buffers of 441 need 5 of them, which hold 2205.
    // The surplus is cut off again at the end, so callers get exactly the frames they asked for.
    Buffers buffers(static_cast<int>((frames + bufferFrames - 1) / bufferFrames), bufferFrames * format.blockAlign);
    EXPECT_EQ(buffers.queueAll(service, device), kNoError);
    EXPECT_EQ(service.start(device), kNoError);
    EXPECT_TRUE(runUntil([&] { return target.data().size() == buffers.headers.size(); }));
    service.reset(device);
    service.close(device);
    // Each buffer must be full, so this helper suits only sources that last beyond the rounded-up
    // number of frames.
    for (const Notice& n : target.data())
        EXPECT_EQ(n.bytesRecorded, n.header->bufferLength);
    std::vector<char> all = buffers.joined();
    all.resize(frames * format.blockAlign);
    return all;
}

// The samples of one channel of a recording, widened to 16 bits.
std::vector<int> channelOf(const std::vector<char>& bytes, const WaveFormat& f, int channel)
{
    std::vector<int> s;
    // Starts at the channel's offset within a frame and moves on by whole frames. For the right
    // channel of 16-bit stereo these are bytes 2, 6, 10 and so on. 8-bit samples keep their
    // unsigned values from 0 to 255 and are not scaled up.
    for (std::size_t pos = channel * f.bitsPerSample / 8u; pos < bytes.size(); pos += f.blockAlign) {
        if (f.bitsPerSample == 8)
            s.push_back(static_cast<std::uint8_t>(bytes[pos]));
        else
            s.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[pos]) |
                                                  static_cast<std::uint8_t>(bytes[pos + 1]) << 8));
    }
    return s;
}

TEST(FileReplay, DeliversTheFilesFirstChannelInTheRequestedFormat)
{
    struct Case {
        const char* what;
        int fileRate, fileChannels;
        WaveFormat format;
        int tolerance;  // in steps of the recorded format
    };
    const Case cases[] = {
        {"same rate, 16-bit mono: unchanged", 22050, 1, pcmFormat(22050, 1, 16), 0},
        {"44100 stereo file: first channel resampled", 44100, 2, pcmFormat(22050, 1, 16), 20},
        {"8-bit: rounded to unsigned steps", 22050, 1, pcmFormat(22050, 1, 8), 0},
        {"stereo: the channel on both sides", 22050, 1, pcmFormat(22050, 2, 16), 0},
        {"upsampled to 48000", 22050, 1, pcmFormat(48000, 1, 16), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileWaveIn service(toneFile(c.fileRate, c.fileChannels, c.fileRate));
        const std::uint32_t frames = 2000;
        const std::vector<char> bytes = record(service, c.format, frames);
        for (int ch = 0; ch < c.format.channels; ++ch) {
            const std::vector<int> got = channelOf(bytes, c.format, ch);
            ASSERT_EQ(got.size(), frames);
            int worst = 0;
            for (std::uint32_t n = 0; n < frames; ++n) {
                // Computed at the rate of the recording and not of the file, because resampling
                // must leave each instant's value as it was: frame n lies at n / samplesPerSec
                // seconds whatever rate the file has.
                int expected = toneAt(n, c.format.samplesPerSec);
                // Moves the signed range to start at 0 and adds half a step before the shift, so
                // the value is rounded and not cut off. Silence gives 32896 >> 8 = 128, the peak
                // of 10000 gives 42896 >> 8 = 167. The limit of 255 matters only for values from
                // 32640 up.
                if (c.format.bitsPerSample == 8)
                    expected = std::min((expected + 32768 + 128) >> 8, 255);
                if (c.tolerance > 0 && n < 16)
                    continue;  // the resampler's first outputs ring where the file starts from silence
                worst = std::max(worst, std::abs(got[n] - expected));
            }
            EXPECT_LE(worst, c.tolerance) << "channel " << ch;
        }
    }
}

// The end of a replayed file ends the recording: the buffer holding the last sample comes
// back filled up with 100 (which neither starts, prolongs nor ends a dark phase), every
// later one with kErrEndOfFile. The file is never started again by itself.
TEST(FileReplay, TheFilesEndEndsTheRecording)
{
    struct Case {
        const char* what;
        int fileRate;
        std::int64_t fileFrames;
        std::size_t recorded;  // frames of the file at the recording's rate
    };
    const Case cases[] = {
        {"same rate", 22050, 1000, 1000},
        {"resampled from 44100", 44100, 2000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileWaveIn service(toneFile(c.fileRate, 1, c.fileFrames));
        Collector target;
        const WaveFormat format = pcmFormat(22050, 1, 16);
        HWaveIn device = nullptr;
        ASSERT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
        // The four buffers hold frames 0 to 440, 441 to 881, 882 to 1322 and the rest. With 1000
        // recorded frames, the third has 118 from the file and 323 of filler, and the fourth gets
        // nothing.
        Buffers buffers(4, 882);  // 441 frames each: the file ends in the third
        ASSERT_EQ(buffers.queueAll(service, device), kNoError);
        ASSERT_EQ(service.start(device), kNoError);
        ASSERT_TRUE(runUntil([&] { return target.data().size() == 4; }));
        const auto data = target.data();
        // The buffer in which the file ends counts as an ordinary full one without an error. The
        // end is reported only with the buffer after it, so a client loses none of the last
        // samples.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(data[i].error, kNoError) << i;
            EXPECT_EQ(data[i].bytesRecorded, 882u) << i;
        }
        EXPECT_EQ(data[3].error, kErrEndOfFile);
        const std::vector<std::int16_t> got = samplesOf(buffers.joined());
        // Checks the first three buffers only. At equal rates both the tone and the filler are
        // compared exactly; with resampling just the filler is, from frame 1128 on and within 4
        // steps, because the filter still rings after the last file sample.
        for (std::size_t n = 0; n < 3 * 441; ++n) {
            if (n < c.recorded) {
                if (c.fileRate == 22050) {
                    ASSERT_EQ(got[n], toneAt(static_cast<std::int64_t>(n), 22050)) << "sample " << n;
                }
            } else if (c.fileRate == 22050) {
                ASSERT_EQ(got[n], 100) << "sample " << n;
            } else if (n >= c.recorded + 128) {  // past the resampler's ring after the end
                ASSERT_NEAR(got[n], 100, 4) << "sample " << n;
            }
        }
        // Further buffers come back at once with the same code, and a new open starts again.
        WaveHeader* h = buffers.header(0);
        h->flags = kWhdrPrepared;
        // The refusal comes as the result of the call itself, so a client learns of the end even
        // if it ignored the code in the notification.
        EXPECT_EQ(service.addBuffer(device, h, kWaveHeaderSize), kErrEndOfFile);
        service.reset(device);
        EXPECT_EQ(service.close(device), kNoError);
        EXPECT_EQ(service.errorText(kErrEndOfFile), "The replayed recording has ended");
    }
}

// While no buffer is queued the replay runs on. Like a sound card's ring it keeps the last
// half second for the next buffer; older frames are skipped and counted as lost.
TEST(FileReplay, FramesPassingWhileNoBufferIsQueuedAreSkippedAndCounted)
{
    FileWaveIn service(toneFile(22050, 1, 22050));
    Collector target;
    const WaveFormat format = pcmFormat(22050, 1, 16);
    HWaveIn device = nullptr;
    ASSERT_EQ(service.open(&device, kWaveMapper, &format, &target), kNoError);
    Buffers buffers(1, 882);
    ASSERT_EQ(buffers.queueAll(service, device), kNoError);
    ASSERT_EQ(service.start(device), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.data().size() == 1; }));
    // During this pause 17640 frames pass at 22050 Hz. About 11025 of them, half a second, stay
    // available for the next buffer; the others are what the loss count must show.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // longer than the ring holds
    EXPECT_EQ(service.lostFrames(device), 0u);  // counted only once a buffer is back

    WaveHeader* h = buffers.header(0);
    h->flags = kWhdrPrepared;
    ASSERT_EQ(service.addBuffer(device, h, kWaveHeaderSize), kNoError);
    ASSERT_TRUE(runUntil([&] { return target.data().size() == 2; }));
    const std::uint64_t lost = service.lostFrames(device);
    // In numbers: 6615 frames for the 0.3 s beyond the ring, less 441, gives at least 6174. It is
    // only a lower bound, since the sleep and the thread may take longer than planned.
    EXPECT_GE(lost, 22050u * 3 / 10 - 441);  // at least 0.8 s - 0.5 s, less the first buffer
    const std::vector<std::int16_t> got = samplesOf(buffers.memory[0]);
    // The second recording has to continue right after the frames counted as lost: if 6615 were
    // lost, it starts at frame 441 + 6615 = 7056 of the tone. This ties the count to the actual
    // position in the file.
    for (std::size_t n = 0; n < got.size(); ++n)
        ASSERT_EQ(got[n], toneAt(static_cast<std::int64_t>((441 + lost + n) % 22050), 22050)) << "sample " << n;
    service.reset(device);
    EXPECT_EQ(service.close(device), kNoError);
}

TEST(FileReplay, RefusesAMissingFileAndDeviceIdsOtherThanMinusOneAndZero)
{
    const WaveFormat format = pcmFormat(22050, 1, 16);
    Collector target;
    HWaveIn device = nullptr;
    FileWaveIn missing(fixturePath("missing.wav"));
    // A missing file does not show when the driver is constructed but when it is opened. checkFile
    // below answers the same question beforehand: an empty text means the file can be used.
    EXPECT_EQ(missing.open(&device, kWaveMapper, &format, &target), kErrBadDeviceId);
    FileWaveIn present(toneFile(22050, 1, 22050));
    EXPECT_EQ(present.open(&device, 1, &format, &target), kErrBadDeviceId);
    EXPECT_EQ(present.open(&device, -2, &format, &target), kErrBadDeviceId);
    ASSERT_EQ(present.open(&device, 0, &format, &target), kNoError);
    EXPECT_EQ(present.close(device), kNoError);
    EXPECT_FALSE(FileWaveIn::checkFile(fixturePath("missing.wav")).empty());
    EXPECT_TRUE(FileWaveIn::checkFile(toneFile(22050, 1, 22050)).empty());
}

// ---------------------------------------------------------------------------------------
// The demo run.

struct DarkPhase {
    // Both indices are inclusive and belong to samples above the threshold. last is not the sample
    // at which the phase is recognised as over, which comes at least 8 samples later.
    std::int64_t first, last;
};

// The detector's rules, plainly: dark from a sample above the threshold; bright again at a
// sample below 100 more than 7 samples after the last one above it.
std::vector<DarkPhase> scanDarkPhases(const std::vector<std::int16_t>& s, int threshold)
{
    std::vector<DarkPhase> phases;
    bool dark = false;
    std::int64_t first = 0, last = 0;
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(s.size()); ++n) {
        // Widened to int before abs, as the absolute value of -32768 does not fit into 16 bits.
        const int a = std::abs(static_cast<int>(s[n]));
        if (!dark && a > threshold) {
            dark = true;
            first = n;
        }
        if (dark) {
            if (a > threshold)
                last = n;
            // If the last sample above the threshold is number 100, then 108 is the first that can
            // end the phase, and only if it is below 100 in size. Values between 100 and the
            // threshold neither extend the phase nor end it. A phase still open at the end of the
            // samples is not reported.
            if (n - last > 7 && a < 100) {
                dark = false;
                phases.push_back({first, last});
            }
        }
    }
    return phases;
}

TEST(DemoRun, EachBarrierIsOneDarkPhaseAtTheIndicesTheRunStates)
{
    for (std::uint64_t seed : {1u, 2u, 77u}) {
        for (std::uint64_t index : {0u, 5u}) {
            const DemoRun run = makeDemoRun(seed, index);
            for (int threshold : {1000, 5000, 12000, 15000}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " run " << index << " threshold " << threshold);
                const std::vector<DarkPhase> phases = scanDarkPhases(run.samples, threshold);
                ASSERT_EQ(phases.size(), 10u);
                for (int k = 0; k < 10; ++k) {
                    EXPECT_EQ(phases[k].first, run.firstAbove(k, threshold)) << "barrier " << k;
                    EXPECT_EQ(phases[k].last, run.lastAbove(k, threshold)) << "barrier " << k;
                    // The same first index for every threshold means that the edge into the dark
                    // passes even 15000 within one sample. The way back may take up to 2 samples,
                    // as the next line allows.
                    EXPECT_EQ(run.firstAbove(k, threshold), run.darkStart[k]);
                    EXPECT_LE(run.darkEnd[k] - run.lastAbove(k, threshold), 2);
                }
            }
        }
    }
}

TEST(DemoRun, TheCartSpeedsUpPastTenBarriersWithQuietAround)
{
    const DemoRun run = makeDemoRun(DemoWaveIn::kDefaultSeed, 0);
    EXPECT_GE(run.startSpeed, 0.3);
    EXPECT_LE(run.startSpeed, 0.5);
    EXPECT_GE(run.acceleration, 1.0);
    EXPECT_LE(run.acceleration, 2.0);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        // Both ends belong to the dark time, hence the + 1.
        const std::int64_t length = run.darkEnd[k] - run.darkStart[k] + 1;
        EXPECT_GE(length, DemoRun::kRate / 100);  // at least 10 ms dark
        EXPECT_LE(length, DemoRun::kRate / 10);   // at most 100 ms
        // A cart that gets faster covers each barrier in less time than the one before. The
        // spacing of two starts shrinks as well, but comparing two spacings takes three barriers
        // and so begins with k = 2.
        if (k > 0) {
            EXPECT_LT(length, run.darkEnd[k - 1] - run.darkStart[k - 1] + 1);
            if (k > 1) {
                EXPECT_LT(run.darkStart[k] - run.darkStart[k - 1], run.darkStart[k - 1] - run.darkStart[k - 2]);
            }
        }
    }
    // Dark times follow from constant acceleration: x = v0 t + a t^2 / 2.
    const double t9 = static_cast<double>(run.darkStart[9] - run.darkStart[0]) / DemoRun::kRate;
    // Time runs from the first barrier's edge, so startSpeed is the speed there, and the tenth
    // edge lies nine steps of 0.1 further on. With a speed of 0.4 and an acceleration of 1.5, t9
    // would be about 0.861 s: 0.344 + 0.556 = 0.9.
    EXPECT_NEAR(run.startSpeed * t9 + run.acceleration * t9 * t9 / 2, 0.9, 0.002);
    EXPECT_GE(run.darkStart[0], std::int64_t{DemoRun::kRate});
    EXPECT_GE(static_cast<std::int64_t>(run.samples.size()) - run.darkEnd[9], std::int64_t{DemoRun::kRate});
    int quietPeak = 0;
    for (std::int64_t n = 0; n < run.darkStart[0]; ++n)
        quietPeak = std::max(quietPeak, std::abs(static_cast<int>(run.samples[n])));
    EXPECT_LE(quietPeak, DemoRun::kNoiseAmplitude);
    // The lead-in must contain noise and not plain zeros, though none of it may exceed the stated
    // amplitude.
    EXPECT_GT(quietPeak, 0);
}

TEST(DemoRun, TheGeneratorPlaysTheRunsBackToBack)
{
    const DemoRun first = makeDemoRun(7, 0);
    const DemoRun second = makeDemoRun(7, 1);
    // If both runs were alike, the comparison below could not tell a generator that moves on to
    // the next run from one that repeats the first.
    EXPECT_NE(first.darkStart, second.darkStart);
    std::vector<std::int16_t> expected = first.samples;
    expected.insert(expected.end(), second.samples.begin(), second.samples.end());
    // Ends the comparison 1000 samples before the second run does, so the generator is still
    // inside that run and runIndex() has to be 1.
    expected.resize(expected.size() - 1000);

    DemoRunGenerator generator(7);
    std::vector<std::int16_t> got(expected.size());
    // The last piece is shortened to what is left. The result must not depend on how the samples
    // are divided among the calls.
    for (std::size_t pos = 0; pos < got.size(); pos += 1234)  // in odd pieces
        generator.generate(got.data() + pos, std::min<std::size_t>(1234, got.size() - pos));
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(generator.runIndex(), 1u);
}

TEST(DemoRun, WritesWavAndRawFilesThatReadBackUnchanged)
{
    const std::vector<std::int16_t> samples = makeDemoRun(3, 0).samples;
    const std::string wav = fixturePath("demo.wav");
    const std::string raw = fixturePath("demo.raw");
    ASSERT_TRUE(writeSampleFile(wav, samples, DemoRun::kRate, SampleFileType::Wav));
    ASSERT_TRUE(writeSampleFile(raw, samples, DemoRun::kRate, SampleFileType::Raw));

    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, DemoRun::kRate);
    EXPECT_EQ(info.channels, 1);
    // Ten samples of spare room: if the file held more than was written, the count returned by the
    // read below would be too large, where a buffer of the exact size would hide it.
    std::vector<std::int16_t> back(samples.size() + 10);
    EXPECT_EQ(sf_readf_short(f, back.data(), static_cast<sf_count_t>(back.size())), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    back.resize(samples.size());
    EXPECT_TRUE(back == samples);

    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(samplesOf(bytes) == samples);
    // Needed besides the comparison above, because samplesOf would silently drop a single surplus
    // byte. It also shows that the raw file has no header.
    EXPECT_EQ(bytes.size(), 2 * samples.size());

    std::string error;
    EXPECT_FALSE(writeSampleFile(fixturePath("no-such-dir/x.wav"), samples, DemoRun::kRate, SampleFileType::Wav, &error));
    EXPECT_FALSE(error.empty());
}

TEST(DemoInput, DeliversTheGeneratedRunFromItsStart)
{
    DemoWaveIn service;
    const WaveFormat format = pcmFormat(22050, 1, 16);
    // 2646 frames fill exactly three buffers, so nothing is cut off. They lie in the quiet lead-in
    // of the run, and it is the noise there that has to match sample by sample, which takes the
    // same seed and run number.
    const std::vector<std::int16_t> got = samplesOf(record(service, format, 3 * 882, 882));
    const DemoRun run = makeDemoRun(DemoWaveIn::kDefaultSeed, 0);
    ASSERT_EQ(got.size(), 3u * 882u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), run.samples.begin()));
}

// ---------------------------------------------------------------------------------------
// Driver selection.

TEST(WaveInSelection, ChoosesTheDriverAndDescribesItInGerman)
{
    const std::string tone = toneFile(22050, 1, 22050);
    const QString toneQ = QFile::decodeName(QByteArray::fromStdString(tone));
    enum Kind { Alsa, Demo, File };
    struct Case {
        QString selection;
        Kind kind;
        QString description;  // a part of it
    };
    // Case and surrounding blanks do not matter. A selection that is not understood, including
    // "file:" without a path, falls back to ALSA and says so in the description, whereas an
    // unreadable file keeps the file driver and is reported as unreadable.
    const Case cases[] = {
        {QString(), Alsa, QStringLiteral("ALSA-Aufnahmegerät „default“")},
        {QStringLiteral("alsa"), Alsa, QStringLiteral("ALSA-Aufnahmegerät")},
        {QStringLiteral(" ALSA "), Alsa, QStringLiteral("ALSA-Aufnahmegerät")},
        {QStringLiteral("demo"), Demo, QStringLiteral("Demo-Eingang (keine Soundkarte)")},
        {QStringLiteral("file:") + toneQ, File, QStringLiteral("Wiedergabe der Datei „") + toneQ + QStringLiteral("“")},
        {QStringLiteral("file:/no/such/file.wav"), File, QStringLiteral("nicht lesbar")},
        {QStringLiteral("dmeo"), Alsa, QStringLiteral("TRILVAN_AUDIO=„dmeo“ nicht verstanden")},
        {QStringLiteral("file:"), Alsa, QStringLiteral("nicht verstanden")},
    };
    // Removed for the duration of the test, because the first case expects the device name
    // "default", which a value in the tester's environment would replace.
    const QByteArray savedPcm = qgetenv("TRILVAN_ALSA_PCM");
    qunsetenv("TRILVAN_ALSA_PCM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.toStdString());
        QString description;
        const std::unique_ptr<WaveInService> service = createWaveInService(c.selection, &description);
        ASSERT_NE(service, nullptr);
        // Each of the three casts is compared with the expected kind, so a case fails both if the
        // right driver is missing and if a wrong one is returned.
        EXPECT_EQ(dynamic_cast<AlsaWaveIn*>(service.get()) != nullptr, c.kind == Alsa);
        EXPECT_EQ(dynamic_cast<DemoWaveIn*>(service.get()) != nullptr, c.kind == Demo);
        EXPECT_EQ(dynamic_cast<FileWaveIn*>(service.get()) != nullptr, c.kind == File);
        EXPECT_TRUE(description.contains(c.description)) << description.toStdString();
    }
    const std::unique_ptr<WaveInService> replay = createWaveInService(QStringLiteral("file:") + toneQ);
    const auto* file = dynamic_cast<FileWaveIn*>(replay.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), tone);
    if (!savedPcm.isNull())
        qputenv("TRILVAN_ALSA_PCM", savedPcm);
}

TEST(WaveInSelection, TheProgramWideServiceComesOnceFromTrilvanAudio)
{
    // Must be set before the first call of defaultWaveInService() in this process, because that
    // call settles the driver for good. No test that runs earlier in the same process may use the
    // default service.
    qputenv("TRILVAN_AUDIO", "demo");
    WaveInService& service = defaultWaveInService();
    EXPECT_NE(dynamic_cast<DemoWaveIn*>(&service), nullptr);
    EXPECT_EQ(defaultWaveInDescription(), QStringLiteral("Demo-Eingang (keine Soundkarte)"));
    qputenv("TRILVAN_AUDIO", "alsa");
    // The same object must come back although the variable now names another driver: the variable
    // is read for the first call and a later change has no effect.
    EXPECT_EQ(&defaultWaveInService(), &service);
    qunsetenv("TRILVAN_AUDIO");
}

}  // namespace
