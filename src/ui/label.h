#pragma once
// A label whose caption may hold NUL characters: it keeps the whole text
// and shows the part before the first NUL.

#include "playback/player_state.h"

#include <QLabel>

namespace rux::ui {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void setCaption(const QString& caption) {
        caption_ = caption;
        setText(visiblePart(caption));
        if (autoSize_) adjustSize();
        emit captionChanged();
    }
    // A label sized to its text follows each new caption.
    void setAutoSize(bool on) {
        autoSize_ = on;
        if (on) adjustSize();
    }
    const QString& caption() const { return caption_; }

signals:
    void captionChanged();

private:
    QString caption_;
    bool autoSize_ = false;
};

}  // namespace rux::ui
