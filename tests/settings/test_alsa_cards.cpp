// Real sound cards: every card of tests/mixer/cards (dumps of "alsactl store" from public ALSA
// reports) loaded as a test sound card by the control plugin, and run through the ALSA mixer
// driver, the snapshot, the start, the settings dialog's input list and "Ende". The card's
// controls are read back through the plugin, as another program would see them.
#include "mixer/amixer.h"
#include "mixer/mixer_alsa.h"
#include "settings/config_u.h"
#include "settings/mixerselection.h"
#include "tests/support/testsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kCorpus = QStringLiteral(TRILVAN_SOURCE_DIR "/tests/mixer/cards");

// The dump's own comment says whether the card can record ("# Capture PCM: yes ...").
bool dumpSaysItRecords(const QString& path)
{
    for (const QByteArray& line : testsupport::fileContents(path).split('\n'))
        if (line.startsWith("# Capture PCM:"))
            return line.mid(14).trimmed().startsWith("yes");
    ADD_FAILURE() << path.toStdString() << " does not say whether the card can record";
    return false;
}

// Every card of the corpus as control device "<file name without .state>" over a working copy
// in a temporary folder; a card that can record also gets a capture PCM of that name (alsa-lib's
// null PCM), which is how the driver learns that it records. The configuration must be in place
// before alsa-lib reads its configuration in this process.
class CorpusCards : public testing::Environment {
public:
    static QString copyOf(const QString& card) { return s_dir->filePath(card + QStringLiteral(".state")); }

    void SetUp() override
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        QByteArray config = "ctl_type.trilvantest { lib \"" TRILVAN_CTLTEST_PLUGIN "\" }\n";
        for (const QString& file : QDir(kCorpus).entryList({QStringLiteral("*.state")}, QDir::Files)) {
            const QString card = file.chopped(6);
            config += "ctl.\"" + card.toUtf8() + "\" { type trilvantest card \"" + copyOf(card).toUtf8() + "\" }\n";
            if (dumpSaysItRecords(QDir(kCorpus).filePath(file)))
                config += "pcm.\"" + card.toUtf8() + "\" { type null }\n";
        }
        const QString path = s_dir->filePath(QStringLiteral("corpus.conf"));
        testsupport::writeFile(path, config);
        const QString system = QString::fromLocal8Bit(snd_config_topdir()) + QStringLiteral("/alsa.conf");
        qputenv("ALSA_CONFIG_PATH", (system + QLatin1Char(':') + path).toLocal8Bit());
        snd_config_update_free_global();
    }

    void TearDown() override
    {
        snd_config_update_free_global();
        qunsetenv("ALSA_CONFIG_PATH");
        qunsetenv("TRILVAN_ALSA_MIXERS");
        s_dir.reset();
    }

private:
    static inline std::unique_ptr<QTemporaryDir> s_dir;
};

[[maybe_unused]] testing::Environment* const g_corpus = testing::AddGlobalTestEnvironment(new CorpusCards);

// The card as it was published.
void freshCard(const QString& card)
{
    QFile::remove(CorpusCards::copyOf(card));
    ASSERT_TRUE(QFile::copy(QDir(kCorpus).filePath(card + QStringLiteral(".state")), CorpusCards::copyOf(card)));
    QFile(CorpusCards::copyOf(card)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

struct CtlDeleter {
    void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};

// Every control of a card, read through the plugin: "IFACE 'name' index device subdevice" to
// its values as text (integers, booleans and items as numbers, bytes in hex).
std::map<std::string, std::string> controlsOfCard(const QString& card)
{
    std::map<std::string, std::string> result;
    snd_ctl_t* raw = nullptr;
    if (snd_ctl_open(&raw, card.toUtf8().constData(), 0) < 0) {
        ADD_FAILURE() << "card " << card.toStdString() << " does not open";
        return result;
    }
    std::unique_ptr<snd_ctl_t, CtlDeleter> ctl(raw);
    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_list_malloc(&list);
    snd_ctl_elem_info_malloc(&info);
    snd_ctl_elem_value_malloc(&value);
    snd_ctl_elem_list(ctl.get(), list);
    const unsigned count = snd_ctl_elem_list_get_count(list);
    snd_ctl_elem_list_alloc_space(list, count);
    snd_ctl_elem_list(ctl.get(), list);
    for (unsigned i = 0; i < count; ++i) {
        snd_ctl_elem_id_t* id = nullptr;
        snd_ctl_elem_id_malloc(&id);
        snd_ctl_elem_list_get_id(list, i, id);
        snd_ctl_elem_info_set_id(info, id);
        snd_ctl_elem_value_set_id(value, id);
        std::string key = std::string(snd_ctl_elem_iface_name(snd_ctl_elem_id_get_interface(id))) + " '" +
                          snd_ctl_elem_id_get_name(id) + "' " + std::to_string(snd_ctl_elem_id_get_index(id)) + ' ' +
                          std::to_string(snd_ctl_elem_id_get_device(id)) + ' ' +
                          std::to_string(snd_ctl_elem_id_get_subdevice(id));
        std::string text;
        if (snd_ctl_elem_info(ctl.get(), info) < 0 || snd_ctl_elem_read(ctl.get(), value) < 0) {
            text = "unreadable";
        } else {
            const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
            const unsigned values = snd_ctl_elem_info_get_count(info);
            if (type == SND_CTL_ELEM_TYPE_BYTES || type == SND_CTL_ELEM_TYPE_IEC958) {
                const std::size_t size = type == SND_CTL_ELEM_TYPE_BYTES ? values : sizeof(snd_aes_iec958_t);
                // The IEC958 status shares the value's byte area.
                const auto* bytes = static_cast<const unsigned char*>(snd_ctl_elem_value_get_bytes(value));
                for (std::size_t k = 0; k < size; ++k)
                    text += QByteArray::number(bytes[k] | 0x100, 16).mid(1).toStdString();
            } else {
                for (unsigned k = 0; k < values; ++k) {
                    long v = type == SND_CTL_ELEM_TYPE_ENUMERATED ? snd_ctl_elem_value_get_enumerated(value, k)
                                                                   : snd_ctl_elem_value_get_integer(value, k);
                    text += (k ? "," : "") + std::to_string(v);
                }
            }
        }
        result[key] = text;
        snd_ctl_elem_id_free(id);
    }
    snd_ctl_elem_value_free(value);
    snd_ctl_elem_info_free(info);
    snd_ctl_elem_list_free_space(list);
    snd_ctl_elem_list_free(list);
    return result;
}

// The values of one mixer control of a card, as the plugin holds them.
std::string mixerControl(const std::map<std::string, std::string>& controls, const std::string& name, unsigned index)
{
    const auto it = controls.find("MIXER '" + name + "' " + std::to_string(index) + " 0 0");
    return it == controls.end() ? "missing" : it->second;
}

QStringList items(const QComboBox* box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

// What says that the card records from an input alone: a control and its values (numbers, one per
// channel, items by their index, switches 1 for on).
struct Records {
    const char* control;
    unsigned index;
    const char* values;
};

struct Input {
    const char* name;  // as the input list shows it
    std::vector<Records> records;
};

struct RealCard {
    const char* card;  // file name in tests/mixer/cards, without .state
    std::vector<Input> inputs;
};

const RealCard kRealCards[] = {
    // "PCM Capture Source" with capture switches that follow the choice (the USB case).
    {"usb-asus-xonar-u7",
     {{"Mic", {{"PCM Capture Source", 0, "0"}, {"Mic Capture Switch", 0, "1"}, {"Line Capture Switch", 0, "0"}}},
      {"Line", {{"PCM Capture Source", 0, "1"}, {"Mic Capture Switch", 0, "0"}, {"Line Capture Switch", 0, "1"}}}}},
    // Selector, own volumes and switches, and a choice without controls ("Mixer").
    {"usb-cmedia-true-hd-pcm-capture-source",
     {{"Mic",
       {{"PCM Capture Source", 0, "0"}, {"Mic Capture Volume", 0, "28,28"}, {"Mic Capture Switch", 0, "1"},
        {"Line Capture Volume", 0, "0,0"}, {"Line Capture Switch", 0, "0"}}},
      {"Line",
       {{"PCM Capture Source", 0, "1"}, {"Mic Capture Volume", 0, "0,0"}, {"Mic Capture Switch", 0, "0"},
        {"Line Capture Volume", 0, "28,28"}, {"Line Capture Switch", 0, "1"}}},
      {"Mixer",
       {{"PCM Capture Source", 0, "2"}, {"Mic Capture Volume", 0, "0,0"}, {"Mic Capture Switch", 0, "0"},
        {"Line Capture Volume", 0, "0,0"}, {"Line Capture Switch", 0, "0"}}}}},
    // One capture path each: the input is that element (the single-path case).
    {"usb-cmedia-headphone-set-agc", {{"Mic", {{"Mic Capture Volume", 0, "16"}, {"Mic Capture Switch", 0, "1"}}}}},
    {"usb-webcam-logitech-c600", {{"Mic", {{"Mic Capture Volume", 0, "17"}, {"Mic Capture Switch", 0, "1"}}}}},
    {"usb-webcam-logitech-0992", {{"Mic", {{"Mic Capture Volume", 0, "3072"}, {"Mic Capture Switch", 0, "1"}}}}},
    // HDA with automatic mic switching: only the converter's level; "Digital" stays as it is.
    {"hda-alc259-automic-dell",
     {{"Capture",
       {{"Capture Volume", 0, "31,31"}, {"Capture Switch", 0, "1,1"}, {"Digital Capture Volume", 0, "60,60"}}}}},
    // "Input Source" on the first of two converters.
    {"hda-alc268-input-source-two-adcs",
     {{"Mic", {{"Input Source", 0, "0"}, {"Input Source", 1, "0"}}},
      {"Front Mic", {{"Input Source", 0, "1"}, {"Input Source", 1, "0"}}}}},
    // "Capture Source", split into exclusive switches by alsa-lib.
    {"hda-conexant-5045-capture-source",
     {{"Mic", {{"Capture Source", 0, "0"}, {"Mic Capture Volume", 0, "23,23"}, {"Line Capture Volume", 0, "0,0"}}},
      {"Line", {{"Capture Source", 0, "1"}, {"Mic Capture Volume", 0, "0,0"}, {"Line Capture Volume", 0, "23,23"}}}}},
    {"hda-realtek-generic-capture-source",
     {{"Mic", {{"Capture Source", 0, "0"}, {"Capture Volume", 0, "63,63"}}},
      {"Internal Mic", {{"Capture Source", 0, "1"}, {"Capture Volume", 0, "63,63"}}},
      {"Internal Mic 1", {{"Capture Source", 0, "2"}, {"Capture Volume", 0, "63,63"}}}}},
    // Cards that record without any capture control: one input without controls.
    {"usb-behringer-uv1-no-capture-controls", {{"Eingang", {}}}},
    {"pi-seeed-4mic-no-capture-controls", {{"Eingang", {}}}},
    // A card that cannot record offers no input.
    {"pi-bcm2835-onboard-no-capture", {}},
};

// A control's description through the plugin: "TYPE count min..max" for integers, "TYPE count
// item|item" for enumerations, "TYPE count" otherwise.
std::string describeControl(const QString& card, snd_ctl_elem_iface_t iface, const char* name, unsigned index,
                            unsigned device)
{
    snd_ctl_t* raw = nullptr;
    if (snd_ctl_open(&raw, card.toUtf8().constData(), 0) < 0)
        return "no card";
    std::unique_ptr<snd_ctl_t, CtlDeleter> ctl(raw);
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_malloc(&info);
    snd_ctl_elem_info_set_interface(info, iface);
    snd_ctl_elem_info_set_name(info, name);
    snd_ctl_elem_info_set_index(info, index);
    snd_ctl_elem_info_set_device(info, device);
    std::string text = "missing";
    if (snd_ctl_elem_info(ctl.get(), info) == 0) {
        const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
        text = std::string(snd_ctl_elem_type_name(type)) + ' ' + std::to_string(snd_ctl_elem_info_get_count(info));
        if (type == SND_CTL_ELEM_TYPE_INTEGER)
            text += ' ' + std::to_string(snd_ctl_elem_info_get_min(info)) + ".." +
                    std::to_string(snd_ctl_elem_info_get_max(info));
        if (type == SND_CTL_ELEM_TYPE_ENUMERATED) {
            for (unsigned k = 0; k < snd_ctl_elem_info_get_items(info); ++k) {
                snd_ctl_elem_info_set_item(info, k);
                snd_ctl_elem_info(ctl.get(), info);
                text += (k ? "|" : " ") + std::string(snd_ctl_elem_info_get_item_name(info));
            }
        }
    }
    snd_ctl_elem_info_free(info);
    return text;
}

// Where reading a dump could go wrong: the flat and the nested form, a dump without counts,
// indented in any way, item names as values, negative ranges, more than two channels, PCM
// controls of further devices, IEC958 and empty BYTES.
TEST(RealCards, PluginReadsEachControlAsTheDumpGivesIt)
{
    struct Case {
        const char* card;
        snd_ctl_elem_iface_t iface;
        const char* name;
        unsigned index, device;
        const char* description;
        const char* values;
    };
    const std::string zeros(348, '0');
    const std::string iecDefault = "0400" + zeros;
    const std::string iecMask = "0200" + zeros;
    const Case cases[] = {
        {"hda-conexant-5045-capture-source", SND_CTL_ELEM_IFACE_MIXER, "Mic Capture Volume", 0, 0, "INTEGER 2 0..23",
         "23,23"},
        {"hda-conexant-5045-capture-source", SND_CTL_ELEM_IFACE_MIXER, "Capture Source", 0, 0, "ENUMERATED 1 Mic|Line",
         "0"},
        {"hda-conexant-5045-capture-source", SND_CTL_ELEM_IFACE_MIXER, "Master Playback Switch", 0, 0, "BOOLEAN 2",
         "1,1"},
        {"hda-alc268-input-source-two-adcs", SND_CTL_ELEM_IFACE_MIXER, "Capture Volume", 1, 0, "INTEGER 2 0..31",
         "1,1"},
        {"hda-alc268-input-source-two-adcs", SND_CTL_ELEM_IFACE_MIXER, "Input Source", 1, 0,
         "ENUMERATED 1 Mic|Front Mic", "0"},
        {"hda-realtek-generic-capture-source", SND_CTL_ELEM_IFACE_MIXER, "Capture Source", 0, 0,
         "ENUMERATED 1 Mic|Internal Mic|Internal Mic 1", "1"},
        {"hda-realtek-generic-capture-source", SND_CTL_ELEM_IFACE_CARD, "Internal Mic Phantom Jack", 1, 0, "BOOLEAN 1",
         "1"},
        {"usb-cmedia-true-hd-pcm-capture-source", SND_CTL_ELEM_IFACE_MIXER, "Speaker Playback Volume", 0, 0,
         "INTEGER 8 0..62", "59,59,0,0,0,0,0,0"},
        {"usb-cmedia-true-hd-pcm-capture-source", SND_CTL_ELEM_IFACE_PCM, "Playback Channel Map", 0, 2,
         "INTEGER 2 0..36", "0,0"},
        {"pi-bcm2835-onboard-no-capture", SND_CTL_ELEM_IFACE_MIXER, "PCM Playback Volume", 0, 0,
         "INTEGER 1 -10239..400", "400"},
        {"pi-bcm2835-onboard-no-capture", SND_CTL_ELEM_IFACE_PCM, "IEC958 Playback Con Mask", 0, 0, "IEC958 1",
         iecMask.c_str()},
        {"hda-alc259-automic-dell", SND_CTL_ELEM_IFACE_MIXER, "IEC958 Playback Default", 0, 0, "IEC958 1",
         iecDefault.c_str()},
        {"hda-alc259-automic-dell", SND_CTL_ELEM_IFACE_PCM, "ELD", 0, 3, "BYTES 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " " + c.name);
        const QString card = QString::fromLatin1(c.card);
        freshCard(card);
        EXPECT_EQ(describeControl(card, c.iface, c.name, c.index, c.device), c.description);
        const std::string key = std::string(snd_ctl_elem_iface_name(c.iface)) + " '" + c.name + "' " +
                                std::to_string(c.index) + ' ' + std::to_string(c.device) + " 0";
        const auto controls = controlsOfCard(card);
        const auto it = controls.find(key);
        ASSERT_NE(it, controls.end());
        EXPECT_EQ(it->second, c.values);
    }
}

TEST(RealCards, CorpusHasTwelveCardsAllInTheTable)
{
    const QStringList files = QDir(kCorpus).entryList({QStringLiteral("*.state")}, QDir::Files);
    EXPECT_GE(files.size(), 12);
    QStringList listed;
    for (const RealCard& c : kRealCards)
        listed << QString::fromLatin1(c.card) + QStringLiteral(".state");
    listed.sort();
    EXPECT_EQ(listed, files);
}

// Per card: the inputs the dialog offers; per input: a start on another input, the choice in the
// dialog, the card read back (it records from that input alone), "Ende", every control as before.
TEST(RealCards, EachInputIsRecordedAloneAndEndePutsTheCardBack)
{
    testsupport::ErrorBoxes boxes;
    for (const RealCard& c : kRealCards) {
        const QString card = QString::fromLatin1(c.card);
        SCOPED_TRACE(c.card);
        QStringList names;
        for (const Input& input : c.inputs)
            names << QString::fromUtf8(input.name);
        if (dumpSaysItRecords(QDir(kCorpus).filePath(card + QStringLiteral(".state")))) {
            EXPECT_FALSE(names.isEmpty()) << "a card that records offers an input";
        }

        const int runs = std::max<int>(static_cast<int>(c.inputs.size()), 1);
        for (int j = 0; j < runs; ++j) {
            SCOPED_TRACE(j);
            freshCard(card);
            qputenv("TRILVAN_ALSA_MIXERS", card.toUtf8());
            const std::unique_ptr<mixer::MixerService> service = mixer::createAlsaMixerService();
            TAudioMixer mixer(nullptr, service.get());
            ASSERT_EQ(mixer.DeviceCount(), 1);
            const auto before = controlsOfCard(card);
            ASSERT_FALSE(before.empty() && !c.inputs.empty());

            // Start on the next input (or the only one), then the dialog's choice.
            TGrundeinstellungen settings{0, runs > 1 ? (j + 1) % runs : 0, 5000};
            TMixerSicherung sicherung;
            SichereMixer(mixer, sicherung);
            SchalteEingang(mixer, settings);
            TForm2 dialog(mixer, settings);
            EXPECT_EQ(items(dialog.ComboBox2), names);
            if (!c.inputs.empty()) {
                dialog.ComboBox2->setCurrentIndex(j);
                dialog.ComboBox2Change();
                const auto chosen = controlsOfCard(card);
                for (const Records& r : c.inputs[static_cast<std::size_t>(j)].records)
                    EXPECT_EQ(mixerControl(chosen, r.control, r.index), r.values) << r.control << " " << r.index;
                if (c.inputs[static_cast<std::size_t>(j)].records.empty()) {
                    EXPECT_EQ(chosen, before) << "an input without controls changes nothing";
                }
            }

            StelleMixerZurueck(mixer, sicherung);
            EXPECT_EQ(controlsOfCard(card), before);
        }
    }
    EXPECT_TRUE(boxes.texts.empty());
}

// Two cards: the start switches the input on device GeraetNr, not on the device the snapshot left
// open, and the settings line names that device and input.
TEST(RealCards, StartAndSettingsLineUseDeviceGeraetNr)
{
    const QString first = QStringLiteral("usb-cmedia-true-hd-pcm-capture-source");
    const QString second = QStringLiteral("hda-conexant-5045-capture-source");
    struct Case {
        std::int32_t geraetNr;
        const char* line;
        const char* firstSource;   // "PCM Capture Source" of the first card after the start
        const char* secondSource;  // "Capture Source" of the second
    };
    const Case cases[] = {
        {0, "SOUNDKARTE :  Audio       EINGANG:  Line        MINDESTAMPLITUDE :  5000", "1", "0"},
        {1, "SOUNDKARTE :  Intel       EINGANG:  Line        MINDESTAMPLITUDE :  5000", "0", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geraetNr);
        freshCard(first);
        freshCard(second);
        qputenv("TRILVAN_ALSA_MIXERS", (first + QLatin1Char(',') + second).toUtf8());
        const std::unique_ptr<mixer::MixerService> service = mixer::createAlsaMixerService();
        TAudioMixer mixer(nullptr, service.get());
        ASSERT_EQ(mixer.DeviceCount(), 2);
        TGrundeinstellungen settings{c.geraetNr, 1, 5000};
        TMixerSicherung sicherung;
        SichereMixer(mixer, sicherung);
        SchalteEingang(mixer, settings);
        EXPECT_EQ(mixerControl(controlsOfCard(first), "PCM Capture Source", 0), c.firstSource);
        EXPECT_EQ(mixerControl(controlsOfCard(second), "Capture Source", 0), c.secondSource);
        mixer.SetMixerId(c.geraetNr == 0 ? 1 : 0);  // whatever the dialog left open
        EXPECT_EQ(Aufnahmezeile(mixer, settings), QString::fromLatin1(c.line));
    }
}

}  // namespace
