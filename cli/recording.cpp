// Reading a recording with libsndfile, converting its rate with libsoxr, and making 16-bit samples.
#include "cli/recording.h"

#include "common/errors.h"

#include <QFile>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// Frames taken from the file at a time.
constexpr qsizetype kBlockFrames = 8192;

// Float samples, full scale 1.0, as 16-bit values: scaled by 32768 (so that a 16-bit file
// read as floats gives its own values back), clipped, rounded to nearest with a half to
// even. Adding and taking away 1.5 * 2^23 rounds a float of magnitude below 2^22 to an
// integer in the default rounding mode. NaN becomes 0. Without branches the loop
// vectorises (this file is built with -fno-trapping-math for that).
void toInt16(const float* __restrict in, std::int16_t* __restrict out, qsizetype count)
{
    constexpr float kRoundingMagic = 12582912.0f;
    for (qsizetype i = 0; i < count; ++i) {
        float scaled = in[i] * 32768.0f;
        scaled = scaled == scaled ? scaled : 0.0f;
        scaled = scaled < -32768.0f ? -32768.0f : scaled;
        scaled = scaled > 32767.0f ? 32767.0f : scaled;
        const float rounded = (scaled + kRoundingMagic) - kRoundingMagic;
        out[i] = static_cast<std::int16_t>(static_cast<int>(rounded));
    }
}

QString openErrorMessage(int sfError)
{
    switch (sfError) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return QStringLiteral("Das Format der Aufnahme wird nicht erkannt");
    case SF_ERR_MALFORMED_FILE:
        return QStringLiteral("Die Aufnahme ist beschädigt");
    case SF_ERR_UNSUPPORTED_ENCODING:
        return QStringLiteral("Die Kodierung der Aufnahme wird nicht unterstützt");
    default:
        return QStringLiteral("Die Aufnahme kann nicht gelesen werden");
    }
}

}  // namespace

struct Recording::Impl {
    int fd = -1;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    soxr_t soxr = nullptr;
    qint64 framesRead = 0;
    bool fileDone = false;     // the file has delivered its last frame
    bool flushed = false;      // the resampler has delivered its last sample
    std::vector<float> frames;  // interleaved, as read
    std::vector<float> mono;    // first channel
    std::vector<float> converted;  // resampler output
    qsizetype monoPos = 0;      // next mono sample not yet used

    ~Impl()
    {
        soxr_delete(soxr);
        if (file)
            sf_close(file);
        if (fd >= 0)
            ::close(fd);
    }

    // Reads the next block's first channel into `mono`; false at the end of the file.
    bool readBlock()
    {
        if (fileDone)
            return false;
        const auto channels = static_cast<std::size_t>(info.channels);
        // A mono file is read straight into `mono`.
        std::vector<float>& target = channels == 1 ? mono : frames;
        target.resize(static_cast<std::size_t>(kBlockFrames) * channels);
        const sf_count_t got = sf_readf_float(file, target.data(), kBlockFrames);
        if (got < kBlockFrames && sf_error(file) != SF_ERR_NO_ERROR)
            throw common::AppError(QStringLiteral("Fehler beim Lesen der Aufnahme"));
        if (got <= 0) {
            mono.clear();
            monoPos = 0;
            fileDone = true;
            return false;
        }
        mono.resize(static_cast<std::size_t>(got));
        if (channels > 1)
            for (sf_count_t i = 0; i < got; ++i)
                mono[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(i) * channels];
        framesRead += got;
        monoPos = 0;
        return true;
    }
};

Recording::Recording(const QString& path) : m_impl(std::make_unique<Impl>())
{
    // Opened here rather than by libsndfile, so that a missing or locked file gives the
    // same file error as the data file commands.
    // The descriptor stays ours (closed by Impl), whether libsndfile's open succeeds or not.
    m_impl->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_impl->fd < 0)
        common::raiseFileError(errno, path);
    struct stat st {};
    if (::fstat(m_impl->fd, &st) == 0 && S_ISDIR(st.st_mode))
        common::raiseFileError(EISDIR, path);
    m_impl->file = sf_open_fd(m_impl->fd, SFM_READ, &m_impl->info, SF_FALSE);
    if (!m_impl->file)
        throw common::AppError(openErrorMessage(sf_error(nullptr)));
    if (m_impl->info.channels < 1 || m_impl->info.samplerate < 1)
        throw common::AppError(QStringLiteral("Die Aufnahme hat keine gültige Abtastrate"));

    if (m_impl->info.samplerate != kRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_impl->soxr = soxr_create(m_impl->info.samplerate, kRate, 1, &error, &io, &quality, nullptr);
        if (error || !m_impl->soxr)
            throw common::ConversionError(
                QStringLiteral("Die Abtastrate %1 Hz kann nicht in %2 Hz umgerechnet werden")
                    .arg(m_impl->info.samplerate)
                    .arg(kRate));
    }
}

Recording::~Recording() = default;

int Recording::sourceRate() const
{
    return m_impl->info.samplerate;
}

int Recording::channels() const
{
    return m_impl->info.channels;
}

qint64 Recording::sourceFrames() const
{
    const sf_count_t frames = m_impl->info.frames;
    return frames < 0 || frames == SF_COUNT_MAX ? -1 : static_cast<qint64>(frames);
}

qint64 Recording::sourceFramesRead() const
{
    return m_impl->framesRead;
}

QString Recording::kommentar() const
{
    const char* text = sf_get_string(m_impl->file, SF_STR_COMMENT);
    return text ? QString::fromUtf8(text) : QString();
}

qsizetype Recording::read(std::int16_t* out, qsizetype count)
{
    Impl& d = *m_impl;
    qsizetype written = 0;

    if (!d.soxr) {
        while (written < count) {
            if (d.monoPos == static_cast<qsizetype>(d.mono.size()) && !d.readBlock())
                break;
            const qsizetype n = std::min(count - written, static_cast<qsizetype>(d.mono.size()) - d.monoPos);
            toInt16(d.mono.data() + d.monoPos, out + written, n);
            d.monoPos += n;
            written += n;
        }
        return written;
    }

    // Through the resampler: it keeps what it was given until it can deliver it; input
    // nullptr tells it that the file has ended, so that it hands out its last samples.
    std::vector<float>& converted = d.converted;
    converted.resize(static_cast<std::size_t>(count));
    while (written < count && !d.flushed) {
        if (d.monoPos == static_cast<qsizetype>(d.mono.size()) && !d.fileDone)
            d.readBlock();
        const bool haveInput = d.monoPos < static_cast<qsizetype>(d.mono.size());
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const soxr_error_t error =
            soxr_process(d.soxr, haveInput ? d.mono.data() + d.monoPos : nullptr,
                         haveInput ? static_cast<std::size_t>(static_cast<qsizetype>(d.mono.size()) - d.monoPos) : 0,
                         &consumed, converted.data(), static_cast<std::size_t>(count - written), &produced);
        if (error)
            throw common::ConversionError(QStringLiteral("Fehler bei der Umrechnung der Abtastrate"));
        d.monoPos += static_cast<qsizetype>(consumed);
        toInt16(converted.data(), out + written, static_cast<qsizetype>(produced));
        written += static_cast<qsizetype>(produced);
        if (!haveInput && d.fileDone && produced == 0)
            d.flushed = true;
    }
    return written;
}

}  // namespace cli
