// The view window: lyrics and channels.

#include "ui/frmView.h"

#include "platform/files.h"
#include "platform/windowmanager.h"
#include "rux/codepage.h"
#include "rux/steps.h"
#include "sequencer/player.h"
#include "ui/pictures.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <new>

namespace rux::ui {

namespace {

const QColor kSung(208, 0, 64);       // the part of a line already heard
const QColor kNextLine(128, 128, 128);
const QColor kLit(255, 128, 0);       // a sounding key
const QColor kLevel(0, 160, 64);
// Also replaces the lit key and level colours of a channel that is silenced, so its notes still
// show but in grey.
const QColor kMutedText(160, 160, 160);
const QColor kSolo(0, 96, 208);

// Works on the position within the octave, counting from C as 0: key 61 gives 61 % 12 = 1, a black
// key, and key 60 gives 0, a white one.
bool blackKey(int key) {
    switch (key % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
    }
}

}  // namespace

// The white Window colour is filled in by Qt before each paint event, so paintEvent draws only
// text and never has to erase the previous syllables.
LyricsPane::LyricsPane(frmView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("picLyrics");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

void LyricsPane::paintEvent(QPaintEvent*) {
    ++paints;
    QPainter painter(this);
    QFont big = font();
    big.setPointSizeF(font().pointSizeF() * 1.8);
    if (view_.lyrics().empty()) {
        painter.setPen(kNextLine);
        // channels() is set only once a song has been read, so it tells a song without lyrics from
        // no song at all. The message keeps the ordinary font because the big one is set further
        // down.
        painter.drawText(rect(), Qt::AlignCenter,
                         view_.channels() ? QStringLiteral("この曲には歌詞がありません") : QStringLiteral("演奏中の曲はありません"));
        return;
    }
    painter.setFont(big);
    const QFontMetrics metrics(big);
    const sequencer::LyricPlace place = view_.lyricPlace();
    const auto& texts = view_.lyricTexts();
    const int lineHeight = metrics.height() * 3 / 2;
    // The two lines share the middle of the pane: with a height of 200 and a line height of 45,
    // the sung line starts at 55 and the next at 100. A very low pane starts at 0.
    const int top = std::max(0, height() / 2 - lineHeight);
    // The line being sung: the heard syllables in colour.
    if (place.line >= 0 && place.line < static_cast<int>(texts.size())) {
        const auto& syllables = texts[static_cast<std::size_t>(place.line)];
        QString sung, rest;
        for (int i = 0; i < static_cast<int>(syllables.size()); ++i)
            (i < place.sung ? sung : rest) += syllables[static_cast<std::size_t>(i)];
        // Measured over the whole line, not the sung part, so the text stays put while syllables
        // pass from one colour to the other. A line too wide for the pane starts at 4 and is cut
        // off on the right.
        const int width = metrics.horizontalAdvance(sung + rest);
        const int x = std::max(4, (this->width() - width) / 2);
        const int baseline = top + metrics.ascent();
        painter.setPen(kSung);
        painter.drawText(x, baseline, sung);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(x + metrics.horizontalAdvance(sung), baseline, rest);
    }
    // The next line, in grey.
    const QString next = view_.lineText(place.line + 1);
    if (!next.isEmpty()) {
        painter.setPen(kNextLine);
        const int x = std::max(4, (width() - metrics.horizontalAdvance(next)) / 2);
        painter.drawText(x, top + lineHeight + metrics.ascent(), next);
    }
}

ChannelsPane::ChannelsPane(frmView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("picChannels");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

// Whole pixels only: a height of 330 gives rows of 20, and the last 10 pixels belong to no
// channel. channelAt must use the same row height, or clicks would land on the wrong channel.
QRect ChannelsPane::rowRect(int channel) const {
    const int rowHeight = std::max(1, height() / 16);
    return QRect(0, channel * rowHeight, width(), rowHeight);
}

int ChannelsPane::channelAt(int y) const {
    const int rowHeight = std::max(1, height() / 16);
    const int row = y / rowHeight;
    // The test on y itself is needed because integer division rounds towards zero: y = -5 with
    // rows of 20 would otherwise count as row 0.
    return y >= 0 && row < 16 ? row : -1;
}

void ChannelsPane::paintEvent(QPaintEvent*) {
    ++paints;
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int numberWidth = metrics.horizontalAdvance(QStringLiteral("16 S")) + 8;
    const int nameWidth = std::max(80, width() * 3 / 10);
    const int levelWidth = std::max(30, width() / 10);
    const int keysLeft = numberWidth + nameWidth;
    // At least one pixel for each of the 128 keys. In a narrow window the minimum widths win, and
    // the right end of the row runs out of the pane.
    const int keysWidth = std::max(128, width() - keysLeft - levelWidth - 8);
    const sequencer::ChannelsAt* channels = view_.channels();
    for (int ch = 0; ch < 16; ++ch) {
        const QRect row = rowRect(ch).adjusted(0, 1, 0, -1);
        const auto state = view_.mutes().state(ch);
        // Bit ch of the mask is set when the channel is silent. This is the same mask channelClick
        // gives to the sound, so the greyed rows match what was asked of it.
        const bool heard = !((view_.mutes().silenced() >> ch) & 1u);
        painter.setPen(heard ? palette().color(QPalette::WindowText) : kMutedText);
        const QString mark = state == sequencer::ChannelMutes::State::Muted  ? QStringLiteral(" M")
                             : state == sequencer::ChannelMutes::State::Solo ? QStringLiteral(" S")
                                                                              : QString();
        // Colours the number and its mark only; the pen is set again before the name is drawn.
        if (state == sequencer::ChannelMutes::State::Solo) painter.setPen(kSolo);
        painter.drawText(QRect(row.left() + 4, row.top(), numberWidth, row.height()), Qt::AlignVCenter,
                         QString::number(ch + 1) + mark);
        painter.setPen(heard ? palette().color(QPalette::WindowText) : kMutedText);
        painter.drawText(QRect(numberWidth, row.top(), nameWidth - 4, row.height()), Qt::AlignVCenter,
                         metrics.elidedText(view_.channelName(ch), Qt::ElideRight, nameWidth - 4));
        // The keyboard: one narrow key a note, the sounding ones lit.
        const sequencer::ChannelState* c = channels ? &channels->channel(ch) : nullptr;
        for (int key = 0; key < 128; ++key) {
            // Each edge is computed from the key number rather than by adding a rounded width, so
            // rounding does not pile up and each key begins where the one before ends. With 200
            // pixels, key 0 covers 0 to 1 and key 1 covers 1 to 3.
            const int x0 = keysLeft + key * keysWidth / 128, x1 = keysLeft + (key + 1) * keysWidth / 128;
            QColor colour = blackKey(key) ? QColor(64, 64, 64) : QColor(240, 240, 240);
            if (c && c->notes.test(static_cast<std::size_t>(key))) colour = heard ? kLit : kMutedText;
            painter.fillRect(QRect(x0, row.top(), std::max(1, x1 - x0), row.height()), colour);
        }
        painter.setPen(QColor(192, 192, 192));
        painter.drawRect(QRect(keysLeft, row.top(), keysWidth, row.height() - 1));
        // The level.
        const int levelLeft = keysLeft + keysWidth + 6;
        painter.fillRect(QRect(levelLeft, row.top() + 2, levelWidth, row.height() - 4), QColor(232, 232, 232));
        const double level = c ? c->level() : 0;
        painter.fillRect(QRect(levelLeft, row.top() + 2, static_cast<int>(levelWidth * level), row.height() - 4),
                         heard ? kLevel : kMutedText);
    }
}

void ChannelsPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int ch = channelAt(static_cast<int>(event->position().y()));
    if (ch >= 0) view_.channelClick(ch);
}

frmView::frmView(playback::PlayerView& player, Services services, platform::Sound* sound,
                 std::function<sequencer::ModuleStart()> moduleStart, bool onTop, const QRect& mainFrame,
                 const QMargins& mainMargins, const QFont& font)
    : FixedDialog(nullptr), player_(player), services_(services), sound_(sound), moduleStart_(std::move(moduleStart)),
      onTop_(onTop), mainFrame_(mainFrame), mainMargins_(mainMargins) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Rux 表示"));
    setModal(false);
    setFont(font);
    setMinimumSize(app::ViewSettings::kMinWidth, app::ViewSettings::kMinHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    tabPages = new QTabWidget(this);
    tabPages->setObjectName("tabPages");
    picLyrics = new LyricsPane(*this, tabPages);
    picChannels = new ChannelsPane(*this, tabPages);
    tabPages->addTab(picLyrics, QStringLiteral("歌詞"));
    tabPages->addTab(picChannels, QStringLiteral("チャンネル"));
    layout->addWidget(tabPages);
    timer_.setInterval(kTickMs);
    timer_.setTimerType(Qt::PreciseTimer);
    // Connected after the tabs are added, like the other signals here, so building the pages does
    // not trigger a look at the player.
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    syllableTimer_.setSingleShot(true);
    syllableTimer_.setTimerType(Qt::PreciseTimer);
    connect(&syllableTimer_, &QTimer::timeout, this, [this] { tick(); });
    // A look at once on a page change, because the wake-up for the next syllable is set only while
    // the lyrics page is in front.
    connect(tabPages, &QTabWidget::currentChanged, this, [this] { tick(); });
    // The same song started again forgets the mutes as a new one does (the player has).
    connect(&player_.viewSignals(), &playback::PlayerViewSignals::songStarted, this, [this] {
        mutes_.clear();
        picChannels->update();
    });
}

void frmView::Form_Load() {
    const app::ViewSettings s = app::readViewSettings(services_.runtime, services_.files);
    resize(s.width, s.height);
    tabPages->setCurrentIndex(s.page == app::ViewSettings::Page::Channels ? 1 : 0);
    // A stored place counts only when both coordinates are there. placed_ then keeps framed() from
    // moving the window back to the main window.
    if (s.left && s.top) {
        placed_ = true;
        move(*s.left, *s.top);
    } else {
        placeByMainFrame(MainFrame{mainFrame_, mainMargins_, font(), windowIcon()});
    }
    setWindowIcon(QIcon(QPixmap::fromImage(pictures::windowIcon())));
    if (onTop_) services_.windowManager.setTopmost(this, true);
    tick();
}

void frmView::framed() {
    if (!placed_) placeByMainFrame(MainFrame{mainFrame_, mainMargins_, font(), windowIcon()});
}

// x() and y() include the window frame while width() and height() do not, which is just how move()
// and resize() take them in Form_Load. The page follows the order in which the tabs were added.
app::ViewSettings frmView::shownSettings() const {
    app::ViewSettings s;
    s.left = x();
    s.top = y();
    s.width = std::max(width(), app::ViewSettings::kMinWidth);
    s.height = std::max(height(), app::ViewSettings::kMinHeight);
    s.page = tabPages->currentIndex() == 1 ? app::ViewSettings::Page::Channels : app::ViewSettings::Page::Lyrics;
    return s;
}

void frmView::Form_Unload() {
    // The close box and Escape both lead here, and deletion waits for the event loop, so a second
    // call can still arrive and must do nothing.
    if (unloaded_) return;
    unloaded_ = true;
    timer_.stop();
    syllableTimer_.stop();
    step([&] { app::writeViewSettings(services_.runtime, services_.files, shownSettings()); });
    // Nothing shows the mutes any more: every channel is heard again.
    if (sound_ && mutes_.silenced() != 0) sound_->setMutedChannels(0);
    mutes_.clear();
    if (onTop_) services_.windowManager.setTopmost(this, false);
    hide();
    deleteLater();
}

void frmView::loadSong(const std::string& path) {
    // Set before anything can fail: tick() then sees the path as known and does not read an
    // unreadable file again at every look. The members reset below leave an empty window on each
    // early return.
    path_ = path;
    song_.reset();
    lyrics_ = {};
    texts_.clear();
    place_ = {};
    channels_.reset();
    mutes_.clear();  // the player forgets them at each open too
    // No real position equals -1, so the next tick counts as moved even at 0 ms and brings the
    // channels to the start.
    shownMs_ = -1;
    if (path.empty()) return;
    try {
        const auto bytes = services_.files.readFile(path, static_cast<std::size_t>(sequencer::kMaxFileBytes));
        if (!bytes) return;
        auto song = sequencer::smf::read(*bytes);
        if (!song) return;
        song_ = std::make_shared<const sequencer::smf::Song>(std::move(*song));
    } catch (const std::bad_alloc&) {
        return;
    }
    // The title rule over all the words at once, then each syllable by its choice.
    const platform::TextEncoding encoding = platform::guessEncoding(sequencer::lyricBytes(*song_));
    lyrics_ = sequencer::extractLyrics(*song_, encoding == platform::TextEncoding::Cp932);
    for (const auto& line : lyrics_.lines) {
        auto& texts = texts_.emplace_back();
        for (const auto& s : line.syllables) texts.push_back(platform::decodeAs(encoding, s.text));
    }
    channels_ = std::make_unique<sequencer::ChannelsAt>(song_, moduleStart_ ? moduleStart_() : sequencer::ModuleStart{});
}

void frmView::tick() {
    const std::string path = player_.openSongPath();
    // Kept in a variable because loadSong changes path_. It also forces a repaint when the new
    // song's lyric place happens to equal the old one.
    const bool newSong = path != path_;
    if (newSong) loadSong(path);
    const double ms = song_ ? static_cast<double>(player_.songPositionMs().value_or(0)) : 0;
    const bool moved = ms != shownMs_;
    shownMs_ = ms;
    const sequencer::LyricPlace place = sequencer::lyricPlaceAt(lyrics_, ms);
    const bool placeChanged = place != place_;
    place_ = place;
    // Done whichever page is in front, so the channels are already at the right time when their
    // page is opened.
    if (channels_ && moved) channels_->moveTo(ms);
    // Only the page in sight is drawn, and only when what it shows moved.
    if (tabPages->currentWidget() == picLyrics && (placeChanged || newSong)) picLyrics->update();
    // The next syllable before the timer's next look: a wake-up at its time.
    syllableTimer_.stop();
    // The check on timer_ keeps a tick made while the window is hidden from setting a wake-up.
    if (timer_.isActive() && tabPages->currentWidget() == picLyrics && player_.playerStatus() == playback::PlayerView::Status::Playing &&
        place_.line >= 0) {
        const auto& lines = lyrics_.lines;
        const auto line = static_cast<std::size_t>(place_.line);
        const auto sung = static_cast<std::size_t>(place_.sung);
        // The first syllable not yet heard: with 2 of 5 sung, index 2; with all 5 sung, the first
        // of the next line. front() requires that line to hold at least one syllable.
        const sequencer::LyricSyllable* next = sung < lines[line].syllables.size() ? &lines[line].syllables[sung]
                                               : line + 1 < lines.size()          ? &lines[line + 1].syllables.front()
                                                                                   : nullptr;
        const double wait = next ? next->ms - ms : -1;
        // Rounded up so as not to wake before the syllable: 12.3 ms becomes 13. A wait of 40 ms
        // sets nothing, because the regular look after 34 ms comes first and then finds about 6 ms
        // left.
        if (wait > 0 && wait < kTickMs) syllableTimer_.start(static_cast<int>(std::ceil(wait)));
    }
    if (tabPages->currentWidget() == picChannels && (moved || newSong)) picChannels->update();
}

void frmView::channelClick(int channel) {
    if (!channels_) return;
    mutes_.click(channel);
    // The whole mask is sent, not just the clicked channel, since a solo changes what is heard of
    // the others.
    if (sound_) sound_->setMutedChannels(mutes_.silenced());
    // Asked for here because tick() repaints this page only when the position moves, which it does
    // not during a pause.
    picChannels->update();
}

QString frmView::channelName(int channel) const {
    return channels_ ? QString::fromStdString(channels_->name(channel)) : QString();
}

QString frmView::lineText(int line) const {
    // The pane asks for the line after the current one without checking, and relies on the empty
    // answer at the end of the song.
    if (line < 0 || line >= static_cast<int>(texts_.size())) return {};
    QString text;
    for (const QString& s : texts_[static_cast<std::size_t>(line)]) text += s;
    return text;
}

void frmView::showEvent(QShowEvent* event) {
    services_.windowManager.skipTaskbar(this);
    FixedDialog::showEvent(event);
    if (!unloaded_) {
        // Brings the contents up to date before the first paint instead of one timer interval
        // later. After Form_Unload the timer must stay off.
        tick();
        timer_.start();
    }
}

void frmView::hideEvent(QHideEvent* event) {
    timer_.stop();
    syllableTimer_.stop();
    FixedDialog::hideEvent(event);
}

void frmView::closeEvent(QCloseEvent* event) {
    // Qt's own closing is refused because Form_Unload saves the settings, hides the window and
    // schedules its deletion itself.
    event->ignore();
    Form_Unload();
}

void frmView::reject() { Form_Unload(); }

}  // namespace rux::ui
