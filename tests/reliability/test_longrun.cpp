// A long run: ten minutes of audio, a run past ten barriers every five seconds, fed through
// alsa-lib's file plugin (unpaced, so it takes seconds) and measured back to back through
// the main window. Every measurement must be exact, and memory must stay flat.
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/blockmem.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "common/numfmt.h"
#include "mixer/mixer_simulated.h"
#include "tests/reliability/reliabilitysupport.h"

#include <QLabel>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRate = 22050;
constexpr int kSlots = 120;            // runs, one every five seconds: ten minutes
constexpr std::int64_t kSlot = 5 * kRate;
constexpr int kThreshold = 5000;

struct Slot {
    std::int64_t firstDark = 0;  // stream position of barrier 1's dark start
    std::array<double, 11> dark{};
    std::array<double, 11> bright{};
};

// An open file descriptor, closed at the end.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST(LongRun, TenMinutesOfRunsMeasuredBackToBack)
{
    testsupport::InTemporaryFolder folder;
    common::setDecimalSeparator(QLatin1Char(','));

    // The stream: run j of the demo sequence from second 5j on, quiet between and after.
    std::vector<std::int16_t> stream;
    stream.reserve(static_cast<std::size_t>(kSlots * kSlot + 3 * kRate));
    std::vector<Slot> runs(kSlots);
    for (int j = 0; j < kSlots; ++j) {
        const audio::DemoRun run = audio::makeDemoRun(31, static_cast<std::uint64_t>(j));
        ASSERT_LE(static_cast<std::int64_t>(run.samples.size()), kSlot);
        const std::int64_t base = static_cast<std::int64_t>(stream.size());
        stream.insert(stream.end(), run.samples.begin(), run.samples.end());
        stream.resize(static_cast<std::size_t>(base + kSlot), 0);
        const std::int64_t start = run.firstAbove(0, kThreshold);
        runs[j].firstDark = base + start;
        for (int k = 1; k <= 10; ++k) {
            runs[j].dark[k] = static_cast<double>(run.firstAbove(k - 1, kThreshold) - start) / kRate;
            runs[j].bright[k] = static_cast<double>(run.lastAbove(k - 1, kThreshold) - start) / kRate;
        }
    }
    stream.resize(stream.size() + 3 * kRate, 0);
    const std::string raw = reliability::nativePath(folder, "zehn-minuten.raw");
    ASSERT_TRUE(audio::writeSampleFile(raw, stream, kRate, audio::SampleFileType::Raw));

    // The plugin reads from a descriptor that stays open, so each recording (each opening
    // of the device) goes on where the one before stopped reading.
    Descriptor in;
    in.fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in.fd, 0);
    reliability::AlsaTestConfig config(reliability::nativePath(folder, "lang.conf"),
                                       "pcm.h10lang {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                                       "  infile " + std::to_string(in.fd) + "\n  format \"raw\"\n}\n");
    ASSERT_TRUE(config.written());

    audio::AlsaWaveIn alsa("h10lang");
    mixer::SimulatedMixerService mixer(mixer::demoSoundCard());
    TForm1 form(MainWindowServices{&alsa, &mixer, nullptr});
    form.Dunkelundhell1->trigger();

    int measured = 0;
    int lastSlot = -1;
    bool lostBefore = false;  // the previous recording lost frames (then a run may be skipped)
    int skipped = 0;
    std::size_t blocksAtTen = 0;
    std::size_t heapAtTen = 0;
    for (;;) {
        // The recording reads on from here; its first buffer (4410 samples) is not examined.
        const std::int64_t position = ::lseek(in.fd, 0, SEEK_CUR) / 2;
        const std::int64_t firstExamined = position + 4410;
        int slot = 0;
        while (slot < kSlots && runs[slot].firstDark < firstExamined)
            ++slot;
        if (slot == kSlots)
            break;  // no whole run left
        SCOPED_TRACE("measurement " + std::to_string(measured + 1) + ", run " + std::to_string(slot));
        if (!lostBefore) {
            EXPECT_EQ(slot, lastSlot + 1) << "a run was skipped";
        }
        skipped += slot - lastSlot - 1;

        form.B_Start->click();
        ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();
        ASSERT_TRUE(reliability::waitUntil([&] { return !form.AudioIn->deviceOpen(); }, 120000));
        ASSERT_EQ(form.Messdaten.AnzahlSchranken, 10);
        EXPECT_EQ(form.L_status->text(), QStringLiteral("  Messung beendet  "));
        for (int k = 1; k <= 10; ++k) {
            SCOPED_TRACE("barrier " + std::to_string(k));
            ASSERT_EQ(form.Messdaten.ZeitDunkel[k], runs[slot].dark[k]);
            ASSERT_EQ(form.Messdaten.ZeitHell[k], runs[slot].bright[k]);
            ASSERT_EQ(form.SG->cell(1, k), common::formatPattern(runs[slot].dark[k], 3));
            ASSERT_EQ(form.SG->cell(2, k), common::formatPattern(runs[slot].bright[k] - 0.0002, 3));
        }
        lostBefore = form.AudioIn->lostFrames() > 0;
        lastSlot = slot;
        ++measured;
        testsupport::pump();
        if (measured == 10) {
            // Caches that fill once are full by now.
            blocksAtTen = audio::blockmem::liveBlocks();
            heapAtTen = reliability::liveHeapBytes();
        }
    }

    const double minutes = static_cast<double>(::lseek(in.fd, 0, SEEK_CUR)) / 2 / kRate / 60;
    std::printf("[ figures  ] %d measurements of %d runs, %d skipped, %.2f minutes of audio fed\n", measured, kSlots,
                skipped, minutes);
    EXPECT_EQ(measured + skipped, kSlots);
    EXPECT_GE(minutes, 9.9);
    // Memory flat: the capture blocks as they were, the heap within a small slack.
    EXPECT_EQ(audio::blockmem::liveBlocks(), blocksAtTen);
    const std::size_t heapAtEnd = reliability::liveHeapBytes();
    EXPECT_LT(heapAtEnd, heapAtTen + 256 * 1024) << heapAtTen << " -> " << heapAtEnd;
}

}  // namespace
