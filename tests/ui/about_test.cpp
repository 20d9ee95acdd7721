// The settings dialog over the fakes: what it loads, where it opens, what
// its seconds box takes, and what it stores when it goes.

#include "ui/frmAbout.h"
#include "ui/harness.h"
#include "rux/twips.h"
#include "rux/version.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using rux::px;
using rux::testing::Harness;
using rux::ui::frmAbout;

// Puts a main form on the harness's fakes and drives its settings dialog. The order is start(),
// open(), finish(): start() writes the settings, launches the form and hides it, and open() uses
// the `f` that start() set. Tests that need several independent forms make further rigs of their
// own.
struct DialogRig {
    Harness h;
    rux::ui::frmMain* f = nullptr;
    // `settings` holds hide-tips, on-top, auto-tray and seconds in that order. It must have at
    // least four comma-separated fields, because v[0] to v[3] are read without a check.
    void start(const std::string& left = "1500", const std::string& top = "6000", const std::string& settings = "0,0,0,10") {
        std::vector<std::string> v;
        std::string rest = settings;
        // The loop takes off one field per comma and leaves the last in `rest`: "0,0,1,10" gives
        // "0", "0" and "1" here, and the push after the loop adds "10".
        for (std::size_t at; (at = rest.find(',')) != std::string::npos; rest = rest.substr(at + 1)) v.push_back(rest.substr(0, at));
        v.push_back(rest);
        // The four dialog settings are values 7 to 10, counted from 0, of the eleven. The quit
        // test reads the saved file back by the same positions.
        h.writeIni(Harness::ini({left, top, "", "0", "0", "0", "0", v[0], v[1], v[2], v[3]}));
        f = &h.start();
        f->cmdPlay_Click(8);  // the dialog opens from the tray menu
        // A failed ASSERT in a helper returns from the helper only, so the calling test would
        // still go on to its next line.
        ASSERT_FALSE(f->isVisible());
    }
    // Null when the menu entry brought up no dialog, so callers assert on the result before using
    // it. When a dialog is already open, that same one comes back.
    frmAbout* open() {
        f->mnu0_about->trigger();
        frmAbout* d = f->aboutDialog();
        if (d) {
            // Qt delivers keyboard focus within the active window, and the tests that check focus
            // or the selected text depend on it.
            QApplication::setActiveWindow(d);
            d->activateWindow();
        }
        return d;
    }
    // Does nothing to the form when start() was never called or the dialog has already gone.
    // Form_Unload() is called directly because the dialog refuses close(). Deferred deletions are
    // then carried out at once, while the harness still exists.
    void finish() {
        if (f && f->aboutDialog()) f->aboutDialog()->Form_Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Tests reach `h`, `f`, start() and open() as their own members. TearDown also runs after a failed
// ASSERT, so a dialog left open by an aborted test is still unloaded before the rig is destroyed.
struct Dialog : ::testing::Test, DialogRig {
    void TearDown() override { finish(); }
};

// Runs 2 x 2 x 2 x 4 = 32 combinations, each with a harness of its own. The fixture's own form is
// never started here, so its `f` stays null.
TEST_F(Dialog, LoadsEachCombinationOfTheFourSettingsAndStoresThemBackUnchanged) {
    for (int hideTips : {0, 1})
        for (int onTop : {0, 1})
            for (int autoTray : {0, 1})
                for (int seconds : {0, 7, 30, 999}) {
                    SCOPED_TRACE(testing::Message() << "hideTips " << hideTips << " onTop " << onTop << " autoTray "
                                                    << autoTray << " seconds " << seconds);
                    Harness g;
                    g.writeIni(Harness::ini({"1500", "6000", "", "0", "0", "0", "0", std::to_string(hideTips),
                                             std::to_string(onTop), std::to_string(autoTray), std::to_string(seconds)}));
                    auto& form = g.start();
                    form.cmdPlay_Click(8);
                    // Drops whatever the start and the move to the tray recorded, so that the
                    // counts below cover the dialog alone.
                    g.windowManager.topmostCalls.clear();
                    form.mnu0_about->trigger();
                    frmAbout* d = form.aboutDialog();
                    ASSERT_NE(d, nullptr);
                    // The box is the inverse of the setting: hide-tips 0 shows as ticked. The
                    // other two boxes match their settings directly.
                    EXPECT_EQ(d->chkTT->isChecked(), hideTips == 0);
                    EXPECT_EQ(d->chkTM->isChecked(), onTop == 1);
                    EXPECT_EQ(d->chkTimer->isChecked(), autoTray == 1);
                    EXPECT_EQ(d->txtTimer->text(), QString::number(seconds));
                    EXPECT_EQ(d->txtTimer->isEnabled(), autoTray == 1);
                    // Topmost exactly when asked, on the dialog only.
                    ASSERT_EQ(g.windowManager.topmostCalls.size(), onTop == 1 ? 1u : 0u);
                    if (onTop == 1) {
                        EXPECT_EQ(g.windowManager.topmostCalls[0].window, d);
                        EXPECT_TRUE(g.windowManager.topmostCalls[0].topmost);
                    }
                    // A value that is none of the tested seconds, so the check after OK can pass
                    // only if OK itself sets the idle count to the seconds.
                    g.state.intIdleCount = -5;
                    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
                    // `d` is still read after the form has let go of it. That relies on the dialog
                    // being deleted later rather than during the click, so the flush of deferred
                    // deletions has to stay at the end of the loop body.
                    EXPECT_EQ(form.aboutDialog(), nullptr);
                    EXPECT_FALSE(d->isVisible());
                    EXPECT_EQ(g.state.intHideTips, hideTips);
                    EXPECT_EQ(g.state.intOnTop, onTop);
                    EXPECT_EQ(g.state.intAutoTray, autoTray);
                    EXPECT_EQ(g.state.intTraySeconds, seconds);
                    EXPECT_EQ(g.state.intIdleCount, seconds);
                    // With on-top set, the second call is the dialog giving up its topmost state
                    // as it closes. Without it, neither opening nor closing makes a call.
                    ASSERT_EQ(g.windowManager.topmostCalls.size(), onTop == 1 ? 2u : 0u);
                    if (onTop == 1) EXPECT_FALSE(g.windowManager.topmostCalls[1].topmost);
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }
}

TEST_F(Dialog, ShowsTheVersionTheCopyrightAndTheLinkInTheBand) {
    start();
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Rux 設定");
    EXPECT_EQ(d->lblTV->text(), QString("Rux Player ver %1.%2.%3")
                                    .arg(rux::version::kMajor)
                                    .arg(rux::version::kMinor)
                                    .arg(rux::version::kRevision));
    // The literal pins the number itself, which the comparison with the constants can't do, so a
    // version change has to be made here too.
    EXPECT_EQ(d->lblTV->text(), "Rux Player ver 0.34.218");
    EXPECT_EQ(d->lblCR->text(), QString::fromUtf8(rux::version::kCopyright));
    EXPECT_EQ(d->lblURL->text(), QString::fromUtf8(rux::version::kHomePage));
    EXPECT_TRUE(d->lblURL->font().underline());
    EXPECT_EQ(d->lblURL->palette().color(QPalette::WindowText), QColor(0, 192, 192));
    EXPECT_EQ(d->lblTV->palette().color(QPalette::WindowText), QColor(224, 224, 224));
    EXPECT_EQ(d->lblURL->cursor().shape(), Qt::PointingHandCursor);
    // Positions and sizes are in twips, and px() turns them into the pixels that geometry()
    // reports.
    const struct {
        QWidget* w;
        int left, top, width, height;
    } places[] = {
        {d->Label2, 0, 15, 3795, 915},      {d->imgIcon, 240, 180, 480, 480},   {d->chkTimer, 360, 1080, 2055, 195},
        {d->txtTimer, 2460, 1020, 375, 270}, {d->chkTT, 360, 1380, 1815, 195},   {d->chkTM, 360, 1680, 1575, 195},
        {d->cmdOK, 2340, 1620, 1335, 320},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.w->objectName().toStdString());
        EXPECT_EQ(p.w->geometry(), QRect(px(p.left), px(p.top), px(p.width), px(p.height)));
    }
    // Only the positions of these four labels are compared, not their sizes. The first entry
    // spells out std::tuple because the list's element type is deduced from it, and the bare
    // braces after it convert to that type.
    for (auto [l, left, top] : {std::tuple{d->lblTV, 840, 120}, {d->lblCR, 840, 360}, {d->lblURL, 840, 600},
                                {d->Label1, 2940, 1080}})
        EXPECT_EQ(l->pos(), QPoint(px(left), px(top))) << l->objectName().toStdString();
    EXPECT_EQ(d->Label1->text(), "秒後");
    EXPECT_TRUE(d->cmdOK->isDefault());
    EXPECT_FALSE(d->imgIcon->pixmap().isNull());

    QTest::mouseClick(d->lblURL, Qt::LeftButton);
    ASSERT_EQ(h.shell.openedAddresses.size(), 1u);
    EXPECT_EQ(h.shell.openedAddresses[0], QString::fromUtf8(rux::version::kHomePage));
}

TEST_F(Dialog, OpensOnceAndIsNotModal) {
    start();
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    d->chkTM->setChecked(true);  // a change in the open dialog survives a second open
    EXPECT_EQ(open(), d);
    EXPECT_TRUE(d->chkTM->isChecked());
    // One entry after two opens shows that the second open did not repeat the dialog's setup.
    EXPECT_EQ(h.windowManager.closeMenusDisabled.size(), 1u);
}

TEST_F(Dialog, PlacedByTheMainWindowAndKeptInsideTheTopLeftCorner) {
    // The frames are the window manager's; without one here both windows
    // have the same (none), so the outer edges line up where the clients do.
    const struct {
        const char* name;
        std::string left, top;
        bool leftAtZero, topAtZero;
    } cases[] = {
        {"in the middle", "1500", "6000", false, false},
        {"near the top-left corner", "0", "0", false, true},
        {"saved left of the screen: centred on the window brought into view", "-3000", "450", false, true},
        {"bottom edge exactly the dialog's height down", "15", "480", false, true},
        {"bottom edge a pixel more than that down", "15", "1995", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The position is read from the settings at start, so each case needs a fresh form.
        // TearDown only finishes the fixture's own rig, hence the finish() at the end of the loop.
        DialogRig t;
        t.start(c.left, c.top);
        frmAbout* d = t.open();
        ASSERT_NE(d, nullptr);
        const QRect main = t.f->outerFrame();
        // Adds the main window's frame margins to the dialog's client size, to compare outer
        // rectangle with outer rectangle.
        const QRect dialog(d->pos(), d->size().grownBy(t.f->frameMargins()));
        // Centred on the main window, its bottom edge on the main window's.
        if (c.leftAtZero) EXPECT_EQ(dialog.left(), 0);
        else EXPECT_EQ(dialog.left(), main.left() + (main.width() - dialog.width()) / 2);
        if (c.topAtZero) EXPECT_EQ(dialog.top(), 0);
        else EXPECT_EQ(dialog.bottom(), main.bottom());
        // With topAtZero this comes down to y being 0. Otherwise the dialog's lower edge has to
        // meet the main window's.
        EXPECT_EQ(d->pos().y() + d->height(), c.topAtZero ? d->height() : t.f->pos().y() + t.f->height());
        EXPECT_EQ(d->Left(), rux::twips(d->pos().x()));
        EXPECT_EQ(d->Top(), rux::twips(d->pos().y()));
        t.finish();
    }
}

TEST_F(Dialog, TheSecondsBoxTakesDigitsAndBackspaceOnlyAtMostThree) {
    // Auto-tray is on because the seconds box is disabled without it and could take neither focus
    // nor keys.
    start("1500", "6000", "0,0,1,10");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    // Typing and pasting go through the same limits: "x9 y8-z7w6" filters to 9876 and is cut to
    // 987, and pasting "123" after "5" has room for two digits, giving 512.
    const struct {
        const char* name;
        QString typed;
        QString clipboard;  // pasted with Ctrl+V after the typing when not empty
        QString result;
        QString before = {};  // in the box before, selected by the focus as it comes in
    } cases[] = {
        {"letters are discarded", "a1b-2.", "", "12"},
        {"a fourth digit cannot be typed", "1234", "", "123"},
        {"full-width digits are no digits", QString::fromUtf16(u"１2"), "", "2"},
        {"backspace works", QString("45") + QChar(8), "", "4"},
        {"pasted text is filtered the same way", "", "x9 y8-z7w6", "987"},
        {"a paste fills what is left", "5", "123", "512"},
        {"three selected digits are typed over", "45", "", "45", "999"},
        {"three selected digits are pasted over", "", "67", "67", "999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d->txtTimer->setFocus();
        d->txtTimer->clear();
        if (!c.before.isEmpty()) {
            // The third digit sends the focus on; coming back selects the text.
            d->txtTimer->setText(c.before);
            // Setting the focus on a box that already has it sends no focus event, so the focus
            // must be elsewhere before it can come back and select the text.
            d->chkTT->setFocus();
            d->txtTimer->setFocus();
            ASSERT_EQ(d->txtTimer->selectedText(), c.before);
        }
        // Full-width digits count as digits in Unicode, so the box must accept ASCII digits only.
        // Such a character has no plain key to click and is sent as the text of an unknown key.
        for (QChar ch : c.typed) {
            if (ch == QChar(8)) QTest::keyClick(d->txtTimer, Qt::Key_Backspace);
            else if (ch.unicode() < 128) QTest::keyClicks(d->txtTimer, QString(ch));
            else QTest::sendKeyEvent(QTest::Click, d->txtTimer, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        if (!c.clipboard.isEmpty()) {
            QApplication::clipboard()->setText(c.clipboard);
            d->txtTimer->setFocus();
            // Drops any selection and puts the cursor after the typed text, so the paste appends.
            // The rows with `before` keep their selection, and there "67" replaces "999".
            if (c.before.isEmpty()) d->txtTimer->end(false);
            QTest::keyClick(d->txtTimer, Qt::Key_V, Qt::ControlModifier);
        }
        EXPECT_EQ(d->txtTimer->text(), c.result);
    }
    // 0 is the filter's answer for a key to be discarded.
    EXPECT_EQ(rux::ui::DigitBox::txtTimer_KeyPress('a'), 0);
}

TEST_F(Dialog, TheThirdDigitMovesTheFocusToTheTooltipBox) {
    start("1500", "6000", "0,0,1,10");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    d->txtTimer->setFocus();
    d->txtTimer->clear();
    QTest::keyClicks(d->txtTimer, "12");
    EXPECT_TRUE(d->txtTimer->hasFocus());
    QTest::keyClicks(d->txtTimer, "3");
    EXPECT_TRUE(d->chkTT->hasFocus());
    EXPECT_EQ(d->txtTimer->text(), "123");
}

TEST_F(Dialog, TheTimerBoxEnablesTheSecondsAndPutsTheFocusThereWithTheTextSelected) {
    start("1500", "6000", "0,0,0,45");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->txtTimer->isEnabled());
    // Clicks near the left edge, where the check mark is. The default is the widget's centre,
    // which can lie beyond the label's clickable area.
    QTest::mouseClick(d->chkTimer, Qt::LeftButton, Qt::NoModifier, QPoint(5, d->chkTimer->height() / 2));
    EXPECT_TRUE(d->chkTimer->isChecked());
    EXPECT_TRUE(d->txtTimer->isEnabled());
    EXPECT_TRUE(d->txtTimer->hasFocus());
    EXPECT_EQ(d->txtTimer->selectedText(), "45");
    QTest::mouseClick(d->chkTimer, Qt::LeftButton, Qt::NoModifier, QPoint(5, d->chkTimer->height() / 2));
    EXPECT_FALSE(d->txtTimer->isEnabled());
}

TEST_F(Dialog, OkWithAnEmptyBoxStoresZeroSeconds) {
    start("1500", "6000", "0,0,1,30");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    d->txtTimer->setFocus();
    QTest::keyClick(d->txtTimer, Qt::Key_Backspace);  // the focus selected the whole text
    EXPECT_EQ(d->txtTimer->text(), "");
    QTest::keyClick(d, Qt::Key_Return);  // Enter presses the default button
    EXPECT_EQ(f->aboutDialog(), nullptr);
    // Empty text counts as 0, both in the stored setting and in the idle count that OK restarts.
    EXPECT_EQ(h.state.intTraySeconds, 0);
    EXPECT_EQ(h.state.intIdleCount, 0);
}

// Of the three ways tried here, close(), Escape and OK, just the last one ends the dialog. The
// tray icon's left press and quitting end it too, as the tests below show.
TEST_F(Dialog, OnlyOkClosesIt) {
    start();
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->close());  // the window manager's close request
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(f->aboutDialog(), d);
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    EXPECT_EQ(f->aboutDialog(), nullptr);
}

TEST_F(Dialog, ShowingTheTooltipsAgainGivesTheThirteenTheirTextsAtOnce) {
    start("1500", "6000", "1,0,0,0");
    EXPECT_EQ(f->cmdPlay[2]->toolTip(), "");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->chkTT->isChecked());
    QTest::mouseClick(d->chkTT, Qt::LeftButton, Qt::NoModifier, QPoint(5, d->chkTT->height() / 2));
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    EXPECT_EQ(h.state.intHideTips, 0);
    int withTip = 0;
    for (QWidget* w : f->findChildren<QWidget*>()) withTip += !w->toolTip().isEmpty();
    // Counts all descendants of the main window that have a tooltip, so adding or removing a
    // control with a tip changes this number.
    EXPECT_EQ(withTip, 13);
    EXPECT_EQ(f->cmdPlay[2]->toolTip(), "演奏");
}

TEST_F(Dialog, TheLeftPressOnTheIconClosesTheDialogAndItsSettingsTakeEffect) {
    start("1500", "6000", "0,0,0,10");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->chkTM, Qt::LeftButton, Qt::NoModifier, QPoint(5, d->chkTM->height() / 2));
    h.windowManager.topmostCalls.clear();
    // Plays the icon's left-button message through the callback held by the fake shell. It is
    // handled before the call returns, so the results can be checked straight away.
    h.shell.callback(rux::platform::kTrayLeftButtonDown);
    EXPECT_EQ(f->aboutDialog(), nullptr);
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(h.state.intOnTop, 1);
    // Stored before the return applies the topmost state: it stays topmost.
    ASSERT_EQ(h.windowManager.topmostCalls.size(), 1u);
    EXPECT_EQ(h.windowManager.topmostCalls[0].window, f);
    EXPECT_TRUE(h.windowManager.topmostCalls[0].topmost);
}

TEST_F(Dialog, QuittingWhileItIsOpenStoresItsValuesFirstThenWritesThem) {
    start("1500", "6000", "0,0,0,10");
    frmAbout* d = open();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->chkTimer, Qt::LeftButton, Qt::NoModifier, QPoint(5, d->chkTimer->height() / 2));
    d->txtTimer->setFocus();
    // Ticking the timer box has already selected the loaded "10", so "2" replaces it and "5"
    // follows, leaving "25".
    QTest::keyClicks(d->txtTimer, "25");
    f->mnu0_quit->trigger();
    // Reads the settings file back from the fake file store. Finding the new values there shows
    // that the dialog stored them before the file was written.
    const auto lines = rux::app::splitSettingsLines(h.files.files[h.iniPath()]);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[9], "1");
    EXPECT_EQ(lines[10], "25");
}

}  // namespace
