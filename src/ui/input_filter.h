#pragma once
// The input handling of one control: each part of the main window installs
// one of these on each control it owns, so that what a control does with
// the mouse and the keys is written beside that control's handlers.

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace rux::ui {

class InputFilter : public QObject {
public:
    // Returns true when the event is used up: the control never sees it.
    using Handler = std::function<bool(QEvent*)>;

    // Owned by the control: it lives as long as the control does, unless
    // the one who installed it deletes it first.
    static QObject* install(QWidget* control, Handler handler) {
        auto* filter = new InputFilter(control, std::move(handler));
        control->installEventFilter(filter);
        return filter;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

private:
    InputFilter(QObject* owner, Handler handler) : QObject(owner), handler_(std::move(handler)) {}
    Handler handler_;
};

// A mouse button as the handlers number it: 1 left, 2 right, 4 middle (and
// any other button).
inline int buttonCode(Qt::MouseButton b) { return b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : 4; }

// The keys that open a control's menu from the keyboard, as on every
// desktop: the menu key and Shift+F10.
inline bool isMenuKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    return key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
}

// A control that takes the focus with Tab but draws no focus mark of its
// own (a label, a picture) shows a thin box while it has the focus.
inline void markFocus(QEvent* event, QWidget* control) {
    // The focus-out a control gets while it is destroyed finds it no frame any more.
    auto* frame = qobject_cast<QFrame*>(control);
    if (!frame) return;
    if (event->type() == QEvent::FocusIn) frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    if (event->type() == QEvent::FocusOut) frame->setFrameStyle(QFrame::NoFrame);
}

// The buttons held during a move: 1 left, 2 right, 4 middle, added up.
inline int heldButtons(Qt::MouseButtons buttons) {
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
           (buttons & Qt::MiddleButton ? 4 : 0);
}

}  // namespace rux::ui
