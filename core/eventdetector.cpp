// Event detector: the shared dark-phase rules, recording each phase's first and last sample.
#include "core/eventdetector.h"

#include "core/gaterules.h"

#include <algorithm>

struct EventDetector::Sink {
    EventDetector& d;
    bool measuring() const { return !d.fertig(); }
    void examined(std::int32_t, std::int32_t) {}
    void beginDark(std::int32_t wertNr) { d.m_startNr = d.unwrapped(wertNr); }
    void endDark() { d.m_phasen.push_back({d.m_startNr, d.unwrapped(d.m_letzteDunkelNr)}); }
};

struct EventDetector::KindSink final : KindRules::Sink {
    explicit KindSink(EventDetector& detector) : d(detector) {}
    EventDetector& d;
    bool measuring() const override { return !d.fertig(); }
    void beginDark(std::int64_t first) override
    {
        d.m_istDunkel = 1;
        d.m_startNr = first;
    }
    void endDark(std::int64_t last) override
    {
        d.m_istDunkel = 0;
        d.m_phasen.push_back({d.m_startNr, last});
    }
};

EventDetector::EventDetector(const std::int32_t& mindestamplitude) : m_mindestamplitude(mindestamplitude) {}

void EventDetector::start(int grenze, const Schrankenart& art)
{
    m_art = art;
    m_kind.start(art);
    m_grenze = std::clamp(grenze, 1, kHoechstGrenze);
    m_phasen.clear();
    // Reserved here, so that no sample's examination allocates.
    m_phasen.reserve(static_cast<std::size_t>(m_grenze));
    m_puffer = 0;
    m_basis = 0;
    m_istDunkel = 0;
    m_letzteDunkelNr = 0;
    m_startNr = 0;
    m_luecken.clear();
}

std::optional<std::int64_t> EventDetector::nullpunkt() const
{
    if (!m_phasen.empty())
        return m_phasen.front().start;
    if (m_istDunkel == 1)
        return m_startNr;
    return std::nullopt;
}

std::int64_t EventDetector::unwrapped(std::int32_t wertNr) const
{
    // A running number lies within 2^31 samples of the current buffer's start.
    return m_basis + gaterules::wrappedDifference(wertNr, static_cast<std::int32_t>(static_cast<std::uint32_t>(m_basis)));
}

bool EventDetector::feed(const char* buffer, std::int32_t sizeBytes)
{
    const std::int32_t count = std::max(sizeBytes, 0) / 2;
    // The first buffer after a start is not examined, as in the run; samples lost in it
    // count all the same.
    const bool examine = m_puffer > 0 && buffer != nullptr && !fertig();
    const std::int64_t first = m_basis;
    const std::int64_t added = m_luecken.puffer(first, count, [&](std::int32_t from, std::int32_t to, std::int64_t nummer) {
        if (!examine)
            return;
        // The rules' numbers are unwrapped from the start of the stretch examined.
        m_basis = nummer;
        const auto* part = reinterpret_cast<const unsigned char*>(buffer) + 2 * static_cast<std::size_t>(from);
        if (m_art.art != Schrankenart::Art::Ton) {
            // A number that does not follow on tells the kind's rules of the loss.
            KindSink sink(*this);
            m_kind.scan(part, to - from, nummer, m_mindestamplitude, sink);
            return;
        }
        Sink sink{*this};
        gaterules::scanBuffer(part, to - from, static_cast<std::uint32_t>(nummer), m_mindestamplitude,
                              {m_istDunkel, m_letzteDunkelNr}, sink);
    });
    ++m_puffer;
    m_basis = first + count + added;
    return !fertig();
}
