// The measurement record: the ten barriers' times and how they are shown and stored.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

constexpr int kSchranken = 10;

struct TMessdaten {
    // Index 1 to 10 is barrier 1 to 10; index 0 is unused.
    std::array<double, kSchranken + 1> ZeitDunkel{};
    std::array<double, kSchranken + 1> ZeitHell{};
    std::int32_t AnzahlSchranken = 0;
    bool DatenVorhanden = false;
    std::int32_t Aufloesung = 1;
    std::int32_t Spaltenzahl = 2;
    QString Dateiname;
};
