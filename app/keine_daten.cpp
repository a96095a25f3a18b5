// No-data notice: a red line of text and "OK".
#include "app/keine_daten.h"

#include <QLabel>
#include <QPushButton>

// Builds a small fixed-size notice without a layout: one red line of text and a button that closes
// it, both children of the dialog and deleted with it.
TForm4::TForm4(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Keine Messdaten vorhanden"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setGeometry(384, 273, 347, 180);
    setFixedSize(347, 180);

    Label1 = new QLabel(QStringLiteral("Es liegen keine Messdaten vor !!"), this);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(19);
    Label1->setFont(font);
    QPalette pal = Label1->palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Label1->setPalette(pal);
    Label1->move(40, 40);
    // Without a layout the label must be sized by hand, after the larger font is set, or the text
    // could be cut off.
    Label1->adjustSize();

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(128, 104, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
}

void TForm4::Button1Click()
{
    close();
}
