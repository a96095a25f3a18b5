// Line model of an ALSA card, from its simple-mixer elements.
//
// Rules, taken from the mixers of real cards (HDA and AC'97 codecs, PCI cards, USB adapters,
// webcams and audio interfaces, ASoC codecs of ARM boards, sound servers):
//
// Names. Two names mean the same input when their words match with blanks, punctuation and case
// ignored, a word boundary taken at every change between letters and digits and from a small to a
// capital letter, and common spellings taken as one ("Microphone"/"Mic", "Internal"/"Int",
// "LineIn"/"Line In"/"Line", "IEC958 In"/"S/PDIF", leading zeros of numbers): so the selector item
// "IntMic" finds "Int Mic Capture Volume" and "Line" finds "Line In Capture Switch".
//
// Options. An element whose name says it sets how something works rather than what is recorded
// (boost steps, AGC/ALC, modes, filters, bias, pad, air, phantom power, impedance, levels of an
// input's kind, clocks, monitoring, loopback, polarity, jack functions) is an option: it is never
// an input, a selector or a converter level, and no choice changes it.
//
// Recording destination (1): its source lines are the inputs the user chooses from.
// 1. Selector: an enumerated element that chooses among inputs, in this order of preference:
//    a. one named "... Capture Source" or "... Input Source" ("Input Source", USB selector units
//       such as "PCM Capture Source", "Digital Input Source"), the one of the lowest index (the
//       one that feeds the first converter, which the recording device uses), then the one with
//       more input names among its items, then the plainer name;
//    b. alsa-lib's split of a "Capture Source" control (of the lowest index) into elements with
//       an exclusive capture switch, in the order of that control's items;
//    c. another capture-side enumeration (alsa-lib's capture enums, or a global enum named like
//       a source, mux or input) whose items are mostly input names (Mic, Line, Aux, CD, Phone,
//       S/PDIF, Mix, Analog ...), the one with the largest share of them.
//    An enumeration of a numbered series ("PCM 01", "PCM 02" ...: a routing matrix) is no selector.
//    Each named item is an input, in item order; the destination carries a multiplexer that lists
//    them, and a line's switch is its entry there.
// 2. A choice takes the capture element of the same input name (alsa-lib's grouping merges
//    "X Capture Volume" into the split element X; otherwise by name as above): its capture volume
//    is the line's volume, and its capture switch is no mute of the line (a mute would stop the
//    write before the selector): it follows the choice, on while the choice is selected and off
//    otherwise.
// 3. Converters: "Capture" (of the selector's index), "Digital", "ADC" and "ADC PCM" levels, and
//    the level named like the selector without "Source" ("Input" beside "Input Source", "PCM"
//    beside "PCM Capture Source"). Choosing or switching on an input switches them on and raises
//    their level to 0 dB (the middle of the range where the card tells no dB), never lowering it.
//    "Capture" is also the destination's own volume and switch when there are other inputs.
//    With a selector, no other capture element is an input.
// 4. Without a selector the inputs are the elements with a capture switch of their own besides
//    the converters. Several of them make a multiplexer over their switches, each switch
//    following the choice as in rule 2 (on for the chosen input, off for the others: a card that
//    mixes its inputs into the recording records the chosen one alone), with the element's volume
//    as the line's. A single one keeps its volume and switch as volume and mute. When none has a
//    switch and there is no "Capture", the elements with a capture volume are the inputs.
// 5. A card whose only capture path is "Capture" (or one element) offers it as source line 0
//    under its own name, and the destination keeps no controls.
// 6. A card that can record but has no input control offers one input without controls, named
//    after its capture device ("Eingang" when that has no name). When such a card has enumerated
//    controls that seem to choose its input but name no input ("Differential Mux": lin1-rin1),
//    they are reported as unmapped, so that the user is told the program cannot choose there.
// 7. Common volumes (boosts) and playback-only levels ("Mic Playback Volume", a loopback) are no
//    recording lines.
//
// Playback destination (0): "Master" (else the first element with a playback volume) gives the
// line's own volume and switch; every other element with a playback volume is a source line.
//
// `recordingElements` lists every element that writing the recording lines can change, so that
// the driver can keep their raw values from before the start and put them back at the end.
#include "mixer/alsa_linemodel.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace mixer::alsamodel {
namespace {

using Words = std::vector<std::string>;

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// A name's words as written: lower case, split as the design comment says.
Words rawWords(const std::string& name)
{
    Words words;
    std::string word;
    unsigned char previous = 0;
    auto flush = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    };
    for (const unsigned char c : name) {
        const bool part = std::isalnum(c) || c >= 0x80;
        if (!part) {
            flush();
            previous = 0;
            continue;
        }
        if (!word.empty() &&
            (isDigit(c) != isDigit(previous) || (std::islower(previous) && std::isupper(c))))
            flush();
        word += static_cast<char>(std::tolower(c));
        previous = c;
    }
    flush();
    return words;
}

// The words with common spellings taken as one.
Words words(const std::string& name)
{
    const Words raw = rawWords(name);
    Words out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& w = raw[i];
        const std::string next = i + 1 < raw.size() ? raw[i + 1] : std::string();
        if (isDigit(static_cast<unsigned char>(w[0]))) {
            const std::size_t first = std::min(w.find_first_not_of('0'), w.size() - 1);
            out.push_back(w.substr(first));
        } else if (w == "microphone" || w == "microphones" || w == "mike" || w == "mics") {
            out.push_back("mic");
        } else if (w == "linein" || w == "micin") {
            out.push_back(w.substr(0, w.size() - 2));
            out.push_back("in");
        } else if (w == "input" || w == "inputs") {
            out.push_back("in");
        } else if (w == "output" || w == "outputs" || w == "lineout") {
            out.push_back("out");
        } else if (w == "internal" || w == "intern") {
            out.push_back("int");
        } else if (w == "external") {
            out.push_back("ext");
        } else if (w == "auxiliary" || w == "auxillary") {
            out.push_back("aux");
        } else if (w == "analogue") {
            out.push_back("analog");
        } else if (w == "mixer") {
            out.push_back("mix");
        } else if (w == "headphone" || w == "headphones") {
            out.push_back("hp");
        } else if (w == "instrument") {
            out.push_back("inst");
        } else if ((w == "iec" && next == "958") || (w == "s" && next == "pdif")) {
            out.push_back("spdif");
            ++i;
        } else if (w == "iec958") {
            out.push_back("spdif");
        } else {
            out.push_back(w);
        }
    }
    return out;
}

// The words that tell an input apart: "in" says nothing where other words remain.
Words inputKey(const std::string& name)
{
    Words key = words(name);
    Words without;
    std::copy_if(key.begin(), key.end(), std::back_inserter(without), [](const std::string& w) { return w != "in"; });
    return without.empty() ? key : without;
}

bool contains(const Words& words, std::initializer_list<const char*> wanted)
{
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const char* x) { return w == x; });
    });
}

bool containsPhrase(const Words& words, const char* first, const char* second)
{
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == first && words[i + 1] == second)
            return true;
    return false;
}

bool endsWith(const Words& words, std::initializer_list<const char*> tail)
{
    if (words.size() < tail.size())
        return false;
    return std::equal(tail.begin(), tail.end(), words.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](const char* x, const std::string& w) { return w == x; });
}

bool isOptionName(const std::string& name)
{
    const Words w = words(name);
    return contains(w, {"boost", "agc", "alc", "autogain", "automute", "mode", "filter", "hpf", "highpass", "bias",
                        "pad", "air", "phantom", "impedance", "emphasis", "deemphasis", "level", "clock", "sync",
                        "monitor", "loopback", "polarity", "invert", "inversion", "gate", "zc", "ramp",
                        "enhancement", "tone", "bass", "treble", "jack", "detect", "validity", "persistence",
                        "safe", "extension"}) ||
           containsPhrase(w, "high", "pass") || containsPhrase(w, "auto", "gain") ||
           containsPhrase(w, "auto", "mute") || containsPhrase(w, "48", "v") || containsPhrase(w, "3", "d");
}

bool isPlaybackName(const std::string& name)
{
    return contains(words(name), {"playback", "out", "dac", "hp", "speaker", "spk", "master"});
}

// The level of a converter, whatever its index: "Capture", "Digital", "ADC", "ADC PCM".
bool isConverterName(const std::string& name)
{
    const Words w = words(name);
    return w == Words{"capture"} || w == Words{"digital"} || w == Words{"adc"} || w == Words{"adc", "pcm"} ||
           w == Words{"pcm", "adc"};
}

// An item that names an input, not a state ("dmic disable") or an output.
bool isInputItem(const std::string& item)
{
    const Words w = words(item);
    return !contains(w, {"out", "off", "on", "disable", "disabled", "enable", "enabled", "data"}) &&
           contains(w, {"mic", "dmic", "line", "aux", "cd", "video", "phone", "spdif", "mix", "analog", "tv", "tuner",
                        "radio", "fm", "inst"});
}

std::string displayName(const Element& e)
{
    return e.index > 0 ? e.name + ' ' + std::to_string(e.index) : e.name;
}

bool isCapture(const Element& e)
{
    return !e.enumerated && !e.captureExclusive && (e.captureVolume || e.captureSwitch) && !isOptionName(e.name);
}

// An enumeration on the capture side: alsa-lib's capture enums, or a global enum named so.
bool isCaptureEnum(const Element& e)
{
    if (!e.enumerated || isOptionName(e.name) || isPlaybackName(e.name))
        return false;
    if (e.enumCapture || e.enumPlayback)
        return e.enumCapture && !e.enumPlayback;
    return contains(words(e.name), {"source", "capture", "in", "mux", "adc", "rec", "record", "select"});
}

bool isNamedSelector(const Element& e)
{
    const Words w = words(e.name);
    return endsWith(w, {"capture", "source"}) || endsWith(w, {"in", "source"});
}

// The share of the items that name an input.
double inputShare(const Element& e)
{
    std::size_t named = 0, inputs = 0;
    for (const std::string& item : e.items) {
        if (item.empty())
            continue;
        ++named;
        if (isInputItem(item))
            ++inputs;
    }
    return named ? double(inputs) / double(named) : 0.0;
}

class Builder {
public:
    explicit Builder(const Card& card) : m_card(card) {}

    Model build()
    {
        buildPlayback();
        buildRecording();
        auto sortUnique = [](std::vector<int>& v) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        sortUnique(m_model.recordingElements);
        sortUnique(m_model.converters);
        return std::move(m_model);
    }

private:
    const Element& at(int i) const { return m_card.elements[static_cast<std::size_t>(i)]; }

    std::vector<int> activeWhere(bool (*test)(const Element&)) const
    {
        std::vector<int> found;
        for (std::size_t i = 0; i < m_card.elements.size(); ++i)
            if (m_card.elements[i].active && test(m_card.elements[i]))
                found.push_back(static_cast<int>(i));
        return found;
    }

    // One of a numbered series of enumerations that differ only in their numbers: a routing
    // matrix ("PCM 01 Capture Enum", "PCM 02 Capture Enum" ...), not a choice of inputs.
    bool inSeries(int e) const
    {
        const Words mine = words(at(e).name);
        auto numeric = [](const std::string& w) { return isDigit(static_cast<unsigned char>(w[0])); };
        if (std::none_of(mine.begin(), mine.end(), numeric))
            return false;
        for (std::size_t j = 0; j < m_card.elements.size(); ++j) {
            const Element& other = m_card.elements[j];
            if (static_cast<int>(j) == e || !other.enumerated)
                continue;
            const Words theirs = words(other.name);
            if (theirs.size() != mine.size() || theirs == mine)
                continue;
            bool alike = true;
            for (std::size_t k = 0; k < mine.size() && alike; ++k)
                alike = mine[k] == theirs[k] || (numeric(mine[k]) && numeric(theirs[k]));
            if (alike)
                return true;
        }
        return false;
    }

    void addVolume(Line& line, int e, Direction d)
    {
        line.controls.push_back({Kind::Volume, d, e, displayName(at(e)) + " Volume"});
        if (d == Direction::Capture)
            m_model.recordingElements.push_back(e);
    }

    void addMute(Line& line, int e, Direction d)
    {
        line.controls.push_back({Kind::Mute, d, e, displayName(at(e)) + " Switch"});
        if (d == Direction::Capture)
            m_model.recordingElements.push_back(e);
    }

    // A line of one capture element: its volume and its switch as volume and mute.
    Line captureLine(int e, const std::string& name)
    {
        Line line;
        line.name = name;
        line.channels = at(e).captureChannels;
        if (at(e).captureVolume)
            addVolume(line, e, Direction::Capture);
        if (at(e).captureSwitch)
            addMute(line, e, Direction::Capture);
        return line;
    }

    void buildPlayback()
    {
        std::vector<int> levels = activeWhere([](const Element& e) { return !e.enumerated && e.playbackVolume; });
        auto master = std::find_if(levels.begin(), levels.end(),
                                   [&](int i) { return at(i).name == "Master" && at(i).index == 0; });
        if (master == levels.end())
            master = levels.begin();
        Line& line = m_model.playback.line;
        line.name = "Playback";
        if (master != levels.end()) {
            const int m = *master;
            levels.erase(master);
            line.name = displayName(at(m));
            line.channels = at(m).playbackChannels;
            addVolume(line, m, Direction::Playback);
            if (at(m).playbackSwitch)
                addMute(line, m, Direction::Playback);
        }
        for (int e : levels) {
            Line source;
            source.name = displayName(at(e));
            source.channels = at(e).playbackChannels;
            addVolume(source, e, Direction::Playback);
            if (at(e).playbackSwitch)
                addMute(source, e, Direction::Playback);
            m_model.playback.sources.push_back(std::move(source));
        }
    }

    // The selector by the preference of rule 1 (-1 without one); `exclusive` when alsa-lib's
    // split of "Capture Source" is the selector.
    int chooseSelector(const std::vector<int>& exclusive, bool* split) const
    {
        *split = false;
        std::vector<int> named, others;
        for (std::size_t i = 0; i < m_card.elements.size(); ++i) {
            const int e = static_cast<int>(i);
            const Element& el = at(e);
            if (!el.active || !el.enumerated || isOptionName(el.name) || isPlaybackName(el.name) || inSeries(e))
                continue;
            if (std::none_of(el.items.begin(), el.items.end(), [](const std::string& s) { return !s.empty(); }))
                continue;
            if (isNamedSelector(el))
                named.push_back(e);
            else if (isCaptureEnum(el) && inputShare(el) > 0.5)
                others.push_back(e);
        }
        // The lowest index first; then the larger share of input names, then the plainer name
        // ("Input Source" before "Digital Input Source").
        auto preferred = [&](int a, int b) {
            if (at(a).index != at(b).index)
                return at(a).index < at(b).index;
            const double sa = inputShare(at(a)), sb = inputShare(at(b));
            if (sa != sb)
                return sa > sb;
            return words(at(a).name).size() < words(at(b).name).size();
        };
        if (!named.empty())
            return *std::min_element(named.begin(), named.end(), preferred);
        if (!exclusive.empty()) {
            *split = true;
            return -1;
        }
        if (others.empty())
            return -1;
        return *std::min_element(others.begin(), others.end(), [&](int a, int b) {
            const double sa = inputShare(at(a)), sb = inputShare(at(b));
            return sa != sb ? sa > sb : at(a).index < at(b).index;
        });
    }

    // The converter levels of rule 3 for a selector of index `index` whose name without
    // "(Capture|Input) Source" is `stem`; "Capture" goes to `adc`.
    std::vector<int> findConverters(const std::vector<int>& capture, unsigned index, const Words& stem, int* adc) const
    {
        std::vector<int> found;
        *adc = -1;
        int adcAtZero = -1;
        for (int e : capture) {
            const Words w = words(at(e).name);
            if (w == Words{"capture"}) {
                if (at(e).index == index)
                    *adc = e;
                if (at(e).index == 0)
                    adcAtZero = e;
                continue;
            }
            const bool level = isConverterName(at(e).name) || (!stem.empty() && w == stem);
            if (level && (at(e).index == index || at(e).index == 0))
                found.push_back(e);
        }
        if (*adc < 0)
            *adc = adcAtZero;
        return found;
    }

    void buildRecording()
    {
        Destination& rec = m_model.recording;
        std::vector<int> exclusive = activeWhere([](const Element& e) { return e.captureExclusive; });
        const std::vector<int> capture = activeWhere(isCapture);

        // The split "Capture Source" of the lowest index: the one of the first converter.
        if (!exclusive.empty()) {
            const int first = *std::min_element(exclusive.begin(), exclusive.end(),
                                                 [&](int a, int b) { return at(a).index < at(b).index; });
            std::erase_if(exclusive, [&](int e) { return at(e).captureGroup != at(first).captureGroup; });
        }
        bool split = false;
        const int selector = chooseSelector(exclusive, &split);
        Words stem;
        unsigned selectorIndex = 0;
        if (selector >= 0) {
            stem = words(at(selector).name);
            for (const char* tail : {"source", "capture"})
                if (!stem.empty() && stem.back() == tail)
                    stem.pop_back();
            selectorIndex = at(selector).index;
        } else if (split) {
            selectorIndex = at(exclusive.front()).index;
        }
        int adc = -1;
        const std::vector<int> levels = findConverters(capture, selectorIndex, stem, &adc);
        m_converterSet = levels;
        if (adc >= 0)
            m_converterSet.push_back(adc);

        rec.line.name = adc >= 0 ? displayName(at(adc)) : "Capture";
        rec.line.channels = adc >= 0 ? at(adc).captureChannels : 1;

        if (selector >= 0)
            buildSelectorChoices(selector, capture);
        else if (split)
            buildExclusiveChoices(exclusive, capture);
        if (!m_model.choices.empty()) {
            if (adc >= 0) {
                Line own = captureLine(adc, rec.line.name);
                rec.line.controls = std::move(own.controls);
            }
            Control mux{Kind::Mux, Direction::Capture, selector,
                        selector < 0 ? std::string("Capture Source") : displayName(at(selector))};
            rec.line.controls.push_back(std::move(mux));
            addConverters(m_converterSet);
            return;
        }

        // No selector: inputs with a switch of their own, besides the converters.
        auto converter = [&](int e) {
            return std::find(m_converterSet.begin(), m_converterSet.end(), e) != m_converterSet.end();
        };
        std::vector<int> inputs;
        for (int e : capture)
            if (!converter(e) && !isConverterName(at(e).name) && at(e).captureSwitch)
                inputs.push_back(e);
        if (inputs.empty() && adc < 0)
            for (int e : capture)
                if (!converter(e) && !isConverterName(at(e).name))
                    inputs.push_back(e);
        if (inputs.empty() && adc >= 0)
            inputs.push_back(adc);  // the only capture path
        const bool onlyPath = inputs.size() == 1 && inputs.front() == adc;
        if (adc >= 0 && !onlyPath) {
            Line own = captureLine(adc, rec.line.name);
            rec.line.controls = std::move(own.controls);
        }
        const bool switches = inputs.size() > 1 && std::all_of(inputs.begin(), inputs.end(), [&](int e) {
                                  return at(e).captureSwitch;
                              });
        if (switches) {
            for (int e : inputs) {
                Choice choice;
                choice.name = displayName(at(e));
                Line line;
                line.name = choice.name;
                attachOwn(choice, line, e);
                addChoice(std::move(choice), std::move(line));
            }
            rec.line.controls.push_back({Kind::Mux, Direction::Capture, -1, "Capture Switch"});
            addConverters(levels);
            if (adc >= 0)
                addConverters({adc});
            return;
        }
        for (int e : inputs)
            rec.sources.push_back(captureLine(e, displayName(at(e))));
        std::vector<int> opened = levels;
        if (adc >= 0 && !onlyPath)
            opened.push_back(adc);
        if (!rec.sources.empty())
            addConverters(opened);
        if (rec.sources.empty() && m_card.capturePcm) {
            Line plain;
            plain.name = m_card.capturePcmName.empty() ? kPlainInputName : m_card.capturePcmName;
            rec.sources.push_back(std::move(plain));
            findUnmapped();
        }
    }

    void addConverters(const std::vector<int>& levels)
    {
        for (int e : levels) {
            m_model.converters.push_back(e);
            m_model.recordingElements.push_back(e);
        }
    }

    // Rule 6: the capture-side enumerations of a card without an input control.
    void findUnmapped()
    {
        for (std::size_t i = 0; i < m_card.elements.size(); ++i) {
            const Element& e = m_card.elements[i];
            if (e.active && isCaptureEnum(e) && !inSeries(static_cast<int>(i)))
                m_model.unmappedControls.push_back(displayName(e));
        }
    }

    // The capture element of a choice's input name, if any (not a converter, index 0).
    int elementNamed(const std::vector<int>& capture, const std::string& name) const
    {
        for (int e : capture)
            if (at(e).index == 0 && sameInput(at(e).name, name) &&
                std::find(m_converterSet.begin(), m_converterSet.end(), e) == m_converterSet.end())
                return e;
        return -1;
    }

    void buildSelectorChoices(int selector, const std::vector<int>& capture)
    {
        m_model.recordingElements.push_back(selector);
        const std::vector<std::string>& items = at(selector).items;
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].empty())
                continue;
            Choice choice;
            choice.name = items[k];
            choice.item = static_cast<int>(k);
            Line line;
            line.name = items[k];
            attachOwn(choice, line, elementNamed(capture, items[k]));
            addChoice(std::move(choice), std::move(line));
        }
    }

    // The capture element of a choice's name: its volume is the line's (when the line has none
    // yet), its switch follows the choice.
    void attachOwn(Choice& choice, Line& line, int own)
    {
        if (own < 0)
            return;
        if (line.controls.empty() && at(own).captureVolume) {
            line.channels = at(own).captureChannels;
            addVolume(line, own, Direction::Capture);
        }
        if (at(own).captureSwitch) {
            choice.ownSwitch = own;
            m_model.recordingElements.push_back(own);
        }
    }

    void addChoice(Choice choice, Line line)
    {
        choice.line = m_model.recording.sources.size();
        m_model.recording.sources.push_back(std::move(line));
        m_model.choices.push_back(std::move(choice));
    }

    void buildExclusiveChoices(std::vector<int> exclusive, const std::vector<int>& capture)
    {
        const std::vector<std::string>& names = m_card.captureSourceItems;
        auto rank = [&](int e) { return std::find(names.begin(), names.end(), at(e).name) - names.begin(); };
        std::stable_sort(exclusive.begin(), exclusive.end(), [&](int a, int b) { return rank(a) < rank(b); });
        for (int e : exclusive) {
            Choice choice;
            choice.name = displayName(at(e));
            choice.exclusive = e;
            m_model.recordingElements.push_back(e);
            Line line;
            line.name = choice.name;
            line.channels = at(e).captureChannels;
            if (at(e).captureVolume)
                addVolume(line, e, Direction::Capture);
            attachOwn(choice, line, elementNamed(capture, at(e).name));
            addChoice(std::move(choice), std::move(line));
        }
    }

    const Card& m_card;
    Model m_model;
    std::vector<int> m_converterSet;  // the converter levels, "Capture" included
};

}  // namespace

bool sameInput(const std::string& a, const std::string& b)
{
    return inputKey(a) == inputKey(b);
}

Model buildModel(const Card& card)
{
    return Builder(card).build();
}

}  // namespace mixer::alsamodel
