// Chooses the recording driver from the TRILVAN_AUDIO setting.
#include "audio/waveinservice.h"

#include "audio/wavein_alsa.h"
#include "audio/wavein_file.h"

#include <QFile>

namespace audio {

namespace {

std::unique_ptr<WaveInService> alsaService(QString* description, const QString& note)
{
    auto service = std::make_unique<AlsaWaveIn>();
    if (description) {
        *description = QStringLiteral("ALSA-Aufnahmegerät „%1“").arg(QString::fromStdString(service->defaultPcm()));
        if (!note.isEmpty())
            *description += QStringLiteral(" (%1)").arg(note);
    }
    return service;
}

struct DefaultService {
    QString description;
    std::unique_ptr<WaveInService> service;
    DefaultService() { service = createWaveInService(qEnvironmentVariable("TRILVAN_AUDIO"), &description); }
};

DefaultService& defaultService()
{
    static DefaultService instance;
    return instance;
}

}  // namespace

// A value that is not understood falls back to the sound card, never to the demo: the
// program must not present generated signals as a measurement unless asked to.
std::unique_ptr<WaveInService> createWaveInService(const QString& selection, QString* description)
{
    // Also where the demo or a file is recorded from: the mixer drivers use alsa-lib too.
    routeAlsaMessages();
    const QString value = selection.trimmed();
    if (value.isEmpty() || value.compare(QLatin1String("alsa"), Qt::CaseInsensitive) == 0)
        return alsaService(description, {});
    if (value.compare(QLatin1String("demo"), Qt::CaseInsensitive) == 0) {
        if (description)
            *description = QStringLiteral("Demo-Eingang (keine Soundkarte)");
        return std::make_unique<DemoWaveIn>();
    }
    if (value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) && value.size() > 5) {
        const QString path = value.mid(5);
        const std::string encoded = QFile::encodeName(path).toStdString();
        if (description) {
            *description = QStringLiteral("Wiedergabe der Datei „%1“").arg(path);
            const std::string problem = FileWaveIn::checkFile(encoded);
            if (!problem.empty())
                *description += QStringLiteral(" (nicht lesbar: %1)").arg(QString::fromStdString(problem));
        }
        return std::make_unique<FileWaveIn>(encoded);
    }
    return alsaService(description,
                       QStringLiteral("TRILVAN_AUDIO=„%1“ nicht verstanden; möglich sind alsa, demo und file:PFAD")
                           .arg(selection));
}

WaveInService& defaultWaveInService()
{
    return *defaultService().service;
}

QString defaultWaveInDescription()
{
    return defaultService().description;
}

}  // namespace audio
