// The volume gauge and its source menu.

#include "ui/volume_gauge.h"

#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/input_filter.h"
#include "ui/layout.h"
#include "ui/pictures.h"
#include "volume/volume.h"

#include <QCursor>

namespace rux::ui {

// The three menu entries and the sources share one numbering, so the index held by each connection
// is the source it selects. No mixer call is made here; OpenVolumeControls makes the first.
VolumeGauge::VolumeGauge(QWidget* panel, QWidget* window, platform::Mixer& mixer, std::function<void()> acted,
                         const InstallInput& installInput)
    : mixer_(mixer), acted_(std::move(acted)) {
    imgVol = new QLabel(panel);
    imgVol->setObjectName("imgVol");
    imgVol->setScaledContents(true);
    place(imgVol, 2200, 300, 750, 180);
    for (int k = 0; k < static_cast<int>(iVol.size()); ++k) iVol[static_cast<std::size_t>(k)] = pictures::volumeGauge(k);

    mnu2 = new QMenu(QStringLiteral("03"), window);
    for (std::size_t i = 0; i < mnu2_v.size(); ++i) {
        mnu2_v[i] = mnu2->addAction(QStringLiteral("-"));
        mnu2_v[i]->setCheckable(true);
    }
    for (int i = 0; i < 3; ++i)
        QObject::connect(mnu2_v[static_cast<std::size_t>(i)], &QAction::triggered, imgVol, [this, i] { mnu2_v_Click(i); });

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
        // A move event's button() is NoButton, which buttonCode would turn into 4, so the held
        // buttons are read instead.
        step([&] { imgVol_MouseMove(heldButtons(mouse->buttons()), x); });
        return false;
    });
}

void VolumeGauge::OpenVolumeControls() {
    step([&] { hMixer = mixer_.open(); });
    // Speakers first, the synthesizer last; a source without a control
    // keeps its empty record.
    for (int s : {2, 1, 0})
        step([&] { volume::GetVolumeControl(mixer_, hMixer, item(mxcVolume, s), volume::sourceKind(s)); });
    for (int s = 0; s < volume::kSources; ++s) {
        const auto i = static_cast<std::size_t>(s);
        step([&] { item(mnu2_v, s)->setText(QString::fromUtf8(volume::controlCaption(mxcVolume[i]))); });
        // Both limits must be stored before the table is filled, because each of its entries is
        // computed from them.
        step([&] { lngVolMin[i] = mxcVolume[i].minimum; });
        step([&] { lngVolMax[i] = mxcVolume[i].maximum; });
        for (int l = 0; l < volume::kLevels; ++l)
            step([&] { lngVolTable[i][static_cast<std::size_t>(l)] = volume::tableValue(lngVolMin[i], lngVolMax[i], l); });
    }
}

std::int16_t VolumeGauge::LevelFromValue(int source, std::int32_t value) const {
    return volume::levelFromValue(item(lngVolMin, source), item(lngVolMax, source), value);
}

void VolumeGauge::ShowVolumeLevel(std::int16_t level) { imgVol->setPixmap(QPixmap::fromImage(item(iVol, level))); }

// When the value cannot be read or converted, level keeps its starting 0, so the gauge shows level
// 0 instead of an outdated picture.
void VolumeGauge::showPresentLevel(int source) {
    std::int32_t v = 0;
    std::int16_t level = 0;
    const bool read = step([&] {
        if (!volume::GetVolumeValue(mixer_, hMixer, item(mxcVolume, source), v)) fail("no value");
    });
    if (read) step([&] { level = LevelFromValue(source, v); });
    step([&] { ShowVolumeLevel(level); });
}

// Two lookups turn a place into a mixer value: x gives a level, and the level picks an entry in
// the chosen source's table. With source 1 and level 5, the value written is lngVolTable[1][5].
void VolumeGauge::setLevelAt(float x) {
    const std::int16_t level = volume::LevelFromX(x);
    ShowVolumeLevel(level);
    // A write the mixer refuses goes unnoticed: the gauge shows the level anyway.
    volume::SetVolumeControl(mixer_, hMixer, item(mxcVolume, intVolSource), item(item(lngVolTable, intVolSource), level));
}

// Needs OpenVolumeControls first, since the level is worked out from the limits stored there.
void VolumeGauge::RestoreVolumeGauge() {
    step([&] { item(mnu2_v, intVolSource)->setChecked(true); });
    // The gauge shows what the mixer has now; the saved level is not written back.
    showPresentLevel(intVolSource);
}

void VolumeGauge::CloseVolumeControls() {
    // A handle of 0 means that no mixer was opened, so there is nothing to close.
    if (hMixer != 0) mixer_.close(hMixer);
}

void VolumeGauge::imgVol_MouseDown(int button, float x) {
    acted_();
    if (button == 2) {
        // exec returns only once the menu has closed; if an entry was picked, mnu2_v_Click has run
        // by then.
        mnu2->exec(QCursor::pos());
        return;
    }
    if (button == 1) setLevelAt(x);
}

void VolumeGauge::imgVol_MenuKey() {
    acted_();
    // A key press carries no pointer position, so the menu opens at the gauge's lower left corner.
    step([&] { mnu2->exec(imgVol->mapToGlobal(QPoint(0, imgVol->height()))); });
}

void VolumeGauge::imgVol_MouseMove(int button, float x) {
    acted_();
    // The left button alone drags; every move writes the level's value again.
    if (button == 1) setLevelAt(x);
}

void VolumeGauge::mnu2_v_Click(int index) {
    // A checkable action flips its own mark before triggered arrives, so picking the present
    // source again would leave it unmarked. Clearing all three and then setting one avoids that.
    for (int i = 0; i < 3; ++i) step([&] { item(mnu2_v, i)->setChecked(false); });
    step([&] { item(mnu2_v, index)->setChecked(true); });
    step([&] {
        // The test comes before the assignment, so a wrong index keeps the old source, and the
        // gauge then shows that source's level.
        if (index < 0 || index > 2) fail("no such volume source");
        intVolSource = static_cast<std::int16_t>(index);
    });
    showPresentLevel(intVolSource);
}

}  // namespace rux::ui
