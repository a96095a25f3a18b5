// Test cards for the simulated mixer and a fixture with its own current folder for trilvan.cfg.
#pragma once

#include "common/errorbox.h"
#include "mixer/amixer.h"
#include "mixer/mixer_simulated.h"
#include "settings/grundeinstellungen.h"
#include "tests/support/testsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace settingstest {

constexpr std::int32_t kFull = 65535;

// How the recording inputs of a test card are switched: a mute control on each input, or
// the recording destination's multiplexer or mixer list (then the inputs have no mute).
enum class Switch { Mute, Mux, MixerList };

// Control ids of a test card.
constexpr std::uint32_t kPlayVolume = 1, kPlayMute = 2, kRecVolume = 3, kRecMute = 4, kList = 5;
constexpr std::uint32_t volumeId(std::size_t input) { return 10 + 2 * static_cast<std::uint32_t>(input); }
constexpr std::uint32_t muteId(std::size_t input) { return 11 + 2 * static_cast<std::uint32_t>(input); }
constexpr std::uint32_t lineId(std::size_t input) { return 0x100 + static_cast<std::uint32_t>(input); }

// Recording volumes at the start: input j has 1000 + j left and 2000 + j right.
inline std::int32_t startLeft(std::size_t input) { return 1000 + static_cast<std::int32_t>(input); }
inline std::int32_t startRight(std::size_t input) { return 2000 + static_cast<std::int32_t>(input); }

// A card with a playback destination and a recording destination (volume 30000/31000, muted)
// whose inputs have two-channel volumes and are switched as `how` says. `switches`: the
// inputs' mutes or list entries; by default every input muted, or the first one listed as
// selected.
inline mixer::SimDevice card(const std::string& name, const std::vector<std::string>& inputs, Switch how,
                             std::vector<std::int32_t> switches = {})
{
    using namespace mixer;
    if (switches.empty()) {
        switches.assign(inputs.size(), how == Switch::Mute ? 1 : 0);
        if (how != Switch::Mute && !inputs.empty())
            switches[0] = 1;
    }
    SimDevice device;
    device.caps.productName = name;
    SimDestination playback;
    playback.line = SimLine{"Wiedergabe", 0, 2, {simVolume(kPlayVolume, {40000, 40000}), simMute(kPlayMute, 0)}};
    SimDestination recording;
    recording.line = SimLine{"Aufnahme", 1, 2, {simVolume(kRecVolume, {30000, 31000}, 0), simMute(kRecMute, 1)}};
    std::vector<SimListEntry> entries;
    for (std::size_t j = 0; j < inputs.size(); ++j) {
        SimLine source{inputs[j], lineId(j), 2, {simVolume(volumeId(j), {startLeft(j), startRight(j)}, 0)}};
        if (how == Switch::Mute)
            source.controls.push_back(simMute(muteId(j), switches[j]));
        else
            entries.push_back(SimListEntry{lineId(j), inputs[j], switches[j]});
        recording.sources.push_back(source);
    }
    if (how != Switch::Mute)
        recording.line.controls.push_back(
            simList(kList, how == Switch::Mux ? kControlTypeMux : kControlTypeMixer, entries));
    device.destinations = {playback, recording};
    return device;
}

// A card with its playback destination only.
inline mixer::SimDevice cardWithoutRecording(const std::string& name)
{
    mixer::SimDevice device = card(name, {}, Switch::Mute);
    device.destinations.resize(1);
    return device;
}

// The user picks item `index` from the drop-down list.
inline void pick(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

inline QStringList items(const QComboBox* box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

inline void expectSettings(const TGrundeinstellungen& s, int geraetNr, int eingangNr, int mindestamplitude)
{
    EXPECT_EQ(s.GeraetNr, geraetNr);
    EXPECT_EQ(s.EingangNr, eingangNr);
    EXPECT_EQ(s.Mindestamplitude, mindestamplitude);
}

// Each value twice: the expected left and right volumes of lines set to both channels alike.
inline std::vector<std::int32_t> both(const std::vector<std::int32_t>& volumes)
{
    std::vector<std::int32_t> result;
    for (const std::int32_t v : volumes)
        result.insert(result.end(), {v, v});
    return result;
}


// Runs in a temporary current folder, where trilvan.cfg then lives; holds a simulated
// mixer with the cards given to start() and the mixer component on it.
class SettingsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }

    void TearDown() override
    {
        m_mixer.reset();
        m_sim.reset();
        QDir::setCurrent(m_oldDir);
    }

    // `prepare` runs before the mixer component opens device 0 (for injected failures).
    void start(std::vector<mixer::SimDevice> devices,
               const std::function<void(mixer::SimulatedMixerService&)>& prepare = {})
    {
        m_mixer.reset();
        m_inputs.clear();
        for (const mixer::SimDevice& d : devices)
            m_inputs.push_back(d.destinations.size() > 1 ? d.destinations[1].sources.size() : 0);
        m_sim = std::make_unique<mixer::SimulatedMixerService>(mixer::SimTopology{std::move(devices)});
        if (prepare)
            prepare(*m_sim);
        m_mixer = std::make_unique<TAudioMixer>(nullptr, m_sim.get());
    }

    mixer::SimulatedMixerService& sim() { return *m_sim; }
    TAudioMixer& mixer() { return *m_mixer; }

    // The recording inputs' volumes, left and right, input by input.
    std::vector<std::int32_t> volumes(std::uint32_t device) const
    {
        std::vector<std::int32_t> result;
        for (std::size_t j = 0; j < m_inputs.at(device); ++j) {
            const std::vector<std::int32_t> v = m_sim->values(device, volumeId(j));
            result.insert(result.end(), v.begin(), v.end());
        }
        return result;
    }

    std::vector<std::int32_t> mutes(std::uint32_t device) const
    {
        std::vector<std::int32_t> result;
        for (std::size_t j = 0; j < m_inputs.at(device); ++j) {
            const std::vector<std::int32_t> v = m_sim->values(device, muteId(j));
            result.insert(result.end(), v.begin(), v.end());
        }
        return result;
    }

    std::vector<std::int32_t> list(std::uint32_t device) const { return m_sim->values(device, kList); }

    // Every control value of a test card.
    std::vector<std::vector<std::int32_t>> state(std::uint32_t device) const
    {
        std::vector<std::vector<std::int32_t>> result;
        for (std::uint32_t id : {kPlayVolume, kPlayMute, kRecVolume, kRecMute, kList})
            result.push_back(m_sim->values(device, id));
        for (std::size_t j = 0; j < m_inputs.at(device); ++j) {
            result.push_back(m_sim->values(device, volumeId(j)));
            result.push_back(m_sim->values(device, muteId(j)));
        }
        return result;
    }

    static QByteArray fileBytes()
    {
        QFile file(QStringLiteral("trilvan.cfg"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The lines of trilvan.cfg, each of which must end with CR LF.
    static QStringList fileLines()
    {
        const QString text = QString::fromLatin1(fileBytes());
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    QTemporaryDir m_dir;
    QString m_oldDir;
    std::vector<std::size_t> m_inputs;
    std::unique_ptr<mixer::SimulatedMixerService> m_sim;
    std::unique_ptr<TAudioMixer> m_mixer;
    TGrundeinstellungen m_settings;
};

}  // namespace settingstest
