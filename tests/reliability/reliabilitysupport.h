// Helpers of the reliability tests: bounded waits on the event loop, ALSA test
// configurations, a private PulseAudio server, and the heap's live bytes. The window
// helpers (scripted dialogs, error boxes, current folder, pump) are tests/support's.
#pragma once

#include "tests/support/windowsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>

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

// A private PulseAudio server: its own runtime folder and socket, a null sink "t" at
// 22050 Hz mono, no autospawn, clients pointed at it through the environment. Stopped by
// its process id when the object goes, whatever happened before.
class PulseServer {
public:
    PulseServer() { start(); }
    ~PulseServer()
    {
        stop();
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_COOKIE"})
            qunsetenv(name);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty when the server runs and answers; otherwise what went wrong.
    const std::string& error() const { return m_error; }
    const QProcessEnvironment& clientEnvironment() const { return m_clientEnv; }
    QString logPath() const { return m_dir.filePath(QStringLiteral("server.log")); }

    // Runs a client tool against the server; its exit code, or -1 when it did not end in time.
    int run(const QString& program, const QStringList& args, QString* output = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(m_clientEnv);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Stops the server now (by its process id): SIGTERM, then SIGKILL if it does not end.
    void stop()
    {
        if (m_pid <= 0)
            return;
        if (m_server.state() != QProcess::NotRunning) {
            ::kill(m_pid, SIGTERM);
            if (!m_server.waitForFinished(8000)) {
                ::kill(m_pid, SIGKILL);
                m_server.waitForFinished(8000);
            }
        }
        m_pid = 0;
    }

private:
    void start()
    {
        if (!m_dir.isValid()) {
            m_error = "no temporary folder";
            return;
        }
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        const QString clientConfig = m_dir.filePath(QStringLiteral("client.conf"));
        QFile conf(clientConfig);
        if (conf.open(QIODevice::WriteOnly))
            conf.write("autospawn = no\n");
        conf.close();
        const QString cookie = m_dir.filePath(QStringLiteral("client-cookie"));
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
        qputenv("PULSE_CLIENTCONFIG", clientConfig.toLocal8Bit());
        qputenv("PULSE_COOKIE", cookie.toLocal8Bit());
        m_clientEnv = QProcessEnvironment::systemEnvironment();

        QProcessEnvironment env = m_clientEnv;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_server.setProcessEnvironment(env);
        // Should the test process die before the destructor runs, the server goes with it.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(logPath());
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=false"),
                        QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                        QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=t rate=22050 channels=1 format=s16le")});
        if (!m_server.waitForStarted(10000)) {
            m_error = "pulseaudio does not start";
            return;
        }
        m_pid = static_cast<pid_t>(m_server.processId());
        QDeadlineTimer deadline(15000);
        while (run(QStringLiteral("pactl"), {QStringLiteral("info")}) != 0) {
            if (deadline.hasExpired() || m_server.state() != QProcess::Running) {
                m_error = "pulseaudio does not answer";
                return;
            }
            QThread::msleep(50);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    pid_t m_pid = 0;
    QProcessEnvironment m_clientEnv;
    std::string m_error;
};

}  // namespace reliability
