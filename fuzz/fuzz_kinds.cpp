// Fuzz target: the rules of the kinds of barrier ("Ton einseitig", "Spannungssprung", "Ton
// bei Hell") on random samples in buffers of random sizes, with lost samples between
// buffers, against the same samples handed over one at a time (which never takes a fast
// path). Both must report the same phases and findings; every phase begins before it ends,
// and the phases follow each other.
#include "core/kindrules.h"
#include "fuzz/fuzzcheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Phase {
    std::int64_t first;
    std::int64_t last;
    bool operator==(const Phase&) const = default;
};

class Collector final : public KindRules::Sink {
public:
    bool measuring() const override { return true; }
    void beginDark(std::int64_t first) override
    {
        FUZZ_CHECK(!open, "a phase began at %lld while one was open", static_cast<long long>(first));
        FUZZ_CHECK(phases.empty() || first > phases.back().last, "phase at %lld before the last one ended",
                   static_cast<long long>(first));
        open = true;
        begun = first;
    }
    void endDark(std::int64_t last) override
    {
        FUZZ_CHECK(open, "a phase ended at %lld that had not begun", static_cast<long long>(last));
        FUZZ_CHECK(last >= begun, "phase from %lld to %lld", static_cast<long long>(begun), static_cast<long long>(last));
        open = false;
        phases.push_back({begun, last});
    }
    std::vector<Phase> phases;
    bool open = false;
    std::int64_t begun = 0;
};

struct Buffer {
    std::int64_t first;
    std::vector<unsigned char> bytes;
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    bool done() const { return m_pos >= m_size; }
    std::size_t left() const { return m_size - m_pos; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const std::uint8_t flags = in.byte();
    Schrankenart art;
    art.art = static_cast<Schrankenart::Art>(1 + flags % 3);
    art.vorzeichen = flags & 4 ? -1 : 1;
    if (flags & 8)
        art.zeitkonstante = 0.0005 + in.byte() * 0.001;
    const std::int32_t threshold = in.u16() % 33000;

    // The buffers: a size, sometimes samples lost before it, then its samples. Samples come
    // from the input, each byte pair a sample, or as a level held for a while.
    std::vector<Buffer> buffers;
    std::int64_t next = 4410;
    while (!in.done() && buffers.size() < 64) {
        const std::uint8_t op = in.byte();
        const std::size_t count = 1 + in.u16() % 6000;
        if (op & 1)
            next += 1 + in.u16();
        Buffer b{next, std::vector<unsigned char>(2 * count)};
        for (std::size_t i = 0; i < count;) {
            const std::uint8_t lo = in.byte();
            const std::uint8_t hi = in.byte();
            const std::size_t hold = op & 2 ? 1 + in.byte() : 1;
            for (std::size_t k = 0; k < hold && i < count; ++k, ++i) {
                b.bytes[2 * i] = lo;
                b.bytes[2 * i + 1] = hi;
            }
        }
        next += static_cast<std::int64_t>(count);
        buffers.push_back(std::move(b));
    }

    KindRules whole;
    KindRules single;
    whole.start(art);
    single.start(art);
    Collector wholeSink;
    Collector singleSink;
    for (const Buffer& b : buffers) {
        const auto count = static_cast<std::int32_t>(b.bytes.size() / 2);
        whole.scan(b.bytes.data(), count, b.first, threshold, wholeSink);
        for (std::int32_t i = 0; i < count; ++i)
            single.scan(b.bytes.data() + 2 * i, 1, b.first + i, threshold, singleSink);
        FUZZ_CHECK(wholeSink.phases == singleSink.phases, "phases differ after the buffer at %lld (%zu vs %zu)",
                   static_cast<long long>(b.first), wholeSink.phases.size(), singleSink.phases.size());
        FUZZ_CHECK(whole.istDunkel() == single.istDunkel() && whole.istDunkel() == wholeSink.open,
                   "dark differs after the buffer at %lld", static_cast<long long>(b.first));
        FUZZ_CHECK(whole.findings() == single.findings(), "findings differ after the buffer at %lld",
                   static_cast<long long>(b.first));
    }
    return 0;
}
