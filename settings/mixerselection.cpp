// Switching the recording input through the mixer, the snapshot at start and its restore
// at "Ende", and the recording settings line.
#include "settings/mixerselection.h"

#include "mixer/amixer.h"

#include <algorithm>

namespace {

constexpr std::int32_t kAufnahmeZiel = 1;  // destination 1 is taken as the recording side
constexpr std::int32_t kVoll = 65535;

// One line on or off. A line with its own mute control gets the values (volume, 0 = not
// muted). A line switched through its destination's selector list gets 1 when on, so that
// it is the selected input, and keeps its selector entry when off: writing 0 there would
// clear the selector, leaving no input (or, in index order, the wrong one) selected.
void schalteLeitung(TAudioMixer& mixer, std::int32_t leitung, bool an)
{
    std::int32_t links = -1, rechts = -1, schalter = -1;
    bool zweiKanal = false, lautGesperrt = true, schalterGesperrt = true, ausListe = false;
    mixer.GetLineValues(kAufnahmeZiel, leitung, links, rechts, schalter, zweiKanal, lautGesperrt,
                        schalterGesperrt, ausListe);
    if (an)
        mixer.SetLineValues(kAufnahmeZiel, leitung, kVoll, kVoll, ausListe ? 1 : 0);
    else
        mixer.SetLineValues(kAufnahmeZiel, leitung, 0, 0, ausListe ? -1 : 0);
}

std::int32_t quellenZahl(const TAudioMixer& mixer)
{
    const TMixerDestination* ziel =
        mixer.DestinationList() ? mixer.DestinationList()->DestinationAt(kAufnahmeZiel) : nullptr;
    return ziel ? ziel->ConnectionList().Count() : 0;
}

}  // namespace

void SichereMixer(TAudioMixer& mixer, TMixerSicherung& sicherung)
{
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
        // What the entries cannot hold (a selector, the switches that follow it) the driver
        // keeps itself.
        mixer.saveDriverState();
    }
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
    for (std::int32_t i = 0; i < n; ++i)
        schalteLeitung(mixer, i, false);
    schalteLeitung(mixer, settings.EingangNr, true);
}

void WaehleEingang(TAudioMixer& mixer, const TGrundeinstellungen& settings, std::int32_t itemIndex,
                   std::int32_t itemCount)
{
    for (std::int32_t d = 0; d < mixer.DeviceCount(); ++d) {
        mixer.SetMixerId(d);
        if (d != settings.GeraetNr)
            continue;
        for (std::int32_t i = 0; i < itemCount; ++i)
            schalteLeitung(mixer, i, i == itemIndex);
    }
}

void StelleMixerZurueck(TAudioMixer& mixer, const TMixerSicherung& sicherung)
{
    const auto geraete = std::min<std::size_t>(static_cast<std::size_t>(std::max(mixer.DeviceCount(), 0)),
                                               sicherung.size());
    for (std::size_t d = 0; d < geraete; ++d) {
        mixer.SetMixerId(static_cast<std::int32_t>(d));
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
        mixer.restoreDriverState();
    }
}

QString Leitungsname(const TMixerConnection& leitung)
{
    // Cut at the first zero character, then at 64 characters (never inside a UTF-8 sequence).
    const std::string& name = leitung.LineInfo().name;
    const std::size_t ende = std::min(name.find('\0'), name.size());
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(ende))
        .left(static_cast<qsizetype>(mixer::kMaxLineNameChars));
}

QString Aufnahmezeile(TAudioMixer& mixer, const TGrundeinstellungen& settings)
{
    // The line names device GeraetNr, the device whose input EingangNr the start switched.
    if (settings.GeraetNr < 0 || settings.GeraetNr >= mixer.DeviceCount())
        return QStringLiteral("SOUNDKARTE :  ") + QStringLiteral("       EINGANG:  ") +
               QStringLiteral("        MINDESTAMPLITUDE :  ") + QString::number(settings.Mindestamplitude);
    if (mixer.MixerId() != settings.GeraetNr)
        mixer.SetMixerId(settings.GeraetNr);
    QString eingang;
    const TMixerDestination* ziel =
        mixer.DestinationList() ? mixer.DestinationList()->DestinationAt(kAufnahmeZiel) : nullptr;
    if (ziel && settings.EingangNr >= 0) {
        if (const TMixerConnection* leitung = ziel->ConnectionList().ConnectionAt(settings.EingangNr))
            eingang = Leitungsname(*leitung);
    }
    return QStringLiteral("SOUNDKARTE :  ") + mixer.ProductName() + QStringLiteral("       EINGANG:  ") +
           eingang + QStringLiteral("        MINDESTAMPLITUDE :  ") +
           QString::number(settings.Mindestamplitude);
}
