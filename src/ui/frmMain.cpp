#include "ui/frmMain.h"

#include "ui/frmAbout.h"
#include "ui/input_filter.h"
#include "ui/frmSound.h"
#include "ui/frmView.h"
#include "ui/pictures.h"
#include "platform/shell.h"
#include "platform/windowmanager.h"
#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/layout.h"
#include "ui/window_font.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>

namespace rux::ui {

namespace {

// The window's frame takes this much of its outer height: the layout's
// heights are outer measures, the controls live in the client area below
// the title bar.
constexpr double kNonClientHeight = 390;

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

// Runs `exposed` each time the window comes on the screen (mapped and
// framed by the window manager).
class ExposeWatcher : public QObject {
public:
    ExposeWatcher(QWindow* window, std::function<void()> exposed) : QObject(window), exposed_(std::move(exposed)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) exposed_();
        return false;
    }

private:
    std::function<void()> exposed_;
};

void paint(QWidget* w, const QColor& background, const QColor& text = QColor()) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Base, background);
    if (text.isValid()) {
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Text, text);
    }
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace

frmMain::frmMain(Services s, PlayerState& st)
    : QWidget(nullptr), state(st), services(s),
      idle_(this, st,
            {[this] { return std::pair{Left(), Top()}; }, [this] { return isVisible(); }, [this] { cmdPlay_Click(8); }}) {
    // A fixed dialog frame without minimise and maximise buttons and without
    // a task-bar button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowSystemMenuHint);
    setWindowTitle(QStringLiteral("Rux"));
    setWindowIcon(QIcon(QPixmap::fromImage(pictures::windowIcon())));
    setFont(windowFont());
    paint(this, rgb(0, 0, 0));
    buildControls();
    nameControls();
    buildMenus();
    connectHandlers();
    installPlaylistInput();
    installPositionInput();
    installCommandBarInput();
    applyGeometry();
    view_ = std::make_unique<WindowPlayerView>(
        state, lblTitle, List1, cmdPlay[5],
        WindowPlayerView::Window{
            [this] { return unloaded_; }, [this] { return intPlaying == kTrue; },
            [this](int index) { return listText(index); }, [this] { PlaySong(); }, [this] { PauseSong(); },
            [this] { StopSong(); }, [this] { NextSong(); }, [this] { PrevSong(); },
            [this](std::int64_t ms) { seekTo(ms); },
            [this] {
                if (!isVisible()) {
                    RestoreFromTray();
                    return;
                }
                step([&] {
                    raise();
                    activateWindow();
                });
            },
            [this] { close(); },
            [this](playback::PlayerViewSignals& view) {
                connect(this, &frmMain::playerChanged, &view, &playback::PlayerViewSignals::changed);
                connect(this, &frmMain::songStarted, &view, &playback::PlayerViewSignals::songStarted);
                connect(this, &frmMain::positionJumped, &view, &playback::PlayerViewSignals::positionJumped);
            }});
    services.shell.setTrayCallback([this](int message) { trayNotification(message); });
    services.shell.setTrayAvailabilityCallback([this](bool available) { trayAvailabilityChanged(available); });
}

frmMain::~frmMain() {
    // QWidget's destructor hides the controls, which sends them events: by
    // then this window's members are gone, so its handlers must be too.
    for (const QPointer<QObject>& filter : inputFilters_) delete filter.data();
    delete about.data();
    soundItem_.reset();
    delete viewForm.data();  // it looks at this window's player view
}

void frmMain::placeControl(QWidget* w, double left, double top, double width, double height) {
    place(w, left, top, width, height);
}

void frmMain::buildControls() {
    const QColor text = rgb(224, 224, 224);

    List1 = new QListWidget(this);
    List1->setObjectName("List1");
    paint(List1, rgb(0, 0, 0), text);
    List1->setFrameShape(QFrame::NoFrame);
    List1->setUniformItemSizes(true);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    placeControl(List1, 0, 0, 4140, 2940);

    picTitle = new QWidget(this);
    picTitle->setObjectName("picTitle");
    paint(picTitle, rgb(0, 0, 0), text);
    placeControl(picTitle, 0, 2940, 4140, 720);

    auto label = [&](const char* name, const QString& caption) {
        auto* l = new Label(picTitle);
        l->setObjectName(name);
        paint(l, rgb(0, 0, 0), text);
        l->setCaption(caption);
        return l;
    };
    lblTitle = label("lblTitle", QString());
    lblTime = label("lblTime", QStringLiteral("00:00"));
    lblS = label("lblS", QStringLiteral("/"));
    lblTT = label("lblTT", QStringLiteral("00:00"));
    placeControl(lblTitle, 60, 60, 3975, 180);
    for (auto [l, left] : {std::pair{lblTime, 3030}, {lblS, 3450}, {lblTT, 3580}}) {
        l->move(px(left), px(300));
        l->setAutoFillBackground(false);
        l->setFont(digitsFont(l->font()));
        l->setAutoSize(true);
    }

    gauge_ = std::make_unique<VolumeGauge>(
        picTitle, this, services.mixer, [this] { idle_.ResetIdleCount(); },
        [this](QWidget* control, std::function<bool(QEvent*)> handler) { installInput(control, std::move(handler)); });
    QLabel* imgVol = gauge_->imgVol;

    picBar = new QLabel(picTitle);
    picBar->setObjectName("picBar");
    picBar->setScaledContents(true);
    picBar->setPixmap(QPixmap::fromImage(pictures::seekBar()));
    placeControl(picBar, 0, 525, 4740, 120);

    shpBar = new QWidget(picTitle);
    shpBar->setObjectName("shpBar");
    paint(shpBar, rgb(64, 64, 64));
    setShpBarLeft(960);
    shpBar->raise();

    picCmd = new QFrame(this);
    picCmd->setObjectName("picCmd");
    picCmd->setFrameShape(QFrame::Box);
    picCmd->setLineWidth(1);
    picCmd->setAutoFillBackground(true);
    picCmd->setBackgroundRole(QPalette::Button);
    placeControl(picCmd, 60, 3720, 4015, 370);
    buildCommandBar();

    Image1 = pictures::trayPlaying();
    Image2 = pictures::trayStopped();
    Image3 = pictures::trayBlink();
    Image5 = pictures::pauseButtonPaused();
    Image6 = pictures::playButtonPlaying();
    Image8 = pictures::pauseButton();
    Image9 = pictures::playButton();

    Timer1 = new QTimer(this);

    // Every control that resets the idle countdown reports its mouse moves
    // without a button held too.
    for (QWidget* w : std::initializer_list<QWidget*>{this, List1, List1->viewport(), picTitle, lblTitle, lblTime,
                                                      lblS, lblTT, imgVol, picBar, shpBar, picCmd})
        w->setMouseTracking(true);
}

void frmMain::buildCommandBar() {
    struct Button {
        int index;
        int left;
        QImage picture;
    };
    // The pictures are 32 x 32, larger than the 24 x 21 button: shown at
    // their own size, centred, and the button's face clips what lies
    // outside it.
    const Button buttons[] = {
        {0, 0, pictures::stopButton()},     {1, 360, pictures::pauseButton()}, {2, 720, pictures::playButton()},
        {5, 1200, pictures::previousButton()}, {6, 1560, pictures::nextButton()}, {7, 3240, pictures::folderButton()},
        {8, 3600, pictures::trayButton()},
    };
    auto make = [&](const Button& b, const char* name, bool checkable) {
        auto* control = new QPushButton(picCmd);
        control->setObjectName(QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(b.index));
        control->setCheckable(checkable);
        // Reached with Tab and pressed with Space; a click leaves the
        // focus where it was (the click's own steps give it to the list).
        control->setFocusPolicy(Qt::TabFocus);
        control->setIcon(QIcon(QPixmap::fromImage(b.picture)));
        placeControl(control, b.left, 0, 360, 320);
        control->setIconSize(b.picture.size());
        control->setMouseTracking(true);
        return control;
    };
    for (const auto& b : buttons) cmdPlay[static_cast<std::size_t>(b.index)] = make(b, "cmdPlay", false);
    // The mode boxes are check boxes drawn as buttons: pressed in while checked.
    const Button boxes[] = {{0, 2040, pictures::randomBox()}, {1, 2400, pictures::autoPlayBox()},
                            {2, 2760, pictures::listBox()}};
    for (const auto& b : boxes) chkMode[static_cast<std::size_t>(b.index)] = make(b, "chkMode", true);
    // Tab goes from the list to the title line and the gauge (whose menus
    // the menu key opens) and then along the bar from left to right.
    lblTitle->setFocusPolicy(Qt::TabFocus);
    gauge_->imgVol->setFocusPolicy(Qt::TabFocus);
    QWidget* previous = List1;
    for (QWidget* next : std::initializer_list<QWidget*>{lblTitle, gauge_->imgVol, cmdPlay[0], cmdPlay[1], cmdPlay[2], cmdPlay[5], cmdPlay[6],
                                                         chkMode[0], chkMode[1], chkMode[2], cmdPlay[7], cmdPlay[8]}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void frmMain::buildMenus() {
    mnu0 = new QMenu(QStringLiteral("01"), this);
    mnu0_about = mnu0->addAction(QStringLiteral("設定"));
    mnu0->addSeparator();
    mnu0_play = mnu0->addAction(QStringLiteral("演奏"));
    mnu0_stop = mnu0->addAction(QStringLiteral("停止"));
    mnu0_prev = mnu0->addAction(QStringLiteral("前曲"));
    mnu0_next = mnu0->addAction(QStringLiteral("次曲"));
    mnu0->addSeparator();
    mnu0_quit = mnu0->addAction(QStringLiteral("終了"));
    mnu0_play->setCheckable(true);
    mnu0_stop->setCheckable(true);
    soundItem_ = std::make_unique<SoundItem>(mnu0, mnu0_about, state, services, [this] { return dialogFrame(); });
    addViewMenuItem();

    mnu1 = new QMenu(QStringLiteral("02"), this);
    mnu1_fn = mnu1->addAction(QStringLiteral("ファイル名表示(&F)"));
    mnu1_title = mnu1->addAction(QStringLiteral("タイトル表示(&T)"));
    mnu1->addSeparator();
    mnu1_del = mnu1->addAction(QStringLiteral("削除(&D)"));
    mnu1_pro = mnu1->addAction(QStringLiteral("プロパティ(&R)"));
    mnu1_fn->setCheckable(true);
    mnu1_title->setCheckable(true);
}

void frmMain::connectHandlers() {
    // The check marks of the tray menu are the program's to set: a choice
    // by the user does not flip them. Connected first, so the handlers
    // below run after the mark is back.
    for (QAction* a : {mnu0_play, mnu0_stop})
        connect(a, &QAction::triggered, a, [a](bool checked) { a->setChecked(!checked); });
    for (int i : {0, 1, 2, 5, 6, 7, 8})
        connect(cmdPlay[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, i] { cmdPlay_Click(i); });
    // A value set from code runs the click behaviour too, exactly once.
    for (int i = 0; i < 3; ++i)
        connect(chkMode[static_cast<std::size_t>(i)], &QPushButton::toggled, this, [this, i] { chkMode_Click(i); });

    connectPlaylistHandlers();

    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });

    connect(mnu0_play, &QAction::triggered, this, [this] { step([&] { PlaySong(); }); });
    connect(mnu0_stop, &QAction::triggered, this, [this] { step([&] { StopSong(); }); });
    connect(mnu0_prev, &QAction::triggered, this, [this] {
        intPlaying = kTrue;
        step([&] { PrevSong(); });
    });
    connect(mnu0_next, &QAction::triggered, this, [this] {
        intPlaying = kTrue;
        step([&] { NextSong(); });
    });
    connect(mnu0_quit, &QAction::triggered, this, [this] { close(); });
    connect(mnu0_about, &QAction::triggered, this, [this] { mnu0_about_Click(); });
}

void frmMain::applyGeometry() {
    const QSize client(px(Width()), px(height_ - kNonClientHeight));
    setFixedSize(client);
    asked_ = QPoint(px(left_), px(top_));
    move(asked_);
}

QPoint keepOnScreen(const QRect& frame, const QList<QRect>& areas) {
    if (areas.isEmpty()) return frame.topLeft();
    for (const QRect& area : areas)
        if (area.contains(frame)) return frame.topLeft();
    // The screen that shows most of the window, else the closest one.
    auto distance = [&](const QRect& area) {
        const int dx = std::max({area.left() - frame.right(), frame.left() - area.right(), 0});
        const int dy = std::max({area.top() - frame.bottom(), frame.top() - area.bottom(), 0});
        return static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
    };
    const QRect* best = &areas.front();
    long long bestShown = -1, bestDistance = 0;
    for (const QRect& area : areas) {
        const QRect shown = area.intersected(frame);
        const long long size = shown.isEmpty() ? 0 : static_cast<long long>(shown.width()) * shown.height();
        const long long d = distance(area);
        if (size > bestShown || (size == bestShown && d < bestDistance)) {
            best = &area;
            bestShown = size;
            bestDistance = d;
        }
    }
    // Just enough to be wholly inside; the top-left edge wins where the
    // window is larger than the area.
    const int x = std::max(best->left(), std::min(frame.left(), best->right() + 1 - frame.width()));
    const int y = std::max(best->top(), std::min(frame.top(), best->bottom() + 1 - frame.height()));
    return {x, y};
}

QMargins frmMain::frameMargins() const {
    // Before the window manager has framed the window once, the frame is
    // taken to be the layout's non-client height, all of it above.
    return frame_.isNull() ? QMargins(0, px(kNonClientHeight), 0, 0) : frame_;
}

QRect frmMain::outerFrame() const {
    // Hidden (in the tray), the window is where the program last put it or
    // the user last moved it: Metacity leaves the client of a window it
    // unmaps at its frame's origin, and a place read from there is off by
    // the frame.
    return QRect(isVisible() ? pos() : asked_, size().grownBy(frameMargins()));
}

MainFrame frmMain::dialogFrame() const { return {outerFrame(), frameMargins(), font(), windowIcon()}; }

void frmMain::learnFrame() {
    QWindow* handle = windowHandle();
    if (!handle || !handle->isExposed()) return;
    const QMargins margins = handle->frameMargins();
    if (!margins.isNull()) frame_ = margins;
}

void frmMain::placeOnScreen() {
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    const QRect saved(QPoint(px(left_), px(top_)), size().grownBy(frameMargins()));
    const QPoint place = keepOnScreen(saved, areas);
    asked_ = place;
    if (pos() != place) move(place);
}

namespace {
// A window coordinate must fit the window system's 16-bit range.
void checkCoordinate(double t) {
    if (!(std::fabs(t / kTwipsPerPixel) <= 32767)) fail("window coordinate out of range");
}
}  // namespace

void frmMain::setLeft(double t) {
    checkCoordinate(t);
    left_ = t;
    applyGeometry();
}
void frmMain::setTop(double t) {
    checkCoordinate(t);
    top_ = t;
    applyGeometry();
}
void frmMain::setHeight(double t) {
    height_ = t;
    applyGeometry();
}

void frmMain::setShpBarLeft(float t) {
    shpBarLeft_ = t;
    placeControl(shpBar, t, 520, 4100, 120);
}

int frmMain::chkValue(int index) const { return item(chkMode, index)->isChecked() ? 1 : 0; }

void frmMain::setChkValue(int index, int value) {
    if (value != 0 && value != 1) fail("a check box takes 0 or 1");
    item(chkMode, index)->setChecked(value == 1);
}

QString frmMain::listText(int index) const {
    QListWidgetItem* entry = List1->item(index);
    if (!entry) fail("no such entry");
    return entry->text();
}

int frmMain::selectedIndex() const {
    // The selection itself, not the current row: a drag with the left
    // button moves the selection and leaves the current row where it was
    // pressed.
    const QModelIndexList selected = List1->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.front().row();
}

void frmMain::selectEntry(int index) {
    if (index < 0 || index >= List1->count()) fail("no such entry");
    List1->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void frmMain::setTimer1(int interval) {
    if (interval == 0) Timer1->stop();
    else Timer1->start(interval);
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
    QApplication::quit();
}

void frmMain::showEvent(QShowEvent* event) {
    // Before the window is mapped: no task-bar button and a fixed frame,
    // each time it shows, at a place where all of it can be seen.
    services.windowManager.skipTaskbar(this);
    services.windowManager.keepFixedFrame(this);
    placeOnScreen();
    placing_ = true;
    if (!exposeWatched_ && windowHandle()) {
        exposeWatched_ = true;
        // Framed, the real frame is known: the window is placed again by it,
        // once a show (the window manager may have kept it inside the screen
        // its own way).
        new ExposeWatcher(windowHandle(), [this] {
            learnFrame();
            if (!placing_ || !isVisible()) return;
            placing_ = false;
            placeOnScreen();
        });
    }
    QWidget::showEvent(event);
}

void frmMain::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Only a move by the user changes the place the program keeps. Until the
    // window is on the screen, the moves reported are the window manager's
    // mapping and framing (places off by the frame among them); after it,
    // a place other than the one the program asked for is the user's.
    QWindow* handle = windowHandle();
    if (!isVisible() || !event->spontaneous() || !handle || !handle->isExposed()) return;
    learnFrame();
    if (pos() == asked_) return;
    asked_ = pos();
    if (pos().x() != px(left_)) left_ = twips(pos().x());
    if (pos().y() != px(top_)) top_ = twips(pos().y());
}

void frmMain::mousePressEvent(QMouseEvent* event) {
    trayWanted_ = false;
    idle_.ResetIdleCount();
    QWidget::mousePressEvent(event);
}

void frmMain::mouseMoveEvent(QMouseEvent* event) {
    idle_.ResetIdleCount();
    QWidget::mouseMoveEvent(event);
}

void frmMain::installInput(QWidget* control, std::function<bool(QEvent*)> handler) {
    inputFilters_.push_back(InputFilter::install(control, [this, handler = std::move(handler)](QEvent* event) {
        // The user has acted: a tray host that turns up later no longer takes the window away.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) trayWanted_ = false;
        return handler(event);
    }));
}

}  // namespace rux::ui
