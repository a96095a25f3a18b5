// The open and save dialogs of the data file commands and of the exports, behind a small
// interface so that tests can give the chosen name or a cancel.
#pragma once

#include <QString>
#include <optional>

class QWidget;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen name, or nothing when the user cancelled. `preset` is the name shown first.
    virtual std::optional<QString> getSaveFileName(QWidget* parent, const QString& preset) = 0;
    virtual std::optional<QString> getOpenFileName(QWidget* parent) = 0;
    // Save dialogs of the CSV export and of the diagram image.
    virtual std::optional<QString> getCsvSaveFileName(QWidget* parent, const QString& preset) = 0;
    virtual std::optional<QString> getPngSaveFileName(QWidget* parent, const QString& preset) = 0;
    // Save dialog of "Aufnahme speichern". A source without it answers as if cancelled.
    virtual std::optional<QString> getWavSaveFileName(QWidget* parent, const QString& preset);
    // "Speichern unter" is about to replace the existing file `path` (its name is known only
    // once the extension is set): true when the user agrees.
    virtual bool confirmReplace(QWidget* parent, const QString& path) = 0;
};

// Qt's standard dialogs with the filters "Trilvandaten (*.tvd)" (the extension in any
// letter case) and "Alle Dateien (*.*)" (every file); each dialog preselects the entry
// last chosen in it; the save dialog itself asks no overwrite question (the command asks
// with confirmReplace once the name has its extension); the open dialog keeps
// the name it returned last. The export dialogs offer "CSV-Dateien (*.csv)",
// "PNG-Bilder (*.png)" or "WAV-Dateien (*.wav)", append that extension to a name without
// one, and ask before they replace a file.
class QtFileDialogs : public FileDialogs {
public:
    std::optional<QString> getSaveFileName(QWidget* parent, const QString& preset) override;
    std::optional<QString> getOpenFileName(QWidget* parent) override;
    std::optional<QString> getCsvSaveFileName(QWidget* parent, const QString& preset) override;
    std::optional<QString> getPngSaveFileName(QWidget* parent, const QString& preset) override;
    std::optional<QString> getWavSaveFileName(QWidget* parent, const QString& preset) override;
    // Asks as the export dialogs do: "„lauf.tvd“ existiert bereits. Soll die Datei ersetzt werden?"
    bool confirmReplace(QWidget* parent, const QString& path) override;

    static QString replaceQuestion(const QString& path);
    static QStringList nameFilters();

private:
    int m_saveFilter = 0;
    int m_openFilter = 0;
    QString m_lastOpened;
};
