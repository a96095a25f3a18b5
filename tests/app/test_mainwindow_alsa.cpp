// The real recording path end to end: the main window records a generated run through the
// ALSA driver from alsa-lib's file plugin, and the grid shows the times the run implies.
#include "app/stringgrid.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "audio/demorun.h"
#include "audio/wavein_alsa.h"
#include "common/numfmt.h"
#include "mixer/mixer_simulated.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(MainWindowAlsa, RecordsAGeneratedRunThroughTheFilePlugin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    common::setDecimalSeparator(QLatin1Char(','));

    // The infile: a buffer's worth of quiet (the ignored first buffer), the run, and quiet
    // after it, longer than the recording reads (the plugin leaves buffers untouched past its end).
    const audio::DemoRun run = audio::makeDemoRun(11);
    std::vector<std::int16_t> samples(4410, 0);
    samples.insert(samples.end(), run.samples.begin(), run.samples.end());
    samples.resize(samples.size() + 22050 * 4, 0);
    const std::string raw = QFile::encodeName(dir.filePath(QStringLiteral("lauf.raw"))).toStdString();
    ASSERT_TRUE(audio::writeSampleFile(raw, samples, 22050, audio::SampleFileType::Raw));

    const std::string conf = QFile::encodeName(dir.filePath(QStringLiteral("alsa.conf"))).toStdString();
    {
        std::ofstream out(conf);
        out << "pcm.trilvanlauf {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
            << "  infile \"" << raw << "\"\n  format \"raw\"\n}\n";
    }
    qputenv("ALSA_CONFIG_PATH", QByteArray::fromStdString(std::string(snd_config_topdir()) + "/alsa.conf:" + conf));

    audio::AlsaWaveIn alsa("trilvanlauf");
    mixer::SimulatedMixerService mixer(mixer::demoSoundCard());
    {
        TForm1 form(MainWindowServices{&alsa, &mixer, nullptr});
        form.Dunkelundhell1->trigger();
        form.B_Start->click();
        ASSERT_TRUE(form.AudioIn->deviceOpen()) << form.AudioIn->errorText().toStdString();

        // Bounded wait for the tenth barrier; the plugin delivers as fast as it is read.
        QDeadlineTimer deadline(30000);
        while (form.AudioIn->deviceOpen() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(form.AudioIn->deviceOpen()) << "the recording did not finish";

        EXPECT_TRUE(form.Messdaten.DatenVorhanden);
        EXPECT_EQ(form.L_status->text(), QStringLiteral("  Messung beendet  "));
        EXPECT_EQ(form.AudioIn->lostFrames(), 0u);
        const std::int64_t start = run.firstAbove(0, 5000);
        for (int k = 1; k <= 10; ++k) {
            const double dark = double(run.firstAbove(k - 1, 5000) - start) / 22050.0;
            const double bright = double(run.lastAbove(k - 1, 5000) - start) / 22050.0;
            EXPECT_DOUBLE_EQ(form.Messdaten.ZeitDunkel[k], dark) << k;
            EXPECT_DOUBLE_EQ(form.Messdaten.ZeitHell[k], bright) << k;
            EXPECT_EQ(form.SG->cell(1, k), common::formatPattern(dark, 3)) << k;
            EXPECT_EQ(form.SG->cell(2, k), common::formatPattern(bright - 0.0002, 3)) << k;
        }
    }
    qunsetenv("ALSA_CONFIG_PATH");
    QDir::setCurrent(oldDir);
}

}  // namespace
