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

EventDetector::EventDetector(const std::int32_t& mindestamplitude) : m_mindestamplitude(mindestamplitude) {}

void EventDetector::start(int grenze)
{
    m_grenze = std::clamp(grenze, 1, kHoechstGrenze);
    m_phasen.clear();
    // Reserved here, so that no sample's examination allocates.
    m_phasen.reserve(static_cast<std::size_t>(m_grenze));
    m_puffer = 0;
    m_basis = 0;
    m_istDunkel = 0;
    m_letzteDunkelNr = 0;
    m_startNr = 0;
}

std::int64_t EventDetector::unwrapped(std::int32_t wertNr) const
{
    // A running number lies within 2^31 samples of the current buffer's start.
    return m_basis + gaterules::wrappedDifference(wertNr, static_cast<std::int32_t>(static_cast<std::uint32_t>(m_basis)));
}

bool EventDetector::feed(const char* buffer, std::int32_t sizeBytes)
{
    const std::int32_t count = std::max(sizeBytes, 0) / 2;
    // The first buffer after a start is not examined, as in the run.
    if (m_puffer > 0 && buffer != nullptr && !fertig()) {
        Sink sink{*this};
        gaterules::scanBuffer(reinterpret_cast<const unsigned char*>(buffer), count,
                              static_cast<std::uint32_t>(m_basis), m_mindestamplitude,
                              {m_istDunkel, m_letzteDunkelNr}, sink);
    }
    ++m_puffer;
    m_basis += count;
    return !fertig();
}
