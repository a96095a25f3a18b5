// Switching the recording input through the mixer, the snapshot at start and its restore
// at "Ende", and the recording settings line.
#include "settings/mixerselection.h"

#include "common/errors.h"
#include "mixer/amixer.h"
#include "settings/sicherungsdatei.h"

#include <QStringList>
#include <algorithm>

namespace {

constexpr std::int32_t kAufnahmeZiel = 1;  // destination 1 is taken as the recording side
constexpr std::int32_t kVoll = 65535;

// One line on or off. A line with its own mute control gets the values (volume, 0 = not
// muted). A line switched through its destination's selector list gets 1 when on, so that
// it is the selected input, and keeps its selector entry when off: writing 0 there would
// clear the selector, leaving no input (or, in index order, the wrong one) selected.
// On a device whose inputs belong to the whole desktop, "off" writes nothing: the other
// inputs stay as the desktop has them, the program just does not record from them.
// A write the driver refuses is added to `abgelehnt` with the driver's words.
void schalteLeitung(TAudioMixer& mixer, std::int32_t leitung, bool an, QStringList& abgelehnt)
{
    if (!an && mixer.caps().shared)
        return;
    std::int32_t links = -1, rechts = -1, schalter = -1;
    bool zweiKanal = false, lautGesperrt = true, schalterGesperrt = true, ausListe = false;
    const bool vorhanden = mixer.GetLineValues(kAufnahmeZiel, leitung, links, rechts, schalter, zweiKanal,
                                               lautGesperrt, schalterGesperrt, ausListe);
    const bool geschrieben = an ? mixer.SetLineValues(kAufnahmeZiel, leitung, kVoll, kVoll, ausListe ? 1 : 0)
                                : mixer.SetLineValues(kAufnahmeZiel, leitung, 0, 0, ausListe ? -1 : 0);
    // A line that does not exist is written nothing, as before; only a refusal is a failure.
    if (vorhanden && !geschrieben) {
        const TMixerConnection* l = leitung >= 0 ? mixer.DestinationList()->DestinationAt(kAufnahmeZiel)
                                                       ->ConnectionList()
                                                       .ConnectionAt(leitung)
                                                 : nullptr;
        abgelehnt << QStringLiteral("Eingang „%1“ nicht %2: %3")
                         .arg(l ? Leitungsname(*l) : QString::number(leitung),
                              an ? QStringLiteral("eingeschaltet") : QStringLiteral("ausgeschaltet"),
                              mixer.ErrorText());
    }
}

void meldeAbgelehnt(const QStringList& abgelehnt)
{
    if (!abgelehnt.isEmpty())
        throw common::AppError(abgelehnt.join(QStringLiteral("; ")));
}

std::int32_t quellenZahl(const TAudioMixer& mixer)
{
    const TMixerDestination* ziel =
        mixer.DestinationList() ? mixer.DestinationList()->DestinationAt(kAufnahmeZiel) : nullptr;
    return ziel ? ziel->ConnectionList().Count() : 0;
}

}  // namespace

QString SichereMixer(TAudioMixer& mixer, TMixerSicherung& sicherung)
{
    // First what an ended run left, so that the snapshot finds the mixers as before that run.
    const QString hinweis = sicherungsdatei::stelleHinterlassenesZurueck(mixer);
    sicherungsdatei::begleite(mixer);
    sicherung.assign(static_cast<std::size_t>(std::max(mixer.DeviceCount(), 0)), TSicherungsBlock{});
    for (std::int32_t d = 0; d < mixer.DeviceCount(); ++d) {
        mixer.SetMixerId(d);
        TSicherungsBlock& block = sicherung[static_cast<std::size_t>(d)];
        for (std::int32_t i = 0; i < kSicherungsEintraege; ++i) {
            SicherungsEintrag& e = block[static_cast<std::size_t>(i)];
            e.Leitung = i;
            mixer.GetLineValues(kAufnahmeZiel, i, e.LautLinks, e.LautRechts, e.Schalter, e.ZweiKanal,
                                e.LautGesperrt, e.SchalterGesperrt, e.SchalterAusListe);
        }
        // What the entries cannot hold (a selector, the switches that follow it, every channel
        // raw) the component records.
        mixer.saveDriverState();
    }
    return hinweis;
}

void SchalteEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    // The input number belongs to device GeraetNr; without that device nothing is switched.
    if (settings.GeraetNr < 0 || settings.GeraetNr >= mixer.DeviceCount())
        return;
    mixer.SetMixerId(settings.GeraetNr);
    // Without a recording destination there is nothing to switch.
    const TMixerDestination* ziel =
        mixer.DestinationList() ? mixer.DestinationList()->DestinationAt(kAufnahmeZiel) : nullptr;
    if (!ziel)
        return;
    const std::int32_t n = quellenZahl(mixer);
    QStringList abgelehnt;
    for (std::int32_t i = 0; i < n; ++i)
        schalteLeitung(mixer, i, false, abgelehnt);
    schalteLeitung(mixer, settings.EingangNr, true, abgelehnt);
    meldeAbgelehnt(abgelehnt);
}

void WaehleEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings, std::int32_t itemIndex,
                   std::int32_t itemCount)
{
    QStringList abgelehnt;
    for (std::int32_t d = 0; d < mixer.DeviceCount(); ++d) {
        mixer.SetMixerId(d);
        if (d != settings.GeraetNr)
            continue;
        for (std::int32_t i = 0; i < itemCount; ++i)
            schalteLeitung(mixer, i, i == itemIndex, abgelehnt);
    }
    meldeAbgelehnt(abgelehnt);
}

QString StelleMixerZurueck(TAudioMixer& mixer, const TMixerSicherung& sicherung)
{
    QStringList nicht;     // kept in the record: tried again at the next start
    QStringList gelassen;  // changed by someone else since: stays as it is
    std::vector<std::string> erreicht;
    const auto geraete = std::min<std::size_t>(static_cast<std::size_t>(std::max(mixer.DeviceCount(), 0)),
                                               sicherung.size());
    for (std::size_t d = 0; d < geraete; ++d) {
        mixer.SetMixerId(static_cast<std::int32_t>(d));
        // Where the component recorded the device, the record puts it back exactly.
        if (const auto ergebnis = mixer.restoreDriverState()) {
            erreicht.push_back(ergebnis->identity);
            const QString geraet = mixer.ProductName();
            for (const std::string& f : ergebnis->failed)
                nicht << QStringLiteral("%1, %2").arg(geraet, QString::fromStdString(f));
            for (const std::string& v : ergebnis->changedSince)
                gelassen << QStringLiteral("%1, %2").arg(geraet, QString::fromStdString(v));
            continue;
        }
        const TSicherungsBlock& block = sicherung[d];
        auto schreibe = [&mixer](const SicherungsEintrag& e) {
            mixer.SetLineValues(kAufnahmeZiel, e.Leitung, e.LautLinks, e.LautRechts, e.Schalter);
        };
        // Entries switched through a selector list come in two rounds, the unselected ones
        // first, so that a multiplexer ends with its saved selection and is not cleared
        // again by a later unselected line.
        for (const SicherungsEintrag& e : block)
            if (!e.SchalterAusListe || e.Schalter == 0)
                schreibe(e);
        for (const SicherungsEintrag& e : block)
            if (e.SchalterAusListe && e.Schalter != 0)
                schreibe(e);
    }
    // A recorded device that did not open keeps its record (and the file) for a later start.
    for (const mixer::DeviceRecord& r : mixer.driverRecords())
        if (std::find(erreicht.begin(), erreicht.end(), r.identity) == erreicht.end() &&
            std::any_of(r.entries.begin(), r.entries.end(), [](const mixer::RecordEntry& e) { return e.changed; }))
            nicht << QStringLiteral("%1: nicht erreichbar").arg(QString::fromStdString(r.deviceName));
    QStringList text;
    if (!nicht.isEmpty())
        text << QStringLiteral("Nicht zurückgesetzt (beim nächsten Start wird es noch einmal versucht):") << nicht;
    if (!gelassen.isEmpty())
        text << QStringLiteral("Inzwischen anders eingestellt und so gelassen:") << gelassen;
    return text.join(QLatin1Char('\n'));
}

mixer::CaptureSource Aufnahmequelle(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    if (settings.GeraetNr < 0 || settings.GeraetNr >= mixer.DeviceCount())
        return {};
    if (mixer.MixerId() != settings.GeraetNr)
        mixer.SetMixerId(settings.GeraetNr);
    return mixer.RecordingSource();
}

QString Leitungsname(const TMixerConnection& leitung)
{
    return Leitungsname(leitung.LineInfo().name);
}

QString Leitungsname(const std::string& name)
{
    // Cut at the first zero character, then at 64 characters (never inside a UTF-8 sequence).
    const std::size_t ende = std::min(name.find('\0'), name.size());
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(ende))
        .left(static_cast<qsizetype>(mixer::kMaxLineNameChars));
}

namespace {

// The name of device GeraetNr, which it opens, and of its input EingangNr; empty where
// they cannot be looked up.
std::pair<QString, QString> karteUndEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    if (settings.GeraetNr < 0 || settings.GeraetNr >= mixer.DeviceCount())
        return {};
    if (mixer.MixerId() != settings.GeraetNr)
        mixer.SetMixerId(settings.GeraetNr);
    QString eingang;
    const TMixerDestination* ziel =
        mixer.DestinationList() ? mixer.DestinationList()->DestinationAt(kAufnahmeZiel) : nullptr;
    if (ziel && settings.EingangNr >= 0) {
        if (const TMixerConnection* leitung = ziel->ConnectionList().ConnectionAt(settings.EingangNr))
            eingang = Leitungsname(*leitung);
    }
    return {mixer.ProductName(), eingang};
}

}  // namespace

QString Aufnahmezeile(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    // The line names device GeraetNr, the device whose input EingangNr the start switched.
    const auto [karte, eingang] = karteUndEingang(mixer, settings);
    return QStringLiteral("SOUNDKARTE :  ") + karte + QStringLiteral("       EINGANG:  ") + eingang +
           QStringLiteral("        MINDESTAMPLITUDE :  ") + QString::number(settings.Mindestamplitude);
}

QString Eingangsname(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    const auto [karte, eingang] = karteUndEingang(mixer, settings);
    if (eingang.isEmpty())
        return karte.isEmpty() ? QString() : QStringLiteral("der Soundkarte „%1“").arg(karte);
    return QStringLiteral("„%1“ der Soundkarte „%2“").arg(eingang, karte);
}

GewaehlterEingang GewaehlterEingangImMixer(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    GewaehlterEingang e;
    e.name = Eingangsname(mixer, settings);
    if (settings.GeraetNr < 0 || settings.GeraetNr >= mixer.DeviceCount())
        return e;
    // Eingangsname opened device GeraetNr. Input -1 would read the destination's own controls.
    std::int32_t links = -1, rechts = -1, schalter = -1;
    bool zweiKanal = false, lautGesperrt = true, schalterGesperrt = true, ausListe = false;
    if (settings.EingangNr < 0 || !mixer.GetLineValues(kAufnahmeZiel, settings.EingangNr, links, rechts, schalter,
                                                       zweiKanal, lautGesperrt, schalterGesperrt, ausListe)) {
        e.pegel = GewaehlterEingang::Pegel::NichtImMixer;
        return e;
    }
    if (links >= 0) {
        e.pegel = GewaehlterEingang::Pegel::Gelesen;
        e.links = static_cast<double>(links) / kVoll;
        e.rechts = static_cast<double>(rechts >= 0 ? rechts : links) / kVoll;
    } else {
        e.pegel = GewaehlterEingang::Pegel::OhneRegler;
    }
    if (schalter >= 0) {
        if (ausListe)
            e.gewaehlt = schalter != 0;
        else
            e.stumm = schalter != 0;
    }
    return e;
}
