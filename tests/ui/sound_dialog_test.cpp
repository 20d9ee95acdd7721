// The sound settings dialog over the fakes, through real clicks and keys:
// the tray menu's new item, what each control writes to Sound.ini and gives
// the synthesizer, Cancel leaving everything alone, and a font that fails.

#include "ui/frmSound.h"
#include "ui/harness.h"
#include "fakes/fake_sound.h"
#include "rux/twips.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using GsMap = rux::platform::SoundOptions::GsMap;
using ModuleChoice = rux::platform::SoundOptions::Module;
using LoopChoice = rux::platform::SoundOptions::Loop;
using rux::app::SoundSettings;

// What the synthesizer is given for the settings: all of them but the font.
rux::platform::SoundOptions soundOptions(const SoundSettings& s) { return s; }
using rux::platform::FontFailure;
using rux::testing::Harness;
using rux::ui::frmSound;

// Each test builds a SoundRig: start() plants the files, loads the main form and hands it the fake
// synthesizer, and open() triggers the menu item and returns the dialog. The tests work the
// dialog's widgets with simulated input, then look at the settings it shows, the Sound.ini text in
// the fake file system and the options the synthesizer was given. A font load takes two steps
// here: finishLoad() ends it in the fake, then deliver() brings the result to the dialog. The
// table of control cases serves both the OK test and the Cancel test, so a new row is exercised
// both ways.
const std::string kMyFont = "/home/user/fonts/My Piano.sf2";

struct SoundRig {
    Harness h;
    rux::fakes::FakeSound sound;
    rux::ui::frmMain* f = nullptr;
    std::string iniPath() const { return h.runtime.folder + "/Sound.ini"; }

    void start(const std::string& soundIni = {}, int onTop = 0) {
        if (!soundIni.empty()) h.files.files[iniPath()] = soundIni;
        h.files.files[sound.defaultFont] = std::string(1234, 'x');  // a link: the same bytes
        h.files.files[sound.defaultFontFile] = std::string(1234, 'x');
        h.files.files[kMyFont] = std::string(56789, 'x');
        h.writeIni(Harness::ini({"1500", "6000", "", "0", "0", "0", "0", "0", std::to_string(onTop), "0", "10"}));
        h.form = std::make_unique<rux::ui::frmMain>(
            rux::ui::Services{h.sequencer, h.shell, h.windowManager, h.runtime, h.files, h.mixer}, h.state);
        h.form->setSound(&sound);
        h.form->Form_Load();
        f = h.form.get();
    }
    frmSound* open() {
        f->soundItem().mnu0_sound->trigger();
        frmSound* d = f->soundItem().soundDialog();
        if (d)
            d->chooseFontFile = [this](QWidget*, const std::string& folder) {
                chooserFolders.push_back(folder);
                return chooserAnswer;
            };
        return d;
    }
    // What the font loads that finished have posted to the dialog.
    void deliver() { QCoreApplication::sendPostedEvents(); }
    std::optional<std::string> soundIni() {
        auto it = h.files.files.find(iniPath());
        if (it == h.files.files.end()) return std::nullopt;
        return it->second;
    }
    ~SoundRig() {
        if (f) f->soundItem().unloadSound();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string chooserAnswer = kMyFont;
    std::vector<std::string> chooserFolders;  // where each call of the chooser started
};

// A click where a check box or a radio button takes it: on its mark.
void clickMark(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }

// Ctrl+A selects the old number so that the first digit replaces it; otherwise the new digits
// would join the old ones. The keys pass one by one through the box's own range check, so a digit
// that would go past the bound is dropped: typing 2000 for the polyphony leaves 200.
void typeInto(QSpinBox* box, const char* text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

TEST(SoundDialog, OpensOnceFromTheTrayMenuRightAfterSettingsAndKeepsTheOtherItems) {
    SoundRig r;
    r.start({}, 1);
    QStringList items;
    for (QAction* a : r.f->mnu0->actions()) items << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(items, (QStringList{"設定", "音源設定(&S)...", "表示(&V)...", "-", "演奏", "停止", "前曲", "次曲", "-", "終了"}));
    r.h.windowManager.topmostCalls.clear();

    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), "Rux 音源設定");
    EXPECT_FALSE(d->windowIcon().isNull());
    EXPECT_EQ(d->cmdOK->text(), "OK");
    EXPECT_EQ(d->cmdCancel->text(), "キャンセル");
    EXPECT_EQ(d->cboModule->itemText(0), "自動");
    // Placed as the settings dialog is: centred on the window's frame, its
    // bottom edge on the frame's (no frame here: the client edges line up).
    const QRect main = r.f->outerFrame();
    const QRect dialog(d->pos(), d->size().grownBy(r.f->frameMargins()));
    EXPECT_EQ(dialog.left(), std::max(0, main.left() + (main.width() - dialog.width()) / 2));
    if (main.bottom() - dialog.height() + 1 >= 0) EXPECT_EQ(dialog.bottom(), main.bottom());
    else EXPECT_EQ(dialog.top(), 0);
    EXPECT_EQ(d->Left(), rux::twips(d->pos().x()));
    EXPECT_EQ(d->Top(), rux::twips(d->pos().y()));
    EXPECT_TRUE(r.h.windowManager.closeMenusDisabled.empty()) << "its close box is Cancel's";
    ASSERT_EQ(r.h.windowManager.topmostCalls.size(), 1u) << "on top, as the window is kept";
    EXPECT_EQ(r.h.windowManager.topmostCalls[0].window, d);

    // Once: a second choice of the item shows the same dialog.
    r.f->soundItem().mnu0_sound->trigger();
    EXPECT_EQ(r.f->soundItem().soundDialog(), d);
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) dialogs += qobject_cast<frmSound*>(w) != nullptr;
    EXPECT_EQ(dialogs, 1);
    // The default font shown by the file its link leads to, with its size.
    EXPECT_TRUE(d->optFont[0]->isChecked());
    EXPECT_EQ(d->lblFont->caption(), QString::fromUtf8("FluidR3_GM.sf2　1,234 バイト"));

    QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
    EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
    ASSERT_EQ(r.h.windowManager.topmostCalls.size(), 2u);
    EXPECT_FALSE(r.h.windowManager.topmostCalls[1].topmost);

    // The old items still do what they did: 設定 opens the settings dialog.
    r.f->mnu0_about->trigger();
    EXPECT_NE(r.f->aboutDialog(), nullptr);
    r.f->unloadAbout();
}

// expect edits a default-built SoundSettings, so a row names only what differs from the defaults.
// Rows that step a value count from those defaults: a reverb level of 90 gives 91 after one key
// up, and a polyphony of 256 gives 255 after one key down. A changed default therefore breaks its
// row.
struct ControlCase {
    const char* name;
    std::function<void(frmSound&)> act;
    std::function<void(SoundSettings&)> expect;
};

const std::vector<ControlCase>& controlCases() {
    static const std::vector<ControlCase> cases = {
        {"リバーブ off", [](frmSound& d) { clickMark(d.chkReverb); }, [](SoundSettings& s) { s.reverb = false; }},
        {"リバーブ level one up", [](frmSound& d) { QTest::keyClick(d.spnReverb, Qt::Key_Up); },
         [](SoundSettings& s) { s.reverbLevel = 0.91; }},
        {"コーラス off", [](frmSound& d) { clickMark(d.chkChorus); }, [](SoundSettings& s) { s.chorus = false; }},
        {"コーラス level typed", [](frmSound& d) { typeInto(d.spnChorus, "35"); }, [](SoundSettings& s) { s.chorusLevel = 3.5; }},
        {"同時発音数 one down", [](frmSound& d) { QTest::keyClick(d.spnPolyphony, Qt::Key_Down); },
         [](SoundSettings& s) { s.polyphony = 255; }},
        {"同時発音数 typed past its bound stops at what fits", [](frmSound& d) { typeInto(d.spnPolyphony, "2000"); },
         [](SoundSettings& s) { s.polyphony = 200; }},
        {"音源モード GS", [](frmSound& d) { QTest::keyClick(d.cboModule, Qt::Key_Down), QTest::keyClick(d.cboModule, Qt::Key_Down); },
         [](SoundSettings& s) { s.module = ModuleChoice::Gs; }},
        {"音源モード XG", [](frmSound& d) { QTest::keyClick(d.cboModule, Qt::Key_End); },
         [](SoundSettings& s) { s.module = ModuleChoice::Xg; }},
        {"GS マップ SC-55", [](frmSound& d) { QTest::keyClick(d.cboMap, Qt::Key_Home); },
         [](SoundSettings& s) { s.gsMap = GsMap::Sc55; }},
        {"GS マップ 最新", [](frmSound& d) { QTest::keyClick(d.cboMap, Qt::Key_End); },
         [](SoundSettings& s) { s.gsMap = GsMap::Newest; }},
        {"ループ 2 回, fade typed", [](frmSound& d) { QTest::keyClick(d.cboLoop, Qt::Key_Down), typeInto(d.spnLoopFade, "12"); },
         [](SoundSettings& s) { s.loop = LoopChoice::Twice, s.loopFadeSeconds = 12; }},
        {"ループ 無限", [](frmSound& d) { QTest::keyClick(d.cboLoop, Qt::Key_End); },
         [](SoundSettings& s) { s.loop = LoopChoice::Forever; }},
        {"a sound font file", [](frmSound& d) { clickMark(d.optFont[1]); },
         [](SoundSettings& s) { s.soundFont = kMyFont; }},
    };
    return cases;
}

TEST(SoundDialog, EachControlWritesItsSettingOnOkAndGivesItToTheSynthesizer) {
    for (const auto& c : controlCases()) {
        SCOPED_TRACE(c.name);
        SoundRig r;
        r.start();
        ASSERT_EQ(r.sound.applied.size(), 1u) << "the file's settings given at start-up";
        EXPECT_EQ(r.sound.applied[0], soundOptions(SoundSettings{}));
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        c.act(*d);
        SoundSettings expected;
        c.expect(expected);
        EXPECT_EQ(d->shownSettings(), expected);
        EXPECT_FALSE(r.soundIni()) << "nothing written before OK";
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        if (expected.soundFont != SoundSettings{}.soundFont) {
            // The font loads first; the dialog waits for it and says so.
            ASSERT_EQ(r.sound.loads.size(), 1u);
            EXPECT_EQ(r.sound.loads[0].path, kMyFont);
            EXPECT_EQ(r.f->soundItem().soundDialog(), d);
            EXPECT_EQ(d->lblStatus->caption(), "音源を読み込んでいます...");
            EXPECT_FALSE(d->cmdOK->isEnabled());
            EXPECT_FALSE(d->cmdCancel->isEnabled());
            // Escape and the close box wait for the load as Cancel does.
            QTest::keyClick(d, Qt::Key_Escape);
            d->close();
            EXPECT_EQ(r.f->soundItem().soundDialog(), d);
            EXPECT_FALSE(r.soundIni());
            r.sound.finishLoad();
            r.deliver();
        } else {
            EXPECT_TRUE(r.sound.loads.empty()) << "the font that plays is not loaded again";
        }
        EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
        ASSERT_TRUE(r.soundIni());
        EXPECT_EQ(rux::app::parseSoundSettings(*r.soundIni()), expected);
        ASSERT_EQ(r.sound.applied.size(), 2u);
        EXPECT_EQ(r.sound.applied[1], soundOptions(expected));

        // After a restart the file gives the same settings, to the synthesizer and the dialog.
        SoundRig again;
        again.start(*r.soundIni());
        ASSERT_EQ(again.sound.applied.size(), 1u);
        EXPECT_EQ(again.sound.applied[0], soundOptions(expected));
        frmSound* reopened = again.open();
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->shownSettings(), expected);
    }
}

// Cancel, Escape and the close box alike.
TEST(SoundDialog, CancelWritesAndChangesNothing) {
    const struct {
        const char* name;
        std::function<void(frmSound&)> cancel;
    } ways[] = {
        {"キャンセル", [](frmSound& d) { QTest::mouseClick(d.cmdCancel, Qt::LeftButton); }},
        {"Escape", [](frmSound& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the close box", [](frmSound& d) { d.close(); }},
    };
    for (const auto& way : ways)
    for (const auto& c : controlCases()) {
        SCOPED_TRACE(std::string(way.name) + ": " + c.name);
        SoundRig r;
        r.start("# mine\nmodule=auto\n");
        const int writes = r.h.files.writes;
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        c.act(*d);
        way.cancel(*d);
        EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
        EXPECT_EQ(r.h.files.writes, writes);
        EXPECT_EQ(*r.soundIni(), "# mine\nmodule=auto\n");
        EXPECT_EQ(r.sound.applied.size(), 1u) << "only the start-up's settings";
        EXPECT_TRUE(r.sound.loads.empty());
        EXPECT_EQ(r.f->soundItem().soundSettings, SoundSettings{});
    }
}

TEST(SoundDialog, AFontThatFailsKeepsTheOneThatPlaysAndSaysWhy) {
    const struct {
        FontFailure failure;
        const char* shown;
    } cases[] = {
        {FontFailure::Missing, "音源を変更できません: ファイルが見つかりません"},
        {FontFailure::NotSoundFont, "音源を変更できません: SF2・SF3 形式の音源ファイルではありません"},
        {FontFailure::LoadFailed, "音源を変更できません: 音源ファイルを読み込めませんでした"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SoundRig r;
        r.start();
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        clickMark(d->optFont[1]);
        EXPECT_EQ(static_cast<int>(r.chooserFolders.size()), 1) << "choosing a file asks for one";
        EXPECT_EQ(d->lblFont->caption(), QString::fromUtf8("My Piano.sf2　56,789 バイト"));
        clickMark(d->chkReverb);
        // A file the check before loading refuses is answered at once, the
        // others once they have been tried, as the real service answers.
        if (c.failure != FontFailure::LoadFailed) r.sound.refused[kMyFont] = c.failure;
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        if (c.failure == FontFailure::LoadFailed) r.sound.finishLoad(c.failure, "fluidsynth: not a SoundFont");
        EXPECT_TRUE(r.sound.loads.empty());
        r.deliver();
        EXPECT_EQ(r.f->soundItem().soundDialog(), d) << "stays open";
        EXPECT_EQ(d->lblStatus->caption(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(d->cmdOK->isEnabled());
        EXPECT_TRUE(d->cmdCancel->isEnabled());
        EXPECT_EQ(r.sound.playing, "") << "the old font plays on";
        EXPECT_FALSE(r.soundIni()) << "nothing written";
        EXPECT_EQ(r.sound.applied.size(), 1u) << "nothing given";
        // Another font, and OK again: this one loads, and everything is taken.
        r.chooserAnswer = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        QTest::mouseClick(d->cmdBrowse, Qt::LeftButton);
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        ASSERT_EQ(r.sound.loads.size(), 1u);
        EXPECT_EQ(r.sound.loads[0].path, "/usr/share/sounds/sf2/TimGM6mb.sf2");
        r.sound.finishLoad();
        r.deliver();
        EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
        ASSERT_TRUE(r.soundIni());
        const SoundSettings saved = rux::app::parseSoundSettings(*r.soundIni());
        EXPECT_EQ(saved.soundFont, "/usr/share/sounds/sf2/TimGM6mb.sf2");
        EXPECT_FALSE(saved.reverb);
    }
}

// The chosen font could not be taken at the start and the default one plays:
// the dialog says so beside that font, and OK tries it again.
TEST(SoundDialog, AChosenFontRefusedAtTheStartIsShownAsSuchAndOkTriesItAgain) {
    const struct {
        FontFailure failure;
        const char* shown;
    } cases[] = {
        {FontFailure::LoadFailed, "標準の音源で演奏中: 音源ファイルを読み込めませんでした"},
        {FontFailure::Missing, "標準の音源で演奏中: ファイルが見つかりません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SoundRig r;
        r.sound.refusedAtStart = {c.failure, kMyFont, "fluidsynth: Preset header indices not monotonic"};
        r.start("soundfont=" + kMyFont + "\n");
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->optFont[1]->isChecked());
        EXPECT_EQ(d->lblStatus->caption(), QString::fromUtf8(c.shown));
        EXPECT_EQ(d->lblStatus->toolTip(), QString::fromUtf8("fluidsynth: Preset header indices not monotonic"));
        // The system's default chosen: no word about the other font.
        clickMark(d->optFont[0]);
        EXPECT_EQ(d->lblStatus->caption(), QString());
        clickMark(d->optFont[1]);
        EXPECT_EQ(d->lblStatus->caption(), QString::fromUtf8(c.shown));
        // OK with the same font loads it again rather than keeping the default.
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        ASSERT_EQ(r.sound.loads.size(), 1u);
        EXPECT_EQ(r.sound.loads[0].path, kMyFont);
        r.sound.finishLoad(FontFailure::LoadFailed);
        r.deliver();
        EXPECT_EQ(r.f->soundItem().soundDialog(), d) << "stays open";
        EXPECT_EQ(d->lblStatus->caption(), QString::fromUtf8("音源を変更できません: 音源ファイルを読み込めませんでした"));
    }
    // A font another than the refused one shows no such word.
    SoundRig r;
    r.sound.refusedAtStart = {FontFailure::LoadFailed, "/elsewhere/Other.sf2", {}};
    r.start("soundfont=" + kMyFont + "\n");
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->lblStatus->caption(), QString());
}

TEST(SoundDialog, AFontChooserCancelledLeavesTheDefaultFontChosen) {
    SoundRig r;
    r.start();
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    r.chooserAnswer.clear();
    clickMark(d->optFont[1]);
    EXPECT_EQ(static_cast<int>(r.chooserFolders.size()), 1);
    EXPECT_TRUE(d->optFont[0]->isChecked());
    EXPECT_FALSE(d->cmdBrowse->isEnabled());
    EXPECT_EQ(d->shownSettings(), SoundSettings{});
}

// A font's long name with its size, and why a font was refused: each stays
// within the dialog, up to the buttons' right edge (5160 twips), cut with
// "…", and its tip holds the whole text (and the synthesizer's words).
TEST(SoundDialog, TextsTooLongForTheDialogAreCutAndShowWholeInTheirTip) {
    SoundRig r;
    r.start();
    const std::string longFont = "/home/user/fonts/Yamaha XG Concert Grand Piano and Strings Ensemble 2024.sf2";
    r.h.files.files[longFont] = std::string(56789, 'x');
    r.chooserAnswer = longFont;
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    clickMark(d->optFont[1]);
    const QString name = QString::fromUtf8("Yamaha XG Concert Grand Piano and Strings Ensemble 2024.sf2　56,789 バイト");
    EXPECT_EQ(d->lblFont->caption(), name);
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    r.sound.finishLoad(FontFailure::NotSoundFont, "fluidsynth: not a SoundFont");
    r.deliver();
    const QString why = QString::fromUtf8("音源を変更できません: SF2・SF3 形式の音源ファイルではありません");
    ASSERT_EQ(d->lblStatus->caption(), why);
    const struct {
        rux::ui::Label* label;
        QString tip;
    } cases[] = {{d->lblFont, name}, {d->lblStatus, why + "\nfluidsynth: not a SoundFont"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString());
        EXPECT_LE(c.label->geometry().right(), 343);
        EXPECT_TRUE(c.label->text().endsWith(QChar(0x2026))) << c.label->text().toStdString();
        EXPECT_TRUE(c.label->cut());
        EXPECT_EQ(c.label->toolTip(), c.tip);
    }
    // A text that fits is shown whole, with only its own tip.
    r.chooserAnswer = "/home/user/fonts/Short.sf2";
    r.h.files.files[r.chooserAnswer] = "x";
    QTest::mouseClick(d->cmdBrowse, Qt::LeftButton);
    EXPECT_EQ(d->lblFont->text(), QString::fromUtf8("Short.sf2　1 バイト"));
    EXPECT_EQ(d->lblFont->toolTip(), "");
    EXPECT_EQ(d->lblStatus->toolTip(), "");
}

// Beside the map list: a note when the font shown holds none of the maps'
// instruments, its tip saying what font would.
TEST(SoundDialog, SaysBesideTheMapListWhenTheFontHoldsNoMaps) {
    SoundRig r;
    r.sound.fontsWithMaps = {kMyFont};
    r.start();
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->lblMapNote->caption(), "マップ音色なし") << "the default font";
    EXPECT_NE(d->lblMapNote->toolTip().indexOf("MSB×128+LSB"), -1);
    EXPECT_GE(d->lblMapNote->x(), d->cboMap->geometry().right());
    EXPECT_EQ(d->lblMapNote->y(), d->lblMap->y());
    clickMark(d->optFont[1]);  // My Piano.sf2, which holds them
    EXPECT_EQ(d->lblMapNote->caption(), "");
    EXPECT_EQ(d->lblMapNote->toolTip(), "");
    clickMark(d->optFont[0]);
    EXPECT_EQ(d->lblMapNote->caption(), "マップ音色なし");
}

TEST(SoundDialog, TheChooserStartsInTheFolderOfTheFontInUse) {
    const struct {
        const char* name;
        std::string chosen;  // Sound.ini's soundfont=
        const char* folder;
    } cases[] = {
        {"the default font: the folder of the file it leads to", "", "/opt/fonts"},
        {"a chosen font", kMyFont, "/home/user/fonts"},
        {"a chosen font whose folder has gone", "/gone/Old.sf2", "/usr/share/sounds/sf2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundRig r;
        r.sound.defaultFontFile = "/opt/fonts/FluidR3_GM.sf2";
        r.start("soundfont=" + c.chosen + "\n");
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        if (c.chosen.empty()) clickMark(d->optFont[1]);  // nothing picked yet: asks at once
        else QTest::mouseClick(d->cmdBrowse, Qt::LeftButton);
        EXPECT_EQ(r.chooserFolders, std::vector<std::string>{c.folder});
    }
}

TEST(SoundDialog, QuittingWhileAFontLoadsLeavesNothingBehind) {
    SoundRig r;
    r.start();
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    clickMark(d->optFont[1]);
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    ASSERT_EQ(r.sound.loads.size(), 1u);
    r.f->Form_Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
    // The load ends after the dialog has gone: nothing is written, nothing breaks.
    r.sound.finishLoad();
    r.deliver();
    EXPECT_FALSE(r.soundIni());
}


// ---------------------------------------------------------------------------
// The dialog as a user sees it: each list's items by their texts in order,
// each item chosen by its text saving its own word in Sound.ini and giving
// the synthesizer its own value, the fade field open for 2 回 only, and the
// dialog opened again in the same run showing what was saved.
namespace seen {

// The value of `key` in the file's text; "(none)" when no line has it.
std::string valueIn(const std::string& ini, const std::string& key) {
    const std::string start = key + "=";
    std::size_t at = ini.rfind("\n" + start);
    at = at == std::string::npos ? (ini.rfind(start, 0) == 0 ? 0 : std::string::npos) : at + 1;
    if (at == std::string::npos) return "(none)";
    const std::size_t end = ini.find_first_of("\r\n", at);
    return ini.substr(at + start.size(), end == std::string::npos ? std::string::npos : end - at - start.size());
}

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

TEST(SoundDialogAsSeen, EachListsItemsInOrder) {
    SoundRig r;
    r.start();
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(items(d->cboModule), (QStringList{"自動", "GM", "GS", "XG"}));
    EXPECT_EQ(items(d->cboMap), (QStringList{"SC-55 マップ", "SC-88 マップ", "SC-88Pro マップ", "最新 (SC-8850)"}));
    EXPECT_EQ(items(d->cboLoop), (QStringList{"切", "2 回", "無限"}));
}

TEST(SoundDialogAsSeen, EachItemSavesItsWordAndGivesItsValueAndShowsAgainInTheSameRun) {
    const struct {
        const char* list;   // the combo box's object name
        const char* item;   // the text chosen
        const char* key;    // its line in Sound.ini
        const char* word;
        int module, gsMap, loop;  // what the synthesizer is given
        bool fadeOpen;            // the fade field enabled with that item
    } cases[] = {
        {"cboModule", "自動", "module", "auto", 0, 3, 0, false},
        {"cboModule", "GM", "module", "gm", 1, 3, 0, false},
        {"cboModule", "GS", "module", "gs", 2, 3, 0, false},
        {"cboModule", "XG", "module", "xg", 3, 3, 0, false},
        {"cboMap", "SC-55 マップ", "gs_map", "sc55", 0, 1, 0, false},
        {"cboMap", "SC-88 マップ", "gs_map", "sc88", 0, 2, 0, false},
        {"cboMap", "SC-88Pro マップ", "gs_map", "sc88pro", 0, 3, 0, false},
        {"cboMap", "最新 (SC-8850)", "gs_map", "newest", 0, 4, 0, false},
        {"cboLoop", "切", "loop", "off", 0, 3, 0, false},
        {"cboLoop", "2 回", "loop", "twice", 0, 3, 1, true},
        {"cboLoop", "無限", "loop", "forever", 0, 3, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.item);
        SoundRig r;
        r.start();
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        auto* box = d->findChild<QComboBox*>(c.list);
        ASSERT_NE(box, nullptr);
        // Away from the item first, so that choosing it is a change.
        box->setCurrentIndex(box->findText(c.item) == 0 ? 1 : 0);
        const int index = box->findText(c.item);
        ASSERT_GE(index, 0) << "no such item";
        box->setCurrentIndex(index);
        EXPECT_EQ(d->spnLoopFade->isEnabled(), c.fadeOpen) << "the fade field";
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr) << "OK closes the dialog";
        ASSERT_TRUE(r.soundIni());
        EXPECT_EQ(valueIn(*r.soundIni(), c.key), c.word) << *r.soundIni();
        ASSERT_EQ(r.sound.applied.size(), 2u);
        EXPECT_EQ(int(r.sound.applied[1].module), c.module) << "0 auto, 1 GM, 2 GS, 3 XG";
        EXPECT_EQ(int(r.sound.applied[1].gsMap), c.gsMap) << "1 SC-55, 2 SC-88, 3 SC-88Pro, 4 the newest";
        EXPECT_EQ(int(r.sound.applied[1].loop), c.loop) << "0 off, 1 twice, 2 for ever";
        // Opened again without a restart, it shows the item chosen.
        frmSound* again = r.open();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->findChild<QComboBox*>(c.list)->currentText().toStdString(), c.item);
        EXPECT_EQ(again->spnLoopFade->isEnabled(), c.fadeOpen) << "the fade field reopened";
        QTest::mouseClick(again->cmdCancel, Qt::LeftButton);
    }
}

TEST(SoundDialogAsSeen, TheLevelsTypedAreSavedAndGivenOnTheirScales) {
    SoundRig r;
    r.start();
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    typeInto(d->spnReverb, "40");
    typeInto(d->spnChorus, "55");
    typeInto(d->spnPolyphony, "512");
    d->cboLoop->setCurrentIndex(d->cboLoop->findText("2 回"));
    typeInto(d->spnLoopFade, "8");
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    ASSERT_TRUE(r.soundIni());
    const std::string ini = *r.soundIni();
    EXPECT_EQ(valueIn(ini, "reverb_level"), "40") << ini;
    EXPECT_EQ(valueIn(ini, "chorus_level"), "55") << ini;
    EXPECT_EQ(valueIn(ini, "polyphony"), "512") << ini;
    EXPECT_EQ(valueIn(ini, "loop_fade"), "8") << ini;
    ASSERT_EQ(r.sound.applied.size(), 2u);
    // The reverb on FluidSynth's 0 to 1, the chorus on its 0 to 10.
    EXPECT_DOUBLE_EQ(r.sound.applied[1].reverbLevel, 0.4);
    EXPECT_DOUBLE_EQ(r.sound.applied[1].chorusLevel, 5.5);
    EXPECT_EQ(r.sound.applied[1].polyphony, 512);
    EXPECT_DOUBLE_EQ(r.sound.applied[1].loopFadeSeconds, 8.0);
    frmSound* again = r.open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->spnReverb->value(), 40);
    EXPECT_EQ(again->spnChorus->value(), 55);
    EXPECT_EQ(again->spnPolyphony->value(), 512);
    EXPECT_EQ(again->cboLoop->currentText().toStdString(), "2 回");
    EXPECT_EQ(again->spnLoopFade->value(), 8);
    QTest::mouseClick(again->cmdCancel, Qt::LeftButton);
}

}  // namespace seen

}  // namespace

namespace {

const std::string kModulePort = "SC-8820:SC-8820 Part A";
const std::string kThrough = "Midi Through:Midi Through Port-0";

QStringList rows(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

TEST(SoundDialog, OutputListsThePortsKeepsTheChoiceByNameAndSaysWhatAPortLeavesOut) {
    SoundRig r;
    r.sound.ports = {kModulePort, kThrough};
    r.start();
    frmSound* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rows(d->cboOutput), QStringList({"内蔵シンセサイザー", "SC-8820:SC-8820 Part A", "Midi Through:Midi Through Port-0"}));
    EXPECT_EQ(d->cboOutput->currentIndex(), 0) << "the embedded synthesizer by default";
    EXPECT_EQ(d->lblStatus->caption(), "");
    d->cboOutput->setFocus();
    QTest::keyClick(d->cboOutput, Qt::Key_Down);
    EXPECT_EQ(d->shownSettings().output, kModulePort);
    EXPECT_EQ(d->lblStatus->caption(), "音源・エフェクト・同時発音数は内蔵シンセサイザーのみ");

    // A port plugged in while the dialog is open, from the watch's thread: the choice stays.
    ASSERT_TRUE(r.sound.portsChanged) << "the dialog watches the ports while open";
    r.sound.ports = {"UM-ONE:UM-ONE MIDI 1", kModulePort, kThrough};
    r.sound.portsChanged();
    r.deliver();
    EXPECT_EQ(rows(d->cboOutput),
              QStringList({"内蔵シンセサイザー", "UM-ONE:UM-ONE MIDI 1", "SC-8820:SC-8820 Part A", "Midi Through:Midi Through Port-0"}));
    EXPECT_EQ(d->shownSettings().output, kModulePort);
    // The chosen one unplugged: shown as gone, still the choice.
    r.sound.ports = {kThrough};
    r.sound.portsChanged();
    r.deliver();
    EXPECT_EQ(rows(d->cboOutput),
              QStringList({"内蔵シンセサイザー", "Midi Through:Midi Through Port-0", "SC-8820:SC-8820 Part A (見つかりません)"}));
    EXPECT_EQ(d->shownSettings().output, kModulePort);
    r.sound.ports = {kModulePort, kThrough};
    r.sound.portsChanged();
    r.deliver();

    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
    EXPECT_EQ(r.sound.output, kModulePort);
    EXPECT_FALSE(r.sound.portsChanged) << "no watch once the dialog is gone";
    ASSERT_TRUE(r.soundIni());
    EXPECT_NE(r.soundIni()->find("\noutput=SC-8820:SC-8820 Part A\n"), std::string::npos) << *r.soundIni();
}

TEST(SoundDialog, APortThatRefusesKeepsTheDialogOpenAndSaysWhyAndAGonePortIsShownAsSuch) {
    {
        SoundRig r;
        r.sound.ports = {kModulePort};
        r.sound.refusing = {kModulePort};
        r.start();
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        d->cboOutput->setFocus();
        QTest::keyClick(d->cboOutput, Qt::Key_Down);
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        EXPECT_EQ(r.f->soundItem().soundDialog(), d) << "stays open";
        EXPECT_EQ(d->lblStatus->caption(), "出力先に接続できません: Operation not permitted");
        EXPECT_EQ(r.sound.output, "");
        EXPECT_FALSE(r.soundIni()) << "nothing written";
    }
    {
        // Chosen before, gone now (missing at the start, or unplugged while playing).
        SoundRig r;
        r.sound.gone = true;
        r.start("output=" + kModulePort + "\n");
        frmSound* d = r.open();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(rows(d->cboOutput), QStringList({"内蔵シンセサイザー", "SC-8820:SC-8820 Part A (見つかりません)"}));
        EXPECT_EQ(d->shownSettings().output, kModulePort);
        EXPECT_EQ(d->lblStatus->caption(), "出力先が見つからないため内蔵シンセサイザーで演奏中");
        // OK with it still not there: the other settings are taken, the port stays the choice.
        r.sound.refusing = {kModulePort};
        d->spnPolyphony->setValue(512);
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        EXPECT_EQ(r.f->soundItem().soundDialog(), nullptr);
        ASSERT_TRUE(r.soundIni());
        EXPECT_EQ(rux::app::parseSoundSettings(*r.soundIni()).output, kModulePort);
        EXPECT_EQ(rux::app::parseSoundSettings(*r.soundIni()).polyphony, 512);
    }
}
