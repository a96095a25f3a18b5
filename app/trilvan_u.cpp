// Main window: start-up, the measuring modes, the measurement's buttons, the table views,
// the data file commands, the diagrams and the CSV export.
#include "app/trilvan_u.h"

#include "core/csvexport.h"
#include "core/datafile.h"
#include "core/luecke.h"
#include "app/diagramm.h"
#include "app/filedialogs.h"
#include "app/keine_daten.h"
#include "app/schrankenfenster.h"
#include "app/signalview.h"
#include "app/stringgrid.h"
#include "app/versuche.h"
#include "audio/audioio.h"
#include "common/errorbox.h"
#include "common/errors.h"
#include "common/numfmt.h"
#include "mixer/amixer.h"
#include "settings/config_u.h"
#include "settings/configfile.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kRows = 11;
const QString kFuenfLeer = QStringLiteral("     ");
// The signal view keeps this far from the grid and the window's right edge, and is left
// out when narrower than kSignalMinWidth.
constexpr int kSignalGap = 16;
constexpr int kSignalRightMargin = 8;
constexpr int kSignalMinWidth = 120;
// The warning line keeps this far below the grid.
constexpr int kWarnungAbstand = 8;

audio::WaveSource wellenquelle(const mixer::CaptureSource& quelle)
{
    switch (quelle.kind) {
    case mixer::CaptureSource::AlsaPcm: return {audio::WaveSource::AlsaPcm, quelle.name};
    case mixer::CaptureSource::ServerSource: return {audio::WaveSource::ServerSource, quelle.name};
    case mixer::CaptureSource::Unavailable: return {audio::WaveSource::Unavailable, quelle.name};
    case mixer::CaptureSource::SystemDefault: break;
    }
    return {};
}

QFont msSansSerif(int pointSize, bool bold = false)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

}  // namespace

TForm1::TForm1(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent),
      m_detector(Messdaten, Grundeinstellungen.Mindestamplitude, *this),
      m_dialogs(services.dialogs),
      m_checker(Grundeinstellungen.Mindestamplitude)
{
    if (!m_dialogs) {
        m_ownDialogs = std::make_unique<QtFileDialogs>();
        m_dialogs = m_ownDialogs.get();
    }
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("    Zeiterfassung auf der Trilvan mit Soundkarte , Zandrowe 2008"));
    setFont(msSansSerif(8));
    setGeometry(655, 327, 696, 480);

    AudioIn = new TAudioIn(this, services.waveIn);
    AudioIn->setBufferSize(8820);
    AudioIn->setFrameRate(22050);
    AudioIn->OnBufferFilled = [this](char* buffer, std::int32_t& size) {
        // To the measurement that holds the input: the run, or an experiment.
        m_eingang.pufferGefuellt(buffer, size);
        // After the measurement: one pass over the buffer, and a repaint shared with others.
        m_monitor.feedBytes(buffer, size);
        m_sprungPegel.feedBytes(buffer, size, Grundeinstellungen.Mindestamplitude);
        m_signalView->setLostFrames(AudioIn->lostFrames());
        // Where the run's measurement misses samples.
        if (m_eingang.haelt(*this))
            m_signalView->setGapText(lueckenTexte(m_detector.luecken(), m_detector.nullpunkt()));
        m_signalView->signalChanged();
        return true;
    };
    AudioIn->OnStop = [this](QObject*) {
        // The recording's last count, a loss found at its stop included.
        if (!AudioIn->deviceOpen())
            m_signalView->setLostFrames(AudioIn->lostFrames());
        m_eingang.geschlossen();
    };
    // Every start (the run's and the experiments') records the chosen input itself where the
    // driver can open it (a sound server's source by its name).
    AudioIn->RecordingSource = [this] { return wellenquelle(Aufnahmequelle(*Mixer, Grundeinstellungen)); };

    buildControls();
    Mixer = new TAudioMixer(this, services.mixer);
    // The stored design setting MixerId 0 is applied after construction, as a form loads it.
    Mixer->SetMixerId(0);
    buildMenu();

    common::runGuarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The experiment window lets go of the input while the input is still there; the
    // capture component, a child, outlives the members its handlers use.
    delete m_versuch;
    AudioIn->OnBufferFilled = nullptr;
    AudioIn->OnStop = nullptr;
}

VersuchFenster* TForm1::versuch() const
{
    return m_versuch;
}

void TForm1::setForms(TForm2* form2, TForm4* form4)
{
    m_form2 = form2;
    m_form4 = form4;
    if (m_form2)
        m_form2->setPruefung(
            [this](QWidget* fenster, const TGrundeinstellungen& wahl) { return pruefeSchranke(fenster, wahl); });
    if (m_form2)
        m_form2->setSuggestionSource([this]() -> std::optional<int> {
            const auto s = m_monitor.suggestion();
            return s ? std::optional<int>(s->threshold) : std::nullopt;
        });
}

void TForm1::buildControls()
{
    auto* client = new QWidget(this);
    setCentralWidget(client);

    B_Start = new QPushButton(QStringLiteral("Messung starten"), client);
    B_Start->setGeometry(24, 152, 99, 25);
    connect(B_Start, &QPushButton::clicked, this, [this] { common::runGuarded([this] { B_StartClick(); }); });

    SG = new TStringGrid(4, kRows, client);
    SG->setGeometry(144, 151, 401, 345);
    SG->setDefaultColWidth(125);
    SG->setDefaultRowHeight(30);
    SG->setFont(msSansSerif(18));

    L_status = new QLabel(client);
    L_status->move(144, 112);
    L_status->setFont(msSansSerif(12, true));
    L_status->setAutoFillBackground(true);
    {
        QPalette pal = L_status->palette();
        pal.setColor(QPalette::Window, palette().color(QPalette::HighlightedText));
        pal.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
        L_status->setPalette(pal);
    }

    B_abbruch = new QPushButton(QStringLiteral("Abbrechen"), client);
    B_abbruch->setGeometry(24, 192, 97, 25);
    connect(B_abbruch, &QPushButton::clicked, this,
            [this] { common::runGuarded([this] { B_abbruchClick(); }); });

    GB1 = new QGroupBox(QStringLiteral("Auflösung"), client);
    GB1->setGeometry(24, 235, 97, 105);
    GB1->setAutoFillBackground(true);
    {
        QPalette pal = GB1->palette();
        pal.setColor(QPalette::Window, QColor(192, 192, 192));
        GB1->setPalette(pal);
    }
    RB1 = new QRadioButton(QStringLiteral("10 ms"), GB1);
    RB1->setGeometry(8, 32, 113, 17);
    RB2 = new QRadioButton(QStringLiteral("  1 ms"), GB1);
    RB2->setGeometry(8, 56, 113, 17);
    RB2->setChecked(true);
    connect(RB1, &QRadioButton::clicked, this, [this] { common::runGuarded([this] { RB1Click(); }); });
    connect(RB2, &QRadioButton::clicked, this, [this] { common::runGuarded([this] { RB2Click(); }); });

    L_mixer = new QLabel(QString(12, QLatin1Char(' ')), client);
    L_mixer->move(144, 72);
    L_mixer->adjustSize();

    m_signalView = new SignalView(m_monitor, m_aufnahme, Grundeinstellungen.Mindestamplitude, client);
    m_signalView->setSprungPegel(&m_sprungPegel);
    m_signalView->hide();

    m_warnungZeile = new QLabel(client);
    m_warnungZeile->setObjectName(QStringLiteral("L_warnung"));
    m_warnungZeile->setWordWrap(true);
    m_warnungZeile->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    {
        QPalette pal = m_warnungZeile->palette();
        pal.setColor(QPalette::WindowText, SignalView::warningColour());
        m_warnungZeile->setPalette(pal);
    }
    m_warnungZeile->hide();

    // Tab order: B_Start, SG, B_abbruch, GB1.
    setTabOrder(B_Start, SG);
    setTabOrder(SG, B_abbruch);
    setTabOrder(B_abbruch, GB1);
}

void TForm1::buildMenu()
{
    QMenuBar* bar = menuBar();
    auto guarded = [this](QAction* action, void (TForm1::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { common::runGuarded([this, handler] { (this->*handler)(); }); });
    };

    QMenu* datei = bar->addMenu(QStringLiteral("Datei"));
    Datei1 = datei->menuAction();
    Laden1 = datei->addAction(QStringLiteral("Laden"));
    Speichernunter1 = datei->addAction(QStringLiteral("Speichern unter"));
    ExportierenCsv1 = datei->addAction(QStringLiteral("Exportieren (CSV)"));
    AufnahmeSpeichern1 = datei->addAction(QStringLiteral("Aufnahme speichern"));
    Ende1 = datei->addAction(QStringLiteral("Ende"));
    guarded(Laden1, &TForm1::Laden1Click);
    guarded(Speichernunter1, &TForm1::Speichernunter1Click);
    guarded(ExportierenCsv1, &TForm1::ExportierenCsv1Click);
    guarded(AufnahmeSpeichern1, &TForm1::AufnahmeSpeichern1Click);
    guarded(Ende1, &TForm1::Ende1Click);

    QMenu* messen = bar->addMenu(QStringLiteral("Messen"));
    Messen1 = messen->menuAction();
    Dunkelzeit1 = messen->addAction(QStringLiteral("Dunkelzeit"));
    Dunkelundhell1 = messen->addAction(QStringLiteral("Dunkel und hell"));
    guarded(Dunkelzeit1, &TForm1::Dunkelzeit1Click);
    guarded(Dunkelundhell1, &TForm1::Dunkelundhell1Click);
    messen->addSeparator();
    Lattenzaun1 = messen->addAction(QStringLiteral("Lattenzaun …"));
    Pendel1 = messen->addAction(QStringLiteral("Pendel …"));
    guarded(Lattenzaun1, &TForm1::Lattenzaun1Click);
    guarded(Pendel1, &TForm1::Pendel1Click);
    messen->addSeparator();
    SchrankePruefen1 = messen->addAction(QStringLiteral("Schranke prüfen …"));
    guarded(SchrankePruefen1, &TForm1::SchrankePruefen1Click);

    QMenu* tabelle = bar->addMenu(QStringLiteral("Tabelle"));
    Tabelle1 = tabelle->menuAction();
    stTabelle1 = tabelle->addAction(QStringLiteral("s-t-Tabelle"));
    vtTabelle1 = tabelle->addAction(QStringLiteral("v-t-Tabelle"));
    Diagramm1 = tabelle->addAction(QStringLiteral("Diagramm"));
    guarded(stTabelle1, &TForm1::stTabelle1Click);
    guarded(vtTabelle1, &TForm1::vtTabelle1Click);
    guarded(Diagramm1, &TForm1::Diagramm1Click);

    // A top-level command without sub-items.
    Einstellungen1 = bar->addAction(QStringLiteral("Einstellungen"));
    guarded(Einstellungen1, &TForm1::Einstellungen1Click);
}

QString TForm1::positionLabel(int row)
{
    return common::formatPattern((row - 1) / 10.0, 1) + QStringLiteral(" m");
}

QSize TForm1::outerSize() const
{
    return isVisible() ? frameGeometry().size() : size();
}

int TForm1::scaled(double factor, int length)
{
    // Nearest integer, an exact half to the even neighbour (the default rounding mode).
    return static_cast<int>(std::nearbyint(factor * length));
}

void TForm1::FormCreate()
{
    Messdaten.AnzahlSchranken = 0;
    Messdaten.DatenVorhanden = false;
    Messdaten.Aufloesung = 1;
    Messdaten.Spaltenzahl = 2;

    SG->hide();
    B_Start->hide();
    B_abbruch->hide();
    GB1->hide();
    L_status->hide();

    SG->setCell(0, 0, QStringLiteral("Schranke"));
    SG->setCell(1, 0, QStringLiteral("Zeit dunkel"));
    SG->setCell(2, 0, QStringLiteral("Zeit hell"));
    for (int row = 1; row <= kSchranken; ++row)
        SG->setCell(0, row, positionLabel(row));

    // What a killed or crashed earlier run left changed is put back first, and said.
    if (const QString hinweis = SichereMixer(*Mixer, MixerSicherung); !hinweis.isEmpty()) {
        std::fprintf(stderr, "trilvan: %s\n", qUtf8Printable(hinweis));
        common::showNoticeBox(hinweis);
    }
    common::mitDatei(QString::fromLatin1(configfile::kFileName), [this] { configfile::read(Grundeinstellungen); });
    SchalteEingang(*Mixer, Grundeinstellungen);

    const QSize outer = outerSize();
    L_mixer->move(scaled(0.2, outer.width()), scaled(0.05, outer.height()));
}

void TForm1::Dunkelzeit1Click()
{
    L_mixer->show();
    Messdaten.Spaltenzahl = 2;
    StarteMessung();
}

void TForm1::Dunkelundhell1Click()
{
    L_mixer->show();
    Messdaten.Spaltenzahl = 3;
    StarteMessung();
}

void TForm1::StarteMessung()
{
    // The view names the kind the run measures with, before a start the one it will use.
    if (!messungLaeuft())
        m_signalView->setSchrankenart(Schrankenart::name(Grundeinstellungen.Art));
    const QSize outer = outerSize();
    const int left = scaled(0.05, outer.width());
    B_Start->move(left, B_Start->y());
    B_Start->show();
    B_abbruch->move(left, B_abbruch->y());
    B_abbruch->show();
    GB1->move(left, GB1->y());
    GB1->show();
    L_status->move(scaled(0.2, outer.width()), scaled(0.1, outer.height()));
    L_status->show();
    L_status->setText(QString(21, QLatin1Char(' ')));
    L_status->adjustSize();
    L_mixer->setText(Aufnahmezeile(*Mixer, Grundeinstellungen));
    L_mixer->adjustSize();
    ZeigeTabelle();
    SG->show();
    m_signalShown = true;
    placeSignalView();
    placeWarnungZeile();
}

void TForm1::placeSignalView()
{
    const int left = SG->x() + SG->width() + kSignalGap;
    const int width = this->width() - left - kSignalRightMargin;
    if (width < kSignalMinWidth) {
        m_signalView->hide();
        return;
    }
    m_signalView->setGeometry(left, SG->y(), width, SG->height());
    m_signalView->show();
}

void TForm1::placeWarnungZeile()
{
    const int top = SG->y() + SG->height() + kWarnungAbstand;
    const int width = std::max(this->width() - SG->x() - kSignalRightMargin, 1);
    const int room = centralWidget()->height() - top;
    // The full sentences where they fit, else the few words with the sentences as tooltip.
    m_warnungZeile->setText(m_warnungVoll);
    m_warnungZeile->setToolTip(QString());
    if (m_warnungZeile->heightForWidth(width) > room && !m_warnungKurz.isEmpty()) {
        m_warnungZeile->setText(m_warnungKurz);
        m_warnungZeile->setToolTip(m_warnungVoll);
    }
    m_warnungZeile->setGeometry(SG->x(), top, width, m_warnungZeile->heightForWidth(width));
    m_warnungZeile->setVisible(m_signalShown && !m_warnungVoll.isEmpty());
}

void TForm1::zeigeWarnungen()
{
    const SignalFindings& befunde = m_checker.findings();
    if (befunde == m_gezeigteBefunde)
        return;
    m_gezeigteBefunde = befunde;
    QStringList zeilen;
    QStringList kurz;
    QStringList imBild;
    for (const SignalWarning& w : m_checker.warnings()) {
        zeilen << QStringLiteral("Warnung: ") + w.text;
        kurz << w.shortText;
        // The view flags clipping itself.
        if (w.kind != SignalWarning::Kind::Clipping)
            imBild << w.shortText;
    }
    const QString voll = zeilen.join(QLatin1Char('\n'));
    if (voll == m_warnungVoll)
        return;
    m_warnungVoll = voll;
    m_warnungKurz = kurz.isEmpty() ? QString() : QStringLiteral("Warnung: ") + kurz.join(QStringLiteral(" · "));
    placeWarnungZeile();
    m_signalView->setWarnings(imBild);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_signalShown) {
        placeSignalView();
        placeWarnungZeile();
    }
}

void TForm1::ZeigeTabelle()
{
    const QSize outer = outerSize();
    SG->move(scaled(0.2, outer.width()), scaled(0.15, outer.height()));
    SG->setFont(msSansSerif(18));
    SG->setDefaultColWidth(125);
    SG->setColCount(Messdaten.Spaltenzahl);
    SG->resize(125 * Messdaten.Spaltenzahl + Messdaten.Spaltenzahl, SG->height());
    SG->show();
    for (int row = 1; row <= kSchranken; ++row) {
        SG->setCell(0, row, positionLabel(row));
        SG->setCell(1, row, kFuenfLeer);
        SG->setCell(2, row, kFuenfLeer);
    }
}

std::optional<Schrankenart> TForm1::pruefeSchranke(QWidget* fenster, const TGrundeinstellungen& wahl)
{
    SchrankenFenster pruefung(
        m_eingang, [this, wahl] { return GewaehlterEingangImMixer(*Mixer, wahl); }, Grundeinstellungen.Mindestamplitude,
        fenster);
    m_schrankenFenster = &pruefung;
    pruefung.exec();
    m_schrankenFenster = nullptr;
    return pruefung.uebernommen();
}

void TForm1::SchrankePruefen1Click()
{
    const std::optional<Schrankenart> art = pruefeSchranke(this, Grundeinstellungen);
    if (!art || !m_form2)
        return;
    m_form2->setzeVorschlag(*art);
    Einstellungen1Click();
}

void TForm1::Einstellungen1Click()
{
    if (m_form2)
        m_form2->exec();
    m_signalView->update();  // the minimum amplitude may have changed
}

void TForm1::Ende1Click()
{
    if (!versuchDarfGehen())
        return;
    if (const QString rest = stelleAllesZurueck(); !rest.isEmpty())
        common::showErrorBox(rest);
    close();
}

bool TForm1::versuchDarfGehen()
{
    return !m_versuch || m_versuch->darfGehen(QStringLiteral("das Programm zu beenden"));
}

QString TForm1::stelleAllesZurueck()
{
    if (m_zurueckgestellt)
        return {};
    m_zurueckgestellt = true;
    m_eingang.stoppeSofort();
    return StelleMixerZurueck(*Mixer, MixerSicherung);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // On a desktop whose sound server serves every program, mixers left as the program set them
    // would leave the whole desktop's microphones rearranged.
    if (!m_zurueckgestellt) {
        if (!versuchDarfGehen()) {
            event->ignore();
            return;
        }
        if (const QString rest = stelleAllesZurueck(); !rest.isEmpty())
            common::showErrorBox(rest);
    }
    QMainWindow::closeEvent(event);
}

void TForm1::B_StartClick()
{
    // While an experiment measures, the run starts only when the user ends it.
    if (!m_eingang.freigeben(*this, this))
        return;
    // The kind of barrier chosen in the settings holds from this start on.
    const Schrankenart art = schrankenart(Grundeinstellungen);
    m_detector.resetForStart(art);
    m_signalView->setSchrankenart(Schrankenart::name(art.art));
    // A step's level from this start on, its blocks where the monitor's lie.
    m_sprungPegel.start(art, m_monitor.samplesSeen());
    m_messUmfang.beiStart();
    for (int row = 1; row <= kSchranken; ++row) {
        SG->setCell(1, row, kFuenfLeer);
        SG->setCell(2, row, kFuenfLeer);
    }
    // A started run that has not completed is no data to save: the record now fills
    // barrier by barrier and holds the last run's times in the rows not reached yet.
    if (starteAufnahme(art))
        Messdaten.DatenVorhanden = false;
}

bool TForm1::starteAufnahme(const Schrankenart& art)
{
    // A start while recording begins a new measurement on the running stream; a start that
    // opens nothing (the device still winding down) keeps the last measurement's samples.
    const bool weiter = messungLaeuft();
    if (!m_eingang.starte(*this)) {
        m_signalView->setFailure(startFehlerText(), m_eingang.fehlerText());
        return false;
    }
    // The detector starts afresh: no samples are missing yet.
    m_signalView->setGapText(QString());
    // A new measurement: the checker forgets what it saw of the last one and judges the
    // signal by the kind of barrier it is measured with, which the recording names.
    m_checker.start(art);
    zeigeWarnungen();
    m_aufnahme.setSchrankenart(art);
    if (weiter)
        return true;  // the measurement goes on on the running stream
    m_signalView->setLostFrames(0);
    m_signalView->clearFailure();
    return true;
}

void TForm1::puffer(const char* buffer, std::int32_t sizeBytes)
{
    m_detector.AudioInBufferFilled(buffer, sizeBytes);
    // The same buffer: what the signal says about the times.
    m_checker.feed(buffer, sizeBytes);
    zeigeWarnungen();
}

void TForm1::fehlendeWerte(const FehlendeWerte& f)
{
    m_detector.fehlendeWerte(f);
}

void TForm1::abgeloest()
{
    B_abbruchClick();
    // The view goes on showing the input for the other measurement, which says its own.
    m_signalView->setWarnings({});
}

void TForm1::eingangBeendet(const QString& grund, bool dateiEnde)
{
    setStatus(dateiEnde ? dateiEndeStatus() : ausfallStatus(), GateDetector::kRed);
    m_signalView->setLostFrames(AudioIn->lostFrames());
    m_signalView->setFailure(dateiEnde ? dateiEndeText() : ausfallText(), grund);
}

void TForm1::B_abbruchClick()
{
    m_messUmfang.beiAbbruch(Messdaten.AnzahlSchranken);
    Messdaten.AnzahlSchranken = 10;
    for (int row = 1; row <= kSchranken; ++row) {
        SG->setCell(0, row, positionLabel(row));
        SG->setCell(1, row, kFuenfLeer);
        SG->setCell(2, row, kFuenfLeer);
    }
    L_status->setText(QStringLiteral("   Abgebrochen    "));
    L_status->adjustSize();
    // Ends the run's recording only: an experiment that holds the input goes on.
    m_eingang.beende(*this);
}

void TForm1::RB1Click()
{
    RB1->setChecked(true);
    RB2->setChecked(false);
    Messdaten.Aufloesung = 0;
}

void TForm1::RB2Click()
{
    RB2->setChecked(true);
    RB1->setChecked(false);
    Messdaten.Aufloesung = 1;
}

void TForm1::hideMeasuringControls()
{
    B_Start->hide();
    B_abbruch->hide();
    GB1->hide();
    L_status->hide();
    L_mixer->hide();
    m_signalShown = false;
    m_signalView->hide();
    m_warnungZeile->hide();
}

void TForm1::zeigeTabelleAnsicht(int spaltenzahl, bool mitHellzeit)
{
    hideMeasuringControls();
    Messdaten.Spaltenzahl = spaltenzahl;
    ZeigeTabelle();
    auto pattern = [this] { return Messdaten.Aufloesung == 1 ? 3 : 2; };
    for (int k = 1; k <= kSchranken; ++k)
        SG->setCell(1, k, common::formatPattern(Messdaten.ZeitDunkel[k], pattern()));
    if (mitHellzeit)
        for (int k = 1; k <= kSchranken; ++k)
            SG->setCell(2, k, common::formatPattern(Messdaten.ZeitHell[k], pattern()));
}

void TForm1::stTabelle1Click()
{
    zeigeTabelleAnsicht(2, false);
}

void TForm1::vtTabelle1Click()
{
    zeigeTabelleAnsicht(3, true);
}

void TForm1::Speichernunter1Click()
{
    if (!Messdaten.DatenVorhanden) {
        if (m_form4)
            m_form4->exec();
        return;
    }
    const auto chosen = m_dialogs->getSaveFileName(this, Messdaten.Dateiname);
    if (!chosen)
        return;
    const QString vorher = Messdaten.Dateiname;
    Messdaten.Dateiname = *chosen;
    if (Messdaten.Dateiname.isEmpty())
        return;
    Messdaten.Dateiname = datafile::withTvdExtension(Messdaten.Dateiname);
    // A data file of an earlier lesson is replaced only when the user says so; declined, it
    // is as if the dialog had been cancelled.
    if (QFileInfo::exists(Messdaten.Dateiname) && !m_dialogs->confirmReplace(this, Messdaten.Dateiname)) {
        Messdaten.Dateiname = vorher;
        return;
    }
    common::mitDatei(Messdaten.Dateiname, [this] { datafile::write(Messdaten.Dateiname, Messdaten); });
    // The record holds the kept recording's measurement unless a file was loaded since.
    if (m_aufnahme.nummer() != 0 && m_geladenBeiAufnahme != m_aufnahme.nummer()) {
        m_aufnahmeName = csvexport::mitEndung(Messdaten.Dateiname, QStringLiteral("wav"));
        m_aufnahmeNameNummer = m_aufnahme.nummer();
    }
}

void TForm1::Laden1Click()
{
    SG->hide();
    hideMeasuringControls();
    const auto chosen = m_dialogs->getOpenFileName(this);
    if (!chosen)
        return;
    Messdaten.Dateiname = *chosen;
    common::mitDatei(Messdaten.Dateiname, [this] { datafile::read(Messdaten.Dateiname, Messdaten); });
    m_geladenBeiAufnahme = m_aufnahme.nummer();
    Messdaten.DatenVorhanden = true;
    m_messUmfang.beiLaden();
    stTabelle1Click();
}

void TForm1::Diagramm1Click()
{
    if (!m_diagramm)
        m_diagramm = new Diagramm(*m_dialogs, this);
    m_diagramm->zeige(Messdaten, m_messUmfang.schranken(Messdaten.AnzahlSchranken), Messdaten.Dateiname);
    m_diagramm->show();
    m_diagramm->raise();
    m_diagramm->activateWindow();
}

void TForm1::ExportierenCsv1Click()
{
    const int schranken = m_messUmfang.schranken(Messdaten.AnzahlSchranken);
    if (schranken == 0) {
        if (m_form4)
            m_form4->exec();
        return;
    }
    const auto chosen =
        m_dialogs->getCsvSaveFileName(this, csvexport::vorschlag(Messdaten.Dateiname, QStringLiteral("csv")));
    if (!chosen || chosen->isEmpty())
        return;
    // With a flag width in the diagram window, the speed at each barrier too.
    const QString datei = csvexport::mitEndung(*chosen, QStringLiteral("csv"));
    common::mitDatei(datei, [&] {
        csvexport::write(datei, Messdaten, schranken, m_diagramm ? m_diagramm->fahnenbreite() : std::nullopt);
    });
}

void TForm1::AufnahmeSpeichern1Click()
{
    if (m_aufnahme.samples().empty())
        throw common::AppError(QStringLiteral("Keine Aufnahme vorhanden"));
    // Only a name that belongs to this recording is offered; else one from its start time.
    const QString preset =
        m_aufnahmeNameNummer == m_aufnahme.nummer() ? m_aufnahmeName : m_aufnahme.standardName();
    const auto chosen = m_dialogs->getWavSaveFileName(this, preset);
    if (!chosen || chosen->isEmpty())
        return;
    m_aufnahmeName = csvexport::mitEndung(*chosen, QStringLiteral("wav"));
    m_aufnahmeNameNummer = m_aufnahme.nummer();
    common::mitDatei(m_aufnahmeName, [this] { m_aufnahme.save(m_aufnahmeName); });
}

void TForm1::writeCell(int column, int row, const QString& text)
{
    SG->setCell(column, row, text);
    // The detector writes column 1 only where a dark phase begins, at the sample WertNr of
    // the buffer it examines; the monitor sees that buffer next.
    if (column == 1)
        m_monitor.markDarkStartInNextBuffer(m_detector.positionImPuffer());
}

void TForm1::setStatus(const QString& text, std::uint32_t rgb)
{
    L_status->setText(text);
    QPalette pal = L_status->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(rgb));
    L_status->setPalette(pal);
    L_status->adjustSize();
}

void TForm1::stopAfterDrain()
{
    m_eingang.beende(*this);
}

void TForm1::Lattenzaun1Click()
{
    LattenzaunDialog dialog(this);
    oeffneVersuch(dialog, [&dialog] { return dialog.einstellung(); });
}

void TForm1::Pendel1Click()
{
    PendelDialog dialog(this);
    oeffneVersuch(dialog, [&dialog] { return dialog.einstellung(); });
}

void TForm1::oeffneVersuch(QDialog& dialog, const std::function<VersuchEinstellung()>& einstellung)
{
    // One experiment window at a time: the last one goes only if the user lets it go, and
    // before the new one's settings are asked for.
    if (m_versuch && !m_versuch->darfGehen(QStringLiteral("einen neuen Versuch zu öffnen")))
        return;
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (m_versuch) {
        m_versuch->beende();
        delete m_versuch;
    }
    m_versuch = new VersuchFenster(einstellung(), Grundeinstellungen.Mindestamplitude, *m_dialogs, m_eingang, this);
    m_versuch->setSchrankenart([this] { return schrankenart(Grundeinstellungen); });
    m_versuch->show();
    m_versuch->raise();
    m_versuch->activateWindow();
}
