#include "ui/frmProp.h"

#include "rux/codepage.h"
#include "platform/files.h"
#include "platform/windowmanager.h"
#include "playlist/properties_text.h"
#include "playlist/title_reader.h"
#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/layout.h"

#include <QCloseEvent>
#include <QPalette>

namespace rux::ui {

namespace {

const QColor kBlack(0, 0, 0);
const QColor kLightGrey(224, 224, 224);

void colour(QWidget* w, bool opaque) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, kBlack);
    p.setColor(QPalette::WindowText, kLightGrey);
    w->setPalette(p);
    w->setAutoFillBackground(opaque);
}

}  // namespace

frmProp::frmProp(QWidget* owner, PlayerState& state, platform::Files& files, platform::WindowManager& windowManager)
    : FixedDialog(owner), state_(state), files_(files), windowManager_(windowManager) {
    // A fixed dialog frame: a title, no minimise, maximise or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowSystemMenuHint);
    setObjectName(QStringLiteral("frmProp"));
    if (owner) {
        setFont(owner->font());
        setWindowIcon(owner->windowIcon());
    }
    // The inside of the dialog, 3600 x 1395 twips: the buttons' row ends
    // at 1325.
    setFixedSize(px(3600), px(1395));

    lblS = new QLabel(this);
    lblS->setObjectName(QStringLiteral("lblS"));
    lblS->setFrameShape(QFrame::Box);
    lblS->setLineWidth(1);
    colour(lblS, true);
    place(lblS, 0, 15, 3600, 915);

    struct LabelPlace {
        int index;
        int left, top, width, height;
        bool opaque;
        const char* text;
    };
    const LabelPlace labels[] = {
        {8, 60, 60, 3435, 420, true, ""},
        {3, 60, 480, 660, 180, true, "File Size"},
        {6, 900, 480, 270, 180, false, ""},
        {4, 60, 660, 705, 180, true, "File Date"},
        {5, 900, 660, 270, 180, false, ""},
    };
    for (const auto& l : labels) {
        auto* label = new Label(this);
        label->setObjectName(QStringLiteral("lblProp(%1)").arg(l.index));
        colour(label, l.opaque);
        place(label, l.left, l.top, l.width, l.height);
        label->setCaption(QString::fromUtf8(l.text));
        // The title wraps onto a second line, so a short one sits on the
        // first line rather than between the two; the others follow their
        // text.
        if (l.index == 8) {
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else {
            label->setAutoSize(true);
        }
        lblProp[static_cast<std::size_t>(l.index)] = label;
    }

    auto button = [&](const char* name, const QString& caption, int left) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        // Enter presses the default button, whichever button has the focus,
        // so that Enter never deletes.
        b->setAutoDefault(false);
        place(b, left, 1005, 1335, 320);
        return b;
    };
    cmdDel = button("cmdDel", QStringLiteral("削除"), 420);
    cmdOK = button("cmdOK", QStringLiteral("OK"), 1140);
    cmdCancel = button("cmdCancel", QStringLiteral("ｷｬﾝｾﾙ"), 1860);
    connect(cmdDel, &QPushButton::clicked, this, [this] { cmdDel_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void frmProp::Form_Load() {
    strPropFile = item(state_.strFileNames, state_.intCurIndex);
    const QString title = playlist::GetMidiTitle(files_, state_.strFolder, strPropFile);
    DisableCloseMenu(windowManager_, this);
    lblProp[8]->setCaption(title != platform::displayName(strPropFile) ? title : QStringLiteral("タイトルなし"));
    // What cannot be found out about the file stays blank.
    const auto info = files_.fileInfo(state_.strFolder + strPropFile);
    shownFile = info;
    lblProp[6]->setCaption(info ? playlist::sizeText(info->size) : QString());
    lblProp[5]->setCaption(info ? playlist::modifiedText(info->modifiedSecs) : QString());
    const bool deleteMode = state_.intDeleteMode != 0;
    cmdOK->setVisible(!deleteMode);
    cmdDel->setVisible(deleteMode);
    cmdCancel->setVisible(deleteMode);
    cancelButton_ = deleteMode ? cmdCancel : cmdOK;
    cancelButton_->setDefault(true);
    cancelButton_->setFocus();
    setWindowTitle(playlist::propertiesCaption(strPropFile, deleteMode));
}

void frmProp::Form_Activate() {
    if (state_.intOnTop == 1) windowManager_.setTopmost(this, true);
}

void frmProp::Form_Unload() {
    if (state_.intOnTop == 1) windowManager_.setTopmost(this, false);
}

void frmProp::cmdOK_Click() { unload(); }

void frmProp::cmdCancel_Click() { unload(); }

void frmProp::cmdDel_Click() {
    // A file put under the name since the dialog showed it is kept, and so
    // is one that appeared where there was none: the folder's new scan shows
    // what is there now.
    step([&] {
        if (shownFile) files_.removeFile(state_.strFolder + strPropFile, *shownFile);
    });
    state_.intDeleteMode = 0;
    unload();
}

void frmProp::unload() {
    step([&] { Form_Unload(); });
    done(0);
}

void frmProp::reject() {
    if (cancelButton_ && cancelButton_->isVisible()) cancelButton_->click();
}

bool frmProp::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) step([&] { Form_Activate(); });
    return FixedDialog::event(event);
}

void frmProp::showEvent(QShowEvent* event) {
    // No task-bar button and a fixed frame, like the main window.
    windowManager_.skipTaskbar(this);
    windowManager_.keepFixedFrame(this);
    // No place of its own: the window manager centres a dialog over the
    // window it belongs to, from the frames it drew itself. The toolkit's
    // own centring (QDialog's) works from its idea of the main window's
    // frame, which is off until that frame has been moved once.
    QWidget::showEvent(event);
}

}  // namespace rux::ui
