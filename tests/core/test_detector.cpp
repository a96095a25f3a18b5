// Tests of the gate timing detector: thresholds, gaps, buffer borders, times, texts and status.
#include "core/detector.h"
#include "core/eventdetector.h"
#include "core/schrankenart.h"
#include "tests/support/analogchain.h"
#include "tests/support/referencedetector.h"

#include "common/numfmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kBuffer = 4410;  // samples per buffer of the real capture settings
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x008000;
constexpr std::int16_t kDark = 6000;

std::string text(const QString& s)
{
    return s.toStdString();
}

// Records everything the detector writes, as readable lines, in order.
class FakeView : public GateDetectorView {
public:
    explicit FakeView(const TMessdaten& messdaten) : m_messdaten(messdaten) {}

    void writeCell(int column, int row, const QString& t) override
    {
        events.push_back("cell " + std::to_string(column) + " " + std::to_string(row) + " '" + text(t) + "'");
        cells.push_back({column, row, text(t)});
        if (onCell)
            onCell(column, row);
    }
    void setStatus(const QString& t, std::uint32_t rgb) override
    {
        events.push_back("status '" + text(t) + "' " + std::to_string(rgb));
        statusText = text(t);
        statusColour = rgb;
        ++statusCount;
    }
    void stopAfterDrain() override
    {
        events.push_back(std::string("stop, data ") + (m_messdaten.DatenVorhanden ? "yes" : "no"));
        ++stops;
    }

    struct Cell {
        int column;
        int row;
        std::string text;
    };
    std::vector<std::string> events;
    std::vector<Cell> cells;
    std::string statusText;
    std::uint32_t statusColour = 0;
    int statusCount = 0;
    int stops = 0;
    // Runs after a cell has been recorded: lets a test change settings between two samples.
    std::function<void(int column, int row)> onCell;

private:
    const TMessdaten& m_messdaten;
};

// Signed 16-bit little-endian bytes.
std::vector<char> toBytes(const std::vector<std::int16_t>& samples)
{
    std::vector<char> bytes;
    bytes.reserve(samples.size() * 2);
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// Builds a sample sequence piece by piece.
class Stream {
public:
    Stream& put(std::initializer_list<int> values)
    {
        for (int v : values)
            m_samples.push_back(static_cast<std::int16_t>(v));
        return *this;
    }
    Stream& repeat(int count, int value)
    {
        for (int i = 0; i < count; ++i)
            m_samples.push_back(static_cast<std::int16_t>(value));
        return *this;
    }
    Stream& quiet(int count) { return repeat(count, 0); }
    // A dark signal: a square wave of +-amplitude, always above the usual threshold.
    Stream& square(int count, int amplitude = 12000, int halfPeriod = 10)
    {
        for (int i = 0; i < count; ++i)
            m_samples.push_back(static_cast<std::int16_t>((i / halfPeriod) % 2 ? -amplitude : amplitude));
        return *this;
    }
    // One whole barrier: dark samples, then enough quiet ones to end it.
    Stream& barrier(int darkCount = 1, int quietCount = 20) { return square(darkCount).quiet(quietCount); }
    std::size_t size() const { return m_samples.size(); }
    const std::vector<std::int16_t>& samples() const { return m_samples; }

private:
    std::vector<std::int16_t> m_samples;
};

class DetectorTest : public testing::Test {
protected:
    void SetUp() override { common::setDecimalSeparator(QLatin1Char(',')); }

    bool feedBytes(const std::vector<char>& bytes, std::int32_t size)
    {
        std::int32_t s = size;
        const bool result = detector.AudioInBufferFilled(bytes.data(), s);
        EXPECT_EQ(s, size) << "Size is read, never changed";
        return result;
    }
    void feed(const std::vector<std::int16_t>& samples)
    {
        EXPECT_TRUE(feedBytes(toBytes(samples), static_cast<std::int32_t>(samples.size() * 2)));
    }
    // "Messung starten" and the ignored first buffer of `bufferSize` quiet samples.
    void start(std::int32_t bufferSize = kBuffer)
    {
        detector.resetForStart();
        feed(std::vector<std::int16_t>(static_cast<std::size_t>(bufferSize), 0));
    }
    // Feeds the stream in buffers of `bufferSize`, the last one padded with its last sample.
    void run(const Stream& stream, std::int32_t bufferSize = kBuffer)
    {
        std::vector<std::int16_t> s = stream.samples();
        s.resize((s.size() + bufferSize - 1) / bufferSize * bufferSize, s.back());
        for (std::size_t at = 0; at < s.size(); at += bufferSize)
            feed(std::vector<std::int16_t>(s.begin() + at, s.begin() + at + bufferSize));
    }
    // Expects barrier k (from 1) to have gone dark at stream index `dark` and to have had its
    // last sample above the threshold at `lastAbove`; indices relative to the stream, whose
    // barrier 1 went dark at `zero`.
    void expectBarrier(int k, int zero, int dark, int lastAbove)
    {
        SCOPED_TRACE("barrier " + std::to_string(k));
        EXPECT_DOUBLE_EQ(messdaten.ZeitDunkel[k], (dark - zero) / 22050.0);
        EXPECT_DOUBLE_EQ(messdaten.ZeitHell[k], (lastAbove - zero) / 22050.0);
    }
    std::vector<FakeView::Cell> cellsAt(int column, int row) const
    {
        std::vector<FakeView::Cell> found;
        for (const auto& c : view.cells)
            if (c.column == column && c.row == row)
                found.push_back(c);
        return found;
    }

    TMessdaten messdaten;
    std::int32_t threshold = 5000;
    FakeView view{messdaten};
    GateDetector detector{messdaten, threshold, view};
};

// --- Amplitude and threshold ---------------------------------------------------------------

struct AmplitudeCase {
    std::int32_t threshold;
    int sample;
    bool dark;
};

TEST_F(DetectorTest, SampleIsDarkOnlyWhenItsAbsoluteValueExceedsTheThreshold)
{
    const AmplitudeCase cases[] = {
        {5000, 5000, false},   {5000, 5001, true},    {5000, -5000, false}, {5000, -5001, true},
        {5000, 32767, true},   {5000, -32768, true},  {32767, 32767, false}, {32767, -32767, false},
        {32767, -32768, true}, {32768, -32768, false}, {0, 1, true},         {0, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + ", sample " + std::to_string(c.sample));
        threshold = c.threshold;
        view.cells.clear();
        start();
        run(Stream().quiet(10).put({c.sample}).quiet(20));
        EXPECT_EQ(messdaten.AnzahlSchranken, c.dark ? 1 : 0);
        EXPECT_EQ(detector.IstDunkel, 0);
        EXPECT_EQ(view.cells.size(), c.dark ? 2u : 0u);
        if (c.dark) {
            EXPECT_EQ(detector.StartNr, kBuffer + 10) << "the first examined sample is number 4410";
            expectBarrier(1, 10, 10, 10);
        }
    }
}

// --- Dark phases: what prolongs and what ends them --------------------------------------------

struct Expected {
    int dark;
    int lastAbove;
};

struct PhaseCase {
    const char* name;
    Stream stream;
    std::vector<Expected> barriers;  // stream indices
    int stillDarkFrom = -1;          // a dark phase left running at this index
};

std::vector<PhaseCase> phaseCases()
{
    return {
        {"single sample is a whole barrier", Stream().quiet(5).put({kDark}).quiet(20), {{5, 5}}},
        {"negative samples count alike", Stream().put({-kDark}).quiet(8).put({-kDark}).quiet(20), {{0, 0}, {9, 9}}},
        {"equal to threshold does not prolong", Stream().put({kDark, 5000}).quiet(7).put({kDark}).quiet(20),
         {{0, 0}, {9, 9}}},
        {"one above threshold prolongs", Stream().put({kDark, 5001}).quiet(7).put({kDark}).quiet(20), {{0, 9}}},
        {"-32768 prolongs", Stream().put({kDark, -32768}).quiet(7).put({kDark}).quiet(20), {{0, 9}}},
        {"quiet sample 7 after the last dark one does not end",
         Stream().put({kDark}).repeat(6, 500).put({0, kDark}).quiet(20), {{0, 8}}},
        {"quiet sample 8 after the last dark one ends", Stream().put({kDark}).repeat(7, 500).put({0, kDark}).quiet(20),
         {{0, 0}, {9, 9}}},
        {"100 is not quiet", Stream().put({kDark}).repeat(10, 100).put({kDark}).quiet(20), {{0, 11}}},
        {"-100 is not quiet", Stream().put({kDark}).repeat(10, -100).put({kDark}).quiet(20), {{0, 11}}},
        {"99 is quiet", Stream().put({kDark}).repeat(7, 500).put({99, kDark}).quiet(20), {{0, 0}, {9, 9}}},
        {"-99 is quiet", Stream().put({kDark}).repeat(7, 500).put({-99, kDark}).quiet(20), {{0, 0}, {9, 9}}},
        {"mid-range samples neither prolong nor end",
         Stream().put({kDark}).repeat(300, 3000).repeat(300, -4999).put({50, kDark}).quiet(20),
         {{0, 0}, {602, 602}}},
        {"a long dark signal", Stream().quiet(100).square(5000).quiet(3000).square(9000).quiet(100),
         {{100, 5099}, {8100, 17099}}},
        {"noise below 100 between barriers", Stream().repeat(50, 99).square(30).repeat(40, -99).square(3).quiet(9),
         {{50, 79}, {120, 122}}},
        {"a dark phase still running", Stream().barrier(3).quiet(40).square(200).repeat(500, 2000), {{0, 2}},
         63},
    };
}

TEST_F(DetectorTest, DarkPhasesInEveryBufferSize)
{
    // Buffer sizes that put borders inside the phases; times must not depend on them.
    for (const std::int32_t bufferSize : {kBuffer, 1, 7, 32, 33, 100}) {
        for (const auto& c : phaseCases()) {
            SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(bufferSize));
            start(bufferSize);
            run(c.stream, bufferSize);
            ASSERT_EQ(messdaten.AnzahlSchranken, static_cast<std::int32_t>(c.barriers.size()));
            const int zero = c.barriers.empty() ? c.stillDarkFrom : c.barriers[0].dark;
            EXPECT_EQ(detector.StartNr, bufferSize + zero);
            for (std::size_t k = 0; k < c.barriers.size(); ++k)
                expectBarrier(static_cast<int>(k + 1), zero, c.barriers[k].dark, c.barriers[k].lastAbove);
            EXPECT_EQ(detector.IstDunkel, c.stillDarkFrom >= 0 ? 1 : 0);
            if (c.stillDarkFrom >= 0) {
                EXPECT_DOUBLE_EQ(messdaten.ZeitDunkel[c.barriers.size() + 1], (c.stillDarkFrom - zero) / 22050.0);
            }
        }
    }
}

TEST_F(DetectorTest, EndIsFoundAtEveryPositionInTheBuffer)
{
    // Every alignment of dark sample and quiet sample within a buffer, for gaps of 7 and more.
    for (const int quietValue : {0, 99, -99}) {
        for (const int gap : {7, 8, 9, 40}) {
            for (int at = 0; at < 70; ++at) {
                SCOPED_TRACE("quiet " + std::to_string(quietValue) + ", gap " + std::to_string(gap) + ", dark at "
                             + std::to_string(at));
                start(128);
                run(Stream().quiet(at).put({kDark}).repeat(gap - 1, 500).put({quietValue, kDark}).quiet(20), 128);
                if (gap == 7) {
                    ASSERT_EQ(messdaten.AnzahlSchranken, 1);
                    expectBarrier(1, at, at, at + 8);
                } else {
                    ASSERT_EQ(messdaten.AnzahlSchranken, 2);
                    expectBarrier(1, at, at, at);
                    expectBarrier(2, at, at + gap + 1, at + gap + 1);
                }
            }
        }
    }
}

TEST_F(DetectorTest, GapIsTheDifferenceOfSampleNumbersEvenWhenTheyJumpBack)
{
    // Numbers come from PufferZaehler x AnzahlWerte: a smaller buffer makes them jump back, and
    // the gap to the last dark sample stays negative until the numbers have caught up.
    for (const int quietValue : {0, 500}) {
        for (int back = 0; back <= 80; ++back) {
            for (const int gap : {7, 8}) {
                SCOPED_TRACE("quiet " + std::to_string(quietValue) + ", back " + std::to_string(back) + ", gap "
                             + std::to_string(gap));
                start(100);
                detector.PufferZaehler = 5;
                run(Stream().quiet(99).put({kDark}), 100);  // last dark sample: number 599
                ASSERT_EQ(detector.LetzteDunkelNr, 599);
                // Next buffer at count 1 with 599 - back samples: sample i has number 599 - back + i.
                detector.PufferZaehler = 1;
                Stream next;
                next.repeat(back + gap, quietValue).put({0, kDark}).quiet(20);
                std::vector<std::int16_t> samples = next.samples();
                samples.resize(static_cast<std::size_t>(599 - back), 0);
                feed(samples);
                if (gap == 7) {  // quiet at gap 7, then dark: one phase
                    ASSERT_EQ(messdaten.AnzahlSchranken, 1);
                    EXPECT_EQ(detector.StartNr, 599);
                    expectBarrier(1, 599, 599, 599 + 8);
                } else {
                    ASSERT_EQ(messdaten.AnzahlSchranken, 2);
                    expectBarrier(1, 599, 599, 599);
                    expectBarrier(2, 599, 599 + 9, 599 + 9);
                }
            }
        }
    }
}

struct BorderCase {
    const char* name;
    Stream second;
    std::vector<Expected> barriers;  // indices: first buffer 0..19, second 20..
};

TEST_F(DetectorTest, GapIsCountedAcrossTheBufferBorder)
{
    // The first examined buffer ends dark (last sample above the threshold at index 19).
    const BorderCase cases[] = {
        {"7 quiet, then dark: one phase", Stream().quiet(7).put({kDark}).quiet(20), {{15, 27}}},
        {"8 quiet, then dark: two", Stream().quiet(8).put({kDark}).quiet(20), {{15, 19}, {28, 28}}},
        {"mid-range, quiet at 8", Stream().repeat(7, 700).put({-1, kDark}).quiet(20), {{15, 19}, {28, 28}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(20);
        run(Stream().quiet(15).repeat(5, -kDark), 20);
        EXPECT_EQ(detector.IstDunkel, 1);
        EXPECT_EQ(detector.LetzteDunkelNr, 20 + 19);
        run(c.second, 20);
        ASSERT_EQ(messdaten.AnzahlSchranken, static_cast<std::int32_t>(c.barriers.size()));
        for (std::size_t k = 0; k < c.barriers.size(); ++k)
            expectBarrier(static_cast<int>(k + 1), 15, c.barriers[k].dark, c.barriers[k].lastAbove);
    }
}

// --- Buffers --------------------------------------------------------------------------------

TEST_F(DetectorTest, FirstBufferAfterAStartIsIgnored)
{
    // A zero or negative buffer count both mean "first buffer after a start".
    for (const std::int32_t counter : {0, -5}) {
        SCOPED_TRACE("PufferZaehler " + std::to_string(counter));
        detector.resetForStart();
        detector.PufferZaehler = counter;
        view.cells.clear();
        // Dark throughout, with whole barriers in it: nothing of it counts.
        feed(Stream().square(2000).barrier(5, 50).barrier(5, 50).square(kBuffer - 2110).samples());
        EXPECT_TRUE(view.cells.empty());
        EXPECT_EQ(detector.PufferZaehler, counter + 1);
        EXPECT_EQ(messdaten.AnzahlSchranken, 0);
        EXPECT_EQ(detector.IstDunkel, 0);
        EXPECT_EQ(view.statusText, "  Warte auf Start  ");
        EXPECT_EQ(view.statusColour, kRed);
    }
    // The barrier is still dark: its phase starts at the first sample of the next buffer.
    detector.PufferZaehler = 1;
    run(Stream().square(100).quiet(50));
    EXPECT_EQ(detector.StartNr, kBuffer);
    EXPECT_EQ(messdaten.AnzahlSchranken, 1);
    expectBarrier(1, 0, 0, 99);
}

struct SizeCase {
    std::int32_t size;  // bytes handed over; the data holds a dark sample at bytes 8 and 9
    std::int32_t anzahlWerte;
    bool darkSeen;
};

TEST_F(DetectorTest, BufferSizeInBytesGivesTheSampleCount)
{
    const SizeCase cases[] = {
        {0, 0, false}, {1, 0, false}, {8, 4, false}, {9, 4, false}, {10, 5, true}, {11, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        start(3);
        const int statusBefore = view.statusCount;
        std::vector<char> bytes = toBytes(Stream().quiet(4).put({-32768}).quiet(2).samples());
        if (c.size == 0)
            bytes = toBytes(Stream().put({-32768}).samples());
        EXPECT_TRUE(feedBytes(bytes, c.size));
        EXPECT_EQ(detector.AnzahlWerte, c.anzahlWerte);
        EXPECT_EQ(detector.PufferZaehler, 2) << "the buffer counts even when nothing is examined";
        EXPECT_EQ(view.statusCount, statusBefore + 1);
        EXPECT_EQ(view.statusText, "  Warte auf Start  ");
        EXPECT_EQ(detector.IstDunkel, c.darkSeen ? 1 : 0);
        if (c.darkSeen) {
            EXPECT_EQ(detector.StartNr, c.anzahlWerte + 4);
        }
    }
}

TEST_F(DetectorTest, UnalignedBufferIsReadSampleBySample)
{
    start(64);
    std::vector<char> bytes(1, 0);
    const std::vector<char> samples = toBytes(Stream().quiet(40).put({-kDark}).quiet(23).samples());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    std::int32_t size = 128;
    detector.AudioInBufferFilled(bytes.data() + 1, size);
    EXPECT_EQ(messdaten.AnzahlSchranken, 1);
    EXPECT_EQ(detector.StartNr, 64 + 40);
}

// --- Status, end of a measurement, restart ----------------------------------------------------

struct StatusCase {
    int barriers;
    const char* text;
    std::uint32_t colour;
};

TEST_F(DetectorTest, StatusAfterEveryBufferFollowsTheBarrierCount)
{
    const StatusCase cases[] = {
        {0, "  Warte auf Start  ", kRed},
        {1, "  Messung gestartet  ", kGreen},
        {9, "  Messung gestartet  ", kGreen},
        {10, "  Messung beendet  ", kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.barriers) + " barriers");
        messdaten.DatenVorhanden = false;
        view.stops = 0;
        start();
        EXPECT_EQ(view.statusText, "  Warte auf Start  ");
        Stream s;
        for (int k = 0; k < c.barriers; ++k)
            s.barrier(30, 100);
        const int statusBefore = view.statusCount;
        run(s.quiet(10));
        EXPECT_EQ(view.statusCount, statusBefore + 1);
        EXPECT_EQ(messdaten.AnzahlSchranken, c.barriers);
        EXPECT_EQ(view.statusText, c.text);
        EXPECT_EQ(view.statusColour, c.colour);
        EXPECT_EQ(view.stops, c.barriers == 10 ? 1 : 0);
        EXPECT_EQ(messdaten.DatenVorhanden, c.barriers == 10);
    }
}

TEST_F(DetectorTest, TenthBarrierEndsTheMeasurementInMidBuffer)
{
    start();
    Stream s;
    std::int32_t tenthLastAbove = 0;
    for (int k = 0; k < 11; ++k) {
        if (k == 9)
            tenthLastAbove = static_cast<std::int32_t>(s.size()) + 10 + k - 1;
        s.barrier(10 + k, 100);
    }
    s.square(200);
    feed(Stream(s).quiet(kBuffer - static_cast<int>(s.size())).samples());

    EXPECT_EQ(messdaten.AnzahlSchranken, 10);
    EXPECT_EQ(detector.IstDunkel, 0) << "the eleventh barrier is not looked at";
    EXPECT_EQ(detector.WertNr, kBuffer + tenthLastAbove + 8) << "the rest is not examined";
    ASSERT_EQ(view.cells.size(), 20u);
    for (int k = 1; k <= 10; ++k) {
        EXPECT_EQ(cellsAt(1, k).size(), 1u);
        EXPECT_EQ(cellsAt(2, k).size(), 1u);
    }
    const std::vector<std::string> tail(view.events.end() - 3, view.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"cell 2 10 '0,047'", "status '  Messung beendet  ' 16711680",
                                              "stop, data no"}));
    EXPECT_EQ(view.stops, 1);
    EXPECT_TRUE(messdaten.DatenVorhanden);
}

TEST_F(DetectorTest, StartWhileRecordingBeginsAfresh)
{
    start();
    run(Stream().barrier(10, 100).barrier(10, 100).barrier(10, 100).square(500));
    ASSERT_EQ(messdaten.AnzahlSchranken, 3);
    ASSERT_EQ(detector.IstDunkel, 1);
    const double oldSecondBright = messdaten.ZeitHell[2];
    messdaten.DatenVorhanden = true;

    detector.resetForStart();
    EXPECT_EQ(messdaten.AnzahlSchranken, 0);
    EXPECT_EQ(detector.IstDunkel, 0);
    EXPECT_EQ(detector.PufferZaehler, 0);

    view.cells.clear();
    feed(Stream().square(kBuffer).samples());  // the recording goes on: the next buffer is ignored
    EXPECT_TRUE(view.cells.empty());
    EXPECT_EQ(view.statusText, "  Warte auf Start  ");

    run(Stream().quiet(50).barrier(20, 100));
    EXPECT_EQ(messdaten.AnzahlSchranken, 1);
    EXPECT_EQ(detector.StartNr, kBuffer + 50);
    expectBarrier(1, 50, 50, 69);
    EXPECT_DOUBLE_EQ(messdaten.ZeitHell[2], oldSecondBright) << "older times stay until overwritten";
    EXPECT_TRUE(messdaten.DatenVorhanden) << "a start leaves DatenVorhanden alone";
    EXPECT_EQ(cellsAt(1, 1).size(), 1u);
}

// --- 32-bit sample numbers ----------------------------------------------------------------------

TEST_F(DetectorTest, SampleNumbersWrapAfter2To31Samples)
{
    // 486957 x 4410 lies 3278 samples below 2^31: the numbers wrap inside this buffer.
    start();
    detector.PufferZaehler = 486957;
    run(Stream().quiet(3000).square(1000).quiet(510).quiet(100).barrier(5));
    EXPECT_EQ(detector.StartNr, 2147483370);
    EXPECT_LT(detector.LetzteDunkelNr, 0) << "the last dark sample lies beyond the wrap";
    EXPECT_EQ(messdaten.AnzahlSchranken, 2);
    expectBarrier(1, 3000, 3000, 3999);
    expectBarrier(2, 3000, 4610, 4614);
}

TEST_F(DetectorTest, TimeDifferencesWrapAt32Bits)
{
    start();
    run(Stream().barrier(1));  // time zero at sample 4410
    ASSERT_EQ(detector.StartNr, kBuffer);
    // 486958 x 4410 lies 1132 samples beyond 2^31 after time zero: the difference wraps negative.
    detector.PufferZaehler = 486959;
    run(Stream().barrier(1));
    ASSERT_EQ(messdaten.AnzahlSchranken, 2);
    const std::int32_t wertNr = static_cast<std::int32_t>(486959u * 4410u);
    EXPECT_DOUBLE_EQ(messdaten.ZeitDunkel[2], (static_cast<double>(wertNr) - kBuffer) / 22050.0);
    EXPECT_LT(messdaten.ZeitDunkel[2], 0.0);
}

// --- Times in the grid ----------------------------------------------------------------------------

struct TextCase {
    int lastAbove;    // samples after time zero: barrier 1's bright time
    int secondDark;   // samples after time zero: barrier 2's dark time
    std::int32_t aufloesung;
    const char* dark1;
    const char* bright1;
    const char* dark2;
};

TEST_F(DetectorTest, TimesAreShownWithTheChosenResolution)
{
    const TextCase cases[] = {
        {2217, 11025, 1, "0,000", "0,100", "0,500"},  // 0.100544 s less 0.0002 s: below the rounding boundary
        {2217, 11025, 0, "0,00", "0,10", "0,50"},
        {0, 100, 1, "0,000", "0,000", "0,005"},       // -0.0002 s shown without a minus sign
        {0, 100, 0, "0,00", "0,00", "0,00"},
        {11025, 22050, 1, "0,000", "0,500", "1,000"}, // 0.4998 s
        {11025, 22050, 0, "0,00", "0,50", "1,00"},
        {11025, 22050, 2, "0,00", "0,50", "1,00"},    // any value but 1 gives two decimals
        {11025, 22050, -1, "0,00", "0,50", "1,00"},
    };
    for (const QChar separator : {QLatin1Char(','), QLatin1Char('.')}) {
        common::setDecimalSeparator(separator);
        auto withSeparator = [&](std::string s) {
            for (char& ch : s)
                if (ch == ',')
                    ch = separator.toLatin1();
            return s;
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("separator ") + separator.toLatin1() + ", bright " + c.bright1 + ", Aufloesung "
                         + std::to_string(c.aufloesung));
            messdaten.Aufloesung = c.aufloesung;
            view.cells.clear();
            start();
            run(Stream().square(c.lastAbove + 1).quiet(c.secondDark - c.lastAbove - 1).barrier(1));
            ASSERT_EQ(messdaten.AnzahlSchranken, 2);
            EXPECT_DOUBLE_EQ(messdaten.ZeitHell[1], c.lastAbove / 22050.0) << "the record keeps the full time";
            ASSERT_EQ(view.cells.size(), 4u);
            EXPECT_EQ(cellsAt(1, 1).at(0).text, withSeparator(c.dark1));
            EXPECT_EQ(cellsAt(2, 1).at(0).text, withSeparator(c.bright1));
            EXPECT_EQ(cellsAt(1, 2).at(0).text, withSeparator(c.dark2));
        }
    }
}

TEST_F(DetectorTest, CellsGoToTheBarriersRowInBothModes)
{
    for (const std::int32_t spaltenzahl : {2, 3}) {
        SCOPED_TRACE("Spaltenzahl " + std::to_string(spaltenzahl));
        messdaten.Spaltenzahl = spaltenzahl;
        view.events.clear();
        start();
        run(Stream().barrier(1).barrier(1));
        const std::vector<std::string> expected = {"cell 1 1 '0,000'", "cell 2 1 '0,000'", "cell 1 2 '0,001'",
                                                   "cell 2 2 '0,001'", "status '  Messung gestartet  ' 32768"};
        EXPECT_EQ(std::vector<std::string>(view.events.begin() + 1, view.events.end()), expected);
    }
}

TEST_F(DetectorTest, ResolutionSwitchAffectsOnlyLaterCells)
{
    start();
    // Switched between the dark start and the end of barrier 1: its bright time has two decimals.
    view.onCell = [&](int column, int row) {
        if (column == 1 && row == 1)
            messdaten.Aufloesung = 0;
    };
    run(Stream().square(2206).quiet(100));
    EXPECT_EQ(cellsAt(1, 1).at(0).text, "0,000");
    EXPECT_EQ(cellsAt(2, 1).at(0).text, "0,10");
    // Switched back between buffers.
    view.onCell = nullptr;
    messdaten.Aufloesung = 1;
    run(Stream().quiet(100).barrier(1));
    EXPECT_EQ(cellsAt(1, 2).at(0).text, "0,205");
    EXPECT_EQ(view.cells.size(), 4u) << "earlier cells are not written again";
}

TEST_F(DetectorTest, ThresholdChangeTakesEffectAtTheNextSample)
{
    start();
    // Raised right after the dark start: the following 6000s no longer prolong the phase.
    view.onCell = [&](int column, int) {
        if (column == 1)
            threshold = 10000;
    };
    run(Stream().repeat(50, kDark).quiet(20).repeat(10, 9000).quiet(20));
    EXPECT_EQ(messdaten.AnzahlSchranken, 1);
    expectBarrier(1, 0, 0, 0);
    // Lowered between buffers: 600 is dark now.
    view.onCell = nullptr;
    threshold = 500;
    run(Stream().quiet(30).repeat(3, 600).quiet(20));
    EXPECT_EQ(messdaten.AnzahlSchranken, 2);
    expectBarrier(2, -kBuffer, 30, 32);
}

// --- Cross-check against a plain per-sample implementation of the rules ---------------------------

using testsupport::ReferenceDetector;

// Random light-barrier audio: quiet noise and dark phases of several kinds, with many samples
// right at the edges (the threshold and its neighbours, 99, 100, -32768).
class SignalGenerator {
public:
    SignalGenerator(std::mt19937& rng, std::int32_t threshold) : m_rng(rng), m_threshold(threshold) {}

    std::vector<std::int16_t> make(std::size_t count)
    {
        std::vector<std::int16_t> s;
        s.reserve(count + 20000);
        while (s.size() < count) {
            const int len = pick(0, 9) == 0 ? pick(1, 20000) : pick(1, 400);
            switch (pick(0, 6)) {
            case 0:
            case 1:  // quiet noise
                for (int i = 0, amp = pick(0, 1) ? 99 : pick(0, 140); i < len; ++i)
                    s.push_back(static_cast<std::int16_t>(pick(-amp, amp)));
                break;
            case 2:  // square wave
                for (int i = 0, amp = pick(1000, 32767), half = pick(1, 30); i < len; ++i)
                    s.push_back(static_cast<std::int16_t>((i / half) % 2 ? -amp : amp));
                break;
            case 3:  // mid-range values
                for (int i = 0; i < len; ++i)
                    s.push_back(static_cast<std::int16_t>(pick(-3000, 3000)));
                break;
            case 4:  // values from 100 up to the threshold, now and then an edge value
                for (int i = 0; i < len; ++i) {
                    const int v = pick(100, std::clamp(m_threshold, 100, 32767));
                    s.push_back(pick(0, 60) == 0 ? edgeValue() : static_cast<std::int16_t>(pick(0, 1) ? v : -v));
                }
                break;
            default:  // edge values
                for (int i = 0; i < len; ++i)
                    s.push_back(edgeValue());
                break;
            }
        }
        s.resize(count);
        return s;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    std::int16_t edgeValue()
    {
        const std::int32_t t = std::clamp(m_threshold, 0, 32767);
        const int values[] = {0, 99, -99, 100, -100, t, -t, t + 1, -t - 1, t - 1, -32768, 32767, 5};
        const int v = values[pick(0, static_cast<int>(std::size(values)) - 1)];
        return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
    }
    std::mt19937& m_rng;
    std::int32_t m_threshold;
};

TEST(DetectorCrossCheck, MatchesThePlainRulesOnRandomStreams)
{
    common::setDecimalSeparator(QLatin1Char(','));
    const std::int32_t thresholds[] = {5000, 1000, 15000, 0, 1, 98, 99, 100, 32766, 32767, 32768, 40000, -1, -7};
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

        TMessdaten mdRef, mdDet;
        std::int32_t thrRef = 5000, thrDet = 5000;
        FakeView viewRef(mdRef), viewDet(mdDet);
        ReferenceDetector ref{mdRef, thrRef, viewRef};
        GateDetector det(mdDet, thrDet, viewDet);
        // Each side may change its own threshold at a cell, in the same way.
        const bool changeAtCells = pick(0, 3) == 0;
        auto atCell = [](std::int32_t& thr, const FakeView& v) {
            return [&thr, &v](int, int) { thr = 500 + 1700 * static_cast<std::int32_t>(v.cells.size() % 7); };
        };
        if (changeAtCells) {
            viewRef.onCell = atCell(thrRef, viewRef);
            viewDet.onCell = atCell(thrDet, viewDet);
        }

        auto setThreshold = [&] {
            const std::int32_t t = pick(0, 2) ? thresholds[pick(0, 2)] : thresholds[pick(0, static_cast<int>(std::size(thresholds)) - 1)];
            thrRef = thrDet = t;
        };
        setThreshold();
        // Buffer sizes: all alike, or varying a little (sample numbers then jump back and forth),
        // or anything from 0 bytes up.
        const int sizeMode = pick(0, 2);
        const std::int32_t fixedBytes = pick(0, 3) ? 2 * kBuffer : 2 * pick(1, 300);
        // Some runs start near the wrap of the sample numbers or of the buffer count.
        std::int32_t startCounter = 0;
        switch (pick(0, 5)) {
        case 0: startCounter = 486955; break;
        case 1: startCounter = 0x7FFFFFFF - 3; break;
        case 2: startCounter = pick(1, 0x7FFFFFFF); break;
        default: break;
        }
        ref.reset();
        det.resetForStart();
        ref.PufferZaehler = det.PufferZaehler = startCounter;

        const int buffers = pick(5, 40);
        for (int b = 0; b < buffers; ++b) {
            SCOPED_TRACE("buffer " + std::to_string(b));
            const std::int32_t size = sizeMode == 0   ? fixedBytes
                                      : sizeMode == 1 ? fixedBytes + pick(-6, 6)
                                      : (pick(0, 4) ? pick(0, 2 * 9000) : pick(0, 5));
            SignalGenerator gen(rng, thrDet);
            std::vector<char> bytes(1, 0);
            const std::vector<char> data = toBytes(gen.make(static_cast<std::size_t>(size / 2 + 1)));
            bytes.insert(bytes.end(), data.begin(), data.end());
            const char* start = bytes.data() + pick(0, 1);  // aligned or not

            ref.buffer(start, size);
            std::int32_t s = size;
            ASSERT_TRUE(det.AudioInBufferFilled(start, s));

            ASSERT_EQ(viewDet.events, viewRef.events);
            ASSERT_EQ(det.WertNr, ref.WertNr);
            ASSERT_EQ(det.PufferZaehler, ref.PufferZaehler);
            ASSERT_EQ(det.Messwert, ref.Messwert);
            ASSERT_EQ(det.AnzahlWerte, ref.AnzahlWerte);
            ASSERT_EQ(det.IstDunkel, ref.IstDunkel);
            ASSERT_EQ(det.LetzteDunkelNr, ref.LetzteDunkelNr);
            ASSERT_EQ(det.StartNr, ref.StartNr);
            ASSERT_EQ(mdDet.AnzahlSchranken, mdRef.AnzahlSchranken);
            ASSERT_EQ(mdDet.DatenVorhanden, mdRef.DatenVorhanden);
            ASSERT_EQ(mdDet.ZeitDunkel, mdRef.ZeitDunkel);
            ASSERT_EQ(mdDet.ZeitHell, mdRef.ZeitHell);
            ASSERT_EQ(thrDet, thrRef);

            // Between buffers: settings change, measurements restart.
            if (pick(0, 9) == 0)
                setThreshold();
            if (pick(0, 9) == 0)
                mdRef.Aufloesung = mdDet.Aufloesung = pick(0, 2);
            if (pick(0, 49) == 0 || (mdRef.AnzahlSchranken >= 10 && pick(0, 3) != 0)) {
                ref.reset();
                det.resetForStart();
            }
        }
    }
}

// The rules without the ten-barrier cap, one sample at a time, with full sample numbers.
struct PlainPhases {
    explicit PlainPhases(std::int32_t t) : threshold(t) {}
    std::int32_t threshold;
    bool dark = false;
    std::int64_t start = 0;
    std::int64_t last = 0;
    std::vector<DunkelPhase> phases;

    void sample(std::int64_t nr, std::int16_t v, std::size_t limit)
    {
        if (phases.size() >= limit)
            return;
        const std::int32_t a = v < 0 ? -v : v;
        if (!dark && a > threshold) {
            dark = true;
            start = last = nr;
        }
        if (dark) {
            if (a > threshold)
                last = nr;
            if (nr - last > 7 && a < 100) {
                dark = false;
                phases.push_back({start, last});
            }
        }
    }
};

TEST(EventDetectorCrossCheck, FindsThePlainRulesPhasesAndTheRunsFirstTenOnRandomStreams)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const std::int32_t thresholds[] = {5000, 1000, 15000, 0, 99, 100, 32767};
        std::int32_t threshold = thresholds[pick(0, static_cast<int>(std::size(thresholds)) - 1)];
        const int limit = pick(0, 2) ? 1000 : pick(1, 30);

        EventDetector events(threshold);
        events.start(limit);
        PlainPhases plain(threshold);
        TMessdaten md;
        FakeView view(md);
        GateDetector run(md, threshold, view);
        run.resetForStart();

        std::int64_t nr = 0;
        const int buffers = pick(5, 40);
        const bool varying = pick(0, 1) == 0;
        for (int b = 0; b < buffers; ++b) {
            const std::int32_t size = varying ? 2 * pick(0, 9000) + pick(0, 1) : 2 * kBuffer;
            SignalGenerator gen(rng, threshold);
            const std::vector<std::int16_t> samples = gen.make(static_cast<std::size_t>(size / 2 + 1));
            // The samples at an even or an odd address.
            const int offset = pick(0, 1);
            std::vector<char> bytes(static_cast<std::size_t>(offset), 0);
            const std::vector<char> data = toBytes(samples);
            bytes.insert(bytes.end(), data.begin(), data.end());
            const char* start = bytes.data() + offset;

            if (b > 0)
                for (std::int32_t i = 0; i < size / 2; ++i)
                    plain.sample(nr + i, samples[static_cast<std::size_t>(i)], static_cast<std::size_t>(limit));
            nr += size / 2;
            EXPECT_EQ(events.feed(start, size), plain.phases.size() < static_cast<std::size_t>(limit));
            std::int32_t s = size;
            if (!varying)  // the run's sample numbers follow the buffer count only with equal buffers
                run.AudioInBufferFilled(start, s);
            ASSERT_EQ(events.phasen(), plain.phases) << "buffer " << b;
        }
        if (varying)
            continue;
        const auto& phases = events.phasen();
        const int shared = std::min<int>(md.AnzahlSchranken, static_cast<int>(phases.size()));
        for (int k = 1; k <= shared; ++k) {
            SCOPED_TRACE("barrier " + std::to_string(k));
            EXPECT_EQ(md.ZeitDunkel[k], static_cast<double>(phases[k - 1].start - phases[0].start) / 22050);
            EXPECT_EQ(md.ZeitHell[k], static_cast<double>(phases[k - 1].ende - phases[0].start) / 22050);
        }
    }
}

TEST(EventDetector, GoesBeyondTenPhasesAndStopsAtItsLimitInMidBuffer)
{
    const std::int32_t threshold = 5000;
    EventDetector events(threshold);
    events.start(250);
    // Ignored first buffer, then 250 phases of 20 dark samples every 50 samples; the limit
    // falls in the middle of a buffer, where the 251st phase begins.
    const std::vector<char> ignored = toBytes(std::vector<std::int16_t>(kBuffer, kDark));
    EXPECT_TRUE(events.feed(ignored.data(), 2 * kBuffer));
    Stream stream;
    for (int k = 0; k < 260; ++k)
        stream.repeat(20, k % 2 ? kDark : -kDark).quiet(30);
    std::vector<std::int16_t> samples = stream.samples();
    samples.resize(3 * kBuffer, 0);
    const std::vector<char> bytes = toBytes(samples);
    bool more = true;
    int buffers = 0;
    for (; buffers < 3 && more; ++buffers)
        more = events.feed(bytes.data() + 2 * kBuffer * buffers, 2 * kBuffer);

    EXPECT_FALSE(more);
    EXPECT_EQ(buffers, 3);  // 250 x 50 samples end inside the third buffer
    ASSERT_EQ(events.phasen().size(), 250u);
    EXPECT_TRUE(events.fertig());
    EXPECT_FALSE(events.istDunkel());  // the 251st phase was not begun
    for (int k = 0; k < 250; ++k) {
        EXPECT_EQ(events.phasen()[k].start, kBuffer + 50 * k) << k;
        EXPECT_EQ(events.phasen()[k].ende, kBuffer + 50 * k + 19) << k;
    }
    // Later buffers are left alone; a new start counts afresh and ignores its first buffer.
    EXPECT_FALSE(events.feed(bytes.data(), 2 * kBuffer));
    EXPECT_EQ(events.phasen().size(), 250u);
    events.start(2);
    EXPECT_TRUE(events.phasen().empty());
    EXPECT_TRUE(events.feed(bytes.data(), 2 * kBuffer));
    EXPECT_TRUE(events.phasen().empty());
    EXPECT_FALSE(events.feed(bytes.data(), 2 * kBuffer));
    ASSERT_EQ(events.phasen().size(), 2u);
    EXPECT_EQ(events.phasen()[1].start, kBuffer + 50);
}

TEST(EventDetector, PhaseRunningOverTheBufferBorderAndSampleNumbersBeyond2To31)
{
    std::int32_t threshold = 5000;
    EventDetector events(threshold);
    events.start(3);
    // 2^31 samples of silence in large buffers first: the numbers count on beyond them.
    constexpr std::int32_t kLarge = 1 << 20;
    const std::vector<char> quiet = toBytes(std::vector<std::int16_t>(kLarge, 0));
    for (int b = 0; b < 2048; ++b)
        ASSERT_TRUE(events.feed(quiet.data(), 2 * kLarge));
    std::vector<std::int16_t> samples(2 * kBuffer, 0);
    for (int i = kBuffer - 10; i < kBuffer + 5; ++i)
        samples[static_cast<std::size_t>(i)] = kDark;
    const std::vector<char> bytes = toBytes(samples);
    EXPECT_TRUE(events.feed(bytes.data(), 2 * kBuffer));
    EXPECT_TRUE(events.istDunkel());
    EXPECT_TRUE(events.feed(bytes.data() + 2 * kBuffer, 2 * kBuffer));
    ASSERT_EQ(events.phasen().size(), 1u);
    const std::int64_t base = std::int64_t{1} << 31;
    EXPECT_EQ(events.phasen()[0].start, base + kBuffer - 10);
    EXPECT_EQ(events.phasen()[0].ende, base + kBuffer + 4);
}

// --- Samples lost by the recording ----------------------------------------------------------

// A stream with stretches taken out, delivered in buffers with each loss told before the
// buffer that holds its place: what the capture component tells its owner.
struct Delivery {
    std::vector<std::vector<std::int16_t>> buffers;
    std::vector<std::vector<FehlendeWerte>> losses;  // per buffer
};

struct Cut {
    std::int64_t at;      // where in the whole stream the lost stretch begins
    std::int64_t length;
};

Delivery deliver(const std::vector<std::int16_t>& whole, const std::vector<Cut>& cuts, std::int32_t bufferSize)
{
    std::vector<std::int16_t> delivered;
    std::vector<std::pair<std::int64_t, std::int64_t>> places;  // delivered position, length
    std::int64_t from = 0;
    for (const Cut& c : cuts) {
        delivered.insert(delivered.end(), whole.begin() + from, whole.begin() + c.at);
        places.emplace_back(static_cast<std::int64_t>(delivered.size()), c.length);
        from = c.at + c.length;
    }
    delivered.insert(delivered.end(), whole.begin() + from, whole.end());
    delivered.resize((delivered.size() + bufferSize - 1) / bufferSize * bufferSize, 0);
    Delivery d;
    for (std::size_t at = 0; at < delivered.size(); at += static_cast<std::size_t>(bufferSize)) {
        d.buffers.emplace_back(delivered.begin() + static_cast<std::ptrdiff_t>(at),
                               delivered.begin() + static_cast<std::ptrdiff_t>(at) + bufferSize);
        d.losses.emplace_back();
    }
    for (const auto& [position, length] : places) {
        FehlendeWerte f;
        f.vor = static_cast<std::int32_t>(position % bufferSize);
        f.anzahl = length;
        f.frueher = 100;
        f.spaeter = 50;
        f.unsicherheit = 7;
        d.losses[static_cast<std::size_t>(position / bufferSize)].push_back(f);
    }
    return d;
}

// Times after a loss are those the whole stream gives: the running numbers count the lost
// samples, wherever in a buffer they lie, the ignored first buffer included; the stretches
// where samples are missing are kept in the detector's numbers.
TEST_F(DetectorTest, LostSamplesCountIntoTheTimesAfterThem)
{
    struct Case {
        const char* what;
        std::vector<Cut> cuts;  // in the stream after the ignored first buffer of 4410 samples
    };
    // Barriers: dark at 1000, 9000, 20000, 30000 (each 200 samples), quiet in between.
    Stream stream;
    stream.quiet(1000).square(200).quiet(7800).square(200).quiet(10800).square(200).quiet(9800).square(200).quiet(6000);
    const Case cases[] = {
        {"no loss", {}},
        {"a loss between barriers 1 and 2", {{5000, 3000}}},
        {"a loss at a buffer's start", {{2 * kBuffer - kBuffer, 500}}},
        {"a loss before barrier 1", {{300, 600}}},
        {"a loss in the ignored first buffer", {{-2000, 300}}},
        {"two losses in one buffer", {{12000, 100}, {13000, 2000}}},
        {"losses in three buffers, one longer than a buffer", {{1500, 7000}, {22000, 50}, {25000, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int16_t> whole(static_cast<std::size_t>(kBuffer), 0);
        whole.insert(whole.end(), stream.samples().begin(), stream.samples().end());
        std::vector<Cut> cuts = c.cuts;
        for (Cut& cut : cuts)
            cut.at += kBuffer;
        const Delivery d = deliver(whole, cuts, kBuffer);

        detector.resetForStart();
        for (std::size_t b = 0; b < d.buffers.size(); ++b) {
            for (const FehlendeWerte& f : d.losses[b])
                detector.fehlendeWerte(f);
            feed(d.buffers[b]);
        }
        ASSERT_EQ(messdaten.AnzahlSchranken, 4);
        const int zero = kBuffer + 1000;
        expectBarrier(1, zero, kBuffer + 1000, kBuffer + 1199);
        expectBarrier(2, zero, kBuffer + 9000, kBuffer + 9199);
        expectBarrier(3, zero, kBuffer + 20000, kBuffer + 20199);
        expectBarrier(4, zero, kBuffer + 30000, kBuffer + 30199);
        ASSERT_TRUE(detector.nullpunkt().has_value());
        EXPECT_EQ(*detector.nullpunkt(), zero);

        // One stretch for each loss (those less than a second apart joined), in the whole
        // stream's numbers: from 100 before to 50 after.
        std::vector<Luecke> expected;
        for (const Cut& cut : cuts) {
            const Luecke l{cut.at - 100, cut.at + cut.length + 50, cut.length, 7};
            if (!expected.empty() && l.von <= expected.back().bis + Luecken::kZusammen) {
                expected.back().bis = l.bis;
                expected.back().anzahl += l.anzahl;
                expected.back().unsicherheit += l.unsicherheit;
            } else {
                expected.push_back(l);
            }
        }
        EXPECT_EQ(detector.luecken(), expected);
    }
    // A new start forgets them.
    detector.resetForStart();
    EXPECT_TRUE(detector.luecken().empty());
    EXPECT_FALSE(detector.nullpunkt().has_value());
}

// A dark phase that a loss falls into ends at its last dark sample before the loss when the
// samples after it are quiet, or goes on across it; the stretch tells where to look.
TEST_F(DetectorTest, DarkPhaseAcrossALoss)
{
    start();
    // Delivered: barrier 1 dark for 250 samples, then 1000 samples lost; barrier 2 dark for
    // 50 samples, 2000 lost, dark for 100 more; then eight short barriers.
    Stream s;
    s.quiet(100).square(250).quiet(500).square(150).quiet(100);
    for (int k = 0; k < 8; ++k)
        s.barrier(10);
    std::vector<std::int16_t> samples = s.samples();
    samples.resize(kBuffer, 0);
    detector.fehlendeWerte({350, 1000, 0, 0, 0});
    detector.fehlendeWerte({900, 2000, 0, 0, 0});
    feed(samples);
    ASSERT_EQ(messdaten.AnzahlSchranken, 10);
    const int zero = kBuffer + 100;
    expectBarrier(1, zero, zero, kBuffer + 349);
    expectBarrier(2, zero, kBuffer + 850 + 1000, kBuffer + 999 + 3000);
}

// The other kinds of barrier count lost samples the same way: with losses in the rest
// between dark phases (a step's spike decayed, a bright beam's tone going on), every time
// is the one the whole recording gives.
TEST_F(DetectorTest, EveryKindCountsLostSamplesIntoTheTimesAfterThem)
{
    using analogchain::Barrier;
    struct Case {
        Schrankenart::Art art;
        Barrier barrier;
    };
    const std::vector<analogchain::DarkPhase> phasen = {{0.5, 0.6}, {1.2, 1.25}, {2.0, 2.3}, {2.9, 3.0}};
    // 2000 samples lost at 0.85 s, 300 at 1.17 s (in the buffer in which the next phase
    // begins) and 4410 at 2.5 s (a whole buffer's worth).
    const std::vector<Cut> cuts = {{18742, 2000}, {25800, 300}, {55125, 4410}};
    for (const Case c : {Case{Schrankenart::Art::Einseitig, Barrier::UnipolarTone},
                         Case{Schrankenart::Art::Sprung, Barrier::LevelStep},
                         Case{Schrankenart::Art::Hell, Barrier::ToneWhileBright}}) {
        SCOPED_TRACE(Schrankenart::wort(c.art).toStdString());
        const analogchain::Recording rec =
            analogchain::record(phasen, analogchain::barrier(c.barrier, 12000), analogchain::baseChain(), 3.5);
        Schrankenart art;
        art.art = c.art;
        auto times = [&](const std::vector<Cut>& lost) {
            const Delivery d = deliver(rec.samples, lost, kBuffer);
            detector.resetForStart(art);
            for (std::size_t b = 0; b < d.buffers.size(); ++b) {
                for (const FehlendeWerte& f : d.losses[b])
                    detector.fehlendeWerte(f);
                feed(d.buffers[b]);
            }
            std::vector<double> t;
            for (int k = 1; k <= messdaten.AnzahlSchranken; ++k) {
                t.push_back(messdaten.ZeitDunkel[k]);
                t.push_back(messdaten.ZeitHell[k]);
            }
            return t;
        };
        const std::vector<double> whole = times({});
        ASSERT_EQ(whole.size(), 8u);
        EXPECT_EQ(times(cuts), whole);
    }
}

TEST(EventDetector, LostSamplesCountIntoThePhasesAfterThem)
{
    const std::int32_t threshold = 5000;
    Stream stream;
    stream.quiet(1000);
    for (int k = 0; k < 30; ++k)
        stream.repeat(20, kDark).quiet(980);
    std::vector<std::int16_t> whole(static_cast<std::size_t>(kBuffer), 0);
    whole.insert(whole.end(), stream.samples().begin(), stream.samples().end());
    // Losses in quiet stretches (one in the ignored first buffer, two in one buffer), and a
    // long one that takes phases with it, more than a second after the others.
    const std::vector<Cut> cuts = {{1000, 300}, {kBuffer + 100, 500}, {kBuffer + 1500, 300}, {kBuffer + 24500, 6000}};
    const Delivery d = deliver(whole, cuts, kBuffer);

    EventDetector events(threshold);
    events.start(1000);
    for (std::size_t b = 0; b < d.buffers.size(); ++b) {
        for (const FehlendeWerte& f : d.losses[b])
            events.fehlendeWerte(f);
        const std::vector<char> bytes = toBytes(d.buffers[b]);
        events.feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    // Phases lost whole are missing; the others keep the whole stream's numbers.
    std::vector<DunkelPhase> expected;
    for (int k = 0; k < 30; ++k) {
        const std::int64_t start = kBuffer + 1000 + 1000 * k;
        const bool lost = std::any_of(cuts.begin(), cuts.end(), [&](const Cut& c) { return start >= c.at && start < c.at + c.length; });
        if (!lost)
            expected.push_back({start, start + 19});
    }
    ASSERT_EQ(expected.size(), 24u);
    EXPECT_EQ(events.phasen(), expected);
    ASSERT_EQ(events.luecken().size(), 2u);
    EXPECT_EQ(events.luecken()[0], (Luecke{1000 - 100, kBuffer + 1500 + 300 + 50, 1100, 21}));
    EXPECT_EQ(events.luecken()[1], (Luecke{kBuffer + 24500 - 100, kBuffer + 24500 + 6000 + 50, 6000, 7}));
    EXPECT_EQ(events.nullpunkt(), std::optional<std::int64_t>(kBuffer + 1000));
}

TEST(LueckenText, NamesTheStretchFromTimeZeroAndHowSureTheCountIs)
{
    common::setDecimalSeparator(QLatin1Char(','));
    struct Case {
        Luecke luecke;
        std::optional<std::int64_t> nullpunkt;
        const char* text;
    };
    const Case cases[] = {
        {{100000 + 9041, 100000 + 13892, 4410, 110}, 100000,
         "zwischen 0,41 s und 0,63 s fehlen Abtastwerte (0,200 s \u00b1 0,005 s)"},
        {{1000, 5000, 2205, 0}, 2000, "zwischen 0,00 s und 0,14 s fehlen Abtastwerte (0,100 s)"},
        {{1000, 5000, 2205, 22}, 6000, "vor dem ersten Dunkelwerden fehlen Abtastwerte (0,100 s \u00b1 0,001 s)"},
        {{1000, 5000, 22050, 0}, std::nullopt, "vor dem ersten Dunkelwerden fehlen Abtastwerte (1,000 s)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lueckenText(c.luecke, c.nullpunkt), QString::fromUtf8(c.text));
    EXPECT_EQ(lueckenTexte({cases[0].luecke, cases[1].luecke}, 100000).count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(lueckenTexte({}, 0).isEmpty());
}

}  // namespace
