#pragma once
// The program's own pictures, drawn in code.

#include <QImage>

namespace rux::ui::pictures {

// Command bar: 32 x 32, transparent background.
QImage stopButton();            // cmdPlay(0): a black square
QImage pauseButton();           // Image8: two black upright bars, normal look
QImage pauseButtonPaused();     // Image5: the same, in the paused look
QImage playButton();            // Image9: a black triangle pointing right, normal look
QImage playButtonPlaying();     // Image6: the same, in the playing look
QImage previousButton();        // cmdPlay(5): an upright bar, then a triangle pointing left
QImage nextButton();            // cmdPlay(6): a triangle pointing right, then an upright bar
QImage randomBox();             // chkMode(0): a black capital R with serifs
QImage autoPlayBox();           // chkMode(1): a black capital A, a small blue triangle at its lower right
QImage listBox();               // chkMode(2): a white page with lines of text
QImage folderButton();          // cmdPlay(7): a yellow folder
QImage trayButton();            // cmdPlay(8): a dark red triangle pointing down

// Tray icons, 16 x 16: a small grey device with a red lamp in its lower
// part, and a sign above it.
QImage trayPlaying();           // Image1: a blue arrow pointing right
QImage trayStopped();           // Image2: a red checkered square
QImage trayBlink();             // Image3: no sign

// The window icon: 32 x 32, a grey rack-mounted sound module with a dark red display.
QImage windowIcon();

// The seek bar: 316 x 8, a grey gradient from RGB(85, 85, 85) to RGB(173, 173, 173).
QImage seekBar();

// The volume gauge of level 0 to 10: 50 x 12, exactly as described in
// pictures.cpp. Any other level gives a null image.
QImage volumeGauge(int level);

}  // namespace rux::ui::pictures
