// The smallest Qt 6 program with a window: what a window of the toolkit
// costs to reach the screen, the floor of the player's own start.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(320, 120);
    window.setWindowTitle(QStringLiteral("minimal"));
    window.show();
    return QApplication::exec();
}
