// The kept recording of a measurement and its WAV file.
#include "core/aufnahme.h"

#include "common/fileio.h"
#include "common/numfmt.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Shifts the value out low byte first, so the file's byte order does not depend on the host:
// 0x00010203 becomes 03 02 01 00.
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

// Drops the previous recording with its marks and any gaps still waiting, so a caller that wants
// to keep it must save it first.
void Aufnahme::start()
{
    m_samples.clear();
    m_fehlend.clear();
    m_marken.clear();
    // Reserved once: growing never copies, and untouched pages cost no memory.
    m_samples.reserve(m_limit);
    m_running = true;
    m_limitReached = false;
    ++m_nummer;
    m_startZeit = QDateTime::currentDateTime();
}

// Built from the start time, so the name stays the same however late the recording is saved.
QString Aufnahme::standardName() const
{
    return QStringLiteral("aufnahme_") + m_startZeit.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
           + QStringLiteral(".wav");
}

// Only stops further samples and gaps from being taken; what was recorded stays available to
// save() until the next start().
void Aufnahme::finish()
{
    m_running = false;
}

// Only queues the gap: its `vor` is an index into the buffer that the next append() brings, so it
// must be reported before that call.
void Aufnahme::fehlendeWerte(const FehlendeWerte& f)
{
    if (m_running && f.anzahl > 0)
        m_fehlend.push_back(f);
}

// Cuts the buffer at each queued gap and puts silence there, which keeps later samples at their
// true time. With 10 samples and a gap of 3 before sample 4, an empty recording receives samples 0
// to 3, three zeros, then samples 4 to 9: 13 in all, with a mark at 4.
void Aufnahme::append(const char* buffer, std::int32_t sizeBytes)
{
    if (!m_running || m_limitReached || !buffer)
        return;
    // Two bytes make a sample; an odd last byte is dropped, and a negative size counts as an empty
    // buffer.
    const std::int32_t count = std::max(sizeBytes, 0) / 2;
    std::stable_sort(m_fehlend.begin(), m_fehlend.end(),
                     [](const FehlendeWerte& a, const FehlendeWerte& b) { return a.vor < b.vor; });
    std::int32_t from = 0;
    for (const FehlendeWerte& f : m_fehlend) {
        // A position past the buffer's end moves to its end, a negative one to its start. The
        // sorting above keeps `from` from passing a later gap.
        const std::int32_t vor = std::clamp(f.vor, from, count);
        keep(buffer, from, vor);
        // Taken after the samples before the gap are stored, so the mark counts from the start of
        // the recording, earlier silence included.
        const std::size_t old = m_samples.size();
        if (!keepSilence(static_cast<std::size_t>(f.anzahl)))
            break;
        m_marken.push_back({old, static_cast<std::size_t>(f.anzahl)});
        from = vor;
    }
    m_fehlend.clear();
    // After a break the limit flag is set, so this call adds nothing.
    keep(buffer, from, count);
}

// Keeps samples [from, to) of the buffer, as far as the limit allows.
void Aufnahme::keep(const char* buffer, std::int32_t from, std::int32_t to)
{
    if (m_limitReached || to <= from)
        return;
    const auto offered = static_cast<std::size_t>(to - from);
    // Cannot wrap below zero, because keep() and keepSilence() both stop at m_limit.
    const std::size_t room = m_limit - m_samples.size();
    const std::size_t count = std::min(offered, room);
    const std::size_t old = m_samples.size();
    m_samples.resize(old + count);
    const char* source = buffer + 2 * static_cast<std::size_t>(from);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(m_samples.data() + old, source, 2 * count);
    } else {
        // Unsigned bytes prevent sign extension: 0x80 followed by 0x01 must give 0x0180.
        const auto* bytes = reinterpret_cast<const unsigned char*>(source);
        for (std::size_t i = 0; i < count; ++i)
            m_samples[old + i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    // Said only when a sample had to be dropped.
    if (count < offered)
        m_limitReached = true;
}

// Silence for `count` lost samples, as far as the limit allows; false once it is reached.
bool Aufnahme::keepSilence(std::size_t count)
{
    if (m_limitReached)
        return false;
    const std::size_t room = m_limit - m_samples.size();
    m_samples.resize(m_samples.size() + std::min(count, room), 0);
    if (count > room)
        m_limitReached = true;
    // The call that reaches the limit still returns true, so its gap gets a mark, with the full
    // number of lost samples even if less silence fitted.
    return true;
}

QString Aufnahme::limitText() const
{
    const std::size_t perMinute = static_cast<std::size_t>(kRate) * 60;
    // A limit of 120 * kRate samples reads "2 min", one of 90 * kRate is given in seconds with one
    // decimal.
    const QString span = m_limit % perMinute == 0
                             ? QString::number(m_limit / perMinute) + QStringLiteral(" min")
                             : common::formatPattern(static_cast<double>(m_limit) / kRate, 1) + QStringLiteral(" s");
    return QStringLiteral("Aufnahmegrenze erreicht: nur die ersten %1 werden behalten").arg(span);
}

// The whole file is built in memory first; a FileError from writing it reaches the caller, and the
// recording is unchanged.
void Aufnahme::save(const QString& path) const
{
    common::replaceFile(path, wavFile(m_samples, kRate, m_art.text().toUtf8(), m_marken));
}

QByteArray Aufnahme::markenText(const Marke& marke)
{
    return "Luecke: " + QByteArray::number(static_cast<qulonglong>(marke.laenge)) + " Abtastwerte fehlen, hier Stille";
}

// Builds the chunks in separate arrays first, because the RIFF header needs their total size. All
// sizes are 32-bit fields, so the complete file must stay below 4 GiB.
QByteArray Aufnahme::wavFile(std::span<const std::int16_t> samples, int rate, const QByteArray& kommentar,
                             std::span<const Marke> marken)
{
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // INFO sub-chunks: a zero-terminated text, padded to an even length.
    QByteArray info;
    if (!kommentar.isEmpty()) {
        auto text = [&info](const char* id, QByteArray value) {
            value.append('\0');
            info.append(id, 4);
            // The size includes the closing zero but not the padding byte: a comment of 4 bytes is
            // stored as size 5 and takes 6.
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
        // A list's size leaves out its own 8 bytes of id and size, and is known only once both
        // texts are in; bytes 4 to 7 are then overwritten.
        const auto listBytes = static_cast<std::uint32_t>(info.size() - 8);
        for (int i = 0; i < 4; ++i)
            info[4 + i] = static_cast<char>((listBytes >> (8 * i)) & 0xFF);
    }
    // The marks: a cue point for each, and in an associated data list its region and label
    // (zero-terminated, padded to an even length).
    QByteArray cues;
    QByteArray list;
    if (!marken.empty()) {
        cues.append("cue ", 4);
        // Four bytes for the number of points and 24 for each: two marks give 52.
        putU32(cues, static_cast<std::uint32_t>(4 + 24 * marken.size()));
        putU32(cues, static_cast<std::uint32_t>(marken.size()));
        QByteArray entries;
        for (std::size_t i = 0; i < marken.size(); ++i) {
            // The id ties a cue point to its region and label below, so all three must use the
            // same one.
            const auto id = static_cast<std::uint32_t>(i + 1);
            const auto position = static_cast<std::uint32_t>(marken[i].position);
            putU32(cues, id);
            putU32(cues, position);  // position in play order
            cues.append("data", 4);
            putU32(cues, 0);         // chunk start
            putU32(cues, 0);         // block start
            putU32(cues, position);  // sample offset

            entries.append("ltxt", 4);
            // Three 4-byte fields (id, length, purpose) and four 2-byte ones.
            putU32(entries, 20);
            putU32(entries, id);
            putU32(entries, static_cast<std::uint32_t>(marken[i].laenge));
            entries.append("rgn ", 4);
            putU16(entries, 0);  // country
            putU16(entries, 0);  // language
            putU16(entries, 0);  // dialect
            putU16(entries, 0);  // code page
            QByteArray label = markenText(marken[i]);
            label.append('\0');
            entries.append("labl", 4);
            // The extra 4 bytes are the id. The padding byte is left out here but counts in the
            // enclosing list's size.
            putU32(entries, static_cast<std::uint32_t>(4 + label.size()));
            putU32(entries, id);
            entries.append(label);
            if (label.size() % 2)
                entries.append('\0');
        }
        list.append("LIST", 4);
        putU32(list, static_cast<std::uint32_t>(4 + entries.size()));
        list.append("adtl", 4);
        list.append(entries);
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + info.size() + dataBytes + cues.size() + list.size()));
    out.append("RIFF", 4);
    // 36 is "WAVE" (4), the format chunk (24) and the data chunk's header (8); the 44 above adds
    // the RIFF header's 8. Without samples, comment or marks the file is 44 bytes long.
    putU32(out, static_cast<std::uint32_t>(36 + info.size() + dataBytes + cues.size() + list.size()));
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
    out.append(cues);
    out.append(list);
    return out;
}
