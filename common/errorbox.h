// The application's error box, and the guard that every command handler runs through.
#pragma once

#include "common/errors.h"

#include <QString>
#include <functional>

namespace common {

// Shows the error box (error icon, "OK", the application's display name as caption),
// or hands the text to the test sink when one is set. With `datei` the file's full name
// stands on a line of its own under the message: "Datei: /home/…/lauf.tvd".
void showErrorBox(const QString& message, const QString& datei = QString());

// The line that names the file under the message.
QString dateiZeile(const QString& datei);

// The text the box shows: errorBoxText(message); a text longer than 303 characters by its
// first 200 and its last 100 with " … " between. A damaged file can put a megabyte into
// one conversion error; a box holding all of it takes many seconds to lay out (the
// program seems to hang) and cannot be read anyway.
QString errorBoxShownText(const QString& message);

// Tests switch the box off and read what it would have shown. An empty sink restores the box.
void setErrorBoxSink(std::function<void(const QString& text)> sink);

// A notice that needs no decision: an information icon, "OK", the application's display name
// as caption; the text as it stands. Tests switch it off the same way.
void showNoticeBox(const QString& message);
void setNoticeBoxSink(std::function<void(const QString& text)> sink);

// Runs a command handler. An error it raises ends the handler and is shown in the
// error box; the program goes on. Returns true when the handler ran to its end.
bool runGuarded(const std::function<void()>& handler);

}  // namespace common
