// Qt's German translations installed in the application.
#include "common/qttexte.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace common {

QTranslator* installGermanQtTexts()
{
    // The application object must already exist: it becomes the parent that frees the translator,
    // which after a failed load is deleted here instead of lingering until exit.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace common
