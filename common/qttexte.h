// Qt's own texts (buttons, file dialogs, message boxes) in German, whatever the locale.
#pragma once

class QTranslator;

namespace common {

// Loads Qt's German translations (qtbase_de.qm from Qt's translations folder) and installs
// them in the application, which owns them. Nothing when the file is missing: Qt's texts
// then stay English.
QTranslator* installGermanQtTexts();

}  // namespace common
