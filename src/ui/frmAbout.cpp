// The settings dialog.

#include "ui/frmAbout.h"

#include "ui/pictures.h"
#include "platform/shell.h"
#include "platform/windowmanager.h"
#include "playback/player_state.h"
#include "rux/numbers.h"
#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/layout.h"
#include "rux/version.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>
#include <QWindow>

namespace rux::ui {

namespace {

constexpr std::uint16_t kBackspace = 8;

// Whatever reaches the box by other roads (the context menu's paste, a
// middle-click paste) loses its non-digits the same way.
class DigitsOnly : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        QString digits;
        int newPos = pos;
        for (int i = 0; i < input.size(); ++i) {
            if (input[i] >= u'0' && input[i] <= u'9') digits += input[i];
            else if (i < pos) --newPos;
        }
        if (digits.size() > DigitBox::kMaxChars) return Invalid;
        input = digits;
        pos = newPos;
        return Acceptable;
    }
};

// The client area holds the controls down to the OK button's bottom edge
// (1940) with the same margin below it as above the band.
constexpr double kClientHeight = 2010;

}  // namespace

QString versionText() {
    return QString::fromUtf8(version::kProduct) + QStringLiteral(" ver ") + QString::number(version::kMajor) + "." +
           QString::number(version::kMinor) + "." + QString::number(version::kRevision);
}

DigitBox::DigitBox(QWidget* parent) : QLineEdit(parent) {
    // Three characters at most for what the user enters; a text the program
    // sets (a hand-edited 1000 seconds) is shown whole, so the limit is kept
    // here rather than by maxLength, which would cut that text.
    setValidator(new DigitsOnly(this));
    setAcceptDrops(false);
}

std::uint16_t DigitBox::txtTimer_KeyPress(std::uint16_t keyAscii) {
    if (keyAscii != kBackspace && (keyAscii < u'0' || keyAscii > u'9')) return 0;
    return keyAscii;
}

void DigitBox::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        // Pasted text goes through the key rule character by character; what
        // does not fit the three characters is cut off by the box.
        QString digits;
        for (QChar c : QApplication::clipboard()->text())
            if (txtTimer_KeyPress(c.unicode()) != 0 && c.unicode() != kBackspace) digits += c;
        insert(digits.left(std::max<qsizetype>(0, room())));
        return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text[0].isPrint()) {
        if (txtTimer_KeyPress(text[0].unicode()) == 0) return;
        if (room() <= 0) return;  // a fourth character cannot be typed
    }
    QLineEdit::keyPressEvent(event);
}

qsizetype DigitBox::room() const { return kMaxChars - (text().size() - selectedText().size()); }

void DigitBox::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // txtTimer_GotFocus: the whole text is selected.
    setSelection(0, static_cast<int>(text().size()));
}

frmAbout::frmAbout(const MainFrame& main, std::function<void()> stored, PlayerState& state, Services services)
    : FixedDialog(nullptr), main_(main), stored_(std::move(stored)), state_(state), services_(services) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Rux 設定"));
    setWindowIcon(main.icon);
    setModal(false);
    setFont(main.font);
    setFixedSize(px(kWidth), px(kClientHeight));

    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setFrameShape(QFrame::Box);
    Label2->setLineWidth(1);
    colour(Label2, QColor(224, 224, 224), QColor(0, 0, 0));
    place(Label2, 0, 15, 3795, 915);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName("imgIcon");
    imgIcon->setScaledContents(true);
    place(imgIcon, 240, 180, 480, 480);

    auto label = [&](const char* name, double left, double top, const QColor& text) {
        auto* l = new Label(this);
        l->setObjectName(name);
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->setAutoFillBackground(false);
        colour(l, text);
        l->move(px(left), px(top));
        l->setAutoSize(true);
        return l;
    };
    lblTV = label("lblTV", 840, 120, QColor(224, 224, 224));
    lblCR = label("lblCR", 840, 360, QColor(224, 224, 224));
    lblURL = label("lblURL", 840, 600, QColor(0, 192, 192));
    QFont link;
    link.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    link.setPointSize(9);
    link.setUnderline(true);
    lblURL->setFont(link);
    lblURL->setCursor(Qt::PointingHandCursor);
    lblURL->setCaption(QString::fromUtf8(version::kHomePage));
    lblURL->installEventFilter(this);

    chkTimer = new QCheckBox(QStringLiteral("自動的にタスクトレイへ"), this);
    chkTimer->setObjectName("chkTimer");
    place(chkTimer, 360, 1080, 2055, 195);
    txtTimer = new DigitBox(this);
    txtTimer->setObjectName("txtTimer");
    place(txtTimer, 2460, 1020, 375, 270);
    Label1 = new Label(this);
    Label1->setObjectName("Label1");
    Label1->move(px(2940), px(1080));
    Label1->setAutoSize(true);
    Label1->setCaption(QStringLiteral("秒後"));
    chkTT = new QCheckBox(QStringLiteral("ツールチップを表示"), this);
    chkTT->setObjectName("chkTT");
    place(chkTT, 360, 1380, 1815, 195);
    chkTM = new QCheckBox(QStringLiteral("常に前面に表示"), this);
    chkTM->setObjectName("chkTM");
    place(chkTM, 360, 1680, 1575, 195);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    place(cmdOK, 2340, 1620, 1335, 320);
    Label2->lower();

    // A value set from code runs the click behaviour too, exactly once.
    connect(chkTimer, &QCheckBox::toggled, this, [this] { chkTimer_Click(); });
    connect(txtTimer, &QLineEdit::textChanged, this, [this] { txtTimer_Change(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
}

void frmAbout::Form_Load() {
    DisableCloseMenu(services_.windowManager, this);
    chkTT->setChecked((state_.intHideTips ^ 1) == 1);
    chkTM->setChecked(state_.intOnTop == 1);
    chkTimer->setChecked(state_.intAutoTray == 1);
    txtTimer->setText(QString::number(state_.intTraySeconds));
    if (state_.intAutoTray == 0) txtTimer->setEnabled(false);
    placeByMain();
    imgIcon->setPixmap(QPixmap::fromImage(pictures::windowIcon()));
    lblTV->setCaption(versionText());
    lblCR->setCaption(QString::fromUtf8(version::kCopyright));
    if (state_.intOnTop == 1) services_.windowManager.setTopmost(this, true);
}

void frmAbout::placeByMain() {
    // From the frames on the screen: the main window's as it was last shown.
    const QPoint at = placeByMainFrame(main_);
    left_ = twips(at.x());
    top_ = twips(at.y());
}

void frmAbout::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    if (state_.intOnTop == 1) services_.windowManager.setTopmost(this, false);
    state_.intHideTips = static_cast<std::int16_t>((chkTT->isChecked() ? 1 : 0) ^ 1);
    state_.intOnTop = chkTM->isChecked() ? 1 : 0;
    step([&] {
        if (stored_) stored_();
    });
    state_.intAutoTray = chkTimer->isChecked() ? 1 : 0;
    // Three digits always fit; the rule of the numbers still holds.
    step([&] { state_.intTraySeconds = cint(numericValue(txtTimer->text().toStdString())); });
    state_.intIdleCount = state_.intTraySeconds;
    hide();
    deleteLater();
}

void frmAbout::chkTimer_Click() {
    if (!chkTimer->isChecked()) {
        step([&] { txtTimer->setEnabled(false); });
        return;
    }
    step([&] { txtTimer->setEnabled(true); });
    // Fails harmlessly while the dialog is not shown yet.
    step([&] {
        if (isVisible()) txtTimer->setFocus(Qt::OtherFocusReason);
    });
}

void frmAbout::txtTimer_Change() {
    step([&] {
        if (txtTimer->text().size() == 3 && isVisible()) chkTT->setFocus(Qt::OtherFocusReason);
    });
}

void frmAbout::lblURL_Click() { services_.shell.openAddress(lblURL->caption()); }

void frmAbout::cmdOK_Click() { Form_Unload(); }

void frmAbout::showEvent(QShowEvent* event) {
    services_.windowManager.skipTaskbar(this);
    services_.windowManager.keepFixedFrame(this);
    FixedDialog::showEvent(event);
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblURL && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && lblURL->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        lblURL_Click();
        return true;
    }
    return FixedDialog::eventFilter(watched, event);
}

}  // namespace rux::ui
