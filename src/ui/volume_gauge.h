#pragma once
// The main window's volume gauge: the picture of the level in the title
// panel, its source menu, and the mixer's three volume controls behind it.
// It holds its own state; what it may touch is what its constructor takes:
// the panel it draws in, the window that owns its menu, the mixer, and two
// callbacks of the window's.

#include "platform/mixer.h"

#include <QImage>
#include <QLabel>
#include <QMenu>

#include <array>
#include <cstdint>
#include <functional>

class QEvent;

namespace rux::ui {

class VolumeGauge {
public:
    // Installs a handler of a control's input (true: the event is used up).
    using InstallInput = std::function<void(QWidget* control, std::function<bool(QEvent*)> handler)>;

    // Builds imgVol in `panel` and mnu2, owned by `window`; `acted` runs at
    // each press, move or menu key on the gauge (the user acting), before
    // the handler; `installInput` puts the gauge's input handling on imgVol.
    VolumeGauge(QWidget* panel, QWidget* window, platform::Mixer& mixer, std::function<void()> acted,
                const InstallInput& installInput);

    // Opens the mixer and finds each source's control, its menu caption and
    // the value of each level. Failing steps are skipped.
    void OpenVolumeControls();
    // Checks the source's menu item and shows the source's present level.
    void RestoreVolumeGauge();
    void CloseVolumeControls();
    // The level of a value of source s; fails for equal bounds or a span
    // that overflows.
    std::int16_t LevelFromValue(int source, std::int32_t value) const;
    // The gauge shows the picture of the level; outside 0..10 it keeps its own.
    void ShowVolumeLevel(std::int16_t level);
    // Button 1 left, 2 right, 4 middle; for a move the buttons held added up.
    // X in twips from the gauge's left edge. They stop at a failing step.
    void imgVol_MouseDown(int button, float x);
    void imgVol_MouseMove(int button, float x);
    // The menu key or Shift+F10 on the gauge: the source menu below it.
    void imgVol_MenuKey();
    void mnu2_v_Click(int index);

    QLabel* imgVol = nullptr;
    QMenu* mnu2 = nullptr;
    std::array<QAction*, 3> mnu2_v{};
    std::array<QImage, 11> iVol;  // the gauge of each level

    // The source the gauge sets: 0 to 2.
    std::int16_t intVolSource = 0;
    // The mixer session and, for each source, its control and the value of
    // each level; filled once at start-up.
    std::uintptr_t hMixer = 0;
    std::array<platform::MixerControl, 3> mxcVolume{};
    std::array<std::int32_t, 3> lngVolMin{}, lngVolMax{};
    std::array<std::array<std::int32_t, 11>, 3> lngVolTable{};

private:
    // Shows the present level of a source: level 0 when the read fails or
    // the value gives no level, so that a missing source reads as silent
    // instead of keeping another source's level.
    void showPresentLevel(int source);
    // The gauge and the selected source's control to the level at x.
    void setLevelAt(float x);

    platform::Mixer& mixer_;
    std::function<void()> acted_;
};

}  // namespace rux::ui
