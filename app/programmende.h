// The ways the program ends besides its window: SIGTERM, SIGINT and SIGHUP, the end of the
// desktop session, and the process ending from inside the event loop (Qt calls exit() when the
// connection to the display breaks, as on logging out). Each runs the main window's
// stelleAllesZurueck, so that the mixers are put back whichever way the program goes.
//
// The signals reach the event loop the standard safe way: the handler only writes the signal's
// number into a pipe, whose reading end a QSocketNotifier watches; everything else happens in
// the event loop. One instance at a time; it gives the signals their earlier handlers back when
// it goes.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;

class ProgrammEnde : public QObject {
    Q_OBJECT
public:
    // `zurueck` puts everything back and says what it could not (TForm1::stelleAllesZurueck).
    explicit ProgrammEnde(std::function<QString()> zurueck, QObject* parent = nullptr);
    ~ProgrammEnde() override;
    ProgrammEnde(const ProgrammEnde&) = delete;
    ProgrammEnde& operator=(const ProgrammEnde&) = delete;

    // A signal taken: after putting back, the event loop ends with 128 + the signal's number.
    static int exitCode(int signal) { return 128 + signal; }

private:
    void signalAngekommen();
    void beende(const char* anlass);

    std::function<QString()> m_zurueck;
    QSocketNotifier* m_notifier = nullptr;
};
