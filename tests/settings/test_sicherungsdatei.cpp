// What the program changed on the mixers, kept by the mixer component and in a file while the
// program runs: put back at the end (everything on the program's own card, only what the
// program did on a device the whole desktop shares), and at the next start after a run that
// ended without putting back, as far as it is still as that run left it. Simulated cards that
// keep a state record stand in for the ALSA and sound-server drivers here.
#include "common/errors.h"
#include "mixer/mixerrecord.h"
#include "settings/mixerselection.h"
#include "settings/sicherungsdatei.h"
#include "settingstestsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace settingstest;
using mixer::SimulatedMixerService;
using Op = SimulatedMixerService::Op;

// A card whose state the driver records, known by `identity`; `shared`: its inputs are the
// desktop's (a sound server's sources).
mixer::SimDevice recordedCard(const std::string& identity, bool shared)
{
    mixer::SimDevice device = card(shared ? "Server" : "Karte", {"A", "B", "C"}, Switch::Mute, {1, 0, 0});
    device.identity = identity;
    device.caps.shared = shared;
    return device;
}

QStringList files()
{
    return QDir(sicherungsdatei::ordner()).entryList({QStringLiteral("mischer-*.txt")}, QDir::Files);
}

class Sicherungsdatei : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // Each test begins with no file of an earlier run.
        QDir(sicherungsdatei::ordner()).removeRecursively();
    }

    // The files of this run, as if the run had ended without putting back: another boot's.
    static void endRunWithoutPuttingBack()
    {
        for (const QString& name : files()) {
            QFile f(QDir(sicherungsdatei::ordner()).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QByteArray text = f.readAll();
            f.close();
            const qsizetype boot = text.indexOf("boot ");
            ASSERT_GE(boot, 0);
            text.replace(boot + 5, 8, "00000000");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }
    }
};

// At the end: on the program's own card everything as before the start, also what someone else
// changed meanwhile (as it always was); on a shared device only what the program did, and not
// what someone changed after it.
TEST_F(Sicherungsdatei, TheEndPutsBackEverythingOnACardAndOnlyWhatTheProgramLeftOnASharedDevice)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "own card");
        start({recordedCard("k", shared)});
        const auto before = state(0);
        TMixerSicherung sicherung;
        EXPECT_TRUE(SichereMixer(mixer(), sicherung).isEmpty());
        m_settings = {0, 1, 5000};
        SchalteEingang(mixer(), m_settings);
        // On the shared device only the chosen input changed: the others are the desktop's.
        using Values = std::vector<std::int32_t>;
        EXPECT_EQ(volumes(0), (shared ? Values{1000, 2000, kFull, kFull, 1002, 2002} : Values{0, 0, kFull, kFull, 0, 0}));
        EXPECT_EQ(mutes(0), (shared ? Values{1, 0, 0} : Values{0, 0, 0}));
        // Someone else: input C (untouched by the program on the shared device) and input B
        // (the program's) change.
        sim().setValues(0, volumeId(2), {7, 7});
        sim().setValues(0, volumeId(1), {9, 9});

        const QString rest = StelleMixerZurueck(mixer(), sicherung);
        if (!shared) {
            EXPECT_EQ(state(0), before);
            EXPECT_TRUE(rest.isEmpty()) << rest.toStdString();
        } else {
            EXPECT_EQ(volumes(0), (std::vector<std::int32_t>{1000, 2000, 9, 9, 7, 7}));
            EXPECT_EQ(mutes(0), (std::vector<std::int32_t>{1, 0, 0}));
            EXPECT_EQ(rest, QStringLiteral("Inzwischen anders eingestellt und so gelassen:\nServer, B: Volume"));
        }
        EXPECT_TRUE(files().isEmpty());
    }
}

// While the program runs its records are in one file, replaced at every change; once
// everything is put back the file is gone.
TEST_F(Sicherungsdatei, KeptInAFileWhileRunningAndRemovedOnceEverythingIsBack)
{
    start({recordedCard("k", false)});
    TMixerSicherung sicherung;
    SichereMixer(mixer(), sicherung);
    ASSERT_EQ(files().size(), 1);
    const QString path = QDir(sicherungsdatei::ordner()).filePath(files().front());
    const auto recordsInFile = [&path] {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return mixer::parseRecords(f.readAll().toStdString());
    };
    const auto atStart = recordsInFile();
    ASSERT_EQ(atStart.size(), 1u);
    EXPECT_EQ(atStart[0].identity, "k");
    EXPECT_EQ(atStart[0].entries.size(), 10u) << "every control of the card";
    EXPECT_TRUE(std::none_of(atStart[0].entries.begin(), atStart[0].entries.end(),
                             [](const mixer::RecordEntry& e) { return e.changed; }));
    EXPECT_FALSE(QFile::permissions(sicherungsdatei::ordner()) & QFileDevice::ReadOther);

    m_settings = {0, 2, 5000};
    SchalteEingang(mixer(), m_settings);
    const auto records = recordsInFile();
    ASSERT_EQ(records.size(), 1u);
    const auto changed = std::count_if(records[0].entries.begin(), records[0].entries.end(),
                                       [](const mixer::RecordEntry& e) { return e.changed; });
    EXPECT_EQ(changed, 4) << "three volumes and the mute of A";

    EXPECT_TRUE(StelleMixerZurueck(mixer(), sicherung).isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

// A run that ended without putting back (killed, crashed) left its file: the next start puts
// back what is still as that run left it, leaves what someone changed since, says both, and
// removes the file. Then it takes its own snapshot of the mixers as they were before that run.
TEST_F(Sicherungsdatei, TheNextStartPutsBackWhatAnEndedRunLeftAsItLeftIt)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "own card");
        start({recordedCard("k", shared), recordedCard("weg", shared)});
        const auto before = state(0);
        {
            TMixerSicherung sicherung;
            SichereMixer(mixer(), sicherung);
            for (std::int32_t geraet : {0, 1}) {
                m_settings = {geraet, 1, 5000};
                SchalteEingang(mixer(), m_settings);
            }
        }
        m_mixer.reset();  // the run ends without "Ende"
        endRunWithoutPuttingBack();
        // Since then someone changed input B's volume, which the program had set; and the second
        // card is gone.
        sim().setValues(0, volumeId(1), {5, 5});
        sim().failOn(SimulatedMixerService::Failure(Op::Open).forDevice(1));
        m_mixer = std::make_unique<TAudioMixer>(nullptr, m_sim.get());

        TMixerSicherung sicherung;
        const QString hinweis = SichereMixer(mixer(), sicherung);
        EXPECT_TRUE(hinweis.startsWith(QStringLiteral("Das Programm wurde zuletzt beendet, ohne")))
            << hinweis.toStdString();
        EXPECT_TRUE(hinweis.contains(QStringLiteral("inzwischen verändert, so gelassen: B: Volume")))
            << hinweis.toStdString();
        EXPECT_TRUE(hinweis.contains(QStringLiteral("nicht gefunden, nicht zurückgesetzt"))) << hinweis.toStdString();
        auto expected = before;
        expected[7] = {5, 5};
        EXPECT_EQ(state(0), expected);
        // The old file is gone; this run keeps one of its own.
        ASSERT_EQ(files().size(), 1);
        EXPECT_TRUE(StelleMixerZurueck(mixer(), sicherung).isEmpty());
        EXPECT_TRUE(files().isEmpty());
        sim().clearFailures();
    }
}

// A file whose run still runs (another instance of the program) is left alone.
TEST_F(Sicherungsdatei, AFileOfARunThatStillRunsIsLeftAlone)
{
    start({recordedCard("k", false)});
    TMixerSicherung first;
    SichereMixer(mixer(), first);
    m_settings = {0, 1, 5000};
    SchalteEingang(mixer(), m_settings);
    const auto switched = state(0);

    TAudioMixer second(nullptr, &sim());
    TMixerSicherung sicherung;
    EXPECT_TRUE(SichereMixer(second, sicherung).isEmpty());
    EXPECT_EQ(state(0), switched);
    EXPECT_EQ(files().size(), 2);
}

// A write back that the driver refuses: the rest is put back, the refused value is said with the
// driver's words and stays in the file, so that the next start tries again.
TEST_F(Sicherungsdatei, ARefusedWriteBackIsSaidAndTriedAgainAtTheNextStart)
{
    start({recordedCard("k", false)});
    const auto before = state(0);
    TMixerSicherung sicherung;
    SichereMixer(mixer(), sicherung);
    m_settings = {0, 2, 5000};
    SchalteEingang(mixer(), m_settings);
    sim().failOn(SimulatedMixerService::Failure(Op::SetControlValues).forId(volumeId(2)).failing(1));

    const QString rest = StelleMixerZurueck(mixer(), sicherung);
    EXPECT_EQ(rest, QStringLiteral("Nicht zurückgesetzt (beim nächsten Start wird es noch einmal versucht):\n"
                                   "Karte, C: Volume: simulierter Fehler 1"));
    auto expected = before;
    expected[9] = {kFull, kFull};
    EXPECT_EQ(state(0), expected);
    ASSERT_EQ(files().size(), 1);

    m_mixer.reset();
    endRunWithoutPuttingBack();
    m_mixer = std::make_unique<TAudioMixer>(nullptr, m_sim.get());
    TMixerSicherung next;
    EXPECT_TRUE(SichereMixer(mixer(), next).contains(QStringLiteral("Karte: zurückgesetzt: C: Volume")));
    EXPECT_EQ(state(0), before);
}

// A write that the driver refuses while switching is raised with the driver's words, after the
// other lines were switched.
TEST_F(Sicherungsdatei, ARefusedSwitchIsAnErrorWithTheDriversWords)
{
    start({recordedCard("k", false)});
    sim().failOn(SimulatedMixerService::Failure(Op::SetControlValues).forId(muteId(0)));
    m_settings = {0, 2, 5000};
    try {
        SchalteEingang(mixer(), m_settings);
        ADD_FAILURE() << "no error";
    } catch (const common::AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Eingang „A“ nicht ausgeschaltet: simulierter Fehler 1"));
    }
    EXPECT_EQ(volumes(0), (std::vector<std::int32_t>{0, 0, 0, 0, kFull, kFull}));
    EXPECT_EQ(mutes(0), (std::vector<std::int32_t>{1, 0, 0}));
}

TEST(MixerRecords, TextFormKeepsEveryFieldAsItWas)
{
    const std::vector<mixer::DeviceRecord> records{
        {"server:unix:/run/x", "Pipe\tWire", true,
         {{"a\tvolume", "Mik\\ro\nfon: Lautstärke", "78643 72089", "65536 65536", true},
          {"a\tmute", "Stumm", "1", "1", false}}},
        {"alsa:hw:CARD=PCH", "HDA Intel", false, {}},
    };
    const std::vector<mixer::DeviceRecord> back = mixer::parseRecords(mixer::formatRecords(records));
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t d = 0; d < 2; ++d) {
        EXPECT_EQ(back[d].identity, records[d].identity);
        EXPECT_EQ(back[d].deviceName, records[d].deviceName);
        EXPECT_EQ(back[d].shared, records[d].shared);
        ASSERT_EQ(back[d].entries.size(), records[d].entries.size());
        for (std::size_t e = 0; e < back[d].entries.size(); ++e) {
            EXPECT_EQ(back[d].entries[e].key, records[d].entries[e].key);
            EXPECT_EQ(back[d].entries[e].label, records[d].entries[e].label);
            EXPECT_EQ(back[d].entries[e].before, records[d].entries[e].before);
            EXPECT_EQ(back[d].entries[e].written, records[d].entries[e].written);
            EXPECT_EQ(back[d].entries[e].changed, records[d].entries[e].changed);
        }
    }
    // Damaged text gives what could be understood.
    EXPECT_TRUE(mixer::parseRecords("wert\tohne\tgeraet\n").empty());
    EXPECT_EQ(mixer::parseRecords("geraet\tx\ty\t0\nwert\tzu\twenig\n")[0].entries.size(), 0u);
}

}  // namespace
