// make-icons DIR
//
// Writes the window's icon (a 32 x 32 picture drawn in pixels) in every size
// the desktop's hicolor theme asks for. The picture is enlarged by whole
// factors with its pixels kept square and sharp, to the first multiple of
// 32 at or above the size, and then smoothed down to the size: 64, 128 and
// 256 are the picture's pixels exactly, 48 and the small sizes a smooth
// reduction of a sharp enlargement.

#include "ui/pictures.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage iconOfSize(const QImage& picture, int size) {
    const int factor = (size + picture.width() - 1) / picture.width();
    QImage sharp = picture.scaled(picture.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (sharp.width() == size) return sharp;
    return sharp.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icons DIR\n");
        return 2;
    }
    const QImage picture = rux::ui::pictures::windowIcon();
    for (int size : kSizes) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) || !iconOfSize(picture, size).save(folder + QStringLiteral("/rux.png"), "PNG")) {
            std::fprintf(stderr, "make-icons: cannot write %s/rux.png\n", folder.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
