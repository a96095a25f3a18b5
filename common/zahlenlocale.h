// A Qt locale for widgets that format numbers themselves (chart axes, spin boxes).
#pragma once

#include <QLocale>

namespace common {

// Numbers with the program's decimal separator and no group separators.
QLocale zahlenLocale();

}  // namespace common
