// picture-sheet OUT.png
//
// Writes every picture of the program onto one PNG sheet: each enlarged 4x
// (nearest neighbour) on a checkerboard that shows its transparency, next to
// its 1x size on the button face and on the black of the title panel.

#include "ui/pictures.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

namespace pictures = rux::ui::pictures;

// Gathers the pictures into one ordered list, then walks it twice: the first pass finds the row
// heights and from them the sheet's height, the second paints the cells. Both passes split the
// list into rows by the same column count, so a change to the layout has to be made in both. Each
// cell gets its checkerboard before its picture, because the picture is blended over what is
// already there.
struct Entry {
    QString label;
    QImage image;
};

std::vector<Entry> entries()
{
    std::vector<Entry> all = {
        {"stop", pictures::stopButton()},
        {"pause", pictures::pauseButton()},
        {"pause (paused)", pictures::pauseButtonPaused()},
        {"play", pictures::playButton()},
        {"play (playing)", pictures::playButtonPlaying()},
        {"previous", pictures::previousButton()},
        {"next", pictures::nextButton()},
        {"random", pictures::randomBox()},
        {"auto play", pictures::autoPlayBox()},
        {"list", pictures::listBox()},
        {"folder", pictures::folderButton()},
        {"to tray", pictures::trayButton()},
        {"tray playing", pictures::trayPlaying()},
        {"tray stopped", pictures::trayStopped()},
        {"tray blink", pictures::trayBlink()},
        {"window icon", pictures::windowIcon()},
        {"seek bar", pictures::seekBar()},
    };
    // Both ends count, so this adds eleven gauges to the seventeen pictures above: 28 entries,
    // seven full rows of four.
    for (int level = 0; level <= 10; ++level)
        all.push_back({QString("gauge %1").arg(level), pictures::volumeGauge(level)});
    return all;
}

void checkerboard(QPainter& painter, const QRect& rect)
{
    constexpr int cell = 8;
    painter.save();
    // Squares are laid from the top left corner in steps of 8 and may overrun the far edges. A box
    // 36 wide takes five squares, 40 pixels, and the clip cuts the last 4.
    painter.setClipRect(rect);
    for (int y = rect.top(); y <= rect.bottom(); y += cell)
        for (int x = rect.left(); x <= rect.right(); x += cell)
            painter.fillRect(x, y, cell, cell,
                             ((x - rect.left()) / cell + (y - rect.top()) / cell) % 2 ? QColor(204, 204, 204)
                                                                                        : QColor(255, 255, 255));
    painter.restore();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture-sheet OUT.png\n");
        return 2;
    }
    // The sheet needs fonts but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen in this constructor, so the variable has to be set before it.
    // A value the user has already set is kept.
    QGuiApplication app(argc, argv);

    constexpr int scale = 4;
    constexpr int margin = 12;
    constexpr int columns = 4;
    constexpr int cellWidth = 340;
    const std::vector<Entry> all = entries();

    // Rows of cells; a row is as high as its tallest picture.
    std::vector<int> rowHeights;
    for (std::size_t i = 0; i < all.size(); i += columns) {
        int height = 0;
        for (std::size_t j = i; j < i + columns && j < all.size(); ++j)
            height = std::max(height, all[j].image.height() * scale);
        // The 30 pixels leave room for the label under the picture. A picture 32 high gives 128 +
        // 30 + 12 = 170.
        rowHeights.push_back(height + 30 + margin);
    }
    int sheetHeight = margin;
    for (int h : rowHeights)
        sheetHeight += h;
    // The seek bar is wider than a cell; it gets a row of its own at the end.
    QImage sheet(margin + columns * cellWidth, sheetHeight, QImage::Format_ARGB32);
    sheet.fill(QColor(236, 236, 236));

    QPainter painter(&sheet);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    painter.setFont(font);
    int top = margin;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int column = int(i % columns);
        // Moves down by the height of the row just finished. The test for i > 0 keeps the first
        // entry from reading before the start of rowHeights.
        if (i > 0 && column == 0)
            top += rowHeights[i / columns - 1];
        const Entry& entry = all[i];
        const int left = margin + column * cellWidth;
        const QSize big = entry.image.size() * scale;
        // The limit is 340 - 12 = 328 pixels, so a picture more than 82 wide is shown at 1x, with
        // its second copy below instead of beside it.
        const bool wide = big.width() > cellWidth - margin;
        const QSize shown = wide ? entry.image.size() : big;
        const QRect box(QPoint(left, top), shown);
        checkerboard(painter, box);
        painter.drawImage(box.topLeft(), entry.image.scaled(shown, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        // 1x, on the button face and on black.
        const QSize one = entry.image.size();
        int x = wide ? left : box.right() + 8;
        int y = wide ? box.bottom() + 4 : top;
        painter.fillRect(QRect(QPoint(x, y), one + QSize(8, 8)), QColor(240, 240, 240));
        painter.drawImage(x + 4, y + 4, entry.image);
        if (!wide) {
            // The patch above is 8 higher than the picture, so starting 12 further down leaves a
            // gap of 4.
            painter.fillRect(QRect(QPoint(x, y + one.height() + 12), one + QSize(8, 8)), Qt::black);
            painter.drawImage(x + 4, y + one.height() + 16, entry.image);
        }
        painter.setPen(Qt::black);
        // The label clears whichever is taller, the enlargement or the two stacked patches. At a
        // height of 16 that is 64 against 56; at 10 the patches win, 44 against 40.
        const int labelTop = wide ? y + one.height() + 12 : top + std::max(big.height(), 2 * one.height() + 24);
        painter.drawText(left, labelTop + 14,
                         QString("%1  %2x%3").arg(entry.label).arg(one.width()).arg(one.height()));
    }
    // Painting has to be finished before the image is saved; the painter itself lives until main
    // returns.
    painter.end();
    if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "picture-sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
