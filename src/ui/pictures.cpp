// The program's pictures, drawn pixel by pixel or with QPainter.
//
// Everything is drawn for 1x: rectangles and hand-set pixel maps sit on the
// pixel grid, and antialiasing is switched on only for slanted edges
// (triangles, the folder's flap, knobs), where it smooths the steps.
//
// The volume gauge of level n (0 to 10) is 50 x 12 pixels on black: bar k
// (1 to 10) is 3 pixels wide, its left column is 7 + 4 (k - 1), it stands on
// row 10 and is k pixels high, so the tallest one reaches row 1. Bars 1 to n
// are RGB(144, 144, 144), bars n + 1 to 10 RGB(79, 79, 79); every other
// pixel is black.

#include "ui/pictures.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRect>

#include <initializer_list>

namespace rux::ui::pictures {

namespace {

constexpr int kButtonSize = 32;
constexpr int kTraySize = 16;

const QColor kInk(0, 0, 0);

QImage transparent(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void fill(QImage& image, const QRect& rect, const QColor& colour) {
    QPainter painter(&image);
    painter.fillRect(rect, colour);
}

// A 1-pixel frame on the rectangle's outermost pixels.
void frame(QImage& image, const QRect& rect, const QColor& colour) {
    fill(image, QRect(rect.left(), rect.top(), rect.width(), 1), colour);
    fill(image, QRect(rect.left(), rect.bottom(), rect.width(), 1), colour);
    fill(image, QRect(rect.left(), rect.top(), 1, rect.height()), colour);
    fill(image, QRect(rect.right(), rect.top(), 1, rect.height()), colour);
}

// Sets the pixels marked '#' in the rows of `map`, whose top left lands on
// (left, top).
void stamp(QImage& image, int left, int top, std::initializer_list<const char*> map, const QColor& colour) {
    int y = top;
    for (const char* row : map) {
        for (int x = 0; row[x] != '\0'; ++x) {
            if (row[x] == '#') image.setPixelColor(left + x, y, colour);
        }
        ++y;
    }
}

// A polygon in pixel-edge coordinates: (0, 0) is the top left corner of the
// top left pixel. Filled with antialiased edges; a valid `rim` colour draws a
// 1-pixel outline along the inside of the edges.
void polygon(QImage& image, const QPolygonF& points, const QColor& colour, const QColor& rim = QColor()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(points);
    if (rim.isValid()) {
        // A 2-pixel stroke on the edges, of which the half outside is clipped.
        QPainterPath outline;
        outline.addPolygon(points);
        outline.closeSubpath();
        painter.setClipPath(outline);
        painter.setPen(QPen(rim, 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
}

// A lit symbol: a bright face with a darker rim, so that it stands out from
// the black symbols of the other buttons.
struct Lit {
    QColor face;
    QColor rim;
};
const Lit kPlayingLit{QColor(40, 200, 40), QColor(0, 110, 0)};
const Lit kPausedLit{QColor(255, 170, 0), QColor(170, 90, 0)};

void bar(QImage& image, const QRect& rect, const Lit* lit) {
    if (!lit) {
        fill(image, rect, kInk);
        return;
    }
    fill(image, rect, lit->rim);
    fill(image, rect.adjusted(1, 1, -1, -1), lit->face);
}

QImage pauseLook(const Lit* lit) {
    QImage image = transparent(kButtonSize, kButtonSize);
    bar(image, QRect(9, 8, 5, 16), lit);
    bar(image, QRect(18, 8, 5, 16), lit);
    return image;
}

QImage playLook(const Lit* lit) {
    QImage image = transparent(kButtonSize, kButtonSize);
    const QPolygonF triangle{QPointF(11, 8), QPointF(24, 16), QPointF(11, 24)};
    if (lit) {
        polygon(image, triangle, lit->face, lit->rim);
    } else {
        polygon(image, triangle, kInk);
    }
    return image;
}

// The small grey device the three tray icons share, in rows 9 to 15.
QImage trayDevice() {
    QImage image = transparent(kTraySize, kTraySize);
    fill(image, QRect(1, 9, 14, 6), QColor(192, 192, 192));
    frame(image, QRect(1, 9, 14, 6), QColor(64, 64, 64));
    fill(image, QRect(2, 10, 12, 1), QColor(255, 255, 255));      // top light
    fill(image, QRect(7, 11, 6, 1), QColor(96, 96, 96));          // a slot
    fill(image, QRect(3, 12, 2, 2), QColor(255, 0, 0));           // the lamp
    fill(image, QRect(2, 15, 13, 1), QColor(0, 0, 0, 90));        // shadow
    return image;
}

}  // namespace

QImage stopButton() {
    QImage image = transparent(kButtonSize, kButtonSize);
    fill(image, QRect(9, 9, 14, 14), kInk);
    return image;
}

QImage pauseButton() {
    return pauseLook(nullptr);
}

QImage pauseButtonPaused() {
    return pauseLook(&kPausedLit);
}

QImage playButton() {
    return playLook(nullptr);
}

QImage playButtonPlaying() {
    return playLook(&kPlayingLit);
}

QImage previousButton() {
    QImage image = transparent(kButtonSize, kButtonSize);
    fill(image, QRect(8, 9, 3, 14), kInk);
    polygon(image, QPolygonF{QPointF(11, 16), QPointF(23, 9), QPointF(23, 23)}, kInk);
    return image;
}

QImage nextButton() {
    QImage image = transparent(kButtonSize, kButtonSize);
    polygon(image, QPolygonF{QPointF(9, 9), QPointF(21, 16), QPointF(9, 23)}, kInk);
    fill(image, QRect(21, 9, 3, 14), kInk);
    return image;
}

QImage randomBox() {
    QImage image = transparent(kButtonSize, kButtonSize);
    stamp(image, 6, 7, {
        "##############.....",
        "..####.......###...",
        "..####........###..",
        "..####........###..",
        "..####........###..",
        "..####........###..",
        "..####.......###...",
        "..############.....",
        "..####.....###.....",
        "..####......###....",
        "..####......###....",
        "..####.......###...",
        "..####.......###...",
        "..####........###..",
        "..####........###..",
        "..####.........###.",
        "..####.........###.",
        "########......#####",
    }, kInk);
    return image;
}

QImage autoPlayBox() {
    QImage image = transparent(kButtonSize, kButtonSize);
    stamp(image, 2, 6, {
        "........###........",
        "........###........",
        ".......#####.......",
        ".......#####.......",
        "......##..###......",
        "......##..###......",
        ".....##....###.....",
        ".....##....###.....",
        "....##......###....",
        "....##......###....",
        "...#############...",
        "...##........###...",
        "..##..........###..",
        "..##..........###..",
        ".##............###.",
        ".##............###.",
        "#####.........#####",
    }, kInk);
    polygon(image, QPolygonF{QPointF(23, 22), QPointF(30, 26.5), QPointF(23, 31)}, QColor(0, 0, 255));
    return image;
}

QImage listBox() {
    QImage image = transparent(kButtonSize, kButtonSize);
    const QColor edge(64, 64, 64);
    const QRect page(8, 5, 17, 22);
    fill(image, page, QColor(255, 255, 255));
    frame(image, page, edge);
    // A folded top right corner: cut away above the diagonal, the flap
    // below it.
    const int fold = 5;
    for (int dy = 0; dy < fold; ++dy) {
        for (int dx = 0; dx < fold; ++dx) {
            const int x = page.right() - fold + 1 + dx;
            const int y = page.top() + dy;
            if (dx > dy) {
                image.setPixelColor(x, y, Qt::transparent);
            } else if (dx == dy || dx == 0 || dy == fold - 1) {
                image.setPixelColor(x, y, edge);
            } else {
                image.setPixelColor(x, y, QColor(200, 200, 200));
            }
        }
    }
    // Lines of text of uneven lengths.
    const int lengths[] = {9, 11, 8, 11, 10, 6};
    for (int i = 0; i < 6; ++i) fill(image, QRect(11, 11 + 3 * i, lengths[i], 1), kInk);
    fill(image, QRect(11, 8, 6, 1), kInk);
    return image;
}

QImage folderButton() {
    QImage image = transparent(kButtonSize, kButtonSize);
    const QColor edge(128, 96, 0);
    const QColor back(232, 176, 24);
    const QColor front(255, 216, 64);
    // The back with its tab.
    fill(image, QRect(4, 7, 9, 3), back);
    frame(image, QRect(4, 7, 9, 4), edge);
    fill(image, QRect(4, 10, 22, 15), back);
    frame(image, QRect(4, 10, 22, 15), edge);
    fill(image, QRect(5, 10, 7, 1), back);
    // The front flap leaning forward, lit from above.
    polygon(image, QPolygonF{QPointF(8, 14), QPointF(29, 14), QPointF(26, 25), QPointF(4, 25)}, front, edge);
    fill(image, QRect(9, 15, 19, 1), QColor(255, 240, 160));
    return image;
}

QImage trayButton() {
    QImage image = transparent(kButtonSize, kButtonSize);
    polygon(image, QPolygonF{QPointF(8, 11), QPointF(24, 11), QPointF(16, 21)}, QColor(128, 0, 0));
    return image;
}

QImage trayPlaying() {
    QImage image = trayDevice();
    stamp(image, 4, 1, {
        ".....#..",
        ".....##.",
        "#######.",
        "########",
        "#######.",
        ".....##.",
        ".....#..",
    }, QColor(0, 0, 255));
    return image;
}

QImage trayStopped() {
    QImage image = trayDevice();
    const QRect square(4, 0, 8, 8);
    frame(image, square, QColor(128, 0, 0));
    for (int cy = 0; cy < 3; ++cy) {
        for (int cx = 0; cx < 3; ++cx) {
            const QColor cell = (cx + cy) % 2 == 0 ? QColor(255, 0, 0) : QColor(255, 255, 255);
            fill(image, QRect(5 + 2 * cx, 1 + 2 * cy, 2, 2), cell);
        }
    }
    return image;
}

QImage trayBlink() {
    return trayDevice();
}

QImage windowIcon() {
    QImage image = transparent(kButtonSize, kButtonSize);
    const QColor edge(48, 48, 48);
    const QColor body(176, 176, 176);
    const QColor light(224, 224, 224);
    const QColor shade(120, 120, 120);
    // Rack ears with their screw holes.
    for (int left : {0, 28}) {
        const QRect ear(left, 9, 4, 14);
        fill(image, ear, QColor(150, 150, 150));
        frame(image, ear, edge);
        fill(image, QRect(left + 1, 11, 2, 2), QColor(30, 30, 30));
        fill(image, QRect(left + 1, 19, 2, 2), QColor(30, 30, 30));
    }
    // The front panel.
    const QRect panel(3, 10, 26, 12);
    fill(image, panel, body);
    frame(image, panel, edge);
    fill(image, QRect(4, 11, 24, 1), light);
    fill(image, QRect(4, 20, 24, 1), shade);
    // The display, dark red with a few lit segments.
    const QRect display(5, 13, 11, 5);
    fill(image, display, QColor(96, 0, 0));
    frame(image, display.adjusted(-1, -1, 1, 1), QColor(80, 80, 80));
    const QColor segment(230, 40, 30);
    stamp(image, 6, 14, {
        "###.#.###",
        "#.#.#...#",
        "###.#.###",
    }, segment);
    // Two knobs and two small buttons.
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(QColor(90, 90, 90));
        painter.drawEllipse(QPointF(20.5, 15.5), 2.5, 2.5);
        painter.drawEllipse(QPointF(25.5, 15.5), 2.5, 2.5);
    }
    image.setPixelColor(20, 14, light);
    image.setPixelColor(25, 14, light);
    fill(image, QRect(18, 19, 2, 1), QColor(40, 40, 40));
    fill(image, QRect(21, 19, 2, 1), QColor(40, 40, 40));
    fill(image, QRect(24, 19, 1, 1), QColor(0, 200, 0));          // power lamp
    return image;
}

QImage seekBar() {
    constexpr int width = 316;
    constexpr int height = 8;
    constexpr int left = 85;
    constexpr int right = 173;
    QImage image(width, height, QImage::Format_ARGB32);
    for (int x = 0; x < width; ++x) {
        // Rounded to the nearest grey, so that both ends are exact.
        const int grey = left + ((right - left) * x * 2 + (width - 1)) / (2 * (width - 1));
        const QRgb rgb = qRgb(grey, grey, grey);
        for (int y = 0; y < height; ++y) image.setPixel(x, y, rgb);
    }
    return image;
}

QImage volumeGauge(int level) {
    if (level < 0 || level > 10) return QImage();
    QImage image(50, 12, QImage::Format_ARGB32);
    image.fill(qRgb(0, 0, 0));
    for (int k = 1; k <= 10; ++k) {
        const QRgb colour = k <= level ? qRgb(144, 144, 144) : qRgb(79, 79, 79);
        const int left = 7 + 4 * (k - 1);
        for (int y = 10 - k + 1; y <= 10; ++y) {
            for (int x = left; x < left + 3; ++x) image.setPixel(x, y, colour);
        }
    }
    return image;
}

}  // namespace rux::ui::pictures
