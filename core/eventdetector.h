// Event detector of the experiments (picket fence, pendulum): every dark phase of the
// stream as its first and last dark sample, by the same rules as the ten-barrier detector,
// up to a number of phases that the experiment sets. Free of widgets.
#pragma once

#include "core/kindrules.h"
#include "core/schrankenart.h"
#include "core/luecke.h"

#include <cstdint>
#include <optional>
#include <vector>

// One dark phase: the running numbers of its first sample above the minimum amplitude and
// of its last one, counted from the first sample of the measurement (the ignored first
// buffer included, as in the run).
struct DunkelPhase {
    std::int64_t start = 0;
    std::int64_t ende = 0;
    friend bool operator==(const DunkelPhase&, const DunkelPhase&) = default;
};

class EventDetector {
public:
    static constexpr std::int32_t AbtastRate = 22050;
    // The most phases one measurement may ask for.
    static constexpr int kHoechstGrenze = 100000;

    // `mindestamplitude` is read at every sample, so a change takes effect at once.
    explicit EventDetector(const std::int32_t& mindestamplitude);

    // A new measurement that ends after `grenze` dark phases (1 to kHoechstGrenze), of a
    // barrier of the kind `art` (the rules of "Ton bei Dunkel" are the run's). The next
    // buffer is the first after the start and is not examined.
    void start(int grenze, const Schrankenart& art = Schrankenart{});
    const Schrankenart& schrankenart() const { return m_art; }
    // What the kind's rules saw (empty for "Ton bei Dunkel").
    const KindFindings& kindFindings() const { return m_kind.findings(); }
    // A buffer of signed 16-bit little-endian samples (a last odd byte is ignored). Once the
    // limit is reached the rest of the buffer and every later one are left alone. Returns
    // whether more phases are wanted.
    bool feed(const char* buffer, std::int32_t sizeBytes);

    const std::vector<DunkelPhase>& phasen() const { return m_phasen; }
    int grenze() const { return m_grenze; }
    bool fertig() const { return static_cast<int>(m_phasen.size()) >= m_grenze; }
    // A dark phase is in progress (it is not in phasen() until it ends).
    bool istDunkel() const { return m_istDunkel == 1; }
    // Buffers handed over since the start, the ignored first one included.
    std::int64_t puffer() const { return m_puffer; }

    // Samples the recording lost before sample `f.vor` of the next buffer: the running
    // numbers from there on count them, so that the phases after the loss keep their times.
    void fehlendeWerte(const FehlendeWerte& f) { m_luecken.melde(f); }
    const std::vector<Luecke>& luecken() const { return m_luecken.liste(); }
    // Time zero of the results: the start of the first dark phase, once one has begun.
    std::optional<std::int64_t> nullpunkt() const;

private:
    struct Sink;
    struct KindSink;
    // The full running number of a 32-bit one from the current buffer or shortly before.
    std::int64_t unwrapped(std::int32_t wertNr) const;

    const std::int32_t& m_mindestamplitude;
    std::vector<DunkelPhase> m_phasen;
    int m_grenze = 0;
    std::int64_t m_puffer = 0;
    // Running number of the current buffer's first sample, not wrapped.
    std::int64_t m_basis = 0;
    // The rules' state; their running numbers wrap at 32 bits like the run's.
    std::int32_t m_istDunkel = 0;
    std::int32_t m_letzteDunkelNr = 0;
    std::int64_t m_startNr = 0;
    Schrankenart m_art;
    KindRules m_kind;
    Luecken m_luecken;
};
