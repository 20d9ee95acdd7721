// The main window with the keyboard alone and through a screen reader's
// eyes: the focus order of Tab, Space on the command bar, Enter and the menu
// keys in the list, on the title line and on the gauge, and the name and description of every control as Qt's
// accessibility interface gives them.

#include "ui/harness.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace {

using rux::fakes::FakeSequencer;
using rux::testing::Harness;

// A window over three songs a.mid, b.mid, c.mid with the list shown, active,
// the focus in the list.
struct Keyboard {
    Harness h;
    rux::ui::frmMain* f = nullptr;
    explicit Keyboard(const char* random = "0", bool trayHost = true) {
        h.shell.available = trayHost;
        for (const char* name : {"a.mid", "b.mid", "c.mid"}) h.addSong("/m", name, 60000);
        h.writeIni(Harness::ini({"1500", "1200", "/m", random, "0", "1", "0", "0", "0", "0", "10"}));
        f = &h.start();
        QApplication::setActiveWindow(f);
        f->List1->setFocus();
    }
    // A key as the keyboard gives it: to the widget that has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "nothing has the focus";
        QTest::keyClick(target, key, modifiers);
    }
    QString focused() const {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QStringLiteral("(none)");
    }
};

TEST(Keyboard, TabGoesFromTheListAlongTheCommandBarAndBack) {
    struct Case {
        const char* name;
        const char* random;
        std::vector<QString> order;  // after each Tab
    };
    const Case cases[] = {
        {"every control",
         "0",
         {"lblTitle", "imgVol", "cmdPlay(0)", "cmdPlay(1)", "cmdPlay(2)", "cmdPlay(5)", "cmdPlay(6)", "chkMode(0)",
          "chkMode(1)", "chkMode(2)", "cmdPlay(7)", "cmdPlay(8)", "List1"}},
        // The previous-song button is greyed in random play and skipped.
        {"random play",
         "1",
         {"lblTitle", "imgVol", "cmdPlay(0)", "cmdPlay(1)", "cmdPlay(2)", "cmdPlay(6)", "chkMode(0)", "chkMode(1)",
          "chkMode(2)", "cmdPlay(7)", "cmdPlay(8)", "List1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard k(c.random);
        ASSERT_EQ(k.focused(), "List1");
        std::vector<QString> seen;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            k.press(Qt::Key_Tab);
            seen.push_back(k.focused());
        }
        EXPECT_EQ(seen, c.order);
        // Shift+Tab goes back the same way.
        k.press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(k.focused(), "cmdPlay(8)");
    }
}

TEST(Keyboard, AClickOnTheCommandBarTakesNoFocus) {
    Keyboard k;
    k.f->cmdPlay[7]->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(k.focused(), "cmdPlay(7)");
    QTest::mousePress(k.f->chkMode[1], Qt::LeftButton);
    EXPECT_EQ(k.focused(), "cmdPlay(7)");
    QTest::mouseRelease(k.f->chkMode[1], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(k.focused(), "List1");
}

TEST(Keyboard, SpaceOnTheFocusedButtonsPlaysPausesAndStopsAndEnterInTheListPlays) {
    Keyboard k;
    auto tabTo = [&](const char* name) {
        k.f->List1->setFocus();
        for (int i = 0; i < 14 && k.focused() != name; ++i) k.press(Qt::Key_Tab);
        ASSERT_EQ(k.focused(), name);
    };
    tabTo("cmdPlay(2)");
    k.press(Qt::Key_Space);
    EXPECT_EQ(k.h.sequencer.mode, FakeSequencer::Mode::Playing);
    EXPECT_EQ(k.h.sequencer.openPath, "\"/m/a.mid\"");
    // The press's own steps give the focus back to the list.
    EXPECT_EQ(k.focused(), "List1");
    tabTo("cmdPlay(1)");
    k.press(Qt::Key_Space);
    EXPECT_EQ(k.h.sequencer.mode, FakeSequencer::Mode::Paused);
    tabTo("cmdPlay(0)");
    k.press(Qt::Key_Space);
    EXPECT_EQ(k.h.sequencer.mode, FakeSequencer::Mode::Stopped);
    tabTo("chkMode(0)");
    k.press(Qt::Key_Space);
    EXPECT_EQ(k.f->chkValue(0), 1);
    EXPECT_FALSE(k.f->cmdPlay[5]->isEnabled());
    // Enter in the list plays the selected entry.
    k.f->List1->setFocus();
    k.f->List1->setCurrentRow(1);
    k.press(Qt::Key_Return);
    EXPECT_EQ(k.h.sequencer.mode, FakeSequencer::Mode::Playing);
    EXPECT_EQ(k.h.sequencer.openPath, "\"/m/b.mid\"");
}

TEST(Keyboard, TheMenuKeyAndShiftF10OpenTheListsMenuAtTheSelectedEntry) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int selected;  // -1: none
        bool menu;
        bool itemsEnabled;  // delete and properties
    };
    const Case cases[] = {
        {"menu key, b.mid", Qt::Key_Menu, Qt::NoModifier, 1, true, true},
        {"Shift+F10, c.mid", Qt::Key_F10, Qt::ShiftModifier, 2, true, true},
        {"menu key, nothing selected", Qt::Key_Menu, Qt::NoModifier, -1, true, false},
        {"F10 alone", Qt::Key_F10, Qt::NoModifier, 1, false, true},
        {"Ctrl+F10", Qt::Key_F10, Qt::ControlModifier, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard k;
        k.f->List1->clearSelection();
        if (c.selected >= 0) k.f->List1->setCurrentRow(c.selected);
        // The entry's bottom-left corner, or the list's top-left without one.
        const QPoint expected = k.f->List1->viewport()->mapToGlobal(
            c.selected >= 0 ? QPoint(0, (c.selected + 1) * k.f->List1->sizeHintForRow(0)) : QPoint(0, 0));
        QMenu* opened = nullptr;
        QPoint at;
        bool deleteEnabled = false, propertiesEnabled = false;
        QTimer::singleShot(0, [&] {
            opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!opened) return;
            at = opened->pos();
            deleteEnabled = k.f->mnu1_del->isEnabled();
            propertiesEnabled = k.f->mnu1_pro->isEnabled();
            opened->close();
        });
        k.press(c.key, c.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(opened, c.menu ? k.f->mnu1 : nullptr);
        if (c.menu) {
            EXPECT_EQ(at, expected);
            EXPECT_EQ(deleteEnabled, c.itemsEnabled);
            EXPECT_EQ(propertiesEnabled, c.itemsEnabled);
        }
        // The menu key does not move the selection.
        EXPECT_EQ(k.f->selectedIndex(), c.selected);
    }
}

TEST(Keyboard, TheMenuKeysOpenTheGaugesMenuAndWithoutATrayTheTrayMenuOnTheTitleLine) {
    enum Control { Title, Gauge };
    struct Case {
        const char* name;
        Control control;
        bool trayHost;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int menu;  // 0 the tray menu, 2 the source menu, -1 none
    };
    const Case cases[] = {
        {"title line, no tray, menu key", Title, false, Qt::Key_Menu, Qt::NoModifier, 0},
        {"title line, no tray, Shift+F10", Title, false, Qt::Key_F10, Qt::ShiftModifier, 0},
        {"title line, a tray host", Title, true, Qt::Key_Menu, Qt::NoModifier, -1},
        {"title line, no tray, F10 alone", Title, false, Qt::Key_F10, Qt::NoModifier, -1},
        {"gauge, menu key", Gauge, true, Qt::Key_Menu, Qt::NoModifier, 2},
        {"gauge, no tray, Shift+F10", Gauge, false, Qt::Key_F10, Qt::ShiftModifier, 2},
        {"gauge, F10 alone", Gauge, true, Qt::Key_F10, Qt::NoModifier, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard k("0", c.trayHost);
        // Tab from the list: the title line first, then the gauge.
        k.press(Qt::Key_Tab);
        if (c.control == Gauge) k.press(Qt::Key_Tab);
        QLabel* control = c.control == Title ? static_cast<QLabel*>(k.f->lblTitle) : k.f->gauge().imgVol;
        ASSERT_EQ(QApplication::focusWidget(), control);
        // Its focus mark: a label draws none of its own.
        EXPECT_EQ(control->frameShape(), QFrame::Box);
        QMenu* opened = nullptr;
        QPoint at;
        QTimer::singleShot(0, [&] {
            opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!opened) return;
            at = opened->pos();
            opened->close();
        });
        k.press(c.key, c.modifiers);
        QApplication::processEvents();
        QMenu* const menus[] = {k.f->mnu0, nullptr, k.f->gauge().mnu2};
        EXPECT_EQ(opened, c.menu < 0 ? nullptr : menus[c.menu]);
        // Just below the control's left end.
        if (opened) {
            EXPECT_EQ(at, control->mapToGlobal(QPoint(0, control->height())));
        }
        // The focus elsewhere: the mark goes. (A closed popup leaves the
        // offscreen window inactive.)
        QApplication::setActiveWindow(k.f);
        k.f->List1->setFocus();
        EXPECT_EQ(control->frameShape(), QFrame::NoFrame);
    }
}

QString accessibleText(QWidget* w, QAccessible::Text kind) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(kind) : QStringLiteral("(no interface)");
}

TEST(Keyboard, EveryControlHasANameAScreenReaderSpeaksTipsShownOrNot) {
    Keyboard k;
    rux::ui::frmMain* f = k.f;
    QTest::mouseClick(f->cmdPlay[2], Qt::LeftButton);  // the title line shows the song
    struct Case {
        QWidget* control;
        const char* name;
        const char* description;  // nullptr: none needed
    };
    const Case cases[] = {
        {f->List1, "プレイリスト", nullptr},
        {f->picTitle, "曲情報", nullptr},
        {f->lblTitle, "a.mid", "曲名"},
        {f->lblTime, "00:00", "経過時間"},
        {f->lblS, "/", "経過時間と曲の長さの区切り"},
        {f->lblTT, "01:00", "曲の長さ"},
        {f->gauge().imgVol, "ボリューム（右クリックでソース選択）", nullptr},
        {f->picBar, "曲ポジション変更", nullptr},
        {f->shpBar, "曲ポジション変更", nullptr},
        {f->picCmd, "操作ボタン", nullptr},
        {f->cmdPlay[0], "停止", nullptr},
        {f->cmdPlay[1], "一時停止", nullptr},
        {f->cmdPlay[2], "演奏", nullptr},
        {f->cmdPlay[5], "前曲", nullptr},
        {f->cmdPlay[6], "次曲", nullptr},
        {f->cmdPlay[7], "フォルダ指定", nullptr},
        {f->cmdPlay[8], "タスクトレイへ", nullptr},
        {f->chkMode[0], "ランダム選曲 ON/OFF", nullptr},
        {f->chkMode[1], "オートプレイ ON/OFF", nullptr},
        {f->chkMode[2], "リスト表示 ON/OFF", nullptr},
    };
    for (std::int16_t hide : {std::int16_t{1}, std::int16_t{0}}) {
        f->SetToolTips(hide);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.control->objectName().toStdString() + (hide ? ", tips hidden" : ", tips shown"));
            EXPECT_EQ(accessibleText(c.control, QAccessible::Name), QString::fromUtf8(c.name));
            if (c.description) {
                EXPECT_EQ(accessibleText(c.control, QAccessible::Description), QString::fromUtf8(c.description));
            }
        }
    }
    // No control of the window is left out of the table: every named one
    // (Qt's own parts of the list are named qt_...) speaks a name.
    int named = 0;
    for (QWidget* w : f->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) || w->isWindow()) continue;
        ++named;
        EXPECT_FALSE(accessibleText(w, QAccessible::Name).isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_EQ(named, 20);
}

}  // namespace
