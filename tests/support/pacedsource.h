// A live source for a private sound server that behaves like a sound card: the server's pipe
// source ("module-pipe-source") reads a FIFO that a thread of the test writes at the clock's
// pace. What the server does not take in time (a stalled server) does not fit into the
// card's small buffer and is dropped, as a card drops it; the thread keeps account of every
// frame dropped, by its place in the card's stream, so the true loss is known.
#pragma once

#include "tests/support/soundserver.h"

#include <QString>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class PacedPipeSource {
public:
    // Makes the pipe source `name` on the server, reading `fifo` (which the server creates),
    // and its default source: a card of `rate` frames a second whose buffer holds
    // `bufferSeconds`. error() says what went wrong.
    PacedPipeSource(SoundServer& server, const QString& fifo, int rate, double bufferSeconds,
                    const QString& name = QStringLiteral("karte"))
        : m_rate(rate), m_cardFrames(static_cast<long>(bufferSeconds * rate))
    {
        QString output;
        if (server.pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                          QStringLiteral("source_name=") + name, QStringLiteral("file=") + fifo,
                          QStringLiteral("format=s16le"), QStringLiteral("rate=%1").arg(rate),
                          QStringLiteral("channels=1")},
                         &output) != 0) {
            m_error = "module-pipe-source: " + output.toStdString();
            return;
        }
        // The server makes the FIFO and its node a moment after the module loaded.
        for (int i = 0; i < 100; ++i) {
            if (server.pactl({QStringLiteral("set-default-source"), name}) == 0 && m_fd < 0)
                m_fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_fd >= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_fd < 0) {
            m_error = "the pipe source's FIFO does not open";
            return;
        }
        // Room beyond the card's buffer, so that the buffer's size is what counts.
        ::fcntl(m_fd, F_SETPIPE_SZ, 4 * static_cast<int>(m_cardFrames) * 2);
        m_start = std::chrono::steady_clock::now();
        m_thread = std::thread([this] { write(); });
    }
    ~PacedPipeSource()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PacedPipeSource(const PacedPipeSource&) = delete;
    PacedPipeSource& operator=(const PacedPipeSource&) = delete;

    const std::string& error() const { return m_error; }
    int rate() const { return m_rate; }

    // Frames of the card's stream so far (written or dropped): where it stands now.
    std::int64_t now() const { return m_position.load(); }
    // The stream frame after the last one dropped (0 before any).
    std::int64_t lastDrop() const
    {
        std::lock_guard lock(m_mutex);
        return m_drops.empty() ? 0 : m_drops.back().first + m_drops.back().second;
    }
    // Frames dropped so far, and those dropped at or after stream frame `from`.
    std::int64_t dropped() const { return dropped(0); }
    std::int64_t dropped(std::int64_t from) const
    {
        std::lock_guard lock(m_mutex);
        std::int64_t sum = 0;
        for (const auto& [at, frames] : m_drops)
            if (at + frames > from)
                sum += at >= from ? frames : at + frames - from;
        return sum;
    }
    // Dark phases from then on: a 1 kHz square wave of 12000 from frame `from`, `frames` long.
    void darkAt(std::int64_t from, std::int64_t frames)
    {
        std::lock_guard lock(m_mutex);
        m_dark.emplace_back(from, frames);
    }
    // The card loses `frames` frames at stream frame `at` (a loss of its own, for the least
    // loss that can be seen).
    void loseAt(std::int64_t at, std::int64_t frames)
    {
        std::lock_guard lock(m_mutex);
        m_losses.emplace_back(at, frames);
    }

private:
    std::int16_t sample(std::int64_t n) const
    {
        for (const auto& [from, frames] : m_dark)
            if (n >= from && n < from + frames)
                return static_cast<std::int16_t>((n * 2000 / m_rate) % 2 ? -12000 : 12000);
        return 0;
    }

    void write()
    {
        std::vector<std::int16_t> chunk;
        while (!m_stop) {
            const auto elapsed = std::chrono::steady_clock::now() - m_start;
            const auto target = static_cast<std::int64_t>(std::chrono::duration<double>(elapsed).count() * m_rate);
            const std::int64_t position = m_position.load();
            if (target > position) {
                std::lock_guard lock(m_mutex);
                chunk.clear();
                std::int64_t lostHere = 0;
                for (std::int64_t n = position; n < target; ++n) {
                    bool lost = false;
                    for (const auto& [at, frames] : m_losses)
                        lost = lost || (n >= at && n < at + frames);
                    if (lost) {
                        // Frames lost before this one are not written: the stream goes on without them.
                        ++lostHere;
                        continue;
                    }
                    chunk.push_back(sample(n));
                }
                // The card's buffer holds what the server has not taken yet, up to its size.
                int waiting = 0;
                ::ioctl(m_fd, FIONREAD, &waiting);
                const long room = std::max<long>(0, m_cardFrames - waiting / 2);
                const auto fits = static_cast<long>(std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(room)));
                const ssize_t written = fits > 0 ? ::write(m_fd, chunk.data(), static_cast<std::size_t>(fits) * 2) : 0;
                const std::int64_t taken = written > 0 ? written / 2 : 0;
                const std::int64_t droppedHere = static_cast<std::int64_t>(chunk.size()) - taken;
                if (lostHere > 0)
                    m_drops.emplace_back(position, lostHere);
                if (droppedHere > 0)
                    m_drops.emplace_back(target - droppedHere, droppedHere);
                m_position = target;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int m_rate;
    long m_cardFrames;
    std::string m_error;
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_position{0};
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_dark;    // guarded by m_mutex
    std::vector<std::pair<std::int64_t, std::int64_t>> m_losses;  // guarded by m_mutex
    std::vector<std::pair<std::int64_t, std::int64_t>> m_drops;   // stream frame, frames; guarded
    std::thread m_thread;
};

}  // namespace testsupport
