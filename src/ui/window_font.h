#pragma once
// The fonts of the main window's texts.

#include <QFont>

namespace rux::ui {

// The window's own: MS P Gothic, or IPA's gothic faces where it is missing, at 9 points.
QFont windowFont();

// The time labels': `font` (the window's) at 11 pixels, a pixel narrower
// than the window's, which keeps "00:00" inside the 390 twips the layout
// gives it.
QFont digitsFont(QFont font = windowFont());

}  // namespace rux::ui
