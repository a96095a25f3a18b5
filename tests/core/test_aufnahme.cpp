// Kept recording: what is kept between start and end, the limit, and the WAV file read
// back with libsndfile.
#include "core/aufnahme.h"
#include "common/errors.h"
#include "common/numfmt.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

Samples counting(std::size_t count, int from = 0)
{
    Samples s(count);
    for (std::size_t n = 0; n < count; ++n)
        s[n] = static_cast<std::int16_t>(from + static_cast<int>(n));
    return s;
}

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
            from += static_cast<int>(n);
        }
        EXPECT_EQ(a.samples(), counting(c.kept));  // the beginning is what stays
        EXPECT_EQ(a.limitReached(), c.reached);
        EXPECT_TRUE(a.isRunning());  // the measurement goes on
    }

    common::setDecimalSeparator(QLatin1Char(','));
    EXPECT_EQ(Aufnahme().limitText(), QStringLiteral("Aufnahmegrenze erreicht: nur die ersten 10 min werden behalten"));
    EXPECT_EQ(Aufnahme(22050 * 3 / 2).limitText(),
              QStringLiteral("Aufnahmegrenze erreicht: nur die ersten 1,5 s werden behalten"));
    EXPECT_EQ(Aufnahme::kStandardGrenze, 13230000u);
}

TEST(Aufnahme, SavesAWavFileAt22050HzSixteenBitMono)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Samples s = counting(4410, -2205);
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
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(s.size()));
    Samples back(s.size());
    EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), info.frames);
    sf_close(file);
    EXPECT_EQ(back, s);

    // An empty recording is a valid file without frames.
    Aufnahme empty;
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

}  // namespace
