// The program as the tests run it in a process of its own, so that a test can end it by a real
// signal, by SIGKILL, by the end of its event loop or by exit(): the windows and the ways out set
// up as the program's entry sets them up, on the real recording and mixer drivers, steered by
// lines on standard input:
//   waehle K  the settings dialog's input list picks item K      -> "gewaehlt"
//   miss      "Dunkel und hell", "Messung starten"; once the first buffer is in -> "gestartet",
//             once the measurement has ended -> "gemessen"
//   stand     -> "stand N D1 ... D10 H1 ... H10": the barriers found, their dark and bright times
//   quit      the event loop ends (as at the end of a desktop session)
//   exit      exit(1) from inside the event loop (as Qt does when the display goes away)
// It says "bereit" once the main window is there.
#include "app/keine_daten.h"
#include "app/programmende.h"
#include "app/trilvan_u.h"
#include "audio/audioio.h"
#include "common/errorbox.h"
#include "common/numfmt.h"
#include "settings/config_u.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void sage(const QString& zeile)
{
    std::printf("%s\n", qUtf8Printable(zeile));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trilvan"));
    common::initDecimalSeparatorFromLocale();
    // Boxes would wait for a click nobody gives: what they would show goes to standard output.
    common::setErrorBoxSink([](const QString& text) { sage(QStringLiteral("fehlerbox ") + text); });
    common::setNoticeBoxSink([](const QString& text) { sage(QStringLiteral("hinweis ") + text); });

    TForm1 form1;
    TForm2 form2(*form1.Mixer, form1.Grundeinstellungen, &form1);
    TForm4 form4(&form1);
    form1.setForms(&form2, &form4);
    ProgrammEnde ende([&form1] { return form1.stelleAllesZurueck(); });
    form1.show();

    QTimer beobachtung;
    beobachtung.setInterval(20);
    bool gestartet = false;
    QObject::connect(&beobachtung, &QTimer::timeout, [&] {
        if (!gestartet && form1.detector().PufferZaehler >= 1) {
            gestartet = true;
            sage(QStringLiteral("gestartet"));
        }
        if (gestartet && !form1.AudioIn->deviceOpen()) {
            beobachtung.stop();
            sage(QStringLiteral("gemessen"));
        }
    });

    QSocketNotifier eingabe(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&eingabe, &QSocketNotifier::activated, [&] {
        char puffer[256];
        const ssize_t n = ::read(STDIN_FILENO, puffer, sizeof puffer - 1);
        if (n <= 0) {
            eingabe.setEnabled(false);
            return;
        }
        for (const QString& befehl : QString::fromLatin1(puffer, n).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (befehl.startsWith(QLatin1String("waehle "))) {
                const int k = befehl.mid(7).toInt();
                form2.ComboBox2->setCurrentIndex(k);
                emit form2.ComboBox2->activated(k);
                sage(QStringLiteral("gewaehlt"));
            } else if (befehl == QLatin1String("miss")) {
                form1.Dunkelundhell1->trigger();
                gestartet = false;
                form1.B_Start->click();
                if (!form1.AudioIn->deviceOpen())
                    sage(QStringLiteral("nicht gestartet ") + form1.AudioIn->errorText());
                beobachtung.start();
            } else if (befehl == QLatin1String("stand")) {
                QString zeile = QStringLiteral("stand %1").arg(form1.Messdaten.AnzahlSchranken);
                for (int k = 1; k <= 10; ++k)
                    zeile += QStringLiteral(" %1").arg(form1.Messdaten.ZeitDunkel[k], 0, 'g', 17);
                for (int k = 1; k <= 10; ++k)
                    zeile += QStringLiteral(" %1").arg(form1.Messdaten.ZeitHell[k], 0, 'g', 17);
                sage(zeile);
            } else if (befehl == QLatin1String("quit")) {
                QCoreApplication::quit();
            } else if (befehl == QLatin1String("exit")) {
                std::exit(1);
            }
        }
    });

    sage(QStringLiteral("bereit"));
    return app.exec();
}
