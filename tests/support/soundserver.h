// A private sound server for tests: PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse, each in its own runtime folder and its own D-Bus session (a private
// dbus-daemon; WirePlumber quits without one), with a null sink "t" at 22050 Hz mono
// whose monitor is the default source. Clients (pactl, paplay, alsa-lib's pulse plugin in
// this process) reach it through PULSE_SERVER. Every process is stopped by its process id
// when the object goes, whatever happened before, and dies with the test process.
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <signal.h>
#include <sys/prctl.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class SoundServer {
public:
    enum class Kind { PulseAudio, PipeWire };

    explicit SoundServer(Kind kind) : m_kind(kind) { start(); }
    ~SoundServer()
    {
        stop();
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_COOKIE"})
            qunsetenv(name);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    static const char* name(Kind kind) { return kind == Kind::PulseAudio ? "PulseAudio" : "PipeWire"; }
    Kind kind() const { return m_kind; }

    // Empty when the server runs and answers; otherwise what went wrong.
    const std::string& error() const { return m_error; }
    const QProcessEnvironment& clientEnvironment() const { return m_clientEnv; }
    // What the server's processes wrote, for a failure message.
    QString log() const
    {
        QString text;
        for (const auto& p : m_processes) {
            QFile f(logPath(p->name));
            if (f.open(QIODevice::ReadOnly))
                text += QStringLiteral("--- %1\n").arg(p->name) + QString::fromLocal8Bit(f.readAll().right(4000));
        }
        return text;
    }

    // The process that runs the audio graph: `pulseaudio`, or `pipewire` (not pipewire-pulse).
    pid_t graphPid() const { return m_processes.size() > 1 ? m_processes[1]->pid : 0; }
    // The process that answers clients of the PulseAudio protocol: `pulseaudio`, or pipewire-pulse.
    pid_t protocolPid() const { return m_processes.size() > 1 ? m_processes.back()->pid : 0; }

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

    // A null sink at 22050 Hz (mono unless said otherwise): what is played into it comes out of
    // its monitor unchanged.
    bool addNullSink(const QString& name, int channels = 1)
    {
        return loadModule(QStringLiteral("module-null-sink"),
                          {QStringLiteral("sink_name=") + name, QStringLiteral("rate=22050"),
                           QStringLiteral("channels=%1").arg(channels), QStringLiteral("format=s16le")});
    }

    // A source of its own over `master` (module-remap-source, which both servers have), with
    // `property` ("key=value", no blanks) among its properties: device.description=NAME gives
    // the name users see. One property only: pipewire-pulse 0.3.65 cuts a quoted property list
    // at the first blank.
    bool addRemappedSource(const QString& name, const QString& master, const QString& property, int channels = 1)
    {
        return loadModule(QStringLiteral("module-remap-source"),
                          {QStringLiteral("source_name=") + name, QStringLiteral("master=") + master,
                           QStringLiteral("rate=22050"), QStringLiteral("channels=%1").arg(channels),
                           QStringLiteral("format=s16le"), QStringLiteral("source_properties=") + property});
    }

    bool loadModule(const QString& module, const QStringList& args)
    {
        QStringList all{QStringLiteral("load-module"), module};
        all += args;
        QString output;
        if (pactl(all, &output) == 0)
            return true;
        m_error = "pactl load-module " + module.toStdString() + ": " + output.toStdString();
        return false;
    }

    // Stops every process now, the graph first (by process id): SIGKILL with `kill`,
    // otherwise SIGTERM and SIGKILL for one that does not end.
    void stop(bool kill = false)
    {
        // The graph first, then the others from the last started; the bus last.
        std::vector<Process*> order;
        if (m_processes.size() > 1)
            order.push_back(m_processes[1].get());
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
            if (it->get() != (m_processes.size() > 1 ? m_processes[1].get() : nullptr))
                order.push_back(it->get());
        for (Process* p : order) {
            if (p->pid <= 0)
                continue;
            if (p->process.state() != QProcess::NotRunning) {
                ::kill(p->pid, kill ? SIGKILL : SIGTERM);
                if (!p->process.waitForFinished(8000)) {
                    ::kill(p->pid, SIGKILL);
                    p->process.waitForFinished(8000);
                }
            }
            p->pid = 0;
        }
        m_processes.clear();
    }

    // Starts the server (again, after stop) in the same folder, so that clients find it
    // where they found the last one; false with error() set when it does not answer.
    bool start()
    {
        m_error.clear();
        if (!m_dir.isValid())
            return fail("no temporary folder");
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner);
        const QString clientConfig = m_dir.filePath(QStringLiteral("client.conf"));
        QFile conf(clientConfig);
        if (conf.open(QIODevice::WriteOnly))
            conf.write("autospawn = no\n");
        conf.close();
        const QString socket = m_kind == Kind::PulseAudio ? m_dir.filePath(QStringLiteral("native"))
                                                          : m_dir.filePath(QStringLiteral("run/pulse/native"));
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
        qputenv("PULSE_CLIENTCONFIG", clientConfig.toLocal8Bit());
        qputenv("PULSE_COOKIE", m_dir.filePath(QStringLiteral("client-cookie")).toLocal8Bit());
        m_clientEnv = QProcessEnvironment::systemEnvironment();

        QProcessEnvironment env = m_clientEnv;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
        // WirePlumber's Bluetooth monitor loads its logind module, and WirePlumber quits where
        // no systemd-logind runs (a container, a minimal system); the tests need no Bluetooth.
        const QString wireplumberConfig = m_dir.filePath(QStringLiteral("home/.config/wireplumber/bluetooth.lua.d"));
        QDir().mkpath(wireplumberConfig);
        QFile noBluetooth(wireplumberConfig + QStringLiteral("/80-no-bluetooth.lua"));
        if (noBluetooth.open(QIODevice::WriteOnly))
            noBluetooth.write("bluez_monitor.enabled = false\n");
        noBluetooth.close();
        env.remove(QStringLiteral("PULSE_SERVER"));

        // The private session bus.
        const QString bus = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
        if (!launch(QStringLiteral("dbus-daemon"), env,
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--address=") + bus}))
            return false;
        if (!waitFor([&] { return QFile::exists(m_dir.filePath(QStringLiteral("bus"))); }, "dbus-daemon does not start"))
            return false;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);

        if (m_kind == Kind::PulseAudio) {
            if (!launch(QStringLiteral("pulseaudio"), env,
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=false"),
                         QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"), QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)}))
                return false;
        } else {
            // After a stop, the killed graph's socket is still there: waiting for it to appear
            // must wait for the new one.
            QFile::remove(m_dir.filePath(QStringLiteral("run/pipewire-0")));
            QFile::remove(m_dir.filePath(QStringLiteral("run/pipewire-0.lock")));
            if (!launch(QStringLiteral("pipewire"), env, {}))
                return false;
            if (!waitFor([&] { return QFile::exists(m_dir.filePath(QStringLiteral("run/pipewire-0"))); },
                         "pipewire does not start"))
                return false;
            if (!launch(QStringLiteral("wireplumber"), env, {}) || !launch(QStringLiteral("pipewire-pulse"), env, {}))
                return false;
        }
        if (!waitFor([&] { return run(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0; },
                     "the server does not answer"))
            return false;
        if (!addNullSink(QStringLiteral("t")))
            return false;
        // PipeWire makes the sink's nodes a moment after the module loaded.
        if (!waitFor([&] { return run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"),
                                                                QStringLiteral("t.monitor")}) == 0; },
                     "the null sink's monitor does not become the default source"))
            return false;
        run(QStringLiteral("pactl"), {QStringLiteral("set-sink-volume"), QStringLiteral("t"), QStringLiteral("100%")});
        return true;
    }

private:
    struct Process {
        QString name;
        QProcess process;
        pid_t pid = 0;
    };

    QString logPath(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".log")); }

    bool fail(const char* what)
    {
        m_error = what;
        return false;
    }

    bool launch(const QString& program, const QProcessEnvironment& env, const QStringList& args)
    {
        auto p = std::make_unique<Process>();
        p->name = program;
        p->process.setProcessEnvironment(env);
        // Should the test process die before the destructor runs, the server goes with it.
        p->process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p->process.setStandardOutputFile(logPath(program), QIODevice::Append);
        p->process.setStandardErrorFile(logPath(program), QIODevice::Append);
        p->process.start(program, args);
        if (!p->process.waitForStarted(10000)) {
            m_error = program.toStdString() + " does not start";
            return false;
        }
        p->pid = static_cast<pid_t>(p->process.processId());
        m_processes.push_back(std::move(p));
        return true;
    }

    template <typename Done>
    bool waitFor(Done done, const char* what)
    {
        QDeadlineTimer deadline(15000);
        while (!done()) {
            for (const auto& p : m_processes)
                if (p->process.state() != QProcess::Running)
                    return fail((p->name.toStdString() + " ended").c_str());
            if (deadline.hasExpired())
                return fail(what);
            QThread::msleep(50);
        }
        return true;
    }

    Kind m_kind;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<Process>> m_processes;  // the bus first, then the server's
    QProcessEnvironment m_clientEnv;
    std::string m_error;
};

}  // namespace testsupport
