// Settings dialog "Auswahl der Grundeinstellungen": sound card, recording input and
// minimum amplitude, stored in trilvan.cfg and in the running program.
#pragma once

#include "settings/grundeinstellungen.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;
class TAudioMixer;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // The dialog works on the main window's mixer component and settings record.
    TForm2(TAudioMixer& mixer, TGrundeinstellungen& settings, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QLabel* L_mixer;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QPushButton* B_wahl;
    QScrollBar* ScrollBar1;

    void FormCreate();
    void ComboBox1Change();
    void ComboBox2Change();
    void ScrollBar1Change();
    void B_wahlClick();

private:
    TAudioMixer& m_mixer;
    TGrundeinstellungen& m_settings;
};
