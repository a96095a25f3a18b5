// The error box and the guard around command handlers that shows what they raise.
#include "common/errorbox.h"

#include "common/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <utility>

namespace common {

namespace {

// Turns an exception leaving a command handler into a message for the user. runGuarded catches it
// and passes its text to showErrorBox, which shortens it, adds the file line and either calls the
// sink or opens a box. Notices take the same fork through a sink of their own, with their text
// unaltered. Both sinks are process-wide and stay empty until set.
std::function<void(const QString&)>& errorBoxSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

std::function<void(const QString&)>& noticeBoxSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

void showBox(QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

}  // namespace

QString errorBoxShownText(const QString& message)
{
    constexpr qsizetype kHead = 200;
    constexpr qsizetype kTail = 100;
    const QString gap = QStringLiteral(" … ");
    const QString text = errorBoxText(message);
    // The limit is 200 + 3 + 100: a text of 303 characters passes whole, one of 304 loses four
    // from its middle to the gap.
    if (text.size() <= kHead + gap.size() + kTail)
        return text;
    // Cut between characters, never inside a surrogate pair.
    const qsizetype head = text.at(kHead - 1).isHighSurrogate() ? kHead - 1 : kHead;
    // A low surrogate here has its first half in the part cut away, so the tail starts one later.
    const qsizetype tail = text.at(text.size() - kTail).isLowSurrogate() ? kTail - 1 : kTail;
    return text.left(head) + gap + text.right(tail);
}

QString dateiZeile(const QString& datei)
{
    return QStringLiteral("Datei: ") + QDir::toNativeSeparators(QFileInfo(datei).absoluteFilePath());
}

void showErrorBox(const QString& message, const QString& datei)
{
    // Only the message is shortened; the file line is added afterwards, so a long path stays
    // complete.
    QString text = errorBoxShownText(message);
    if (!datei.isEmpty())
        text += QStringLiteral("\n\n") + dateiZeile(datei);
    if (errorBoxSink()) {
        errorBoxSink()(text);
        return;
    }
    showBox(QMessageBox::Critical, text);
}

void setErrorBoxSink(std::function<void(const QString& text)> sink)
{
    errorBoxSink() = std::move(sink);
}

void showNoticeBox(const QString& message)
{
    if (noticeBoxSink()) {
        noticeBoxSink()(message);
        return;
    }
    showBox(QMessageBox::Information, message);
}

void setNoticeBoxSink(std::function<void(const QString& text)> sink)
{
    noticeBoxSink() = std::move(sink);
}

bool runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const AppError& error) {
        // Caught before std::exception, its base class, since only here is the file's name still
        // available.
        showErrorBox(error.message(), error.datei());
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unbekannter Fehler"));
    }
    return false;
}

}  // namespace common
