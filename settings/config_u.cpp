// Settings dialog: device list, input list, minimum amplitude and kind of barrier;
// "Auswählen" stores them.
#include "settings/config_u.h"

#include "common/errorbox.h"
#include "mixer/amixer.h"
#include "settings/configfile.h"
#include "settings/mixerselection.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace {

QLabel* label(const QString& text, QWidget* parent, int left, int top)
{
    auto* l = new QLabel(text, parent);
    l->move(left, top);
    l->adjustSize();
    return l;
}

// Keeps Return and Enter from the list's edit field: the combo box would otherwise pick the
// item that matches the typed text, where typed text is to select no item.
class ReturnIgnored : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// An editable drop-down list. Its change handler runs when the user picks an item or
// edits the text, never when the program sets the index. Edited text selects no item.
QComboBox* comboBox(const QString& text, QWidget* parent, int left, int top, std::function<void()> onChange)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setGeometry(left, top, 145, box->sizeHint().height());
    box->setEditText(text);
    box->lineEdit()->installEventFilter(new ReturnIgnored(box));
    QObject::connect(box, &QComboBox::activated, parent, [onChange] { common::runGuarded(onChange); });
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, parent, [box, onChange](const QString& edited) {
        if (box->currentIndex() != -1) {
            const int cursor = box->lineEdit()->cursorPosition();
            box->setCurrentIndex(-1);
            box->setEditText(edited);
            box->lineEdit()->setCursorPosition(cursor);
        }
        common::runGuarded(onChange);
    });
    return box;
}

// Which card cannot have its input chosen, and why: the controls that choose it name no input
// the program knows, so it records what is set on the card.
QString eingangNichtWaehlbar(const QString& karte, const std::vector<std::string>& regler)
{
    QStringList namen;
    for (const std::string& name : regler)
        namen << QStringLiteral("„%1“").arg(QString::fromStdString(name));
    const QString letzter = namen.takeLast();
    const QString aufzaehlung =
        namen.isEmpty() ? letzter : namen.join(QStringLiteral(", ")) + QStringLiteral(" und ") + letzter;
    return QStringLiteral(
               "Soundkarte „%1“: Das Programm kann ihren Eingang nicht wählen, denn sie wählt ihn mit %2, "
               "%3 Stellungen keinen bekannten Eingang nennen. Aufgenommen wird, was an der Karte "
               "eingestellt ist (z. B. mit alsamixer).")
        .arg(karte, aufzaehlung, regler.size() == 1 ? QStringLiteral("dessen") : QStringLiteral("deren"));
}

// The minimum amplitude's scroll bar. Qt's scroll bars invert their keys (made for scrolling
// a view; a horizontal one then went down on the Right arrow): here Right and Up raise the
// value. And it shows that it has the focus, which the styles leave out for scroll bars.
class WertScrollBar : public QScrollBar {
public:
    WertScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
    {
        setInvertedControls(false);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QScrollBar::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
};

}  // namespace

TForm2::TForm2(TAudioMixer& mixer, TGrundeinstellungen& settings, QWidget* parent)
    : QDialog(parent), m_mixer(mixer), m_settings(settings)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Auswahl der Grundeinstellungen"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setModal(true);
    setGeometry(249, 208, 526, 354);

    GroupBox1 = new QGroupBox(QStringLiteral("  Soundkarte für Aufnahme auswählen  "), this);
    GroupBox1->setGeometry(32, 24, 425, 281);

    L_mixer = label(QStringLiteral("L_mixer"), GroupBox1, 32, 32);
    Label1 = label(QStringLiteral("Soundkarte :"), GroupBox1, 32, 72);
    Label2 = label(QStringLiteral("Eingangskanal :"), GroupBox1, 32, 128);
    Label3 = label(QStringLiteral("Mindestamplitude :"), GroupBox1, 32, 184);

    ComboBox1 = comboBox(QStringLiteral("Gerät auswählen"), GroupBox1, 176, 72, [this] { ComboBox1Change(); });
    ComboBox2 = comboBox(QStringLiteral("Eingang auswählen"), GroupBox1, 176, 128, [this] { ComboBox2Change(); });

    B_wahl = new QPushButton(QStringLiteral("Auswählen"), GroupBox1);
    B_wahl->setGeometry(200, 232, 75, 25);
    // Not the dialog's default button: Return in a list's edit field must not confirm.
    B_wahl->setAutoDefault(false);
    connect(B_wahl, &QPushButton::clicked, this, [this] { common::runGuarded([this] { B_wahlClick(); }); });

    ScrollBar1 = new WertScrollBar(Qt::Horizontal, GroupBox1);
    ScrollBar1->setGeometry(176, 184, 217, 16);
    ScrollBar1->setRange(1000, 15000);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    ScrollBar1->setValue(5000);
    // Takes the focus like the other controls (Tab, a click) and is moved by the keyboard.
    ScrollBar1->setFocusPolicy(Qt::StrongFocus);
    connect(ScrollBar1, &QScrollBar::valueChanged, this,
            [this] { common::runGuarded([this] { ScrollBar1Change(); }); });

    // Beside "Auswählen", inside the group box, clear of every other control.
    B_vorschlag = new QPushButton(QStringLiteral("Vorschlag übernehmen"), GroupBox1);
    B_vorschlag->setGeometry(283, 232, 138, 25);
    B_vorschlag->setAutoDefault(false);
    B_vorschlag->setEnabled(false);
    connect(B_vorschlag, &QPushButton::clicked, this,
            [this] { common::runGuarded([this] { B_vorschlagClick(); }); });
    // Left of "Auswählen", in the row of the buttons.
    B_pruefen = new QPushButton(QStringLiteral("Schranke prüfen …"), GroupBox1);
    B_pruefen->setGeometry(32, 232, 160, 25);
    B_pruefen->setAutoDefault(false);
    B_pruefen->setEnabled(false);
    B_pruefen->setToolTip(QStringLiteral("Erkennt am gewählten Eingang die Art der Schranke und schlägt "
                                         "Schrankenart und Mindestamplitude vor"));
    connect(B_pruefen, &QPushButton::clicked, this, [this] { common::runGuarded([this] { B_pruefenClick(); }); });
    // Says what "Vorschlag übernehmen" set when the suggestion lay outside the range.
    L_vorschlag = new QLabel(GroupBox1);
    L_vorschlag->setGeometry(32, 203, 385, 28);
    L_vorschlag->setWordWrap(true);
    L_eingang = new QLabel(this);
    L_eingang->setObjectName(QStringLiteral("L_eingang"));
    L_eingang->setGeometry(32, 306, 470, 46);
    L_eingang->setWordWrap(true);
    L_eingang->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    L_eingang->hide();
    m_suggestionTimer.setInterval(500);
    connect(&m_suggestionTimer, &QTimer::timeout, this, [this] { updateSuggestion(); });

    // The kind of barrier, below the group box in the columns of its labels and lists.
    L_schrankenart = label(QStringLiteral("Schrankenart :"), this, 64, 317);
    CB_schrankenart = new QComboBox(this);
    CB_schrankenart->setGeometry(208, 313, 145, CB_schrankenart->sizeHint().height());
    for (const Schrankenart::Art art : {Schrankenart::Art::Ton, Schrankenart::Art::Einseitig,
                                        Schrankenart::Art::Sprung, Schrankenart::Art::Hell}) {
        CB_schrankenart->addItem(Schrankenart::name(art), static_cast<int>(art));
        CB_schrankenart->setItemData(CB_schrankenart->count() - 1,
                                     Schrankenart::name(art) + QStringLiteral(": ")
                                         + Schrankenart::mindestamplitudeBedeutung(art),
                                     Qt::ToolTipRole);
    }
    connect(CB_schrankenart, &QComboBox::activated, this,
            [this] { common::runGuarded([this] { CB_schrankenartChange(); }); });
    CB_vorzeichen = new QComboBox(this);
    CB_vorzeichen->setGeometry(361, 313, 96, CB_vorzeichen->sizeHint().height());
    CB_vorzeichen->addItem(QStringLiteral("positiv"), 1);
    CB_vorzeichen->addItem(QStringLiteral("negativ"), -1);
    CB_vorzeichen->setToolTip(QStringLiteral("Spannungssprung: die Richtung des Sprungs beim Dunkelwerden"));

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, B_wahl);
    setTabOrder(B_wahl, ScrollBar1);
    setTabOrder(ScrollBar1, B_vorschlag);
    setTabOrder(B_vorschlag, B_pruefen);
    setTabOrder(B_pruefen, CB_schrankenart);
    setTabOrder(CB_schrankenart, CB_vorzeichen);

    common::runGuarded([this] { FormCreate(); });
}

void TForm2::FormCreate()
{
    L_mixer->setText(QString::number(m_mixer.DeviceCount()) + QStringLiteral(" Schnittstelle(n) im System"));
    L_mixer->adjustSize();
    for (std::int32_t d = 0; d < m_mixer.DeviceCount(); ++d) {
        m_mixer.SetMixerId(d);
        ComboBox1->addItem(m_mixer.ProductName());
    }
    if (ComboBox1->count() >= 1) {
        ComboBox1->setCurrentIndex(0);
        ComboBox1Change();
        ComboBox2->setCurrentIndex(m_settings.EingangNr < ComboBox2->count() ? m_settings.EingangNr : -1);
    }
    ScrollBar1->setValue(m_settings.Mindestamplitude);
    Label3->setText(QStringLiteral("Mindestamplitude :") + QString::number(m_settings.Mindestamplitude));
    Label3->adjustSize();
    CB_schrankenart->setCurrentIndex(CB_schrankenart->findData(static_cast<int>(m_settings.Art)));
    CB_vorzeichen->setCurrentIndex(m_settings.Vorzeichen < 0 ? 1 : 0);
    CB_schrankenartChange();
}

void TForm2::CB_schrankenartChange()
{
    // The sign only matters for a step; the tool tips say what the minimum amplitude means.
    const auto art = static_cast<Schrankenart::Art>(CB_schrankenart->currentData().toInt());
    CB_vorzeichen->setEnabled(art == Schrankenart::Art::Sprung);
    const QString bedeutung = Schrankenart::mindestamplitudeBedeutung(art);
    CB_schrankenart->setToolTip(bedeutung);
    ScrollBar1->setToolTip(bedeutung);
}

void TForm2::ComboBox1Change()
{
    const int index = ComboBox1->currentIndex();
    if (index >= 0 && index < m_mixer.DeviceCount())
        m_mixer.SetMixerId(index);
    if (m_beobachtet)
        beobachte();
    ComboBox2->clear();
    L_eingang->clear();
    L_eingang->hide();
    if (m_mixer.DeviceCount() <= 0)
        return;
    // A device without a recording destination lists no inputs.
    const TMixerDestination* ziel = m_mixer.DestinationList() ? m_mixer.DestinationList()->DestinationAt(1) : nullptr;
    if (!ziel)
        return;
    for (std::int32_t j = 0; j < ziel->ConnectionList().Count(); ++j)
        ComboBox2->addItem(Leitungsname(*ziel->ConnectionList().ConnectionAt(j)));
    ComboBox2->setCurrentIndex(-1);
    const std::vector<std::string> regler = m_mixer.unmappedInputControls();
    if (!regler.empty()) {
        L_eingang->setText(eingangNichtWaehlbar(m_mixer.ProductName(), regler));
        L_eingang->show();
    }
}

void TForm2::ComboBox2Change()
{
    WaehleEingang(m_mixer, m_settings, ComboBox2->currentIndex(), ComboBox2->count());
}

void TForm2::ScrollBar1Change()
{
    L_vorschlag->clear();
    Label3->setText(QStringLiteral("Mindestamplitude :") + QString::number(ScrollBar1->value()));
    Label3->adjustSize();
}

void TForm2::B_wahlClick()
{
    const std::int32_t geraet = ComboBox1->currentIndex();
    const std::int32_t eingang = ComboBox2->currentIndex();
    const std::int32_t amplitude = ScrollBar1->value();
    const auto art = static_cast<Schrankenart::Art>(CB_schrankenart->currentData().toInt());
    const std::int32_t vorzeichen = CB_vorzeichen->currentData().toInt();
    common::mitDatei(QString::fromLatin1(configfile::kFileName),
                     [&] { configfile::write(geraet, eingang, amplitude, art, vorzeichen); });
    m_settings.GeraetNr = geraet;
    m_settings.EingangNr = eingang;
    m_settings.Mindestamplitude = amplitude;
    m_settings.Art = art;
    m_settings.Vorzeichen = vorzeichen;
    accept();
}

void TForm2::setSuggestionSource(SuggestionSource source)
{
    m_suggestion = std::move(source);
    updateSuggestion();
}

void TForm2::updateSuggestion()
{
    const std::optional<int> value = m_suggestion ? m_suggestion() : std::nullopt;
    B_vorschlag->setEnabled(value.has_value());
    B_vorschlag->setToolTip(value ? QStringLiteral("Vorgeschlagene Mindestamplitude: %1").arg(*value)
                                  : QStringLiteral("Kein Vorschlag: das Signal zeigt nicht hell und dunkel"));
}

void TForm2::B_vorschlagClick()
{
    // Only the scroll bar moves (limited to its range, like any position set from outside);
    // nothing is stored until "Auswählen".
    const std::optional<int> value = m_suggestion ? m_suggestion() : std::nullopt;
    L_vorschlag->clear();
    if (value) {
        ScrollBar1->setValue(*value);
        // A suggestion beyond the range stands at the nearer limit; say so, after the
        // change event, which clears the note.
        if (*value < ScrollBar1->minimum())
            L_vorschlag->setText(QStringLiteral("Vorschlag %1 liegt unter dem kleinsten Wert: Mindestamplitude auf "
                                                "%2 gesetzt.")
                                     .arg(*value)
                                     .arg(ScrollBar1->value()));
        else if (*value > ScrollBar1->maximum())
            L_vorschlag->setText(QStringLiteral("Vorschlag %1 liegt über dem größten Wert: Mindestamplitude auf "
                                                "%2 gesetzt.")
                                     .arg(*value)
                                     .arg(ScrollBar1->value()));
    }
    updateSuggestion();
}

void TForm2::showEvent(QShowEvent* event)
{
    updateSuggestion();
    m_suggestionTimer.start();
    // Inputs may have come or gone while the dialog was closed.
    beobachte();
    eingaengeAktualisieren();
    QDialog::showEvent(event);
}

void TForm2::hideEvent(QHideEvent* event)
{
    m_suggestionTimer.stop();
    beendeBeobachtung();
    QDialog::hideEvent(event);
}

void TForm2::beobachte()
{
    beendeBeobachtung();
    const int index = ComboBox1->currentIndex();
    if (index < 0 || index >= m_mixer.DeviceCount())
        return;
    mixer::HMixer handle = nullptr;
    if (m_mixer.service()->open(&handle, static_cast<std::uint32_t>(index), this) == mixer::kNoError)
        m_beobachtet = handle;
}

void TForm2::beendeBeobachtung()
{
    if (m_beobachtet)
        m_mixer.service()->close(m_beobachtet);
    m_beobachtet = nullptr;
    QCoreApplication::removePostedEvents(this, mixer::MixerChangeEvent::type());
}

bool TForm2::event(QEvent* event)
{
    if (event->type() != mixer::MixerChangeEvent::type())
        return QDialog::event(event);
    const auto* change = static_cast<mixer::MixerChangeEvent*>(event);
    // Several changes at once (a source with its monitor, a device's profile) refill once.
    if (m_beobachtet && change->device == m_beobachtet && change->kind == mixer::MixerChangeEvent::LineChange &&
        !m_aktualisierungGeplant) {
        m_aktualisierungGeplant = true;
        QTimer::singleShot(0, this, [this] {
            m_aktualisierungGeplant = false;
            if (!m_beobachtet)
                return;
            // The device describes its lines as they were when it was opened: open it anew.
            beobachte();
            eingaengeAktualisieren();
        });
    }
    return true;
}

void TForm2::eingaengeAktualisieren()
{
    if (!m_beobachtet)
        return;
    mixer::MixerService& service = *m_mixer.service();
    mixer::MixerLine ziel;
    ziel.destination = 1;
    QStringList namen;
    if (service.getDestinationLine(m_beobachtet, &ziel) == mixer::kNoError) {
        for (std::uint32_t j = 0; j < ziel.connections; ++j) {
            mixer::MixerLine quelle;
            quelle.destination = 1;
            quelle.source = j;
            if (service.getSourceLine(m_beobachtet, &quelle) == mixer::kNoError)
                namen << Leitungsname(quelle.name);
        }
    }
    QStringList bisher;
    for (int i = 0; i < ComboBox2->count(); ++i)
        bisher << ComboBox2->itemText(i);
    if (namen == bisher)
        return;
    const bool gewaehlt = ComboBox2->currentIndex() >= 0;
    const QString text = ComboBox2->currentText();
    ComboBox2->clear();
    ComboBox2->addItems(namen);
    ComboBox2->setCurrentIndex(gewaehlt ? namen.indexOf(text) : -1);
    if (!gewaehlt)
        ComboBox2->setEditText(text);
}

void TForm2::setPruefung(Pruefung pruefung)
{
    m_pruefung = std::move(pruefung);
    B_pruefen->setEnabled(static_cast<bool>(m_pruefung));
}

void TForm2::B_pruefenClick()
{
    if (!m_pruefung)
        return;
    // A choice in the input list switches the stored card to that input at once (before
    // "Auswählen"); a choice of another card switches nothing on the stored one.
    TGrundeinstellungen wahl = m_settings;
    if (ComboBox1->currentIndex() == m_settings.GeraetNr && ComboBox2->currentIndex() >= 0)
        wahl.EingangNr = ComboBox2->currentIndex();
    if (const std::optional<Schrankenart> art = m_pruefung(this, wahl))
        setzeVorschlag(*art);
}

void TForm2::setzeVorschlag(const Schrankenart& art)
{
    CB_schrankenart->setCurrentIndex(CB_schrankenart->findData(static_cast<int>(art.art)));
    CB_vorzeichen->setCurrentIndex(art.vorzeichen < 0 ? 1 : 0);
    CB_schrankenartChange();
    // The check proposes within the scroll bar's range.
    ScrollBar1->setValue(art.mindestamplitude);
}
