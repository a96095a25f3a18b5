// The kept recording: the raw samples of one measurement, bounded, saved as a WAV file.
#pragma once

#include "core/schrankenart.h"
#include "core/luecke.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Keeps every buffer from "Messung starten" to the end of that measurement, up to a limit;
// at the limit it keeps what fits and nothing after. A new start forgets the old samples.
class Aufnahme {
public:
    static constexpr int kRate = 22050;
    // Ten minutes: 13 230 000 samples, 26.5 MB.
    static constexpr std::size_t kStandardGrenze = static_cast<std::size_t>(kRate) * 600;

    explicit Aufnahme(std::size_t grenze = kStandardGrenze);

    // A measurement starts: the previous samples go, the buffers from now on are kept.
    void start();
    // The kind of barrier the measurement is measured with, for the WAV file ("Ton bei
    // Dunkel" until set); set by its owner when it has started.
    void setSchrankenart(const Schrankenart& art) { m_art = art; }
    const Schrankenart& schrankenart() const { return m_art; }
    // Counts the starts from 1 (0 before the first), so that a name can be tied to one
    // recording; and the local time of the last start.
    std::uint64_t nummer() const { return m_nummer; }
    const QDateTime& startZeit() const { return m_startZeit; }
    // The file name offered for the recording: "aufnahme_" and its start time, such as
    // aufnahme_2026-12-16_09-05-30.wav.
    QString standardName() const;
    // The measurement has ended; later buffers are not kept.
    void finish();
    // A buffer of signed 16-bit little-endian samples, kept while a measurement runs and
    // the limit is not reached; a last odd byte is ignored.
    void append(const char* buffer, std::int32_t sizeBytes);
    // Samples the recording lost before sample `f.vor` of the next buffer: kept as silence of
    // their length there, so that the recording keeps its time base, and marked (marken()).
    void fehlendeWerte(const FehlendeWerte& f);

    // A stretch of silence that stands for lost samples: where it begins and how long it is.
    struct Marke {
        std::size_t position;
        std::size_t laenge;
        friend bool operator==(const Marke&, const Marke&) = default;
    };
    const std::vector<Marke>& marken() const { return m_marken; }

    // Between start() and finish().
    bool isRunning() const { return m_running; }
    bool limitReached() const { return m_limitReached; }
    std::size_t limit() const { return m_limit; }
    const std::vector<std::int16_t>& samples() const { return m_samples; }
    double seconds() const { return static_cast<double>(m_samples.size()) / kRate; }

    // What the window says once the limit has been reached.
    QString limitText() const;

    // Writes the kept samples as a WAV file (22050 Hz, 16 bit, mono) with the kind of barrier,
    // replacing `path` only when everything was written. Throws common::FileError.
    void save(const QString& path) const;

    // A canonical WAV file (RIFF, PCM, one channel, 16 bit) holding `samples`. With a
    // comment, a "LIST" chunk of type "INFO" before the samples holds it as "ICMT" and the
    // program's name as "ISFT" (trilvan-analyse reads the kind of barrier from it). Each mark
    // becomes a cue point at its start with a labelled region of its length ("cue " chunk,
    // and a "LIST" chunk of type "adtl" with "ltxt" and "labl"), which audio editors show.
    // Readers that know no such chunks skip them.
    static QByteArray wavFile(std::span<const std::int16_t> samples, int rate, const QByteArray& kommentar = {},
                              std::span<const Marke> marken = {});
    // The label of a mark: "Luecke: 4410 Abtastwerte fehlen, hier Stille".
    static QByteArray markenText(const Marke& marke);

private:
    void keep(const char* buffer, std::int32_t from, std::int32_t to);
    bool keepSilence(std::size_t count);

    std::size_t m_limit;
    std::vector<std::int16_t> m_samples;
    std::vector<FehlendeWerte> m_fehlend;  // for the next buffer
    std::vector<Marke> m_marken;
    bool m_running = false;
    bool m_limitReached = false;
    std::uint64_t m_nummer = 0;
    QDateTime m_startZeit;
    Schrankenart m_art;
};
