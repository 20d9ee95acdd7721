// The sound settings dialog.

#include "ui/frmSound.h"

#include "ui/pictures.h"
#include "platform/windowmanager.h"
#include "playback/player_state.h"
#include "rux/codepage.h"
#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/layout.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QMetaObject>

#include <cmath>

#include <mutex>

namespace rux::ui {

namespace {

// Edits the sound settings in a non-modal dialog. Form_Load fills the controls from the saved
// settings, and shownSettings reads them back into one value that OK works with. OK switches the
// output first, then has a changed font loaded, and finish applies, reports and saves the result.
// Callbacks from the sound engine go through a guard shared with the dialog and are queued to its
// thread, so they must not touch the controls directly. Each way of closing ends in Form_Unload,
// which also schedules the deletion.
constexpr double kClientHeight = 5460;
constexpr double kRightMargin = 240;  // right of the buttons and of every text
const QString kNoMapsTip = QStringLiteral(
    "この音源には GS マップの音色がありません。マップの音色はバンク番号 MSB×128+LSB の音源で鳴ります。");

// The combo box rows, in the settings' order.
using Module = platform::SoundOptions::Module;
using GsMap = platform::SoundOptions::GsMap;
using Loop = platform::SoundOptions::Loop;
using app::SoundSettings;
// The row number of a combo box indexes these arrays, so their order must match the texts added in
// the constructor: row 2 of cboModule reads "GS" and gives Module::Gs. The upper bounds 3, 3 and 2
// in the clamps below are the last indexes and have to grow with the arrays.
constexpr Module kModules[] = {Module::Auto, Module::Gm, Module::Gs, Module::Xg};
constexpr GsMap kMaps[] = {GsMap::Sc55, GsMap::Sc88, GsMap::Sc88Pro, GsMap::Newest};
constexpr Loop kLoops[] = {Loop::Off, Loop::Twice, Loop::Forever};

// Finds the row that shows a setting; the array's length is deduced, so a longer table needs no
// change here.
template <typename T, std::size_t N>
int rowOf(const T (&rows)[N], T value) {
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i] == value) return static_cast<int>(i);
    // A value the table does not hold shows as the first row.
    return 0;
}

// An empty result means the user cancelled. Paths are converted with decodeName and encodeName,
// the file system's own encoding, so the bytes returned name the same file in later file calls.
std::string defaultChooser(QWidget* parent, const std::string& folder) {
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("音源ファイルを選択"), QFile::decodeName(folder.c_str()),
                                                      QStringLiteral("SoundFont (*.sf2 *.sf3 *.SF2 *.SF3);;すべてのファイル (*)"));
    return path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
}

}  // namespace

// Lets a font loaded on another thread reach the dialog only while it exists.
struct SoundDialogGuard {
    // Held both for reading the pointer and for posting the queued call, so the dialog cannot be
    // destroyed between the two.
    std::mutex mutex;
    frmSound* dialog = nullptr;
};

// The switch has no default, so a compiler can warn when a new failure is added; the return after
// it serves values outside the enumeration.
QString frmSound::failureText(platform::FontFailure failure) {
    switch (failure) {
    case platform::FontFailure::None: return {};
    case platform::FontFailure::Missing: return QStringLiteral("ファイルが見つかりません");
    case platform::FontFailure::NotSoundFont: return QStringLiteral("SF2・SF3 形式の音源ファイルではありません");
    case platform::FontFailure::LoadFailed: return QStringLiteral("音源ファイルを読み込めませんでした");
    }
    return {};
}

// Builds and connects the controls but puts no settings into them; Form_Load must follow before
// the dialog is shown. The base class gets no parent, so the dialog's life ends through
// deleteLater in Form_Unload and not with a parent window.
frmSound::frmSound(const MainFrame& main, const app::SoundSettings& saved, Accepted accepted, PlayerState& state,
                   Services services, platform::Sound* sound)
    : FixedDialog(nullptr), chooseFontFile(defaultChooser), main_(main), saved_(saved), accepted_(std::move(accepted)),
      state_(state), services_(services), sound_(sound),
      guard_(std::make_shared<SoundDialogGuard>()) {
    guard_->dialog = this;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Rux 音源設定"));
    setModal(false);
    setFont(main.font);
    setFixedSize(px(kWidth), px(kClientHeight));

    auto* band = new QLabel(this);
    band->setFrameShape(QFrame::Box);
    band->setLineWidth(1);
    colour(band, QColor(224, 224, 224), QColor(0, 0, 0));
    place(band, 0, 15, kWidth, 660);
    imgIcon = new QLabel(this);
    imgIcon->setObjectName("imgIcon");
    imgIcon->setScaledContents(true);
    place(imgIcon, 240, 105, 480, 480);

    auto label = [&](const char* name, const QString& text, double left, double top) {
        auto* l = new Label(this);
        l->setObjectName(name);
        l->move(px(left), px(top));
        l->setAutoSize(true);
        l->setCaption(text);
        return l;
    };
    lblCaption = label("lblCaption", QStringLiteral("音源設定"), 900, 240);
    lblCaption->setAttribute(Qt::WA_TranslucentBackground);
    colour(lblCaption, QColor(224, 224, 224));

    optFont[0] = new QRadioButton(QStringLiteral("システム標準の音源"), this);
    optFont[1] = new QRadioButton(QStringLiteral("音源ファイルを指定"), this);
    place(optFont[0], 240, 800, 3600, 255);
    place(optFont[1], 240, 1110, 3000, 255);
    optFont[0]->setObjectName("optFont0");
    optFont[1]->setObjectName("optFont1");
    cmdBrowse = new QPushButton(QStringLiteral("参照(&B)..."), this);
    cmdBrowse->setObjectName("cmdBrowse");
    place(cmdBrowse, 3960, 1050, 1200, 330);
    lblFont = label("lblFont", QString(), 480, 1440);
    lblStatus = label("lblStatus", QString(), 480, 1710);
    colour(lblStatus, QColor(192, 0, 0));

    chkReverb = new QCheckBox(QStringLiteral("リバーブ"), this);
    chkReverb->setObjectName("chkReverb");
    place(chkReverb, 240, 2100, 1560, 255);
    spnReverb = new QSpinBox(this);
    spnReverb->setObjectName("spnReverb");
    spnReverb->setRange(0, app::SoundSettings::kMaxLevel);
    place(spnReverb, 1920, 2040, 960, 330);
    chkChorus = new QCheckBox(QStringLiteral("コーラス"), this);
    chkChorus->setObjectName("chkChorus");
    place(chkChorus, 240, 2520, 1560, 255);
    spnChorus = new QSpinBox(this);
    spnChorus->setObjectName("spnChorus");
    spnChorus->setRange(0, app::SoundSettings::kMaxLevel);
    place(spnChorus, 1920, 2460, 960, 330);
    label("lblLevel1", QStringLiteral("レベル (0〜100)"), 3000, 2100);
    label("lblLevel2", QStringLiteral("レベル (0〜100)"), 3000, 2520);

    lblPolyphony = label("lblPolyphony", QStringLiteral("同時発音数"), 240, 2940);
    spnPolyphony = new QSpinBox(this);
    spnPolyphony->setObjectName("spnPolyphony");
    spnPolyphony->setRange(app::SoundSettings::kMinPolyphony, app::SoundSettings::kMaxPolyphony);
    place(spnPolyphony, 1920, 2880, 960, 330);

    lblModule = label("lblModule", QStringLiteral("音源モード"), 240, 3360);
    cboModule = new QComboBox(this);
    cboModule->setObjectName("cboModule");
    cboModule->addItems({QStringLiteral("自動"), QStringLiteral("GM"), QStringLiteral("GS"), QStringLiteral("XG")});
    place(cboModule, 1920, 3300, 1800, 330);
    lblMap = label("lblMap", QStringLiteral("GS マップ"), 240, 3780);
    cboMap = new QComboBox(this);
    cboMap->setObjectName("cboMap");
    cboMap->addItems({QStringLiteral("SC-55 マップ"), QStringLiteral("SC-88 マップ"), QStringLiteral("SC-88Pro マップ"),
                      QStringLiteral("最新 (SC-8850)")});
    place(cboMap, 1920, 3720, 1800, 330);
    lblMapNote = label("lblMapNote", QString(), 3840, 3780);
    colour(lblMapNote, QColor(128, 128, 128));
    lblLoop = label("lblLoop", QStringLiteral("ループ"), 240, 4200);
    cboLoop = new QComboBox(this);
    cboLoop->setObjectName("cboLoop");
    cboLoop->addItems({QStringLiteral("切"), QStringLiteral("2 回"), QStringLiteral("無限")});
    place(cboLoop, 1920, 4140, 1800, 330);
    lblLoopFade = label("lblLoopFade", QStringLiteral("フェードアウト (秒)"), 240, 4620);
    spnLoopFade = new QSpinBox(this);
    spnLoopFade->setObjectName("spnLoopFade");
    spnLoopFade->setRange(app::SoundSettings::kMinLoopFade, app::SoundSettings::kMaxLoopFade);
    place(spnLoopFade, 1920, 4560, 960, 330);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    place(cmdOK, 2520, 5040, 1260, 330);
    cmdCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cmdCancel->setObjectName("cmdCancel");
    place(cmdCancel, 3900, 5040, 1260, 330);
    // The output, on the buttons' row; its list opens as wide as the dialog.
    lblOutput = label("lblOutput", QStringLiteral("出力先"), 240, 5100);
    cboOutput = new QComboBox(this);
    cboOutput->setObjectName("cboOutput");
    place(cboOutput, 900, 5040, 1500, 330);
    cboOutput->view()->setMinimumWidth(px(kWidth - 2 * 240));
    band->lower();

    // Every line of text stays inside the dialog, up to the buttons' right
    // edge: a longer one (a font's name, why a font was refused) is cut with
    // "…" and shows whole in its tip, at any scale.
    for (Label* l : findChildren<Label*>()) l->setFitWidth(px(kWidth - kRightMargin) - l->x());

    // Connected only after the combo boxes have their items: the first item added moves the
    // current index from -1 to 0 and would otherwise call handlers during construction. The two
    // radio buttons exclude each other, so watching the first one catches a switch in either
    // direction.
    connect(optFont[0], &QRadioButton::toggled, this, [this] { optFont_Click(); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
    connect(chkReverb, &QCheckBox::toggled, this, [this] { chkReverb_Click(); });
    connect(chkChorus, &QCheckBox::toggled, this, [this] { chkChorus_Click(); });
    connect(cboModule, &QComboBox::currentIndexChanged, this, [this] { cboModule_Click(); });
    connect(cboLoop, &QComboBox::currentIndexChanged, this, [this] { cboLoop_Click(); });
    connect(cboOutput, &QComboBox::currentIndexChanged, this, [this] { cboOutput_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

frmSound::~frmSound() {
    // Waits for a callback that is just posting to this dialog; later ones find the null pointer.
    // Calls already queued are dropped by Qt together with the object they were meant for.
    std::lock_guard lock(guard_->mutex);
    guard_->dialog = nullptr;
}

void frmSound::Form_Load() {
    const app::SoundSettings& s = saved_;
    // Set before the radio button, whose handler may show the font at once and reads this path.
    pickedFont_ = s.soundFont;
    optFont[s.soundFont.empty() ? 0 : 1]->setChecked(true);
    chkReverb->setChecked(s.reverb);
    // The stored level is converted to the spin box's scale here and back in shownSettings; both
    // must use the same full value, or each OK would shift the level.
    spnReverb->setValue(app::levelStep(s.reverbLevel, SoundSettings::kReverbFull));
    chkChorus->setChecked(s.chorus);
    spnChorus->setValue(app::levelStep(s.chorusLevel, SoundSettings::kChorusFull));
    spnPolyphony->setValue(s.polyphony);
    cboModule->setCurrentIndex(rowOf(kModules, s.module));
    cboMap->setCurrentIndex(rowOf(kMaps, s.gsMap));
    cboLoop->setCurrentIndex(rowOf(kLoops, s.loop));
    // The box holds whole seconds: a saved 7.4 shows as 7, and OK then saves 7.
    spnLoopFade->setValue(static_cast<int>(std::lround(s.loopFadeSeconds)));
    refreshPorts();
    if (sound_) {
        // Ports coming and going while the dialog is open; queued to the dialog's thread, none once it is gone.
        std::shared_ptr<SoundDialogGuard> guard = guard_;
        // The callback owns a share of the guard, not of the dialog, so the mutex stays valid for
        // as long as the engine keeps the callback.
        sound_->watchOutputPorts([guard] {
            std::lock_guard lock(guard->mutex);
            if (frmSound* dialog = guard->dialog)
                QMetaObject::invokeMethod(dialog, [dialog] { dialog->refreshPorts(); }, Qt::QueuedConnection);
        });
    }
    // The handlers are called by hand because setting a control to the state it already has emits
    // no signal. With a font of the user's own, for example, the first radio button was unchecked
    // before and stays so, and its toggled signal never comes.
    cboLoop_Click();
    chkReverb_Click();
    chkChorus_Click();
    cboModule_Click();
    optFont_Click();
    placeByMain();
    const QImage icon = pictures::windowIcon();
    imgIcon->setPixmap(QPixmap::fromImage(icon));
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    if (state_.intOnTop == 1) services_.windowManager.setTopmost(this, true);
}

void frmSound::placeByMain() {
    const QPoint at = placeByMainFrame(main_);
    left_ = twips(at.x());
    top_ = twips(at.y());
}

void frmSound::Form_Unload() {
    // A second call does nothing, so the topmost state and the deletion are handled once.
    if (unloaded_) return;
    unloaded_ = true;
    if (sound_) sound_->watchOutputPorts(nullptr);
    if (state_.intOnTop == 1) services_.windowManager.setTopmost(this, false);
    hide();
    // Not deleted directly: this runs inside the dialog's own button and event handlers, which
    // still use the object after the call returns.
    deleteLater();
}

app::SoundSettings frmSound::shownSettings() const {
    // Starts from the saved settings, so whatever has no control here keeps its saved value.
    app::SoundSettings s = saved_;
    // An empty path stands for the system's font. The picked file stays in pickedFont_, so
    // switching back to it needs no new choice.
    s.soundFont = optFont[1]->isChecked() ? pickedFont_ : std::string();
    s.reverb = chkReverb->isChecked();
    s.reverbLevel = app::levelOfStep(spnReverb->value(), SoundSettings::kReverbFull);
    s.chorus = chkChorus->isChecked();
    s.chorusLevel = app::levelOfStep(spnChorus->value(), SoundSettings::kChorusFull);
    s.polyphony = spnPolyphony->value();
    // currentIndex is -1 when no row is chosen; the clamp turns that into row 0 instead of reading
    // before the array.
    s.module = kModules[std::clamp(cboModule->currentIndex(), 0, 3)];
    s.gsMap = kMaps[std::clamp(cboMap->currentIndex(), 0, 3)];
    s.loop = kLoops[std::clamp(cboLoop->currentIndex(), 0, 2)];
    s.loopFadeSeconds = spnLoopFade->value();
    const int row = cboOutput->currentIndex();
    // Row 0 is the built-in synthesizer, stored as an empty name, so port rows are shifted by one:
    // row 2 is ports_[1]. Row -1 also gives the empty name.
    s.output = row > 0 && row <= static_cast<int>(ports_.size()) ? ports_[static_cast<std::size_t>(row - 1)] : std::string();
    return s;
}

// Redraws all text that depends on the font and the output: the font line, the note beside the map
// and the status line. It changes no setting, so it may be called after any change.
void frmSound::showFont() {
    const bool own = optFont[1]->isChecked();
    std::string path = own ? pickedFont_ : (sound_ ? sound_->defaultSoundFontFile() : std::string());
    QString text;
    if (!path.empty()) {
        // Only the name after the last slash is shown; a path without a slash is shown whole.
        const auto slash = path.rfind('/');
        text = platform::displayName(slash == std::string::npos ? path : path.substr(slash + 1));
        if (const auto info = services_.files.fileInfo(path))
            text += QStringLiteral("　") + QLocale(QLocale::Japanese).toString(static_cast<qulonglong>(info->size)) +
                    QStringLiteral(" バイト");
        else
            text += QStringLiteral("　(見つかりません)");
    } else if (own) {
        text = QStringLiteral("(ファイルが選ばれていません)");
    }
    lblFont->setCaption(text);
    // The maps are heard only with a font that holds their instruments.
    const bool maps = sound_ && sound_->hasGsMaps(own ? pickedFont_ : std::string());
    lblMapNote->setTip(maps ? QString() : kNoMapsTip);
    lblMapNote->setCaption(maps ? QString() : QStringLiteral("マップ音色なし"));
    // The chosen font could not be taken at the start: the default one plays.
    const platform::FontRefusal refusal = own && sound_ ? sound_->startRefusal() : platform::FontRefusal{};
    colour(lblStatus, QColor(192, 0, 0));
    // The refusal belongs to one path. A file picked since then has not been tried, so the old
    // reason must not appear beside it. A matching refusal takes precedence over the note on the
    // output.
    if (refusal.failure != platform::FontFailure::None && refusal.path == pickedFont_) {
        lblStatus->setTip(QString::fromStdString(refusal.detail));
        lblStatus->setCaption(QStringLiteral("標準の音源で演奏中: ") + failureText(refusal.failure));
    } else if (const QString note = outputNote(); !note.isEmpty()) {
        colour(lblStatus, QColor(128, 128, 128));
        lblStatus->setTip(note);
        lblStatus->setCaption(note);
    } else {
        lblStatus->setTip(QString());
        lblStatus->setCaption(QString());
    }
}

QString frmSound::outputNote() const {
    // Before the first fill the list has no rows and would read as the built-in synthesizer, so
    // the saved output is used.
    const std::string chosen = cboOutput->count() > 0 ? shownSettings().output : saved_.output;
    if (chosen.empty()) return {};
    // outputGone is taken to speak of the saved output only; with another row chosen, the general
    // note is shown.
    if (sound_ && chosen == saved_.output && sound_->outputGone())
        return QStringLiteral("出力先が見つからないため内蔵シンセサイザーで演奏中");
    return QStringLiteral("音源・エフェクト・同時発音数は内蔵シンセサイザーのみ");
}

void frmSound::optFont_Click() {
    // Browsing also stays off while a font is loading, whatever the radio buttons say.
    step([&] { cmdBrowse->setEnabled(optFont[1]->isChecked() && !loading_); });
    // Choosing a file with nothing picked yet asks for one at once.
    step([&] {
        // The visibility test keeps Form_Load, which calls this handler before the dialog is
        // shown, from opening a file chooser. The chooser runs in a step of its own, so the font
        // line is redrawn even when it fails.
        if (optFont[1]->isChecked() && pickedFont_.empty() && isVisible()) cmdBrowse_Click();
    });
    showFont();
}

// Picks the folder in which the file chooser opens.
std::string frmSound::chooserFolder() {
    // The font in use: the one chosen, else the file the default leads to.
    const std::string& chosen = saved_.soundFont;
    const std::string font = !chosen.empty() ? chosen : (sound_ ? sound_->defaultSoundFontFile() : std::string());
    const auto slash = font.rfind('/');
    // A slash at position 0 would leave an empty folder name, so a file directly under the root
    // leads to the system's font folder, as does a path with no slash.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = font.substr(0, slash);
        // A folder that can no longer be listed is passed over for the system's.
        if (services_.files.listFolder(folder)) return folder;
    }
    return kSystemFontFolder;
}

void frmSound::cmdBrowse_Click() {
    const std::string path = chooseFontFile ? chooseFontFile(this, chooserFolder()) : std::string();
    if (path.empty()) {
        // Cancelling with nothing picked goes back to the standard font, so the second button is
        // not left chosen without a file. With an earlier pick, that pick stays.
        if (pickedFont_.empty()) optFont[0]->setChecked(true);
        return;
    }
    // Must come before the radio button is checked: optFont_Click would otherwise find no font
    // picked and open a second chooser.
    pickedFont_ = path;
    if (!optFont[1]->isChecked()) optFont[1]->setChecked(true);
    showFont();
}

void frmSound::refreshPorts() {
    // The row shown stays chosen; before the first fill, the one in the settings.
    const std::string chosen = cboOutput->count() > 0 ? shownSettings().output : saved_.output;
    // Replaced only after the chosen name has been read, since shownSettings looks the row up in
    // the old list.
    ports_ = sound_ ? sound_->outputPorts() : std::vector<std::string>{};
    const bool present = chosen.empty() || std::find(ports_.begin(), ports_.end(), chosen) != ports_.end();
    // A chosen port that is not there (unplugged) stays in the list, marked so.
    if (!present) ports_.push_back(chosen);
    // Clearing and refilling move the current index, and the handler would then run with rows that
    // do not yet match ports_. It is called once by hand at the end instead.
    const QSignalBlocker quiet(cboOutput);
    cboOutput->clear();
    cboOutput->addItem(QStringLiteral("内蔵シンセサイザー"));
    for (const std::string& name : ports_) {
        QString text = QString::fromStdString(name);
        if (!present && name == chosen) text += QStringLiteral(" (見つかりません)");
        cboOutput->addItem(text);
    }
    const auto at = std::find(ports_.begin(), ports_.end(), chosen);
    // A chosen port is in the list by now, added above if it was missing. Found at ports_[1], it
    // gives 1 + 1 = row 2, because the built-in synthesizer takes row 0.
    cboOutput->setCurrentIndex(chosen.empty() ? 0 : static_cast<int>(at - ports_.begin()) + 1);
    cboOutput_Click();
}

void frmSound::cboOutput_Click() {
    cboOutput->setToolTip(cboOutput->currentText());
    showFont();
}

// Switching the effect off only disables the level; its value stays and is still saved.
void frmSound::chkReverb_Click() { spnReverb->setEnabled(chkReverb->isChecked()); }
void frmSound::chkChorus_Click() { spnChorus->setEnabled(chkChorus->isChecked()); }

void frmSound::cboLoop_Click() {
    // The fade follows the second pass only.
    spnLoopFade->setEnabled(kLoops[std::clamp(cboLoop->currentIndex(), 0, 2)] == Loop::Twice);
}

void frmSound::cboModule_Click() {
    // The map counts for GS rules: chosen, or the songs' own under 自動.
    const auto m = kModules[std::clamp(cboModule->currentIndex(), 0, 3)];
    // A disabled map keeps its row, which shownSettings still reads.
    cboMap->setEnabled(m == Module::Auto || m == Module::Gs);
}

void frmSound::setBusy(bool busy) {
    // The flag backs up the disabled buttons: Escape and the close box reach cmdCancel_Click
    // without the button and are stopped there.
    loading_ = busy;
    for (QWidget* w : {static_cast<QWidget*>(cmdOK), static_cast<QWidget*>(cmdCancel), static_cast<QWidget*>(optFont[0]),
                       static_cast<QWidget*>(optFont[1])})
        w->setEnabled(!busy);
    cmdBrowse->setEnabled(!busy && optFont[1]->isChecked());
}

void frmSound::cmdOK_Click() {
    if (loading_) return;
    // Taken once. Controls left enabled during loading can still change, but the load and finish
    // work with this copy.
    const app::SoundSettings settings = shownSettings();
    // Another output before anything else: one that refuses keeps the dialog open. The one chosen, gone, is
    // tried again, and stays chosen when it is still not there.
    const bool otherOutput = settings.output != saved_.output;
    if (sound_ && (otherOutput || sound_->outputGone())) {
        std::string why;
        // Only a newly chosen output that refuses stops here. When the saved one is still missing,
        // the call fails too, but the other settings can be accepted all the same.
        if (!sound_->setOutput(settings.output, why) && otherOutput) {
            colour(lblStatus, QColor(192, 0, 0));
            lblStatus->setTip(QString::fromStdString(why));
            lblStatus->setCaption(QStringLiteral("出力先に接続できません: ") + QString::fromStdString(why));
            return;
        }
    }
    // A font refused at the start is tried again: its file may have been mended since.
    const bool refused = sound_ && !settings.soundFont.empty() && [&] {
        const platform::FontRefusal r = sound_->startRefusal();
        return r.failure != platform::FontFailure::None && r.path == settings.soundFont;
    }();
    // With the same font and no refusal to retry, or without an engine, there is nothing to load
    // and the dialog finishes at once.
    if (!sound_ || (settings.soundFont == saved_.soundFont && !refused)) {
        finish(settings);
        return;
    }
    setBusy(true);
    lblStatus->setCaption(QStringLiteral("音源を読み込んでいます..."));
    std::shared_ptr<SoundDialogGuard> guard = guard_;
    // The settings are captured by value and travel with the callback to fontLoaded. The detail is
    // a reference into the caller, so the queued call takes a copy of it.
    sound_->loadSoundFont(settings.soundFont, [guard, settings](platform::FontFailure failure, const std::string& detail) {
        std::lock_guard lock(guard->mutex);
        // Queued: runs on the dialog's thread, and not at all once the dialog is gone.
        if (frmSound* dialog = guard->dialog)
            QMetaObject::invokeMethod(
                dialog, [dialog, failure, detail, settings] { dialog->fontLoaded(failure, detail, settings); },
                Qt::QueuedConnection);
    });
}

void frmSound::fontLoaded(platform::FontFailure failure, const std::string& detail, const app::SoundSettings& settings) {
    // Comes first in both outcomes: after a failure the dialog stays open and its buttons must
    // work again for another choice.
    setBusy(false);
    if (failure == platform::FontFailure::None) {
        finish(settings);
        return;
    }
    lblStatus->setTip(QString::fromStdString(detail));
    lblStatus->setCaption(QStringLiteral("音源を変更できません: ") + failureText(failure));
}

void frmSound::finish(const app::SoundSettings& settings) {
    // Applying and writing are separate steps, so a failure in one of them does not keep the
    // dialog from closing.
    step([&] {
        if (sound_) sound_->apply(settings);
    });
    if (accepted_) accepted_(settings);
    step([&] { app::writeSoundSettings(services_.runtime, services_.files, settings); });
    Form_Unload();
}

void frmSound::cmdCancel_Click() {
    if (loading_) return;
    Form_Unload();
}

// The close box and Escape are the Cancel button's, as in any dialog that has one.
void frmSound::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not close the window itself; Form_Unload hides it, or nothing
    // happens while a font is loading.
    event->ignore();
    cmdCancel_Click();
}

// QDialog's own reject would merely hide the dialog, leaving the port callback installed and the
// object undeleted.
void frmSound::reject() { cmdCancel_Click(); }

void frmSound::showEvent(QShowEvent* event) {
    services_.windowManager.skipTaskbar(this);
    FixedDialog::showEvent(event);
}

}  // namespace rux::ui
