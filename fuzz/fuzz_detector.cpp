// Fuzz target: the gate timing detector on random buffers of random sizes, with random
// thresholds, starts and cancels, against a plain sample-by-sample reading of its rules.
// Both must write the same cells, status lines and stops and end in the same state; the
// counts, flags and times must stay within their ranges.
#include "core/detector.h"
#include "common/numfmt.h"
#include "fuzz/fuzzcheck.h"
#include "tests/support/referencedetector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Everything a detector writes, in order, as text.
class RecordingView : public GateDetectorView {
public:
    std::vector<std::string> events;
    int stops = 0;
    // Called after each cell: the input may change the threshold between two samples.
    std::int32_t* threshold = nullptr;
    std::vector<std::int32_t> thresholdsAtCells;
    std::size_t cellCount = 0;

    void writeCell(int column, int row, const QString& text) override
    {
        events.push_back("cell " + std::to_string(column) + "," + std::to_string(row) + " " + fuzzText(text));
        if (threshold && !thresholdsAtCells.empty())
            *threshold = thresholdsAtCells[cellCount % thresholdsAtCells.size()];
        ++cellCount;
    }
    void setStatus(const QString& text, std::uint32_t rgb) override
    {
        events.push_back("status " + fuzzText(text) + " " + std::to_string(rgb));
    }
    void stopAfterDrain() override
    {
        events.push_back("stop");
        ++stops;
    }
};

using testsupport::ReferenceDetector;

// Reads the input front to back; past its end every read gives zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
    bool done() const { return m_pos >= m_size; }
    // Up to `count` bytes from the input, the rest repeating them (or zeros).
    std::vector<char> bytes(std::size_t count)
    {
        std::vector<char> out(count, 0);
        const std::size_t available = std::min(count, m_size - m_pos);
        for (std::size_t i = 0; i < count && available > 0; ++i)
            out[i] = static_cast<char>(m_data[m_pos + i % available]);
        m_pos += available;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Mostly thresholds that matter (0 to past the largest sample), sometimes any 32-bit value.
std::int32_t threshold(Input& in)
{
    const std::uint32_t raw = in.u32();
    return raw & 0x80000000u ? static_cast<std::int32_t>(raw * 2654435761u) : static_cast<std::int32_t>(raw % 33000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    common::setDecimalSeparator(QLatin1Char(','));
    Input in(data, size);

    TMessdaten mdDet, mdRef;
    std::int32_t thrDet = threshold(in);
    std::int32_t thrRef = thrDet;
    RecordingView viewDet, viewRef;
    GateDetector det(mdDet, thrDet, viewDet);
    ReferenceDetector ref(mdRef, thrRef, viewRef);

    const std::uint8_t flags = in.byte();
    mdDet.Aufloesung = mdRef.Aufloesung = flags & 1;
    if (flags & 2) {
        // The threshold changes at every cell written, the same on both sides.
        for (int i = 0; i < 3; ++i)
            viewDet.thresholdsAtCells.push_back(threshold(in));
        viewRef.thresholdsAtCells = viewDet.thresholdsAtCells;
        viewDet.threshold = &thrDet;
        viewRef.threshold = &thrRef;
    }
    det.resetForStart();
    ref.reset();
    // Sample numbers near their wrap: the buffer count starts high.
    bool wrapped = flags & 4;
    if (wrapped) {
        det.PufferZaehler = ref.PufferZaehler = static_cast<std::int32_t>(in.u32() & 0x7FFFFFFF);
    }
    std::int64_t samplesFed = 0;
    bool measuredSinceStart = true;  // false after a cancel: the count then says nothing of times
    // Sample numbers grow steadily only while every examined buffer has the same size.
    std::int32_t examinedSize = -1;
    bool uniformSizes = true;

    for (int step = 0; step < 64 && !in.done(); ++step) {
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:  // "Messung starten"
            det.resetForStart();
            ref.reset();
            samplesFed = 0;
            measuredSinceStart = true;
            wrapped = false;
            examinedSize = -1;
            uniformSizes = true;
            break;
        case 1:  // "Abbrechen"
            mdDet.AnzahlSchranken = mdRef.AnzahlSchranken = 10;
            measuredSinceStart = false;
            break;
        case 2:  // settings dialog
            thrDet = thrRef = threshold(in);
            break;
        default: {
            // A buffer: usually the capture's 8820 bytes, else any size up to 20000 bytes.
            const std::uint16_t sizeByte = in.u16();
            const std::int32_t bytes = op & 8 ? 8820 : sizeByte % 20001;
            const std::vector<char> buffer = in.bytes(static_cast<std::size_t>(bytes));
            if (ref.PufferZaehler > 0) {
                uniformSizes = uniformSizes && (examinedSize < 0 || examinedSize == bytes / 2);
                examinedSize = bytes / 2;
            }
            std::int32_t sizeDet = bytes;
            const std::size_t stopsBefore = static_cast<std::size_t>(viewDet.stops);
            FUZZ_CHECK(det.AudioInBufferFilled(buffer.data(), sizeDet), "the handler answers true");
            FUZZ_CHECK(sizeDet == bytes, "Size is read, never changed");
            ref.buffer(buffer.data(), bytes);
            samplesFed += bytes / 2;
            const bool stopped = static_cast<std::size_t>(viewDet.stops) > stopsBefore;
            FUZZ_CHECK(stopped == (mdDet.AnzahlSchranken >= 10), "stop exactly when ten barriers are done");
            break;
        }
        }

        FUZZ_CHECK(viewDet.events == viewRef.events, "writes differ at step %d (%zu vs %zu events)", step,
                   viewDet.events.size(), viewRef.events.size());
        FUZZ_CHECK(mdDet.AnzahlSchranken >= 0 && mdDet.AnzahlSchranken <= 10, "AnzahlSchranken %d",
                   mdDet.AnzahlSchranken);
        FUZZ_CHECK(det.IstDunkel == 0 || det.IstDunkel == 1, "IstDunkel %d", det.IstDunkel);
        FUZZ_CHECK(mdDet.AnzahlSchranken == mdRef.AnzahlSchranken && mdDet.DatenVorhanden == mdRef.DatenVorhanden,
                   "record counts differ");
        FUZZ_CHECK(det.PufferZaehler == ref.PufferZaehler && det.IstDunkel == ref.IstDunkel
                       && det.AnzahlWerte == ref.AnzahlWerte,
                   "buffer state differs");
        if (mdDet.AnzahlSchranken > 0 || det.IstDunkel)
            FUZZ_CHECK(det.StartNr == ref.StartNr && det.LetzteDunkelNr == ref.LetzteDunkelNr,
                       "StartNr %d/%d, LetzteDunkelNr %d/%d", det.StartNr, ref.StartNr, det.LetzteDunkelNr,
                       ref.LetzteDunkelNr);
        FUZZ_CHECK(det.WertNr == ref.WertNr && det.Messwert == ref.Messwert, "WertNr %d/%d, Messwert %d/%d",
                   det.WertNr, ref.WertNr, det.Messwert, ref.Messwert);
        for (int k = 1; k <= 10; ++k) {
            FUZZ_CHECK(std::memcmp(&mdDet.ZeitDunkel[k], &mdRef.ZeitDunkel[k], sizeof(double)) == 0
                           && std::memcmp(&mdDet.ZeitHell[k], &mdRef.ZeitHell[k], sizeof(double)) == 0,
                       "times of barrier %d differ", k);
        }
        // Without wrap-around and with buffers of one size, the barriers of this measurement
        // have times from zero upwards, in order: dark start, last dark sample, next start.
        if (!wrapped && measuredSinceStart && uniformSizes && samplesFed < 0x7FFFFFFF) {
            if (mdDet.AnzahlSchranken > 0)
                FUZZ_CHECK(mdDet.ZeitDunkel[1] == 0.0, "barrier 1 starts at zero");
            for (int k = 1; k <= mdDet.AnzahlSchranken; ++k) {
                FUZZ_CHECK(mdDet.ZeitDunkel[k] >= 0.0 && mdDet.ZeitHell[k] >= mdDet.ZeitDunkel[k],
                           "barrier %d: %.9g to %.9g", k, mdDet.ZeitDunkel[k], mdDet.ZeitHell[k]);
                if (k > 1)
                    FUZZ_CHECK(mdDet.ZeitDunkel[k] > mdDet.ZeitHell[k - 1], "barrier %d starts before %d ended",
                               k, k - 1);
            }
        }
    }
    return 0;
}
