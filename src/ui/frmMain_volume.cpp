// The volume: the mixer's three controls, the gauge and the source menu.

#include "ui/frmMain.h"

#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/input_filter.h"
#include "volume/volume.h"

#include <QCursor>

namespace rux::ui {

void frmMain::OpenVolumeControls() {
    platform::Mixer& mixer = services.mixer;
    step([&] { hMixer = mixer.open(); });
    // Speakers first, the synthesizer last; a source without a control
    // keeps its empty record.
    for (int s : {2, 1, 0})
        step([&] { volume::GetVolumeControl(mixer, hMixer, item(mxcVolume, s), volume::sourceKind(s)); });
    for (int s = 0; s < volume::kSources; ++s) {
        const auto i = static_cast<std::size_t>(s);
        step([&] { item(mnu2_v, s)->setText(QString::fromUtf8(volume::controlCaption(mxcVolume[i]))); });
        step([&] { lngVolMin[i] = mxcVolume[i].minimum; });
        step([&] { lngVolMax[i] = mxcVolume[i].maximum; });
        for (int l = 0; l < volume::kLevels; ++l)
            step([&] { lngVolTable[i][static_cast<std::size_t>(l)] = volume::tableValue(lngVolMin[i], lngVolMax[i], l); });
    }
}

std::int16_t frmMain::LevelFromValue(int source, std::int32_t value) const {
    return volume::levelFromValue(item(lngVolMin, source), item(lngVolMax, source), value);
}

void frmMain::ShowVolumeLevel(std::int16_t level) { imgVol->setPixmap(QPixmap::fromImage(item(iVol, level))); }

namespace {
// Shows the present level of a source. When the read fails or the value
// gives no level (equal bounds), the gauge shows level 0: a missing source
// then reads as silent instead of keeping another source's level.
void showPresentLevel(frmMain& f, int source) {
    std::int32_t v = 0;
    std::int16_t level = 0;
    const bool read = step([&] {
        if (!volume::GetVolumeValue(f.services.mixer, f.hMixer, item(f.mxcVolume, source), v)) fail("no value");
    });
    if (read) step([&] { level = f.LevelFromValue(source, v); });
    step([&] { f.ShowVolumeLevel(level); });
}

// The gauge and the selected source's control to the level at x.
void setLevelAt(frmMain& f, float x) {
    const std::int16_t level = volume::LevelFromX(x);
    f.ShowVolumeLevel(level);
    // A write the mixer refuses goes unnoticed: the gauge shows the level anyway.
    volume::SetVolumeControl(f.services.mixer, f.hMixer, item(f.mxcVolume, f.intVolSource),
                             item(item(f.lngVolTable, f.intVolSource), level));
}
}  // namespace

void frmMain::RestoreVolumeGauge() {
    step([&] { item(mnu2_v, intVolSource)->setChecked(true); });
    // The gauge shows what the mixer has now; the saved level is not written back.
    showPresentLevel(*this, intVolSource);
}

void frmMain::CloseVolumeControls() {
    if (hMixer != 0) services.mixer.close(hMixer);
}

void frmMain::installVolumeInput() {
    installInput(imgVol, [this](QEvent* event) {
        markFocus(event, imgVol);
        if (isMenuKey(event)) {
            imgVol_MenuKey();
            return true;
        }
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto x = static_cast<float>(twips(mouse->position().x()));
        // The handlers stop at their first failing step.
        if (type == QEvent::MouseButtonPress) {
            step([&] { imgVol_MouseDown(buttonCode(mouse->button()), x); });
            return true;
        }
        step([&] { imgVol_MouseMove(heldButtons(mouse->buttons()), x); });
        return false;
    });
}

void frmMain::imgVol_MouseDown(int button, float x) {
    ResetIdleCount();
    if (button == 2) {
        mnu2->exec(QCursor::pos());
        return;
    }
    if (button == 1) setLevelAt(*this, x);
}

void frmMain::imgVol_MenuKey() {
    ResetIdleCount();
    step([&] { mnu2->exec(imgVol->mapToGlobal(QPoint(0, imgVol->height()))); });
}

void frmMain::imgVol_MouseMove(int button, float x) {
    ResetIdleCount();
    // The left button alone drags; every move writes the level's value again.
    if (button == 1) setLevelAt(*this, x);
}

void frmMain::mnu2_v_Click(int index) {
    for (int i = 0; i < 3; ++i) step([&] { item(mnu2_v, i)->setChecked(false); });
    step([&] { item(mnu2_v, index)->setChecked(true); });
    step([&] {
        if (index < 0 || index > 2) fail("no such volume source");
        intVolSource = static_cast<std::int16_t>(index);
    });
    showPresentLevel(*this, intVolSource);
}

}  // namespace rux::ui
