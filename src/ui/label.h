#pragma once
// A label whose caption may hold NUL characters: it keeps the whole text
// and shows the part before the first NUL; kept within a width, it cuts a
// longer text with "…" and shows it whole in its tip.

#include "playback/player_state.h"

#include <QLabel>

namespace rux::ui {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void setCaption(const QString& caption) {
        caption_ = caption;
        refresh();
        emit captionChanged();
    }
    // Keeps the text within `width` pixels (0: no limit): a longer caption
    // is cut with "…" and shows whole in the label's tip.
    void setFitWidth(int width) {
        fitWidth_ = width;
        refresh();
    }
    // The tip of a label kept within a width: shown after the whole caption
    // when that is cut, alone when it is not.
    void setTip(const QString& tip) {
        tip_ = tip;
        refresh();
    }
    bool cut() const { return cut_; }
    // A label sized to its text follows each new caption.
    void setAutoSize(bool on) {
        autoSize_ = on;
        if (on) adjustSize();
    }
    const QString& caption() const { return caption_; }

signals:
    void captionChanged();

private:
    void refresh() {
        QString text = visiblePart(caption_);
        cut_ = false;
        if (fitWidth_ > 0) {
            const QString fitted = fontMetrics().elidedText(text, Qt::ElideRight, fitWidth_);
            cut_ = fitted != text;
            setToolTip(cut_ ? (tip_.isEmpty() ? text : text + QLatin1Char('\n') + tip_) : tip_);
            text = fitted;
        }
        setText(text);
        if (autoSize_) adjustSize();
    }

    QString caption_;
    QString tip_;
    int fitWidth_ = 0;
    bool cut_ = false;
    bool autoSize_ = false;
};

}  // namespace rux::ui
