// Qt's standard file dialogs for "Laden", "Speichern unter", the exports and the kept recording.
#include "app/filedialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace {

// The part in the last brackets is the pattern Qt filters by; the dialog hides it, so the
// user sees the entry's own text while the patterns match .tvd in any letter case, and
// "*" matches every file (also names without a dot). The save dialog puts the first
// pattern's extension on the name shown when an entry is chosen: that one reads "tvd".
const char* const kFilters[] = {
    "Trilvandaten (*.tvd) (*.tvd *.[tT][vV][dD])",
    "Alle Dateien (*.*) (*)",
};

std::optional<QString> runDialog(QFileDialog& dialog, int& filterIndex)
{
    const QStringList filters = QtFileDialogs::nameFilters();
    dialog.setNameFilters(filters);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.selectNameFilter(filters.value(filterIndex));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    filterIndex = std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()));
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> runExportDialog(QWidget* parent, const QString& filter, const QString& suffix,
                                       const QString& preset)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    if (!preset.isEmpty())
        dialog.selectFile(preset);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

QStringList QtFileDialogs::nameFilters()
{
    QStringList list;
    for (const char* f : kFilters)
        list << QString::fromUtf8(f);
    return list;
}

std::optional<QString> QtFileDialogs::getSaveFileName(QWidget* parent, const QString& preset)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!preset.isEmpty())
        dialog.selectFile(preset);
    return runDialog(dialog, m_saveFilter);
}

std::optional<QString> QtFileDialogs::getOpenFileName(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a missing file is returned too: the load then reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!m_lastOpened.isEmpty())
        dialog.selectFile(m_lastOpened);
    auto chosen = runDialog(dialog, m_openFilter);
    if (chosen)
        m_lastOpened = *chosen;
    return chosen;
}

std::optional<QString> QtFileDialogs::getCsvSaveFileName(QWidget* parent, const QString& preset)
{
    return runExportDialog(parent, QStringLiteral("CSV-Dateien (*.csv)"), QStringLiteral("csv"), preset);
}

std::optional<QString> QtFileDialogs::getPngSaveFileName(QWidget* parent, const QString& preset)
{
    return runExportDialog(parent, QStringLiteral("PNG-Bilder (*.png)"), QStringLiteral("png"), preset);
}

std::optional<QString> FileDialogs::getWavSaveFileName(QWidget*, const QString&)
{
    return std::nullopt;
}

std::optional<QString> QtFileDialogs::getWavSaveFileName(QWidget* parent, const QString& preset)
{
    return runExportDialog(parent, QStringLiteral("WAV-Dateien (*.wav)"), QStringLiteral("wav"), preset);
}

QString QtFileDialogs::replaceQuestion(const QString& path)
{
    return QStringLiteral("„%1“ existiert bereits.\nSoll die Datei ersetzt werden?").arg(QFileInfo(path).fileName());
}

bool QtFileDialogs::confirmReplace(QWidget* parent, const QString& path)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Speichern unter"), replaceQuestion(path),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ersetzen"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nicht ersetzen"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
