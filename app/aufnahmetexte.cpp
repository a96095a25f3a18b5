// German texts for the capture component's and the drivers' English failure texts.
#include "app/aufnahmetexte.h"

#include "audio/audioio.h"
#include "audio/waveinservice.h"

#include <QHash>

namespace {

// Translates an English failure text into a German one by looking the text itself up, since
// callers hand over only the string and no code. A hash, built at the first call from the code
// table and the component's own texts, answers exact matches. What it does not hold is taken apart
// by prefix, and the last resort quotes the English text, so the caller gets a German sentence in
// each case.
struct Text {
    audio::MMResult code;
    const char* deutsch;
};

// Every code a driver answers with (audio::resultText gives the English side).
const Text kCodes[] = {
    {audio::kNoError, "Kein Fehler"},
    {audio::kErrError, "Unbekannter Fehler der Aufnahme"},
    {audio::kErrBadDeviceId, "Das Aufnahmegerät gibt es nicht"},
    {audio::kErrNotEnabled, "Der Aufnahmetreiber ließ sich nicht einschalten"},
    {audio::kErrAllocated, "Das Aufnahmegerät wird von einem anderen Programm benutzt"},
    {audio::kErrInvalidHandle, "Das Aufnahmegerät ist nicht geöffnet"},
    {audio::kErrNoDriver, "Es gibt keinen Aufnahmetreiber"},
    {audio::kErrNoMem, "Zu wenig Speicher für die Aufnahme"},
    {audio::kErrNotSupported, "Der Aufnahmetreiber kann das nicht"},
    {audio::kErrInvalidFlag, "Ungültige Angabe an den Aufnahmetreiber"},
    {audio::kErrInvalidParam, "Ungültiger Wert an den Aufnahmetreiber"},
    {audio::kErrHandleBusy, "Das Aufnahmegerät ist beschäftigt"},
    {audio::kErrBadFormat, "Das Aufnahmegerät kann in diesem Format nicht aufnehmen"},
    {audio::kErrStillPlaying, "Es warten noch Puffer auf die Aufnahme"},
    {audio::kErrUnprepared, "Ein Aufnahmepuffer war nicht vorbereitet"},
    {audio::kErrDeviceLost, "Das Aufnahmegerät ist ausgefallen oder wurde entfernt"},
    {audio::kErrNoDevice, "Es gibt kein Aufnahmegerät"},
    {audio::kErrEndOfFile, "Die abgespielte Aufnahmedatei ist zu Ende"},
};

const QHash<QString, QString>& tabelle()
{
    static const QHash<QString, QString> t = [] {
        QHash<QString, QString> h;
        // The keys come from audio::resultText itself, so a reworded driver text still matches
        // without a change here. The German side holds umlauts and is decoded as UTF-8.
        for (const Text& c : kCodes)
            h.insert(QString::fromStdString(audio::resultText(c.code)), QString::fromUtf8(c.deutsch));
        namespace k = audio::componentText;
        // Header and buffer failures have separate English keys but share their German wording.
        h.insert(QLatin1String(k::kHeaderAlloc), QStringLiteral("Zu wenig Speicher für die Aufnahmepuffer"));
        h.insert(QLatin1String(k::kHeaderLock), QStringLiteral("Der Speicher der Aufnahmepuffer ließ sich nicht belegen"));
        h.insert(QLatin1String(k::kBufferAlloc), QStringLiteral("Zu wenig Speicher für die Aufnahmepuffer"));
        h.insert(QLatin1String(k::kBufferLock), QStringLiteral("Der Speicher der Aufnahmepuffer ließ sich nicht belegen"));
        h.insert(QLatin1String(k::kAlreadyOpen),
                 QStringLiteral("Das Aufnahmegerät ist noch geöffnet: die letzte Aufnahme läuft gerade aus"));
        h.insert(QLatin1String(k::kBuffersInUse),
                 QStringLiteral("Die Aufnahmepuffer lassen sich bei geöffnetem Aufnahmegerät nicht ändern"));
        return h;
    }();
    return t;
}

}  // namespace

QString aufnahmeTextDeutsch(const QString& englisch)
{
    const auto& t = tabelle();
    // Only an identical text matches; a different case or an extra space falls through to the
    // prefix tests below.
    if (const auto it = t.constFind(englisch); it != t.constEnd())
        return *it;
    // The rest after the prefix is a failure text of its own, so it goes through this function
    // again and may itself end in the unknown or quoted form.
    const QString start = QLatin1String(audio::componentText::kStartFailed);
    if (englisch.startsWith(start))
        return QStringLiteral("Die Aufnahme ließ sich nicht starten: ") + aufnahmeTextDeutsch(englisch.mid(start.size()));
    // 0xFFFF is 65535 in decimal, so chopping five characters leaves the wording before the
    // number. An unknown code 77 then matches by this prefix, and "77" goes into the German text.
    const QString unbekannt = QString::fromStdString(audio::resultText(0xFFFF)).chopped(5);  // without the number
    if (englisch.startsWith(unbekannt))
        return QStringLiteral("Unbekannter Fehler %1 der Aufnahme").arg(englisch.mid(unbekannt.size()));
    return QStringLiteral("Fehler der Aufnahme („%1“)").arg(englisch);
}
