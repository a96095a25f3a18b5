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
#include <QLabel>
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

// A control on an input's path and what it must hold once the input is chosen: exactly these
// values (one per channel; items by their index, switches 1 for on), or, for a level, at least
// these and never less than before the start.
struct Holds {
    std::string control;
    unsigned index = 0;
    std::string values;
    bool atLeast = false;
};

Holds atLeast(const char* control, unsigned index, const char* values)
{
    return {control, index, values, true};
}

struct Input {
    std::string name;  // as the input list shows it
    std::vector<Holds> path;
};

// What a teacher needs of a card, read from its dump by hand: the inputs the dialog offers, for
// each the controls from the input to the converter with the values they need, and every control
// a choice may change at all; any other control keeps its value.
struct RealCard {
    const char* card;  // file name in tests/mixer/cards, without .state
    std::vector<std::string> mayChange;
    std::vector<Input> inputs;
    std::vector<std::string> unmapped;  // the controls the dialog names when it cannot choose
};

// Inputs that are the items of one selector (on `channels` channels), each with the same
// further controls on its path.
std::vector<Input> itemsOf(const char* selector, std::vector<std::string> names, int channels,
                           const std::vector<Holds>& common)
{
    std::vector<Input> inputs;
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::string value = std::to_string(k);
        for (int ch = 1; ch < channels; ++ch)
            value += "," + std::to_string(k);
        Input input{names[k], {{selector, 0, value}}};
        input.path.insert(input.path.end(), common.begin(), common.end());
        inputs.push_back(std::move(input));
    }
    return inputs;
}

const std::vector<RealCard>& realCards()
{
    static const std::vector<RealCard> cards = [] {
        std::vector<RealCard> c;
        // USB selector unit "PCM Capture Source"; each input's own capture switch follows the
        // choice, no levels on the way.
        c.push_back(
            {"usb-asus-xonar-u7",
             {"PCM Capture Source", "Mic Capture Switch", "Line Capture Switch"},
             {{"Mic",
               {{"PCM Capture Source", 0, "0"}, {"Mic Capture Switch", 0, "1"}, {"Line Capture Switch", 0, "0"}}},
              {"Line",
               {{"PCM Capture Source", 0, "1"}, {"Mic Capture Switch", 0, "0"}, {"Line Capture Switch", 0, "1"}}}},
             {}});
        // USB selector, own volumes and switches (Mic's switch saved off), and the feature unit
        // behind the selector, "PCM Capture" (-16 .. +12 dB in 1 dB steps: 0 dB is 16), which
        // every input passes. "Mixer" has no controls of its own. "Auto Gain Control" stays.
        std::vector<Holds> pcm{{"PCM Capture Switch", 0, "1"}, atLeast("PCM Capture Volume", 0, "16,16")};
        c.push_back({"usb-cmedia-true-hd-pcm-capture-source",
                     {"PCM Capture Source", "Mic Capture Volume", "Mic Capture Switch", "Line Capture Volume",
                      "Line Capture Switch", "PCM Capture Volume", "PCM Capture Switch"},
                     {{"Mic",
                       {{"PCM Capture Source", 0, "0"},
                        {"Mic Capture Volume", 0, "28,28"},
                        {"Mic Capture Switch", 0, "1"},
                        {"Line Capture Volume", 0, "0,0"},
                        {"Line Capture Switch", 0, "0"},
                        pcm[0],
                        pcm[1]}},
                      {"Line",
                       {{"PCM Capture Source", 0, "1"},
                        {"Mic Capture Volume", 0, "0,0"},
                        {"Mic Capture Switch", 0, "0"},
                        {"Line Capture Volume", 0, "28,28"},
                        {"Line Capture Switch", 0, "1"},
                        pcm[0],
                        pcm[1]}},
                      {"Mixer",
                       {{"PCM Capture Source", 0, "2"},
                        {"Mic Capture Volume", 0, "0,0"},
                        {"Mic Capture Switch", 0, "0"},
                        {"Line Capture Volume", 0, "0,0"},
                        {"Line Capture Switch", 0, "0"},
                        pcm[0],
                        pcm[1]}}},
                     {}});
        // One capture path each: the microphone at full level and switched on.
        c.push_back({"usb-cmedia-headphone-set-agc",
                     {"Mic Capture Volume", "Mic Capture Switch"},
                     {{"Mic", {{"Mic Capture Volume", 0, "16"}, {"Mic Capture Switch", 0, "1"}}}},
                     {}});
        c.push_back({"usb-webcam-logitech-c600",
                     {"Mic Capture Volume", "Mic Capture Switch"},
                     {{"Mic", {{"Mic Capture Volume", 0, "17"}, {"Mic Capture Switch", 0, "1"}}}},
                     {}});
        c.push_back({"usb-webcam-logitech-0992",
                     {"Mic Capture Volume", "Mic Capture Switch"},
                     {{"Mic", {{"Mic Capture Volume", 0, "3072"}, {"Mic Capture Switch", 0, "1"}}}},
                     {}});
        // HDA with automatic mic switching: the converter is the only path (full level, on);
        // the digital gain after it (-30 .. +30 dB, 0 dB at 60) must not be below 0 dB.
        c.push_back({"hda-alc259-automic-dell",
                     {"Capture Volume", "Capture Switch", "Digital Capture Volume"},
                     {{"Capture",
                       {{"Capture Volume", 0, "31,31"},
                        {"Capture Switch", 0, "1,1"},
                        atLeast("Digital Capture Volume", 0, "60,60")}}},
                     {}});
        // "Input Source" of the first converter, the one the recording device uses; its switch is
        // saved off and its level near the bottom, without a dB scale in this old dump: on, and at
        // least the middle of 0 - 31. The second converter stays as it is.
        std::vector<Holds> adc268{{"Capture Switch", 0, "1,1"}, atLeast("Capture Volume", 0, "16,16")};
        c.push_back({"hda-alc268-input-source-two-adcs",
                     {"Input Source", "Capture Switch", "Capture Volume"},
                     itemsOf("Input Source", {"Mic", "Front Mic"}, 1, adc268),
                     {}});
        // "Capture Source" split by alsa-lib, the items' own levels merged into them.
        c.push_back(
            {"hda-conexant-5045-capture-source",
             {"Capture Source", "Mic Capture Volume", "Line Capture Volume"},
             {{"Mic",
               {{"Capture Source", 0, "0"}, {"Mic Capture Volume", 0, "23,23"}, {"Line Capture Volume", 0, "0,0"}}},
              {"Line",
               {{"Capture Source", 0, "1"}, {"Mic Capture Volume", 0, "0,0"}, {"Line Capture Volume", 0, "23,23"}}}},
             {}});
        // "Capture Source" split by alsa-lib; converter -17.25 .. +30 dB: 0 dB at 23.
        std::vector<Holds> adcGeneric{{"Capture Switch", 0, "1,1"}, atLeast("Capture Volume", 0, "23,23")};
        c.push_back({"hda-realtek-generic-capture-source",
                     {"Capture Source", "Capture Switch", "Capture Volume"},
                     itemsOf("Capture Source", {"Mic", "Internal Mic", "Internal Mic 1"}, 1, adcGeneric),
                     {}});
        // Cards that record without any input control: one input without controls.
        c.push_back({"usb-behringer-uv1-no-capture-controls", {}, {{"Eingang", {}}}, {}});
        c.push_back({"pi-seeed-4mic-no-capture-controls", {}, {{"Eingang", {}}}, {}});
        // A card that cannot record offers no input.
        c.push_back({"pi-bcm2835-onboard-no-capture", {}, {}, {}});

        // AC'97: a two-channel "Capture Source" (both channels follow the choice), "Mix" and
        // "Mix Mono" are positions of it like the inputs; the converter level 0 - 15 is
        // 0 .. +22.5 dB, so its saved 0 is 0 dB already and stays. "Mic Select" stays.
        std::vector<Holds> ac97{{"Capture Switch", 0, "1,1"}, atLeast("Capture Volume", 0, "0,0")};
        c.push_back(
            {"ac97-intel-ich4-capture-source-mix",
             {"Capture Source", "Capture Switch", "Capture Volume"},
             itemsOf("Capture Source", {"Mic", "CD", "Video", "Aux", "Line", "Mix", "Mix Mono", "Phone"}, 2, ac97),
             {}});
        // The same AC'97 selector on a VIA Envy24HT card (one-channel converter switch); the
        // Envy24's clock and routing enumerations are no inputs and stay.
        std::vector<Holds> av710{{"Capture Switch", 0, "1"}, atLeast("Capture Volume", 0, "0,0")};
        c.push_back(
            {"envy24ht-chaintech-av710-ac97",
             {"Capture Source", "Capture Switch", "Capture Volume"},
             itemsOf("Capture Source", {"Mic", "CD", "Video", "Aux", "Line", "Mix", "Mix Mono", "Phone"}, 2, av710),
             {}});
        // An ISA codec: the converter level has no switch and no dB scale (at least the middle of
        // 0 - 15); the digital loopback into the recording is no input and stays off.
        std::vector<Holds> cs4232{atLeast("Capture Volume", 0, "8,8")};
        c.push_back({"isa-cs4232-capture-source-loopback",
                     {"Capture Source", "Capture Volume"},
                     itemsOf("Capture Source", {"Line", "Aux", "Mic", "Mix"}, 2, cs4232),
                     {}});
        // A PCI card whose "Capture Source" stands beside the converter's filter option
        // "ADC High-pass Filter Capture Enum" (Active / Frozen): the inputs are the source's
        // items, their own levels (no dB scale) full for the chosen one and at the bottom for
        // the others; the filter stays.
        {
            const std::vector<std::string> names{"Mic", "Aux", "Front Mic", "Line"};
            std::vector<Input> inputs = itemsOf("Capture Source", names, 1, {});
            for (std::size_t k = 0; k < names.size(); ++k)
                for (std::size_t j = 0; j < names.size(); ++j)
                    inputs[k].path.push_back({names[j] + " Capture Volume", 0, j == k ? "24,24" : "-24,-24"});
            c.push_back({"pci-xonar-dg-capture-source-filter-enum",
                         {"Capture Source", "Mic Capture Volume", "Aux Capture Volume", "Front Mic Capture Volume",
                          "Line Capture Volume"},
                         std::move(inputs),
                         {}});
        }
        // Creative CA0106: the ADC's input selector is an enumeration named "Analog Source
        // Capture Enum" whose items are inputs; "Digital Source Capture Enum" chooses what is
        // recorded and is saved on 'i2s in' (the ADC): it stays, so the choice records.
        c.push_back({"pci-ca0106-analog-source-capture-enum",
                     {"Analog Source Capture Enum"},
                     itemsOf("Analog Source Capture Enum", {"Phone", "Mic", "Line in", "Aux"}, 1,
                             {{"Digital Source Capture Enum", 0, "3"}}),
                     {}});
        // Three converters, all switched off and at the bottom (-16 .. +30 dB in 1 dB steps: 0 dB
        // is 16): the first one's "Input Source" chooses, its switch goes on and its level up to
        // 0 dB; the digital gain (0 dB at 60) stays at least there. "Channel Mode" stays.
        std::vector<Holds> adc889{{"Capture Switch", 0, "1,1"},
                                  atLeast("Capture Volume", 0, "16,16"),
                                  atLeast("Digital Capture Volume", 0, "60,60")};
        c.push_back({"hda-alc889a-three-adcs-capture-off",
                     {"Input Source", "Capture Switch", "Capture Volume", "Digital Capture Volume"},
                     itemsOf("Input Source", {"Mic", "Front Mic", "Line", "CD"}, 1, adc889),
                     {}});
        // Conexant's own driver: the selector "Input Source Capture Route" with port names as
        // items, the converter "Input Capture" (-74 .. +6 dB: 0 dB at 74, saved at the top), and
        // boost and jack-mode enumerations that must stay as they are.
        std::vector<Holds> cx20583{{"Input Capture Switch", 0, "1,1"}, atLeast("Input Capture Volume", 0, "74,74")};
        c.push_back(
            {"hda-conexant-cx20583-input-source-route",
             {"Input Source Capture Route", "Input Capture Switch", "Input Capture Volume"},
             itemsOf("Input Source Capture Route",
                     {"Mic_F", "LineIn_F", "Mic_B", "LineIn_B", "Mic_C", "LineIn_C", "LineIn_E", "DMIC_J"}, 1, cx20583),
             {}});
        // Items "IntMic" / "ExtMic" against the controls "Int Mic ..." / "Ext Mic ...": the chosen
        // microphone's own switch on and its level full (Ext Mic is saved at the bottom), the
        // other one off and at zero; the digital gain (0 dB at 60) at least there.
        c.push_back({"hda-conexant-cx20549-items-unlike-controls",
                     {"Capture Source", "Int Mic Capture Volume", "Int Mic Capture Switch", "Ext Mic Capture Volume",
                      "Ext Mic Capture Switch", "Digital Capture Volume"},
                     {{"IntMic",
                       {{"Capture Source", 0, "0"},
                        {"Int Mic Capture Volume", 0, "23,23"},
                        {"Int Mic Capture Switch", 0, "1,1"},
                        {"Ext Mic Capture Volume", 0, "0,0"},
                        {"Ext Mic Capture Switch", 0, "0,0"},
                        atLeast("Digital Capture Volume", 0, "60,60")}},
                      {"ExtMic",
                       {{"Capture Source", 0, "1"},
                        {"Int Mic Capture Volume", 0, "0,0"},
                        {"Int Mic Capture Switch", 0, "0,0"},
                        {"Ext Mic Capture Volume", 0, "23,23"},
                        {"Ext Mic Capture Switch", 0, "1,1"},
                        atLeast("Digital Capture Volume", 0, "60,60")}}},
                     {}});
        // IDT/SigmaTel: "Digital Input Source" of the first converter; that converter is switched
        // off in the dump (its level 0 - 15 is 0 .. +22.5 dB). The loopback and import levels
        // into the capture mixer and the second converter stay.
        std::vector<Holds> stac{{"Capture Switch", 0, "1,1"},
                                atLeast("Capture Volume", 0, "0,0"),
                                atLeast("Digital Capture Volume", 0, "60,60")};
        c.push_back({"hda-idt-stac92xx-digital-input-source",
                     {"Digital Input Source", "Capture Switch", "Capture Volume", "Digital Capture Volume"},
                     itemsOf("Digital Input Source", {"Analog Inputs", "Mixer", "Digital Mic 1"}, 1, stac),
                     {}});
        // USB audio interfaces without an input selector: both inputs are recorded as channels,
        // the capture controls are options (level, pad, air, phantom power) or a routing matrix
        // whose first channel carries input 1. Nothing to switch: one input, and nothing changes.
        c.push_back({"usb-scarlett-2i2-gen3-options-only", {}, {{"Eingang", {}}}, {}});
        c.push_back({"usb-scarlett-4i4-gen3-routing-enums", {}, {{"Eingang", {}}}, {}});
        // A PCI card that mixes its inputs into the recording by switches (and 2 x 2 routes) of
        // their own: the chosen input's switch on, every other one off, so that it is recorded
        // alone; Mic's level full when chosen and at zero otherwise. "Mic Boost Capture Switch"
        // and the jack modes stay (the mic jack is saved as an output: a judgement left to the
        // teacher, see the note of this change).
        {
            struct Switch {
                const char* name;
                const char* control;
                const char* on;
                const char* off;
            };
            const Switch switches[] = {{"PCM", "PCM Capture Switch", "1,1", "0,0"},
                                       {"Synth", "Synth Capture Route", "1,0,0,1", "0,0,0,0"},
                                       {"Line", "Line Capture Route", "1,0,0,1", "0,0,0,0"},
                                       {"CD", "CD Capture Route", "1,0,0,1", "0,0,0,0"},
                                       {"Mic", "Mic Capture Switch", "1", "0"},
                                       {"Aux", "Aux Capture Switch", "1,1", "0,0"}};
            std::vector<Input> inputs;
            for (const Switch& chosen : switches) {
                Input input{chosen.name, {}};
                for (const Switch& other : switches)
                    input.path.push_back({other.control, 0, &other == &chosen ? other.on : other.off});
                input.path.push_back({"Mic Capture Volume", 0, &chosen == &switches[4] ? "7" : "0"});
                inputs.push_back(std::move(input));
            }
            c.push_back({"pci-cmi8738-capture-switches-mixing",
                         {"PCM Capture Switch", "Synth Capture Route", "Line Capture Route", "CD Capture Route",
                          "Mic Capture Switch", "Aux Capture Switch", "Mic Capture Volume"},
                         std::move(inputs),
                         {}});
        }
        // ASoC codec on a Raspberry Pi HAT: the microphones reach the PGA "Capture" through
        // DAPM switches that are already on; the PGA is the path (full, on), the ADC's digital
        // level after it (0 dB at 195) at least there.
        c.push_back({"asoc-respeaker-2mic-wm8960",
                     {"Capture Volume", "Capture Switch", "ADC PCM Capture Volume"},
                     {{"Capture",
                       {{"Capture Volume", 0, "63,63"},
                        {"Capture Switch", 0, "1,1"},
                        atLeast("ADC PCM Capture Volume", 0, "195,195")}}},
                     {}});
        // ASoC codec of an ARM laptop whose input is chosen by muxes naming pins and states: the
        // program cannot choose; it records what is set and the dialog says so.
        c.push_back(
            {"asoc-pinebook-pro-es8316-unmapped", {}, {{"Eingang", {}}}, {"Differential Mux", "Digital Mic Mux"}});
        return c;
    }();
    return cards;
}

// Whether a control (a key of controlsOfCard) is one the card's choices may change (index 0).
bool mayChange(const RealCard& card, const std::string& key) {
    for (const std::string& allowed : card.mayChange)
        if (key == "MIXER '" + allowed + "' 0 0 0")
            return true;
    return false;
}

std::vector<long> numbers(const std::string& text) {
    std::vector<long> result;
    for (const QByteArray& part : QByteArray::fromStdString(text).split(','))
        result.push_back(part.toLong());
    return result;
}

// The card after a choice: the path holds what the table says, every other control is as before.
void expectChosen(const RealCard& card, const Input& input, const std::map<std::string, std::string>& before,
                  const std::map<std::string, std::string>& now) {
    SCOPED_TRACE(input.name);
    for (const Holds& h : input.path) {
        const std::string value = mixerControl(now, h.control, h.index);
        if (!h.atLeast) {
            EXPECT_EQ(value, h.values) << h.control << " " << h.index;
            continue;
        }
        const std::vector<long> got = numbers(value), least = numbers(h.values),
                                was = numbers(mixerControl(before, h.control, h.index));
        ASSERT_EQ(got.size(), least.size()) << h.control;
        for (std::size_t ch = 0; ch < got.size(); ++ch) {
            EXPECT_GE(got[ch], least[ch]) << h.control << " channel " << ch << ": below 0 dB or the middle";
            EXPECT_GE(got[ch], was[ch]) << h.control << " channel " << ch << ": lowered";
        }
    }
    for (const auto& [key, value] : now)
        if (!mayChange(card, key)) {
            const auto it = before.find(key);
            EXPECT_TRUE(it != before.end() && it->second == value) << key << " changed to " << value;
        }
}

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

// The dB scale of a control through the plugin, as "min..max" in 0.01 dB, with the dB of raw
// value `raw`; "none" without a scale.
std::string dbScale(const QString& card, const char* name, long raw)
{
    snd_ctl_t* rawCtl = nullptr;
    if (snd_ctl_open(&rawCtl, card.toUtf8().constData(), 0) < 0)
        return "no card";
    std::unique_ptr<snd_ctl_t, CtlDeleter> ctl(rawCtl);
    // The id as the element list gives it, with the number a TLV is asked for by.
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_id_malloc(&id);
    snd_ctl_elem_info_malloc(&info);
    snd_ctl_elem_list_malloc(&list);
    snd_ctl_elem_list(ctl.get(), list);
    snd_ctl_elem_list_alloc_space(list, snd_ctl_elem_list_get_count(list));
    snd_ctl_elem_list(ctl.get(), list);
    for (unsigned i = 0; i < snd_ctl_elem_list_get_used(list); ++i)
        if (std::string(snd_ctl_elem_list_get_name(list, i)) == name && snd_ctl_elem_list_get_index(list, i) == 0)
            snd_ctl_elem_list_get_id(list, i, id);
    snd_ctl_elem_list_free_space(list);
    snd_ctl_elem_list_free(list);
    snd_ctl_elem_info_set_id(info, id);
    std::string text = "none";
    unsigned int tlv[64] = {};
    long min = 0, max = 0, db = 0;
    if (snd_ctl_elem_info(ctl.get(), info) == 0 && snd_ctl_elem_info_is_tlv_readable(info) &&
        snd_ctl_elem_tlv_read(ctl.get(), id, tlv, sizeof(tlv)) == 0) {
        const long lo = snd_ctl_elem_info_get_min(info), hi = snd_ctl_elem_info_get_max(info);
        if (snd_tlv_get_dB_range(tlv, lo, hi, &min, &max) == 0 && snd_tlv_convert_to_dB(tlv, lo, hi, raw, &db) == 0)
            text = std::to_string(min) + ".." + std::to_string(max) + " at " + std::to_string(raw) + ": " +
                   std::to_string(db);
    }
    snd_ctl_elem_info_free(info);
    snd_ctl_elem_id_free(id);
    return text;
}

// The dB scales the dumps give: an alsactl TLV as it stands, dbmin and dbmax as a linear scale,
// a muted bottom step with the scale found from a stored value, none where the dump has none;
// and the same after the plugin has rewritten the file.
TEST(RealCards, PluginGivesTheDumpsDbScales)
{
    const struct {
        const char* card;
        const char* name;
        long raw;
        const char* scale;
    } cases[] = {
        {"hda-alc889a-three-adcs-capture-off", "Capture Volume", 16, "-1600..3000 at 16: 0"},
        {"hda-alc889a-three-adcs-capture-off", "Digital Capture Volume", 60, "-3000..3000 at 60: 0"},
        {"asoc-respeaker-2mic-wm8960", "ADC PCM Capture Volume", 195, "-9999999..3000 at 195: 0"},
        {"asoc-respeaker-2mic-wm8960", "ADC PCM Capture Volume", 0, "-9999999..3000 at 0: -9999999"},
        {"usb-cmedia-true-hd-pcm-capture-source", "PCM Capture Volume", 16, "-1600..1200 at 16: 0"},
        {"pci-xonar-dg-capture-source-filter-enum", "Mic Capture Volume", 0, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " " + c.name);
        const QString card = QString::fromLatin1(c.card);
        freshCard(card);
        EXPECT_EQ(dbScale(card, c.name, c.raw), c.scale);
        // The start writes the card, and the plugin writes the file back in its own form.
        qputenv("TRILVAN_ALSA_MIXERS", card.toUtf8());
        {
            const std::unique_ptr<mixer::MixerService> service = mixer::createAlsaMixerService();
            TAudioMixer mixer(nullptr, service.get());
            TGrundeinstellungen settings{0, 0, 5000};
            SchalteEingang(mixer, settings);
        }
        ASSERT_NE(testsupport::fileContents(CorpusCards::copyOf(card)),
                  testsupport::fileContents(QDir(kCorpus).filePath(card + QStringLiteral(".state"))))
            << "not rewritten";
        EXPECT_EQ(dbScale(card, c.name, c.raw), c.scale);
    }
}

TEST(RealCards, CorpusHasTwentyFiveCardsOrMoreAllInTheTable)
{
    const QStringList files = QDir(kCorpus).entryList({QStringLiteral("*.state")}, QDir::Files);
    EXPECT_GE(files.size(), 25);
    QStringList listed;
    for (const RealCard& c : realCards())
        listed << QString::fromLatin1(c.card) + QStringLiteral(".state");
    listed.sort();
    EXPECT_EQ(listed, files);
}

// Per card: the inputs the dialog offers and what it says; per input: a start on another input,
// the choice in the dialog, the card read back (the input's path open, with gain, and nothing
// else changed), "Ende" (every control as before); then the next start on that input, read back,
// "Ende" again.
TEST(RealCards, EachInputRecordsWithGainAndEndePutsTheCardBack)
{
    testsupport::ErrorBoxes boxes;
    for (const RealCard& c : realCards()) {
        const QString card = QString::fromLatin1(c.card);
        SCOPED_TRACE(c.card);
        QStringList names;
        for (const Input& input : c.inputs)
            names << QString::fromStdString(input.name);
        if (dumpSaysItRecords(QDir(kCorpus).filePath(card + QStringLiteral(".state")))) {
            EXPECT_FALSE(names.isEmpty()) << "a card that records offers an input";
        }

        const int runs = std::max<int>(static_cast<int>(c.inputs.size()), 1);
        for (int j = 0; j < runs; ++j) {
            SCOPED_TRACE(j);
            freshCard(card);
            qputenv("TRILVAN_ALSA_MIXERS", card.toUtf8());
            const auto before = controlsOfCard(card);
            {
                const std::unique_ptr<mixer::MixerService> service = mixer::createAlsaMixerService();
                TAudioMixer mixer(nullptr, service.get());
                ASSERT_EQ(mixer.DeviceCount(), 1);
                TGrundeinstellungen settings{0, runs > 1 ? (j + 1) % runs : 0, 5000};
                TMixerSicherung sicherung;
                SichereMixer(mixer, sicherung);
                SchalteEingang(mixer, settings);
                TForm2 dialog(mixer, settings);
                EXPECT_EQ(items(dialog.ComboBox2).join(QStringLiteral(" | ")).toStdString(),
                          names.join(QStringLiteral(" | ")).toStdString());
                EXPECT_EQ(dialog.L_eingang->isHidden(), c.unmapped.empty());
                for (const std::string& control : c.unmapped) {
                    EXPECT_TRUE(
                        dialog.L_eingang->text().contains(QStringLiteral("„%1“").arg(QString::fromStdString(control))))
                        << dialog.L_eingang->text().toStdString();
                    EXPECT_TRUE(dialog.L_eingang->text().contains(mixer.ProductName()));
                }
                if (!c.inputs.empty()) {
                    dialog.ComboBox2->setCurrentIndex(j);
                    dialog.ComboBox2Change();
                    expectChosen(c, c.inputs[static_cast<std::size_t>(j)], before, controlsOfCard(card));
                }
                StelleMixerZurueck(mixer, sicherung);
                EXPECT_EQ(controlsOfCard(card), before);
            }
            if (c.inputs.empty())
                continue;
            // The next start with the choice confirmed: the same path, and "Ende" again.
            const std::unique_ptr<mixer::MixerService> service = mixer::createAlsaMixerService();
            TAudioMixer mixer(nullptr, service.get());
            TGrundeinstellungen settings{0, j, 5000};
            TMixerSicherung sicherung;
            SichereMixer(mixer, sicherung);
            SchalteEingang(mixer, settings);
            expectChosen(c, c.inputs[static_cast<std::size_t>(j)], before, controlsOfCard(card));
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
