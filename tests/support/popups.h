#pragma once
// Popup menus and the modal properties dialog, reached from a test: the
// callback runs once the window is open (they run their own event loops),
// and whatever it left open is closed so that a wrong row never hangs.

#include "ui/frmProp.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace rux::tests {

// Runs `then` on the popup menu as soon as it is open; closes it afterwards
// if `then` left it open.
inline void onPopup(std::function<void(QMenu&)> then) {
    QTimer::singleShot(0, [then] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            ADD_FAILURE() << "no popup menu is open";
            return;
        }
        then(*menu);
        if (menu->isVisible()) menu->close();
    });
}

// What a dialog that `then` left open means.
enum class LeftOpen {
    Fails,      // the row should have closed it: a failure, then closed
    Cancelled,  // the row only looks: closed with its cancel button
};

// Runs `then` on the properties dialog once it is open.
inline void onDialog(std::function<void(ui::frmProp&)> then, LeftOpen leftOpen = LeftOpen::Fails) {
    QTimer::singleShot(0, [then, leftOpen] {
        auto* dialog = qobject_cast<ui::frmProp*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no properties dialog is open";
            return;
        }
        then(*dialog);
        if (!dialog->isVisible()) return;
        if (leftOpen == LeftOpen::Fails) {
            ADD_FAILURE() << "the dialog is still open";
            dialog->done(0);
        } else {
            QTest::mouseClick(dialog->cmdCancel, Qt::LeftButton);
        }
    });
}

}  // namespace rux::tests
