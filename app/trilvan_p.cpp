// Program entry: creates the main window, the settings dialog and the no-data notice in
// this order and runs the event loop. Reads no command line.
#include "app/keine_daten.h"
#include "app/programmende.h"
#include "app/trilvan_u.h"
#include "audio/waveinservice.h"
#include "common/numfmt.h"
#include "common/qttexte.h"
#include "settings/config_u.h"

#include <QApplication>
#include <QFont>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trilvan"));
    // Lets the desktop match the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(TRILVAN_APP_ID));
    common::initDecimalSeparatorFromLocale();
    // Qt's own buttons and dialogs speak German like the program.
    common::installGermanQtTexts();
    // The windows are designed in "MS Sans Serif"; a metric-compatible sans-serif stands in.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});

    // Say where the program records from, so a demo or replayed input is never taken for a card.
    std::fprintf(stderr, "trilvan: Aufnahme über %s\n", qUtf8Printable(audio::defaultWaveInDescription()));

    TForm1 form1;
    TForm2 form2(*form1.Mixer, form1.Grundeinstellungen, &form1);
    TForm4 form4(&form1);
    form1.setForms(&form2, &form4);
    // SIGTERM, SIGINT, SIGHUP, the end of the desktop session and exit() put everything back
    // as "Ende" does.
    ProgrammEnde ende([&form1] { return form1.stelleAllesZurueck(); });

    form1.showMaximized();
    return app.exec();
}
