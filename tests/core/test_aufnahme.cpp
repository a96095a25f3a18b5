// Kept recording: what is kept between start and end, the limit, and the WAV file read
// back with libsndfile.
#include "core/aufnahme.h"
#include "common/errors.h"
#include "common/numfmt.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

// A rising ramp makes a lost, repeated or shifted sample visible at once, which constant samples
// would not. The values must stay within 16 bits to remain distinct, as they do for -2205 to 2205.
Samples counting(std::size_t count, int from = 0)
{
    Samples s(count);
    for (std::size_t n = 0; n < count; ++n)
        s[n] = static_cast<std::int16_t>(from + static_cast<int>(n));
    return s;
}

// The recording takes raw bytes and their count, so the samples are copied in the machine's own
// byte order. With extraBytes = 1 the buffer ends in half a sample, such as 101 bytes for 50
// samples.
void append(Aufnahme& a, const Samples& s, int extraBytes = 0)
{
    std::vector<char> bytes(2 * s.size() + static_cast<std::size_t>(extraBytes), '\x55');
    std::memcpy(bytes.data(), s.data(), 2 * s.size());
    a.append(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

TEST(Aufnahme, KeepsTheBuffersFromStartToEnd)
{
    Aufnahme a;
    append(a, counting(10));  // before any start: not kept
    EXPECT_TRUE(a.samples().empty());

    a.start();
    EXPECT_TRUE(a.isRunning());
    append(a, counting(100));
    append(a, counting(50, 100), 1);  // a last odd byte is ignored
    a.finish();
    EXPECT_FALSE(a.isRunning());
    append(a, counting(10, 999));  // after the end: not kept
    EXPECT_EQ(a.samples(), counting(150));
    EXPECT_DOUBLE_EQ(a.seconds(), 150.0 / 22050.0);
    EXPECT_FALSE(a.limitReached());

    a.start();  // the next measurement forgets the last
    EXPECT_TRUE(a.samples().empty());
    append(a, counting(3, -1));
    EXPECT_EQ(a.samples(), (Samples{-1, 0, 1}));
}

TEST(Aufnahme, StopsKeepingAtItsLimitAndSaysSo)
{
    struct Case {
        const char* name;
        std::size_t limit;
        std::vector<std::size_t> buffers;
        std::size_t kept;
        bool reached;
    };
    // The limit counts as reached only once a sample had to be dropped: 900 samples at a limit of
    // 900 leave the flag false, while one more sample after a full 600 sets it. A buffer that
    // crosses the limit is kept in part, here 100 of the fourth 300.
    const Case cases[] = {
        {"below the limit", 1000, {300, 300, 300}, 900, false},
        {"exactly up to the limit", 900, {300, 300, 300}, 900, false},
        {"across the limit inside a buffer", 1000, {300, 300, 300, 300, 300}, 1000, true},
        {"a buffer after a full recording", 600, {300, 300, 1}, 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aufnahme a(c.limit);
        a.start();
        int from = 0;
        for (std::size_t n : c.buffers) {
            append(a, counting(n, from));
            // Each buffer continues the ramp of the one before, so the kept samples can be
            // compared with a single counting(c.kept).
            from += static_cast<int>(n);
        }
        EXPECT_EQ(a.samples(), counting(c.kept));  // the beginning is what stays
        EXPECT_EQ(a.limitReached(), c.reached);
        EXPECT_TRUE(a.isRunning());  // the measurement goes on
    }

    common::setDecimalSeparator(QLatin1Char(','));
    EXPECT_EQ(Aufnahme().limitText(), QStringLiteral("Aufnahmegrenze erreicht: nur die ersten 10 min werden behalten"));
    // 22050 * 3 / 2 is 33075 samples, or 1.5 s. The text uses the regional separator, which is why
    // the comma is set above.
    EXPECT_EQ(Aufnahme(22050 * 3 / 2).limitText(),
              QStringLiteral("Aufnahmegrenze erreicht: nur die ersten 1,5 s werden behalten"));
    // Ten minutes at 22050 Hz are 600 * 22050 = 13230000 samples.
    EXPECT_EQ(Aufnahme::kStandardGrenze, 13230000u);
}

TEST(Aufnahme, SavesAWavFileAt22050HzSixteenBitMono)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Samples s = counting(4410, -2205);
    // The two ends of the 16-bit range replace ramp values, so clipping or scaling on the way
    // through the file would show.
    s[7] = -32768;
    s[8] = 32767;
    Aufnahme a;
    a.start();
    append(a, s);
    a.finish();
    const QString path = dir.filePath(QStringLiteral("lauf.wav"));
    a.save(path);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // This has to be an ASSERT: back is sized from s, but info.frames samples are read into it,
    // and a larger count would write past its end.
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(s.size()));
    Samples back(s.size());
    EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), info.frames);
    sf_close(file);
    EXPECT_EQ(back, s);

    // An empty recording is a valid file without frames.
    Aufnahme empty;
    // The recording was never started, and it is saved over the file from above. Zero frames
    // therefore also shows that the old contents were replaced.
    empty.save(path);
    file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 0);
    sf_close(file);
}

TEST(Aufnahme, WavFileNamesTheKindOfBarrierItWasMeasuredWith)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lauf.wav"));
    Schrankenart sprung;
    sprung.art = Schrankenart::Art::Sprung;
    sprung.vorzeichen = -1;
    sprung.zeitkonstante = 0.0125;
    sprung.mindestamplitude = 7000;
    Schrankenart hell;
    hell.art = Schrankenart::Art::Hell;
    for (const Schrankenart& art : {Schrankenart{}, sprung, hell}) {
        SCOPED_TRACE(art.text().toStdString());
        const Samples s = counting(4411, -2205);
        Aufnahme a;
        a.start();
        // The kind is set after start() and before the first buffer, and it must still be there
        // when save() runs after finish().
        a.setSchrankenart(art);
        append(a, s);
        a.finish();
        a.save(path);

        SF_INFO info{};
        SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        const char* comment = sf_get_string(file, SF_STR_COMMENT);
        ASSERT_NE(comment, nullptr);
        const char* software = sf_get_string(file, SF_STR_SOFTWARE);
        ASSERT_NE(software, nullptr);
        EXPECT_STREQ(software, "trilvan");
        // The comment is parsed back and compared as a whole Schrankenart, so sign, time constant
        // and minimum amplitude have to survive the text as well as the kind. The string belongs
        // to the open file and is used before sf_close.
        EXPECT_EQ(Schrankenart::ausText(QString::fromUtf8(comment)), art);
        Samples back(s.size());
        EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), static_cast<sf_count_t>(s.size()));
        sf_close(file);
        EXPECT_EQ(back, s);
    }
}

TEST(Aufnahme, SavingIntoAMissingFolderIsAFileError)
{
    QTemporaryDir dir;
    Aufnahme a;
    try {
        a.save(dir.filePath(QStringLiteral("fehlt/lauf.wav")));
        FAIL() << "no error";
    } catch (const common::FileError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.message(), QStringLiteral("Ungültiger Dateiname"));
    }
}

// Lost samples are kept as silence of their length where they belong, marked; the WAV file
// carries each mark as a cue point with a labelled region, which libsndfile reads back, and
// its samples are those of the recording with the silence.
TEST(Aufnahme, LostSamplesAreSilenceOfTheirLengthAndMarked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Aufnahme a(5000);
    a.start();
    // A gap is announced before the buffer it belongs to. The first number is its position within
    // that buffer, not counting other gaps, and the second is how many samples are missing.
    a.fehlendeWerte({0, 3, 0, 0, 0});       // before the first buffer
    append(a, counting(100, 1));
    a.fehlendeWerte({60, 40, 0, 0, 0});     // two in one buffer, told in any order
    a.fehlendeWerte({20, 5, 0, 0, 0});
    append(a, counting(100, 101));
    a.fehlendeWerte({0, 10000, 0, 0, 0});   // beyond the limit: silence up to it
    append(a, counting(100, 201));

    Samples expected(3, 0);
    const Samples first = counting(100, 1);
    expected.insert(expected.end(), first.begin(), first.end());
    const Samples second = counting(100, 101);
    expected.insert(expected.end(), second.begin(), second.begin() + 20);
    expected.insert(expected.end(), 5, 0);
    expected.insert(expected.end(), second.begin() + 20, second.begin() + 60);
    expected.insert(expected.end(), 40, 0);
    expected.insert(expected.end(), second.begin() + 60, second.end());
    // The kept part so far has 3 + 100 + 20 + 5 + 40 + 40 + 40 = 248 samples, so the last gap
    // starts at 248. Only 4752 zeros fit below the limit of 5000, yet its mark keeps the full
    // 10000. The buffer appended after it finds no room and is dropped.
    const std::size_t silenceFrom = expected.size();
    expected.resize(5000, 0);
    EXPECT_EQ(a.samples(), expected);
    EXPECT_TRUE(a.limitReached());
    EXPECT_EQ(a.marken(), (std::vector<Aufnahme::Marke>{{0, 3}, {123, 5}, {168, 40}, {silenceFrom, 10000}}));

    const QString path = dir.filePath(QStringLiteral("luecken.wav"));
    a.save(path);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(info.frames, 5000);
    Samples back(5000);
    EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), info.frames);
    EXPECT_EQ(back, expected);
    std::uint32_t count = 0;
    ASSERT_EQ(sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count), SF_TRUE);
    EXPECT_EQ(count, 4u);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(file, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 4u);
    const std::uint32_t positions[] = {0, 123, 168, static_cast<std::uint32_t>(silenceFrom)};
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Cue points are numbered from 1, whereas the array starts at 0. Their offsets count
        // frames of the saved recording, silence included, so the gap told as 60 appears at 3 +
        // 100 + 60 + 5 = 168.
        EXPECT_EQ(cues.cue_points[i].indx, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(cues.cue_points[i].sample_offset, positions[i]);
    }
    sf_close(file);
    // The region and label of each mark follow in the file's associated data list.
    const QByteArray bytes = [&] {
        // If the file cannot be opened the result is empty, and the searches below fail.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(bytes.contains(QByteArray("LIST")));
    EXPECT_TRUE(bytes.contains(QByteArray("adtl")));
    EXPECT_TRUE(bytes.contains(Aufnahme::markenText({168, 40})));
    EXPECT_EQ(Aufnahme::markenText({168, 40}), QByteArray("Luecke: 40 Abtastwerte fehlen, hier Stille"));

    // A new start forgets the marks.
    a.start();
    EXPECT_TRUE(a.marken().empty());
}

}  // namespace
