#pragma once
// The view window: what the song plays, on two pages. 歌詞 shows the line
// being sung and the next, the part already heard in colour syllable by
// syllable; チャンネル shows the sixteen channels, each with its
// instrument, a small keyboard with the notes that sound and a level, and
// a click on a channel mutes it, a second solos it, a third lets it be
// heard again.
//
// Not modal, opened once from the tray menu; framed, kept on top and placed
// like the other dialogs (centred on the main window's frame, its bottom
// edge on that frame's), but resizable, and closed by its close box or
// Escape. Its size, place and page are kept in View.ini. Everything follows
// the player view's position, the point heard, so seeks, pauses and loop
// jumps are followed too; the window looks at it at most 30 times a second
// and only while it is shown, and once more at the time of a syllable that
// falls between two looks, so that it turns colour as it is heard. Closing it lets every channel be heard again;
// a new song forgets the mutes and solos.

#include "app/view_settings.h"
#include "platform/sound.h"
#include "playback/player_view.h"
#include "sequencer/channels.h"
#include "sequencer/lyrics.h"
#include "ui/closeguard.h"
#include "ui/services.h"

#include <QFont>
#include <QMargins>
#include <QRect>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rux::ui {

class frmView;

// The lyrics page's own drawing.
class LyricsPane : public QWidget {
public:
    explicit LyricsPane(frmView& view, QWidget* parent);
    int paints = 0;  // paint events so far

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    frmView& view_;
};

// The channels page's own drawing and clicks.
class ChannelsPane : public QWidget {
public:
    explicit ChannelsPane(frmView& view, QWidget* parent);
    int paints = 0;
    // The channel (0..15) whose row holds `y`; -1 outside the rows.
    int channelAt(int y) const;
    QRect rowRect(int channel) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    frmView& view_;
};

class frmView : public FixedDialog {
    Q_OBJECT
public:
    // Redraws at most this often a second.
    static constexpr int kRefreshesPerSecond = 30;
    static constexpr int kTickMs = 1000 / kRefreshesPerSecond + 1;

    // `moduleStart`: the module songs are played as, asked at each new song.
    // `mainFrame` and `mainMargins`: the main window's frame as it is now.
    frmView(playback::PlayerView& player, Services services, platform::Sound* sound,
            std::function<sequencer::ModuleStart()> moduleStart, bool onTop, const QRect& mainFrame,
            const QMargins& mainMargins, const QFont& font);

    // Reads View.ini, places the window; topmost when asked.
    void Form_Load();
    // Writes View.ini, lets every channel be heard, hides and lets go; runs once.
    void Form_Unload();
    bool unloaded() const { return unloaded_; }

    // One look at the player: a new song is read, the pages redrawn where
    // what they show changed. The timer's, while shown; tests call it too.
    void tick();
    // A click on channel 0..15's row.
    void channelClick(int channel);

    // What the pages show.
    const sequencer::Lyrics& lyrics() const { return lyrics_; }
    const std::vector<std::vector<QString>>& lyricTexts() const { return texts_; }  // by line, by syllable
    sequencer::LyricPlace lyricPlace() const { return place_; }
    const sequencer::ChannelsAt* channels() const { return channels_.get(); }
    const sequencer::ChannelMutes& mutes() const { return mutes_; }
    QString channelName(int channel) const;
    bool timerRunning() const { return timer_.isActive(); }
    // The wake-up set for the next syllable when it falls between two of
    // the timer's looks (its delay in ms), or -1.
    int syllableWakeMs() const { return syllableTimer_.isActive() ? syllableTimer_.interval() : -1; }
    // The line of text the lyrics page shows for `line` (empty past the end).
    QString lineText(int line) const;

    QTabWidget* tabPages = nullptr;
    LyricsPane* picLyrics = nullptr;
    ChannelsPane* picChannels = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void framed() override;

private:
    void loadSong(const std::string& path);
    app::ViewSettings shownSettings() const;

    playback::PlayerView& player_;
    Services services_;
    platform::Sound* sound_;
    std::function<sequencer::ModuleStart()> moduleStart_;
    bool onTop_;
    QRect mainFrame_;
    QMargins mainMargins_;
    bool placed_ = false;  // View.ini gave the place
    bool unloaded_ = false;
    QTimer timer_;
    QTimer syllableTimer_;  // one shot, at the next syllable's time

    std::string path_;  // the song shown
    std::shared_ptr<const sequencer::smf::Song> song_;
    sequencer::Lyrics lyrics_;
    std::vector<std::vector<QString>> texts_;
    sequencer::LyricPlace place_;
    std::unique_ptr<sequencer::ChannelsAt> channels_;
    sequencer::ChannelMutes mutes_;
    double shownMs_ = -1;
};

}  // namespace rux::ui
