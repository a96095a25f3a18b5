// The recovered level of a level step, for the signal view.
#include "core/sprungpegel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr double kKeiner = std::numeric_limits<double>::quiet_NaN();
// The bright level needs this many blocks at rest (45 ms), its drift a second of them.
constexpr int kMinRuhe = 50;
constexpr std::int64_t kMinDriftSpanne = SprungPegel::kRate / SprungPegel::kBlock;

}  // namespace

// The kind's own rules over the same samples, for where the dark phases are.
struct SprungPegel::Regeln : KindRules::Sink {
    KindRules rules;
    // First and last sample of each phase, oldest first; last -1 while it goes on.
    std::vector<std::pair<std::int64_t, std::int64_t>> phasen;

    bool measuring() const override { return true; }
    void beginDark(std::int64_t first) override { phasen.emplace_back(first, -1); }
    void endDark(std::int64_t last) override
    {
        if (!phasen.empty() && phasen.back().second < 0)
            phasen.back().second = last;
    }
};

SprungPegel::SprungPegel() = default;
SprungPegel::~SprungPegel() = default;
SprungPegel::SprungPegel(SprungPegel&&) noexcept = default;
SprungPegel& SprungPegel::operator=(SprungPegel&&) noexcept = default;

void SprungPegel::start(const Schrankenart& art, std::int64_t bisher)
{
    stop();
    if (art.art != Schrankenart::Art::Sprung)
        return;
    m_aktiv = true;
    m_vorzeichen = art.vorzeichen < 0 ? -1 : 1;
    m_regeln = std::make_unique<Regeln>();
    m_regeln->rules.start(art);
    m_bloecke.assign(static_cast<std::size_t>(kHistoryBlocks), Block{});
    const std::int64_t rest = std::max<std::int64_t>(bisher, 0) % kBlock;
    m_ueberspringen = rest == 0 ? 0 : kBlock - rest;
}

void SprungPegel::stop()
{
    m_aktiv = false;
    m_regeln.reset();
    m_bloecke.clear();
    m_bloecke.shrink_to_fit();
    m_kopf = 0;
    m_fertig = 0;
    m_samples = 0;
    m_ueberspringen = 0;
    m_laufend = Block{};
    m_fuellung = 0;
    m_yVorher = 0;
}

void SprungPegel::feedBytes(const char* buffer, std::int32_t sizeBytes, std::int32_t mindestamplitude)
{
    if (!buffer || sizeBytes < 2)
        return;
    feedSamples(reinterpret_cast<const unsigned char*>(buffer), sizeBytes / 2, mindestamplitude);
}

void SprungPegel::feed(std::span<const std::int16_t> samples, std::int32_t mindestamplitude)
{
    if (samples.empty())
        return;
    if constexpr (std::endian::native == std::endian::little) {
        feedSamples(reinterpret_cast<const unsigned char*>(samples.data()), static_cast<std::int32_t>(samples.size()),
                    mindestamplitude);
    } else {
        std::vector<unsigned char> bytes(2 * samples.size());
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const auto v = static_cast<std::uint16_t>(samples[k]);
            bytes[2 * k] = static_cast<unsigned char>(v & 0xFF);
            bytes[2 * k + 1] = static_cast<unsigned char>(v >> 8);
        }
        feedSamples(bytes.data(), static_cast<std::int32_t>(samples.size()), mindestamplitude);
    }
}

void SprungPegel::feedSamples(const unsigned char* bytes, std::int32_t count, std::int32_t mindestamplitude)
{
    if (!m_aktiv || count <= 0)
        return;
    m_regeln->rules.scan(bytes, count, m_samples, mindestamplitude, *m_regeln);
    for (std::int32_t k = 0; k < count; ++k) {
        const auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
        if (m_samples + k >= m_ueberspringen) {
            if (m_fuellung == 0)
                m_laufend = Block{0, 0, m_yVorher, 0};
            m_laufend.summe += y;
            m_laufend.gewichtet += (kBlock - m_fuellung) * y;
            m_laufend.letzter = y;
            if (++m_fuellung == kBlock) {
                m_bloecke[static_cast<std::size_t>(m_kopf)] = m_laufend;
                m_kopf = (m_kopf + 1) % kHistoryBlocks;
                ++m_fertig;
                m_fuellung = 0;
            }
        }
        m_yVorher = y;
    }
    m_samples += count;
    // Phases older than the history are of no more use.
    const std::int64_t aeltester = m_ueberspringen + (m_fertig - kHistoryBlocks) * kBlock - kRand;
    auto& phasen = m_regeln->phasen;
    phasen.erase(phasen.begin(), std::find_if(phasen.begin(), phasen.end(), [aeltester](const auto& p) {
                     return p.second < 0 || p.second >= aeltester;
                 }));
}

double SprungPegel::zeitkonstante() const
{
    if (!m_aktiv)
        return 0.0;
    const KindFindings& f = m_regeln->rules.findings();
    return !f.geschaetzt || f.decaySamples > 0 ? f.zeitkonstante : 0.0;
}

std::vector<double> SprungPegel::pegel(int blocks) const
{
    const double tau = zeitkonstante();
    const auto vorhanden = static_cast<int>(std::min<std::int64_t>(m_fertig, kHistoryBlocks));
    if (tau <= 0.0 || vorhanden == 0 || blocks <= 0)
        return {};
    const double a = KindRules::kopplungsfaktor(tau);

    // The level as each block's mean, summed from the oldest block kept on; block i of
    // `mittel` is the global block m_fertig - vorhanden + i.
    std::vector<double> mittel(static_cast<std::size_t>(vorhanden));
    double level = 0.0;
    for (int i = 0; i < vorhanden; ++i) {
        const int alter = vorhanden - 1 - i;
        const Block& b = m_bloecke[static_cast<std::size_t>(((m_kopf - 1 - alter) % kHistoryBlocks + kHistoryBlocks) %
                                                            kHistoryBlocks)];
        // Sum over the block of the level at each sample, from the level before it:
        // sum of (kBlock - k) (y[k] - a y[k-1]), where y[-1] is the sample before the block.
        const double gewichtet = b.gewichtet - a * (kBlock * static_cast<double>(b.vorher) + b.gewichtet - b.summe);
        mittel[static_cast<std::size_t>(i)] = level + gewichtet / kBlock;
        level += b.summe - a * (static_cast<double>(b.vorher) + b.summe - b.letzter);
    }

    // The rest: blocks the rules have decided on, away from every phase and its edges.
    const std::int64_t ersterBlock = m_fertig - vorhanden;
    const std::int64_t entschiedenBis = m_samples - kEntschieden;
    const auto& phasen = m_regeln->phasen;
    std::size_t p = 0;
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    std::int64_t frueheste = -1, spaeteste = -1;
    for (int i = 0; i < vorhanden; ++i) {
        const std::int64_t von = m_ueberspringen + (ersterBlock + i) * kBlock;
        const std::int64_t bis = von + kBlock - 1;
        if (bis >= entschiedenBis)
            break;
        while (p < phasen.size() && phasen[p].second >= 0 && phasen[p].second + kRand < von)
            ++p;
        if (p < phasen.size() && bis >= phasen[p].first - kRand)
            continue;
        const double x = i;
        const double y = mittel[static_cast<std::size_t>(i)];
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        if (frueheste < 0)
            frueheste = i;
        spaeteste = i;
    }
    if (n < kMinRuhe)
        return {};
    // The bright level: its mean, and where the rest spans a second or more its drift.
    double steigung = 0.0;
    if (spaeteste - frueheste >= kMinDriftSpanne) {
        const double nenner = n * sxx - sx * sx;
        if (nenner > 0.0)
            steigung = (n * sxy - sx * sy) / nenner;
    }
    const double achse = (sy - steigung * sx) / n;

    std::vector<double> out(static_cast<std::size_t>(blocks), kKeiner);
    for (int j = 0; j < blocks; ++j) {
        const int i = vorhanden - blocks + j;
        if (i < 0)
            continue;
        out[static_cast<std::size_t>(j)] = m_vorzeichen * (mittel[static_cast<std::size_t>(i)] - (achse + steigung * i));
    }
    return out;
}

void SprungPegel::viewColumns(int columns, std::vector<double>& out) const
{
    out.clear();
    // The view's blocks and half a hum period before and after them.
    constexpr int kHalb = kBrummBloecke / 2;
    const std::vector<double> werte = pegel(kViewBlocks + 2 * kHalb);
    if (werte.empty() || columns <= 0)
        return;
    // Each block as the mean over one period of 50 Hz hum centred on it, which the hum
    // picked up on the cable (part of the level) leaves out; where the period is not
    // recorded in full (at the start, and the newest half period), none.
    std::vector<double> geglaettet(static_cast<std::size_t>(kViewBlocks), kKeiner);
    for (int b = 0; b < kViewBlocks; ++b) {
        double summe = 0.0;
        int anzahl = 0;
        for (int k = b + kHalb; k < b + 3 * kHalb && k < static_cast<int>(werte.size()); ++k)
            if (!std::isnan(werte[static_cast<std::size_t>(k)])) {
                summe += werte[static_cast<std::size_t>(k)];
                ++anzahl;
            }
        if (anzahl == kBrummBloecke)
            geglaettet[static_cast<std::size_t>(b)] = summe / anzahl;
    }
    out.assign(static_cast<std::size_t>(columns), kKeiner);
    for (int c = 0; c < columns; ++c) {
        const auto [first, last] = SignalMonitor::columnBlocks(c, columns);
        double summe = 0.0;
        int anzahl = 0;
        for (int b = first; b < last && b < kViewBlocks; ++b)
            if (!std::isnan(geglaettet[static_cast<std::size_t>(b)])) {
                summe += geglaettet[static_cast<std::size_t>(b)];
                ++anzahl;
            }
        if (anzahl > 0)
            out[static_cast<std::size_t>(c)] = summe / anzahl;
    }
}
