// Helpers of the reliability tests: bounded waits on the event loop, ALSA test
// configurations and the heap's live bytes (the private sound servers are tests/support's). The window
// helpers (scripted dialogs, error boxes, current folder, pump) are tests/support's.
#pragma once

#include "audio/demorun.h"
#include "tests/support/windowsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reliability {

// Runs the event loop until `done` holds or `timeoutMs` passes; gives `done`'s last answer.
// The bound only keeps a broken driver from hanging the run; no result depends on it.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Sets an environment variable for the object's lifetime.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    ~EnvironmentSetting() { qunsetenv(m_name); }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* m_name;
};

// A run recorded from an unknown point of the stream: the measured times, counted from barrier
// 1, match the run's within one sample. `messdaten` is the window's measurement record.
template <class Messdaten>
void expectTimesOfRun(const Messdaten& messdaten, const audio::DemoRun& run, int threshold)
{
    const double oneSample = 1.0 / 22050 + 1e-12;
    const std::int64_t start = run.firstAbove(0, threshold);
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE("barrier " + std::to_string(k));
        const double dark = static_cast<double>(run.firstAbove(k - 1, threshold) - start) / 22050;
        const double bright = static_cast<double>(run.lastAbove(k - 1, threshold) - start) / 22050;
        EXPECT_LE(std::fabs(messdaten.ZeitDunkel[k] - dark), oneSample) << messdaten.ZeitDunkel[k];
        EXPECT_LE(std::fabs(messdaten.ZeitHell[k] - bright), oneSample) << messdaten.ZeitHell[k];
    }
}

// paplay's arguments to play `wav` into `sink` with a second of buffer: with the small
// buffer it asks for by default, a player held up for a moment underruns, and the server
// plays silence meanwhile, so that the signal itself comes late and no longer is the run
// the test compares with.
inline QStringList playerArguments(const QString& sink, const std::string& wav)
{
    return {QStringLiteral("--latency-msec=1000"), QStringLiteral("-d"), sink, QString::fromStdString(wav)};
}

// A file of the temporary folder by its name in the file system's encoding.
inline std::string nativePath(const testsupport::InTemporaryFolder& folder, const char* name)
{
    return QFile::encodeName(folder.filePath(QString::fromLatin1(name))).toStdString();
}

// An ALSA configuration of the test's own after the system's: ALSA_CONFIG_PATH replaces
// alsa.conf, so the system file comes first. alsa-lib reloads its configuration when the
// list of files changes; the global cache is dropped at the end all the same.
class AlsaTestConfig {
public:
    AlsaTestConfig(const std::string& path, const std::string& text)
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        m_ok = f != nullptr;
        qputenv("ALSA_CONFIG_PATH", QByteArray::fromStdString(std::string(snd_config_topdir()) + "/alsa.conf:" + path));
    }
    ~AlsaTestConfig()
    {
        qunsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    AlsaTestConfig(const AlsaTestConfig&) = delete;
    AlsaTestConfig& operator=(const AlsaTestConfig&) = delete;

    bool written() const { return m_ok; }

private:
    bool m_ok = false;
};

// Bytes of the heap in use: the sanitizer's count where the test runs under AddressSanitizer
// (its quarantine holds freed memory back, so only its own count is exact), else glibc's.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

inline std::size_t liveHeapBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace reliability
