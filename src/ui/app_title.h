#pragma once
// The program's title, as the title line, the tray tip and the window show
// it: the product's name and its major and minor version, with a NUL after
// them as the caption fields keep it.

#include "rux/version.h"

#include <QString>

namespace rux {

inline QString makeAppTitle() {
    return QString::fromUtf8(version::kProduct) + QStringLiteral(" ver ") + QString::number(version::kMajor) + "." +
           QString::number(version::kMinor) + QChar(u'\0');
}

}  // namespace rux
