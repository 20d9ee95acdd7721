// The playlist's click, double-click, keys and mouse, its menu with the two
// display modes, and the properties and delete commands.

#include "ui/frmMain.h"

#include "rux/codepage.h"
#include "platform/windowmanager.h"
#include "playlist/title_reader.h"
#include "rux/steps.h"
#include "ui/frmProp.h"
#include "ui/input_filter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <optional>

namespace rux::ui {

namespace {
const QString kReadingTitles = QStringLiteral("タイトルを取得中...");
}

void frmMain::connectPlaylistHandlers() {
    // A click follows the selection, not the current row: a view that gets
    // the focus makes its first row current without selecting it, and an
    // emptied list selects nothing.
    connect(List1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (selected.isEmpty()) return;
                clickPending_ = false;
                List1_Click();
            });
    // A left press on the entry already selected changes no selection, yet
    // it is a click all the same.
    connect(List1, &QAbstractItemView::pressed, this, [this] {
        if (!clickPending_) return;
        clickPending_ = false;
        List1_Click();
    });
    connect(List1, &QListWidget::itemDoubleClicked, this, [this] { List1_DblClick(); });
    // The user's scrolling (the bar, its arrows, the wheel), not the moves
    // the code makes when it refills the list.
    connect(List1->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { List1_Scroll(); });
    // The check marks of the display modes are the program's to set: a
    // choice by the user does not flip them, so that choosing the mode
    // already shown finds its item still checked. Connected first, so the
    // handlers below run after the mark is back.
    for (QAction* a : {mnu1_fn, mnu1_title})
        connect(a, &QAction::triggered, a, [a](bool checked) { a->setChecked(!checked); });
    connect(mnu1_fn, &QAction::triggered, this, [this] { mnu1_fn_Click(); });
    connect(mnu1_title, &QAction::triggered, this, [this] { mnu1_title_Click(); });
    connect(mnu1_del, &QAction::triggered, this, [this] { mnu1_del_Click(); });
    connect(mnu1_pro, &QAction::triggered, this, [this] { mnu1_pro_Click(); });
}

void frmMain::installPlaylistInput() {
    installInput(List1, [this](QEvent* event) {
        if (event->type() == QEvent::KeyPress) {
            if (isMenuKey(event)) {
                List1_MenuKey();
                return true;
            }
            const int key = static_cast<QKeyEvent*>(event)->key();
            List1_KeyDown(key == Qt::Key_Return || key == Qt::Key_Enter ? 13 : key);
        }
        return false;
    });
    installInput(List1->viewport(), [this](QEvent* event) { return List1_viewportEvent(event); });
}

void frmMain::List1_Click() {
    step([&] { state.intCurIndex = static_cast<std::int16_t>(selectedIndex()); });
    step([&] {
        const std::string mode = state.objMIDI->Mode();
        if (mode != "PLAYING" && mode != "PAUSED") lblTitle->setCaption(listText(state.intCurIndex));
    });
}

void frmMain::List1_DblClick() {
    step([&] { StopSong(); });
    step([&] { state.intCurIndex = static_cast<std::int16_t>(selectedIndex()); });
    step([&] { PlaySong(); });
}

void frmMain::List1_KeyDown(int keyCode) {
    idle_.ResetIdleCount();
    if (keyCode == 13) List1_DblClick();
}

bool frmMain::List1_viewportEvent(QEvent* event) {
    // Only the left button selects, and Ctrl does not make it a toggle: a
    // click cannot leave the list without a selection.
    auto leftOnly = [](QEvent* e) {
        auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() != Qt::LeftButton) return false;
        mouse->setModifiers(mouse->modifiers() & ~Qt::ControlModifier);
        return true;
    };
    switch (event->type()) {
    case QEvent::MouseMove:
        List1_MouseMove();
        return false;
    case QEvent::MouseButtonPress: {
        // The right button never moves the selection: the menu's commands
        // concern the entry selected before.
        List1_MouseDown(buttonCode(static_cast<QMouseEvent*>(event)->button()));
        if (!leftOnly(event)) return true;
        clickPending_ = true;
        return false;
    }
    case QEvent::MouseButtonRelease:
        clickPending_ = false;
        return !leftOnly(event);
    case QEvent::MouseButtonDblClick:
        // The second press of a double-click: a right or middle one is a
        // press like any other and plays nothing.
        if (leftOnly(event)) return false;
        List1_MouseDown(buttonCode(static_cast<QMouseEvent*>(event)->button()));
        return true;
    default:
        return false;
    }
}

void frmMain::List1_MouseDown(int button) {
    idle_.ResetIdleCount();
    enableListMenuItems();
    if (button == 2) step([&] { mnu1->exec(QCursor::pos()); });
}

void frmMain::List1_MenuKey() {
    idle_.ResetIdleCount();
    enableListMenuItems();
    step([&] {
        // Just below the selected entry, brought into view; without one, at
        // the list's top-left corner.
        QPoint at(0, 0);
        if (QListWidgetItem* entry = List1->item(selectedIndex())) {
            List1->scrollToItem(entry);
            const QRect rect = List1->visualItemRect(entry);
            at = QPoint(rect.left(), rect.bottom() + 1);
        }
        mnu1->exec(List1->viewport()->mapToGlobal(at));
    });
}

void frmMain::enableListMenuItems() {
    step([&] {
        mnu1_del->setEnabled(true);
        mnu1_pro->setEnabled(true);
    });
    step([&] {
        if (selectedIndex() == -1) {
            mnu1_del->setEnabled(false);
            mnu1_pro->setEnabled(false);
        }
    });
}

void frmMain::List1_MouseMove() { idle_.ResetIdleCount(); }

void frmMain::List1_Scroll() { idle_.ResetIdleCount(); }

void frmMain::rebuildList(const QStringList& texts) {
    int top = 0;
    int selected = -1;
    step([&] {
        top = List1->verticalScrollBar()->value();
        selected = selectedIndex();
    });
    step([&] {
        List1->setUpdatesEnabled(false);
        List1->setVisible(false);
        List1->clear();
    });
    // One insertion of all entries: the list lays itself out once.
    step([&] { List1->addItems(texts); });
    showRefilledList(selected, top);
}

void frmMain::showRefilledList(int selected, int top) {
    // The list is shown (still not drawn) before the scroll position is set
    // again: a hidden list does not know its scroll range yet.
    step([&] { List1->setVisible(true); });
    step([&] {
        if (selected >= 0) selectEntry(selected);
    });
    step([&] {
        // A list on screen laid itself out as it was shown; one in a hidden
        // window did not, and would not know its scroll range.
        if (!List1->isVisible()) List1->doItemsLayout();
        List1->verticalScrollBar()->setValue(top);
    });
    step([&] { List1->setUpdatesEnabled(true); });
}

void frmMain::mnu1_fn_Click() {
    if (readingTitles_ || mnu1_fn->isChecked()) return;
    step([&] {
        mnu1_fn->setChecked(true);
        mnu1_title->setChecked(false);
    });
    step([&] {
        QStringList names;
        names.reserve(static_cast<qsizetype>(state.strFileNames.size()));
        for (const auto& n : state.strFileNames) names.push_back(platform::displayName(n));
        rebuildList(names);
    });
    step([&] {
        List1->setFocus();
        List1->update();
    });
}

void frmMain::mnu1_title_Click() {
    if (readingTitles_ || mnu1_title->isChecked()) return;
    step([&] {
        mnu1_fn->setChecked(false);
        mnu1_title->setChecked(true);
    });
    step([&] { idle_.setTimer2(0); });
    auto shown = [](const std::vector<QString>& titles) {
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(titles.size()));
        for (const auto& t : titles) texts.push_back(visiblePart(t));
        return texts;
    };
    if (intTitlesLoaded == kTrue) {
        step([&] { rebuildList(shown(state.strTitles)); });
    } else {
        int top = 0;
        int selected = -1;
        step([&] {
            top = List1->verticalScrollBar()->value();
            selected = selectedIndex();
        });
        step([&] {
            List1->clear();
            List1->addItem(kReadingTitles);
        });
        // The queued window events run once, the placeholder's paint among
        // them; whatever they choose meanwhile cannot start a second reading.
        readingTitles_ = true;
        step([&] {
            List1->doItemsLayout();
            List1->update();
            QCoreApplication::processEvents();
        });
        // The window was closed meanwhile: nothing is left to show titles in.
        if (unloaded_) {
            readingTitles_ = false;
            return;
        }
        step([&] { setCursor(Qt::WaitCursor); });
        step([&] {
            List1->setUpdatesEnabled(false);
            List1->setVisible(false);
            List1->clear();
        });
        const int count = state.intLastIndex + 1;
        state.strTitles.resize(static_cast<std::size_t>(std::max(count, 0)));
        // The count changes every tenth file, but a screen shows at most one
        // picture a frame: painting it more often only slows the reading.
        QElapsedTimer steady;
        steady.start();
        const auto now = [&]() -> std::int64_t { return progressClock ? progressClock() : steady.elapsed(); };
        std::optional<std::int64_t> painted;
        playlist::TitleReader reader(services.files, state.strFolder);
        const QString ofCount = QChar(u'/') + QString::number(count);
        for (int i = 0; i < count; ++i) {
            step([&] { item(state.strTitles, i) = reader.title(item(state.strFileNames, i)); });
            if (i % 10 == 9) {
                step([&] { lblTitle->setCaption(QString::number(i + 1) + ofCount); });
                step([&] {
                    const std::int64_t t = now();
                    if (painted && t - *painted < progressRepaintMs) return;
                    lblTitle->repaint();
                    painted = t;
                });
            }
        }
        // The entries go in at once: the list is hidden, so nobody sees
        // them arrive one by one.
        step([&] { List1->addItems(shown(state.strTitles)); });
        step([&] { lblTitle->setCaption(state.strAppTitle); });
        showRefilledList(selected, top);
        step([&] { unsetCursor(); });
        intTitlesLoaded = kTrue;
        readingTitles_ = false;
    }
    idle_.ResetIdleCount();
    step([&] { idle_.setTimer2(1000); });
    step([&] {
        List1->setFocus();
        List1->update();
    });
}

void frmMain::showProperties() {
    step([&] {
        frmProp dialog(this, state, services.files, services.windowManager);
        dialog.Form_Load();
        dialog.exec();
    });
    step([&] {
        if (state.intOnTop == 1) services.windowManager.setTopmost(this, true);
    });
}

void frmMain::mnu1_pro_Click() {
    step([&] { idle_.setTimer2(0); });
    state.intDeleteMode = 0;
    // An entry that cannot be loaded shows no dialog; the timer still
    // starts again below.
    showProperties();
    idle_.ResetIdleCount();
    step([&] { idle_.setTimer2(1000); });
}

void frmMain::mnu1_del_Click() {
    state.intDeleteMode = 1;
    showProperties();
    step([&] {
        if (state.intDeleteMode == 0) LoadFolder();
    });
}

}  // namespace rux::ui
