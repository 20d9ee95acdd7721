#pragma once
// Laying out a form's controls as its twips say, and colouring a label.

#include "rux/twips.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace rux::ui {

// Puts `w` at its place and size in twips.
inline void place(QWidget* w, double left, double top, double width, double height) {
    w->setGeometry(px(left), px(top), px(width), px(height));
}

// The text colour and, when given, a background the widget fills.
inline void colour(QWidget* w, const QColor& text, const QColor& background = QColor()) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, text);
    if (background.isValid()) {
        p.setColor(QPalette::Window, background);
        w->setAutoFillBackground(true);
    }
    w->setPalette(p);
}

}  // namespace rux::ui
