// A recording read through libsndfile as 16-bit mono samples at the detector's 22050 Hz.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <memory>

namespace cli {

// Opens any file libsndfile reads (WAV, FLAC, OGG, ...), any rate and channel count. Only
// the first channel is used. Samples are read as floats; a rate other than 22050 Hz is
// converted by libsoxr; each sample then becomes a signed 16-bit value, scaled by 32768,
// rounded to the nearest integer and clipped to -32768..32767. A 16-bit recording at
// 22050 Hz therefore comes out sample for sample unchanged.
class Recording {
public:
    static constexpr int kRate = 22050;

    // Throws common::FileError when the file cannot be opened, common::AppError when it
    // is not a recording libsndfile reads, common::ConversionError when its rate cannot
    // be converted.
    explicit Recording(const QString& path);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    int sourceRate() const;
    int channels() const;
    // Frames in the file at its own rate; -1 when the format does not tell.
    qint64 sourceFrames() const;
    // Frames of the file read so far.
    qint64 sourceFramesRead() const;
    // The file's comment (a WAV file's INFO chunk "ICMT", a FLAC or OGG file's comment tag);
    // empty when it has none. trilvan's kept recordings name their kind of barrier there.
    QString kommentar() const;

    // Fills `out` with up to `count` samples at 22050 Hz; fewer only at the end, 0 once
    // everything has been delivered. Throws common::AppError on a read error.
    qsizetype read(std::int16_t* out, qsizetype count);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace cli
