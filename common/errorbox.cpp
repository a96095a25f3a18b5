// The error box and the guard around command handlers that shows what they raise.
#include "common/errorbox.h"

#include "common/errors.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <utility>

namespace common {

namespace {

std::function<void(const QString&)>& errorBoxSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

}  // namespace

void showErrorBox(const QString& message)
{
    const QString text = errorBoxText(message);
    if (errorBoxSink()) {
        errorBoxSink()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

void setErrorBoxSink(std::function<void(const QString& text)> sink)
{
    errorBoxSink() = std::move(sink);
}

bool runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const AppError& error) {
        showErrorBox(error.message());
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unbekannter Fehler"));
    }
    return false;
}

}  // namespace common
