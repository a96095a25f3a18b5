// The number field of the experiments' dialogs and the diagram's flag width.
#include "app/zahlfeld.h"

#include "common/numfmt.h"

#include <QGridLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

// Takes a number from a line edit and explains a text it cannot use in a red sentence below.
// wert() parses and checks the text anew on each call, gueltig() adds the permitted empty field,
// and pruefe() turns that answer into the visible sentence. Typing an unusable text does not bring
// the sentence up by itself; a call of pruefe() does, and edits re-check it while it shows.
ZahlFeld::ZahlFeld(const QString& einheit, Bereich bereich, QWidget* parent)
    : QWidget(parent), m_bereich(bereich), m_einheit(einheit)
{
    m_feld = new QLineEdit(this);
    m_feld->setMaximumWidth(90);
    m_meldung = new QLabel(this);
    QPalette rot = m_meldung->palette();
    rot.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
    m_meldung->setPalette(rot);
    m_meldung->hide();
    auto* raster = new QGridLayout(this);
    raster->setContentsMargins(0, 0, 0, 0);
    raster->addWidget(m_feld, 0, 0);
    if (!einheit.isEmpty())
        raster->addWidget(new QLabel(einheit, this), 0, 1);
    raster->setColumnStretch(2, 1);
    raster->addWidget(m_meldung, 1, 0, 1, 3);
    setFocusProxy(m_feld);
    // The sentence follows the typing; a field that becomes usable loses it at once.
    connect(m_feld, &QLineEdit::textEdited, this, [this] {
        if (gueltig() || !m_meldung->isHidden())
            pruefe();
    });
}

void ZahlFeld::setWert(double wert, int dezimalen)
{
    m_feld->setText(common::formatPattern(wert, m_bereich.ganzzahlig ? 0 : dezimalen));
    // setText does not emit textEdited, so the connected check would not run.
    pruefe();
}

bool ZahlFeld::leer() const
{
    return m_feld->text().trimmed().isEmpty();
}

std::optional<double> ZahlFeld::wert() const
{
    const std::optional<double> zahl = common::readTypedNumber(m_feld->text());
    if (!zahl || *zahl < m_bereich.kleinster || *zahl > m_bereich.groesster)
        return std::nullopt;
    // A typed 3.0 counts as whole, 3.5 does not.
    if (m_bereich.ganzzahlig && std::floor(*zahl) != *zahl)
        return std::nullopt;
    return zahl;
}

bool ZahlFeld::gueltig() const
{
    // A permitted empty field is valid although wert() returns none, so callers tell the two apart
    // with leer().
    return (m_bereich.darfLeerSein && leer()) || wert().has_value();
}

QString ZahlFeld::bereichsSatz() const
{
    const int dezimalen = m_bereich.ganzzahlig ? 0 : 1;
    // A lower bound of 0.5 asks for one decimal, a bound of 5 for none.
    const QString von = common::formatPattern(m_bereich.kleinster, m_bereich.kleinster < 1.0 ? dezimalen : 0);
    const QString bis = common::formatPattern(m_bereich.groesster, 0);
    const QString einheit = m_einheit.isEmpty() ? QString() : QStringLiteral(" ") + m_einheit;
    QString satz = m_bereich.ganzzahlig ? QStringLiteral("Bitte eine ganze Zahl von %1 bis %2 eingeben.")
                                        : QStringLiteral("Bitte eine Zahl von %1 bis %2%3 eingeben.");
    satz = m_bereich.ganzzahlig ? satz.arg(von, bis) : satz.arg(von, bis, einheit);
    if (m_bereich.darfLeerSein)
        satz += QStringLiteral(" Oder das Feld leer lassen.");
    return satz;
}

bool ZahlFeld::pruefe()
{
    const bool ok = gueltig();
    m_meldung->setText(ok ? QString() : bereichsSatz());
    // isHidden() reports the label's own state; isVisible() would also be false while the window
    // is not yet shown.
    if (m_meldung->isHidden() == ok)
        return ok;
    m_meldung->setVisible(!ok);
    // The window grows where the sentence needs room; it never shrinks for it.
    if (QWidget* fenster = window(); fenster != this && fenster->isVisible()) {
        // Brings the layout up to date first, so that sizeHint() counts the sentence.
        if (QLayout* l = fenster->layout())
            l->activate();
        fenster->resize(fenster->size().expandedTo(fenster->sizeHint()));
    }
    return ok;
}
