// A field for a number the teacher types: the unit beside the field, a comma or a point as
// the decimal separator whatever the regional setting, and a sentence beside the field that
// states the allowed range when the text is not a number within it.
#pragma once

#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;

class ZahlFeld : public QWidget {
    Q_OBJECT
public:
    struct Bereich {
        double kleinster;
        double groesster;
        bool ganzzahlig = false;
        bool darfLeerSein = false;  // an empty field means "none"
    };

    ZahlFeld(const QString& einheit, Bereich bereich, QWidget* parent = nullptr);

    // Shows `wert` with the regional separator (ganzzahlig: without decimals).
    void setWert(double wert, int dezimalen = 1);
    // The number typed, when it lies in the range; none when empty or not usable.
    std::optional<double> wert() const;
    bool leer() const;
    // Empty where that is allowed, or a number in the range.
    bool gueltig() const;
    // Shows or clears the sentence beside the field; returns gueltig().
    bool pruefe();
    // The sentence for a text that is not usable.
    QString bereichsSatz() const;

    QLineEdit* feld() const { return m_feld; }
    QLabel* meldung() const { return m_meldung; }

private:
    Bereich m_bereich;
    QString m_einheit;
    QLineEdit* m_feld;
    QLabel* m_meldung;
};
