// The file that keeps the mixer records of a run, and putting back what ended runs left.
#include "settings/sicherungsdatei.h"

#include "common/errors.h"
#include "common/fileio.h"
#include "mixer/amixer.h"
#include "mixer/mixerrecord.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace sicherungsdatei {

namespace {

// Keeps a text file of the mixer records while the program runs, so that a later start can undo
// what a run left changed. begleite hangs a callback on the mixer that rewrites the file whenever
// the records change and removes it once they hold no entries. stelleHinterlassenesZurueck reads
// such files through lies, passes over those whose process still runs, puts the rest back device
// by device and deletes them. SichereMixer calls it before begleite, so the new records start from
// the restored state. Both directions share the text layout: this header, three owner lines, then
// the records.
const QByteArray kKopf = QByteArrayLiteral("trilvan-mischer 1\n");

// The owner of a file: the boot, the process id and the process's start time (clock ticks after
// the boot), which together name one process; a later process with the same id starts later.
struct Lauf {
    QByteArray boot;
    qint64 pid = 0;
    QByteArray start;
};

QByteArray bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

// Field 22 of /proc/PID/stat, counted after the command name in parentheses (which may hold blanks).
QByteArray startzeit(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    // The last parenthesis counts, because the command name may itself contain one.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    // The text after ") " begins with field 3, so field n sits at index n - 3: field 22 is index
    // 19, and at least 20 parts are needed.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray();
}

const Lauf& dieserLauf()
{
    static const Lauf lauf{bootId(), static_cast<qint64>(::getpid()), startzeit(::getpid())};
    return lauf;
}

bool laeuftNoch(const Lauf& lauf)
{
    // Process ids and clock ticks compare only within one boot, so a file from another boot, or
    // one without a boot id, counts as left by an ended run.
    if (lauf.boot.isEmpty() || lauf.boot != dieserLauf().boot)
        return false;
    const QByteArray start = startzeit(lauf.pid);
    // An empty start time means that no such process could be read; without this test it would
    // equal an empty value from the file.
    return !start.isEmpty() && start == lauf.start;
}

QByteArray dateiInhalt(const std::vector<mixer::DeviceRecord>& records)
{
    const Lauf& lauf = dieserLauf();
    return kKopf + "boot " + lauf.boot + "\npid " + QByteArray::number(lauf.pid) + "\nstart " + lauf.start + "\n" +
           QByteArray::fromStdString(mixer::formatRecords(records));
}

struct Hinterlassen {
    QString pfad;
    Lauf lauf;
    std::vector<mixer::DeviceRecord> records;
};

// The file of a run, or nothing when it is none of ours.
std::optional<Hinterlassen> lies(const QString& pfad)
{
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 4194304 bytes; a text without the header yields nothing, so the caller neither
    // evaluates nor deletes that file.
    const QByteArray inhalt = f.read(4 * 1024 * 1024);
    if (!inhalt.startsWith(kKopf))
        return std::nullopt;
    Hinterlassen h;
    h.pfad = pfad;
    for (const QByteArray& zeile : inhalt.split('\n')) {
        if (zeile.startsWith("boot "))
            h.lauf.boot = zeile.mid(5);
        else if (zeile.startsWith("pid "))
            h.lauf.pid = zeile.mid(4).toLongLong();
        else if (zeile.startsWith("start "))
            h.lauf.start = zeile.mid(6);
    }
    h.records = mixer::parseRecords(inhalt.toStdString());
    return h;
}

QString aufzaehlung(const std::vector<std::string>& teile)
{
    QStringList liste;
    for (const std::string& t : teile)
        liste << QString::fromStdString(t);
    return liste.join(QStringLiteral(", "));
}

}  // namespace

// Writing and searching both go through this path, so a later run finds the files only if it
// resolves to the same folder.
QString ordner()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path in the variable is to be ignored, as the XDG base directory rules say.
    const QString basis = !state.isEmpty() && QDir::isAbsolutePath(state)
                              ? state
                              : QDir::homePath() + QStringLiteral("/.local/state");
    return basis + QStringLiteral("/trilvan");
}

void begleite(TAudioMixer& mixer)
{
    // Counts the calls within this process, so that a second mixer gets a file of its own, ending
    // in -2 instead of -1.
    static int laufnummer = 0;
    const Lauf& lauf = dieserLauf();
    const QString pfad = ordner() + QStringLiteral("/mischer-%1-%2-%3.txt")
                                        .arg(QString::fromLatin1(lauf.boot.left(8)))
                                        .arg(lauf.pid)
                                        .arg(++laufnummer);
    // Shared, because the flag must outlive this call and stay one flag across copies of the
    // callback.
    auto gemeldet = std::make_shared<bool>(false);
    mixer.OnRecordChange = [&mixer, pfad, gemeldet] {
        const auto& records = mixer.driverRecords();
        // Also true when there are no records at all, so the file goes in that case too.
        const bool leer = std::all_of(records.begin(), records.end(),
                                      [](const mixer::DeviceRecord& r) { return r.entries.empty(); });
        if (leer) {
            QFile::remove(pfad);
            return;
        }
        try {
            // mkpath also succeeds for an existing folder, so the owner-only permissions are set
            // again on each write.
            if (QDir().mkpath(ordner()))
                QFile::setPermissions(ordner(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            common::replaceFile(pfad, dateiInhalt(records));
        } catch (const common::AppError& e) {
            // The program works on without the file; only a crash would then leave the mixers
            // as they are. Said once.
            if (!*gemeldet)
                std::fprintf(stderr, "trilvan: Sicherung der Mischpulteinstellungen in %s nicht möglich: %s\n",
                             qUtf8Printable(pfad), qUtf8Printable(e.message()));
            *gemeldet = true;
        }
    };
}

QString stelleHinterlassenesZurueck(TAudioMixer& mixer)
{
    std::vector<Hinterlassen> hinterlassen;
    const QDir dir(ordner());
    for (const QString& name : dir.entryList({QStringLiteral("mischer-*.txt")}, QDir::Files, QDir::Name)) {
        auto h = lies(dir.filePath(name));
        // A file whose process still runs belongs to that program and stays untouched.
        if (h && !laeuftNoch(h->lauf))
            hinterlassen.push_back(std::move(*h));
    }
    if (hinterlassen.empty())
        return {};

    QStringList zeilen;
    for (std::int32_t d = 0; d < mixer.DeviceCount(); ++d) {
        mixer.SetMixerId(d);
        mixer::DeviceState state;
        // A device that did not open or cannot be read is skipped; its records keep their entries
        // and are reported below as not found.
        if (mixer.MixerId() != d || mixer.service()->readState(mixer.handle(), &state) != mixer::kNoError)
            continue;
        for (Hinterlassen& h : hinterlassen)
            for (mixer::DeviceRecord& record : h.records) {
                // Matched by identity and not by device number, which the record's run may have
                // counted differently.
                if (record.identity != state.identity || record.entries.empty())
                    continue;
                const mixer::PutBackResult r =
                    mixer::putBack(*mixer.service(), mixer.handle(), record, mixer::PutBack::WhatTheProgramLeft);
                const QString geraet = QString::fromStdString(record.deviceName);
                if (!r.restored.empty())
                    zeilen << QStringLiteral("%1: zurückgesetzt: %2").arg(geraet, aufzaehlung(r.restored));
                if (!r.changedSince.empty())
                    zeilen << QStringLiteral("%1: inzwischen verändert, so gelassen: %2")
                                  .arg(geraet, aufzaehlung(r.changedSince));
                if (!r.failed.empty())
                    zeilen << QStringLiteral("%1: nicht zurückgesetzt: %2").arg(geraet, aufzaehlung(r.failed));
                // Emptying marks the record as dealt with, even where some writes failed: no
                // further device takes it up, and the loop below does not report it as not found.
                record.entries.clear();
            }
    }
    for (const Hinterlassen& h : hinterlassen) {
        for (const mixer::DeviceRecord& record : h.records) {
            // Entries still present here met no matching device; they are worth a message only if
            // the ended run had changed one of them.
            const bool geaendert = std::any_of(record.entries.begin(), record.entries.end(),
                                               [](const mixer::RecordEntry& e) { return e.changed; });
            if (geaendert)
                zeilen << QStringLiteral("%1: nicht gefunden, nicht zurückgesetzt")
                              .arg(QString::fromStdString(record.deviceName));
        }
        // Deleted whatever the outcome, so the next start does not try or report the same records
        // again.
        QFile::remove(h.pfad);
    }
    if (zeilen.isEmpty())
        return {};
    return QStringLiteral("Das Programm wurde zuletzt beendet, ohne die Aufnahmeeinstellungen zurückzusetzen "
                          "(abgestürzt oder abgebrochen). Was es verändert hatte, ist nun zurückgesetzt, soweit "
                          "es noch so war, wie es das Programm hinterlassen hatte.\n") +
           zeilen.join(QLatin1Char('\n'));
}

}  // namespace sicherungsdatei
