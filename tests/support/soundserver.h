// A private sound server for the tests: PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse, each in a runtime folder of its own, PipeWire with a D-Bus session bus of its
// own (WirePlumber quits without one). Clients of this process and the tools it runs reach the
// server through PULSE_SERVER. Every process is stopped by its process id when the object goes.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

enum class ServerKind { PulseAudio, PipeWire };

inline const char* serverKindName(ServerKind kind)
{
    return kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// The kind by its name in test names and messages.
inline void PrintTo(ServerKind kind, std::ostream* os)
{
    *os << serverKindName(kind);
}

class SoundServer {
public:
    explicit SoundServer(ServerKind kind) : m_kind(kind) { start(); }
    ~SoundServer()
    {
        stop();
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_COOKIE"})
            qunsetenv(name);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    ServerKind kind() const { return m_kind; }
    // Empty when the server runs and answers; otherwise what went wrong.
    const std::string& error() const { return m_error; }
    const QProcessEnvironment& clientEnvironment() const { return m_clientEnv; }
    QString logPath() const { return m_dir.filePath(QStringLiteral("server.log")); }
    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    // The process that carries the audio: pulseaudio, or pipewire for the PipeWire graph.
    pid_t audioPid() const { return m_audioPid; }
    // The process that answers clients of the PulseAudio protocol: pulseaudio, or pipewire-pulse.
    pid_t protocolPid() const { return m_protocolPid; }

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

    int pactl(const QStringList& args, QString* output = nullptr) const
    {
        return run(QStringLiteral("pactl"), args, output);
    }

    // A null sink at 22050 Hz mono: what is played into it comes out of its monitor unchanged.
    bool addNullSink(const QString& name)
    {
        return loadModule(QStringLiteral("module-null-sink"),
                          {QStringLiteral("sink_name=") + name, QStringLiteral("rate=22050"),
                           QStringLiteral("channels=1"), QStringLiteral("format=s16le")});
    }

    // A source of its own over `master` (module-remap-source, which both servers have), with
    // `description` as the name users see (without blanks: pipewire-pulse 0.3.65 cuts a quoted
    // property value at the first blank).
    bool addRemappedSource(const QString& name, const QString& master, const QString& description)
    {
        return loadModule(QStringLiteral("module-remap-source"),
                          {QStringLiteral("source_name=") + name, QStringLiteral("master=") + master,
                           QStringLiteral("rate=22050"), QStringLiteral("channels=1"), QStringLiteral("format=s16le"),
                           QStringLiteral("source_properties=device.description=") + description});
    }

    bool loadModule(const QString& module, const QStringList& args)
    {
        QStringList all{QStringLiteral("load-module"), module};
        all += args;
        QString output;
        const bool ok = pactl(all, &output) == 0;
        if (!ok)
            m_error = "pactl load-module " + module.toStdString() + ": " + output.toStdString();
        return ok;
    }

    // Stops every process now, the last started first, each by its process id: SIGTERM, then
    // SIGKILL if it does not end.
    void stop()
    {
        for (std::size_t i = m_processes.size(); i-- > 0;) {
            QProcess& p = *m_processes[i];
            if (p.state() != QProcess::NotRunning) {
                ::kill(m_pids[i], SIGCONT);  // a test may have paused it
                ::kill(m_pids[i], SIGTERM);
                if (!p.waitForFinished(8000)) {
                    ::kill(m_pids[i], SIGKILL);
                    p.waitForFinished(8000);
                }
            }
        }
        m_processes.clear();
        m_pids.clear();
        m_audioPid = 0;
        m_protocolPid = 0;
    }

private:
    // Starts a process of the server with `env`; false when it does not start.
    bool launch(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        // Should the test process die before the destructor runs, the server goes with it.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process->setStandardOutputFile(logPath(), QIODevice::Append);
        process->setStandardErrorFile(logPath(), QIODevice::Append);
        process->start(program, args);
        if (!process->waitForStarted(10000)) {
            m_error = program.toStdString() + " does not start";
            return false;
        }
        m_pids.push_back(static_cast<pid_t>(process->processId()));
        m_processes.push_back(std::move(process));
        return true;
    }

    void start()
    {
        if (!m_dir.isValid()) {
            m_error = "no temporary folder";
            return;
        }
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        const QString clientConfig = m_dir.filePath(QStringLiteral("client.conf"));
        QFile conf(clientConfig);
        if (conf.open(QIODevice::WriteOnly))
            conf.write("autospawn = no\n");
        conf.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("PULSE_SERVER"));

        QString socket;
        if (m_kind == ServerKind::PulseAudio) {
            socket = m_dir.filePath(QStringLiteral("native"));
            if (!launch(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=false"),
                         QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"), QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)},
                        env))
                return;
            m_audioPid = m_pids.back();
            m_protocolPid = m_audioPid;
        } else {
            const QString bus = m_dir.filePath(QStringLiteral("bus"));
            if (!launch(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--address=unix:path=") + bus},
                        env))
                return;
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus);
            if (!waitFor([&] { return QFile::exists(bus); }, "dbus-daemon does not listen"))
                return;
            if (!launch(QStringLiteral("pipewire"), {}, env))
                return;
            m_audioPid = m_pids.back();
            if (!waitFor([&] { return QFile::exists(runtime + QStringLiteral("/pipewire-0")); },
                         "pipewire does not listen"))
                return;
            if (!launch(QStringLiteral("wireplumber"), {}, env) || !launch(QStringLiteral("pipewire-pulse"), {}, env))
                return;
            m_protocolPid = m_pids.back();
            socket = runtime + QStringLiteral("/pulse/native");
        }

        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
        qputenv("PULSE_CLIENTCONFIG", clientConfig.toLocal8Bit());
        qputenv("PULSE_COOKIE", m_dir.filePath(QStringLiteral("client-cookie")).toLocal8Bit());
        m_clientEnv = QProcessEnvironment::systemEnvironment();
        waitFor([&] { return pactl({QStringLiteral("info")}) == 0; }, "the server does not answer");
    }

    template <class Done>
    bool waitFor(Done done, const char* failure)
    {
        QDeadlineTimer deadline(15000);
        while (!done()) {
            for (std::size_t i = 0; i < m_processes.size(); ++i)
                if (m_processes[i]->state() != QProcess::Running) {
                    m_error = std::string(failure) + " (a process ended)";
                    return false;
                }
            if (deadline.hasExpired()) {
                m_error = failure;
                return false;
            }
            QThread::msleep(50);
        }
        return true;
    }

    ServerKind m_kind;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<pid_t> m_pids;
    pid_t m_audioPid = 0;
    pid_t m_protocolPid = 0;
    QProcessEnvironment m_clientEnv;
    std::string m_error;
};

}  // namespace testsupport
