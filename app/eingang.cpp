// One holder of the recording input at a time: starting, handing over, ending, and the
// buffers and the input's end passed to the holder alone.
#include "app/eingang.h"

#include "app/aufnahmetexte.h"
#include "audio/audioio.h"
#include "core/aufnahme.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// What the capture component tells of lost frames, in the detectors' terms.
FehlendeWerte fehlendeWerte(const audio::FrameGap& gap)
{
    FehlendeWerte f;
    f.vor = static_cast<std::int32_t>(gap.offset);
    f.anzahl = static_cast<std::int64_t>(gap.frames);
    f.frueher = static_cast<std::int64_t>(gap.earlier);
    f.spaeter = static_cast<std::int64_t>(gap.later);
    f.unsicherheit = static_cast<std::int64_t>(gap.uncertainty);
    return f;
}

}  // namespace

Eingang::Eingang(TAudioIn* const* audioIn) : m_audioIn(audioIn) {}

bool Eingang::laeuft() const
{
    return audioIn().deviceOpen() && !m_auslauf;
}

QString Eingang::frageText(const Messung& laufend)
{
    QString ort = laufend.messort();
    if (!ort.isEmpty())
        ort[0] = ort[0].toUpper();
    return QStringLiteral("%1 läuft gerade eine Messung. Soll sie beendet werden, damit hier gemessen wird?")
        .arg(ort);
}

bool Eingang::freigeben(Messung& messung, QWidget* fenster)
{
    if (!m_halter || m_halter == &messung)
        return true;
    Messung* laufend = m_halter;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Eine Messung läuft"), frageText(*laufend),
                    QMessageBox::NoButton, fenster);
    QPushButton* beenden = box.addButton(beendenKnopf(), QMessageBox::AcceptRole);
    QPushButton* behalten = box.addButton(behaltenKnopf(), QMessageBox::RejectRole);
    box.setDefaultButton(behalten);
    box.setEscapeButton(behalten);
    box.exec();
    if (box.clickedButton() != beenden)
        return false;
    // The other may have ended while the question was open.
    if (m_halter == laufend) {
        loslassen();
        // The recording goes on: the new holder begins on it.
        laufend->abgeloest();
    }
    return m_halter == nullptr || m_halter == &messung;
}

bool Eingang::starte(Messung& messung)
{
    m_fehlerText.clear();
    if (m_halter && m_halter != &messung) {
        m_fehlerText = frageText(*m_halter);
        return false;
    }
    if (!laeuft()) {
        if (!audioIn().StartCapture(m_audioIn)) {
            m_fehlerText = aufnahmeTextDeutsch(audioIn().errorText());
            return false;
        }
        m_auslauf = false;
    }
    m_halter = &messung;
    if (Aufnahme* aufnahme = messung.behalteneAufnahme())
        aufnahme->start();
    return true;
}

Messung* Eingang::loslassen()
{
    Messung* halter = m_halter;
    m_halter = nullptr;
    if (halter)
        if (Aufnahme* aufnahme = halter->behalteneAufnahme())
            aufnahme->finish();
    return halter;
}

void Eingang::stoppeNachPuffern()
{
    if (audioIn().deviceOpen() && !m_auslauf) {
        m_auslauf = true;
        audioIn().StopAfterDrain();
    }
}

void Eingang::beende(Messung& messung)
{
    if (m_halter != &messung)
        return;
    loslassen();
    stoppeNachPuffern();
}

void Eingang::stoppeSofort()
{
    loslassen();
    m_auslauf = false;
    audioIn().StopImmediately();
}

QString Eingang::fehlerText() const
{
    return m_fehlerText;
}

void Eingang::pufferGefuellt(const char* buffer, std::int32_t sizeBytes)
{
    if (!m_halter) {
        // Nobody measures: a recording left running after a hand-over stops.
        stoppeNachPuffern();
        return;
    }
    // Samples the driver lost before samples of this buffer: the kept recording and the
    // measurement count them, so that the times after them stay right.
    Aufnahme* aufnahme = m_halter->behalteneAufnahme();
    for (const audio::FrameGap& gap : audioIn().gapsInBuffer()) {
        const FehlendeWerte f = fehlendeWerte(gap);
        if (aufnahme)
            aufnahme->fehlendeWerte(f);
        m_halter->fehlendeWerte(f);
    }
    // Kept before the holder sees it: the holder may end its measurement inside this buffer.
    if (aufnahme)
        aufnahme->append(buffer, sizeBytes);
    m_halter->puffer(buffer, sizeBytes);
}

void Eingang::geschlossen()
{
    m_auslauf = false;
    if (!m_halter || audioIn().deviceOpen())
        return;
    // The device closed while a measurement held it: the input ended by itself.
    const bool dateiEnde = audioIn().deviceError() == audio::kErrEndOfFile;
    const QString grund = aufnahmeTextDeutsch(audioIn().errorText());
    Messung* halter = loslassen();
    halter->eingangBeendet(grund, dateiEnde);
}
