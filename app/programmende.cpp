// Putting everything back on signals, at the end of the desktop session and at exit().
#include "app/programmende.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr int kSignale[] = {SIGTERM, SIGINT, SIGHUP};

int s_pipe[2] = {-1, -1};
struct sigaction s_vorher[sizeof kSignale / sizeof kSignale[0]];
ProgrammEnde* s_instanz = nullptr;
std::function<QString()>* s_beiExit = nullptr;

// Only async-signal-safe calls: the number goes into the pipe, errno stays as it was.
void signalHandler(int signal)
{
    const int gespeichert = errno;
    const unsigned char nummer = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &nummer, 1);
    errno = gespeichert;
}

// exit() from inside the event loop (Qt does that when the display's connection breaks) skips
// everything after the loop; the window and its mixer still exist then.
void beiExit()
{
    if (s_beiExit && *s_beiExit) {
        const QString rest = (*s_beiExit)();
        if (!rest.isEmpty())
            std::fprintf(stderr, "trilvan: %s\n", qUtf8Printable(rest));
    }
}

}  // namespace

ProgrammEnde::ProgrammEnde(std::function<QString()> zurueck, QObject* parent)
    : QObject(parent), m_zurueck(std::move(zurueck))
{
    if (s_instanz)
        qFatal("ProgrammEnde: only one instance at a time");
    s_instanz = this;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProgrammEnde::signalAngekommen);
        struct sigaction sa {};
        sa.sa_handler = signalHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignale); ++i)
            sigaction(kSignale[i], &sa, &s_vorher[i]);
    } else {
        std::perror("trilvan: pipe2");
    }
    // The session manager asks the program to save its work when the desktop session ends;
    // after that the program may be ended without further notice.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { beende("Ende der Sitzung"); });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { beende(nullptr); });
    static std::function<QString()> ausgang;
    ausgang = m_zurueck;
    s_beiExit = &ausgang;
    static const bool registriert = std::atexit(beiExit) == 0;
    (void)registriert;
}

ProgrammEnde::~ProgrammEnde()
{
    if (s_beiExit)
        *s_beiExit = nullptr;
    if (s_pipe[0] >= 0) {
        for (std::size_t i = 0; i < std::size(kSignale); ++i)
            sigaction(kSignale[i], &s_vorher[i], nullptr);
        delete m_notifier;
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
    s_instanz = nullptr;
}

void ProgrammEnde::signalAngekommen()
{
    unsigned char nummer = 0;
    int signal = 0;
    while (::read(s_pipe[0], &nummer, 1) == 1)
        signal = nummer;
    if (signal == 0)
        return;
    beende(strsignal(signal));
    QCoreApplication::exit(exitCode(signal));
}

void ProgrammEnde::beende(const char* anlass)
{
    if (anlass)
        std::fprintf(stderr, "trilvan: %s: das Programm endet\n", anlass);
    const QString rest = m_zurueck ? m_zurueck() : QString();
    if (!rest.isEmpty())
        std::fprintf(stderr, "trilvan: %s\n", qUtf8Printable(rest));
}
