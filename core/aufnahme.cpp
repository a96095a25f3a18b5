// The kept recording of a measurement and its WAV file.
#include "core/aufnahme.h"

#include "common/fileio.h"
#include "common/numfmt.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

void putU32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU16(QByteArray& out, std::uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

}  // namespace

Aufnahme::Aufnahme(std::size_t grenze) : m_limit(grenze) {}

void Aufnahme::start()
{
    m_samples.clear();
    // Reserved once: growing never copies, and untouched pages cost no memory.
    m_samples.reserve(m_limit);
    m_running = true;
    m_limitReached = false;
    ++m_nummer;
    m_startZeit = QDateTime::currentDateTime();
}

QString Aufnahme::standardName() const
{
    return QStringLiteral("aufnahme_") + m_startZeit.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
           + QStringLiteral(".wav");
}

void Aufnahme::finish()
{
    m_running = false;
}

void Aufnahme::append(const char* buffer, std::int32_t sizeBytes)
{
    if (!m_running || m_limitReached || !buffer || sizeBytes < 2)
        return;
    const auto offered = static_cast<std::size_t>(sizeBytes / 2);
    const std::size_t room = m_limit - m_samples.size();
    const std::size_t count = std::min(offered, room);
    const std::size_t old = m_samples.size();
    m_samples.resize(old + count);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(m_samples.data() + old, buffer, 2 * count);
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        for (std::size_t i = 0; i < count; ++i)
            m_samples[old + i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    // Said only when a sample had to be dropped.
    if (count < offered)
        m_limitReached = true;
}

QString Aufnahme::limitText() const
{
    const std::size_t perMinute = static_cast<std::size_t>(kRate) * 60;
    const QString span = m_limit % perMinute == 0
                             ? QString::number(m_limit / perMinute) + QStringLiteral(" min")
                             : common::formatPattern(static_cast<double>(m_limit) / kRate, 1) + QStringLiteral(" s");
    return QStringLiteral("Aufnahmegrenze erreicht: nur die ersten %1 werden behalten").arg(span);
}

void Aufnahme::save(const QString& path) const
{
    common::replaceFile(path, wavFile(m_samples, kRate, m_art.text().toUtf8()));
}

QByteArray Aufnahme::wavFile(std::span<const std::int16_t> samples, int rate, const QByteArray& kommentar)
{
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // INFO sub-chunks: a zero-terminated text, padded to an even length.
    QByteArray info;
    if (!kommentar.isEmpty()) {
        auto text = [&info](const char* id, QByteArray value) {
            value.append('\0');
            info.append(id, 4);
            putU32(info, static_cast<std::uint32_t>(value.size()));
            info.append(value);
            if (value.size() % 2)
                info.append('\0');
        };
        info.append("LIST", 4);
        putU32(info, 0);  // set below
        info.append("INFO", 4);
        text("ISFT", "trilvan");
        text("ICMT", kommentar);
        const auto listBytes = static_cast<std::uint32_t>(info.size() - 8);
        for (int i = 0; i < 4; ++i)
            info[4 + i] = static_cast<char>((listBytes >> (8 * i)) & 0xFF);
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + info.size() + dataBytes));
    out.append("RIFF", 4);
    putU32(out, static_cast<std::uint32_t>(36 + info.size() + dataBytes));
    out.append("WAVEfmt ", 8);
    putU32(out, 16);                                  // size of the format chunk
    putU16(out, 1);                                   // PCM
    putU16(out, 1);                                   // one channel
    putU32(out, static_cast<std::uint32_t>(rate));    // frames per second
    putU32(out, static_cast<std::uint32_t>(rate) * 2);  // bytes per second
    putU16(out, 2);                                   // bytes per frame
    putU16(out, 16);                                  // bits per sample
    out.append(info);
    out.append("data", 4);
    putU32(out, dataBytes);
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(dataBytes));
    } else {
        for (const std::int16_t s : samples)
            putU16(out, static_cast<std::uint16_t>(s));
    }
    return out;
}
