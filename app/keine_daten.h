// No-data notice "Keine Messdaten vorhanden", shown instead of the save dialog.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    QLabel* Label1;
    QPushButton* Button1;

    void Button1Click();
};
