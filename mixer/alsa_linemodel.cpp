// Line model of an ALSA card, from its simple-mixer elements.
//
// Rules, taken from the mixers of real cards (HDA codecs, USB adapters and webcams, Raspberry Pi
// codecs, sound servers):
//
// Recording destination (1): its source lines are the inputs the user chooses from.
// 1. Selector: the first enumerated element that alsa-lib takes for a capture source ("Input
//    Source" on HDA codecs) or whose name ends in "Capture Source" (USB selector units, which
//    alsa-lib does not recognise). Each named item is an input, in item order. Without one, the
//    elements of one exclusive capture group (alsa-lib's split of "Capture Source") are the
//    inputs, in the order of that control's items. Either way the destination carries a
//    multiplexer that lists the inputs, and a line's switch is its entry there.
// 2. A choice takes the capture element of its own name: its capture volume is the line's volume.
//    Its capture switch is no mute of the line (a mute would stop the write before the selector):
//    it follows the choice, on while the choice is selected and off otherwise.
// 3. The element "Capture" (the converter's level) is the destination's own volume and switch when
//    there are other inputs. With a selector, no other capture element is an input: further
//    converters ("Capture 1"), digital gains ("Digital") and USB "PCM" levels select nothing.
// 4. Without a selector the inputs are the elements with a capture switch of their own besides
//    "Capture", each with its volume and switch as volume and mute (when none has a switch and
//    there is no "Capture", the elements with a capture volume).
// 5. A card whose only capture path is one element offers it as source line 0 under its own
//    name, and the destination keeps no controls: the input list is never empty on a card that
//    records, and the start's write to the input reaches the real level.
// 6. A card that can record but has no capture control offers one input without controls, named
//    after its capture device ("Eingang" when that has no name).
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

namespace mixer::alsamodel {
namespace {

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string displayName(const Element& e)
{
    return e.index > 0 ? e.name + ' ' + std::to_string(e.index) : e.name;
}

bool isSelector(const Element& e)
{
    return e.enumerated && (e.enumCapture || endsWith(e.name, "Capture Source"));
}

bool isCapture(const Element& e)
{
    return !e.enumerated && !e.captureExclusive && (e.captureVolume || e.captureSwitch);
}

class Builder {
public:
    explicit Builder(const Card& card) : m_card(card) {}

    Model build()
    {
        buildPlayback();
        buildRecording();
        std::sort(m_model.recordingElements.begin(), m_model.recordingElements.end());
        m_model.recordingElements.erase(
            std::unique(m_model.recordingElements.begin(), m_model.recordingElements.end()),
            m_model.recordingElements.end());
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

    // The capture element named like a choice, if any (index 0, not the converter's level).
    int elementNamed(const std::vector<int>& capture, const std::string& name) const
    {
        for (int e : capture)
            if (at(e).index == 0 && sameName(at(e).name, name))
                return e;
        return -1;
    }

    void buildRecording()
    {
        Destination& rec = m_model.recording;
        const std::vector<int> selectors = activeWhere(isSelector);
        std::vector<int> exclusive = activeWhere([](const Element& e) { return e.captureExclusive; });
        std::vector<int> capture = activeWhere(isCapture);

        const auto adcIt = std::find_if(capture.begin(), capture.end(),
                                        [&](int e) { return at(e).name == "Capture" && at(e).index == 0; });
        const int adc = adcIt == capture.end() ? -1 : *adcIt;
        rec.line.name = adc >= 0 ? displayName(at(adc)) : "Capture";
        rec.line.channels = adc >= 0 ? at(adc).captureChannels : 1;

        if (!selectors.empty())
            buildSelectorChoices(selectors.front(), capture, adc);
        else if (!exclusive.empty())
            buildExclusiveChoices(exclusive, capture, adc);
        if (!m_model.choices.empty()) {
            if (adc >= 0) {
                Line own = captureLine(adc, rec.line.name);
                rec.line.controls = std::move(own.controls);
            }
            Control mux{Kind::Mux, Direction::Capture, selectors.empty() ? -1 : selectors.front(),
                        selectors.empty() ? std::string("Capture Source") : displayName(at(selectors.front()))};
            rec.line.controls.push_back(std::move(mux));
            return;
        }

        // No selector: inputs with a switch of their own, besides the converter's level.
        std::vector<int> inputs;
        for (int e : capture)
            if (e != adc && at(e).name != "Capture" && at(e).captureSwitch)
                inputs.push_back(e);
        if (inputs.empty() && adc < 0)
            for (int e : capture)
                if (at(e).name != "Capture" || at(e).index == 0)
                    inputs.push_back(e);
        if (inputs.empty() && adc >= 0)
            inputs.push_back(adc);  // the only capture path
        const bool onlyPath = inputs.size() == 1 && inputs.front() == adc;
        if (adc >= 0 && !onlyPath) {
            Line own = captureLine(adc, rec.line.name);
            rec.line.controls = std::move(own.controls);
        }
        for (int e : inputs)
            rec.sources.push_back(captureLine(e, displayName(at(e))));
        if (rec.sources.empty() && m_card.capturePcm) {
            Line plain;
            plain.name = m_card.capturePcmName.empty() ? kPlainInputName : m_card.capturePcmName;
            rec.sources.push_back(std::move(plain));
        }
    }

    void buildSelectorChoices(int selector, const std::vector<int>& capture, int adc)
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
            const int own = elementNamed(capture, items[k]);
            attachOwn(choice, line, own == adc ? -1 : own);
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

    void buildExclusiveChoices(std::vector<int> exclusive, const std::vector<int>& capture, int adc)
    {
        const int group = at(exclusive.front()).captureGroup;
        std::erase_if(exclusive, [&](int e) { return at(e).captureGroup != group; });
        const std::vector<std::string>& names = m_card.captureSourceItems;
        auto rank = [&](int e) {
            const auto it = std::find(names.begin(), names.end(), at(e).name);
            return at(e).index == 0 ? it - names.begin() : names.end() - names.begin();
        };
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
            const int own = elementNamed(capture, at(e).name);
            attachOwn(choice, line, own == adc ? -1 : own);
            addChoice(std::move(choice), std::move(line));
        }
    }

    const Card& m_card;
    Model m_model;
};

}  // namespace

Model buildModel(const Card& card)
{
    return Builder(card).build();
}

}  // namespace mixer::alsamodel
