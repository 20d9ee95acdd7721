#pragma once
// One QApplication for the whole test program, made on first use. Qt's own
// settings (the file dialog keeps some) go to the build tree, not to the
// user's configuration or the temporary homes of the tests.

#include <QApplication>
#include <QByteArray>

inline QApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "shell_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("XDG_CONFIG_HOME", QByteArray(RUX_BINARY_DIR) + "/tests/shell/config");
        return new QApplication(argc, argv);
    }();
    return *app;
}
