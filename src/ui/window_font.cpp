/*
 * Builds the window's font from a list of families Qt tries in order, and a pixel-sized copy for
 * digits.
 */
#include "ui/window_font.h"

#include <QString>
#include <QStringList>

namespace rux::ui {

QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSize(9);
    return font;
}

QFont digitsFont(QFont font) {
    font.setPixelSize(11);
    return font;
}

}  // namespace rux::ui
