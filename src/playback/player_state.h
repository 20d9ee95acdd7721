#pragma once
// The state every part of the player shares, for the whole run.

#include "playback/clsMIDI.h"
#include "rux/version.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rux {

inline constexpr std::int16_t kTrue = -1;
inline constexpr std::int16_t kFalse = 0;

struct PlayerState {
    QString strAppTitle;                 // "Rux Player ver 0.34" and a NUL
    std::string strFolder;               // ends in "/" after a scan; the file system's bytes
    std::int16_t intLastIndex = -1;      // last playlist entry, -1 for none
    std::int16_t intCurIndex = 0;        // the entry that plays or will play
    std::vector<std::string> strFileNames;  // the file system's bytes
    std::vector<QString> strTitles;      // decoded titles, NULs kept
    std::int16_t intHideTips = 0;
    std::int16_t intOnTop = 0;
    std::int16_t intAutoTray = 0;
    std::int16_t intTraySeconds = 0;
    std::int16_t intIdleCount = 0;
    std::int16_t intDeleteMode = 0;
    std::unique_ptr<clsMIDI> objMIDI;
};

// The program's version and the title built from it.
inline constexpr int kVersionMajor = version::kMajor;
inline constexpr int kVersionMinor = version::kMinor;

inline QString makeAppTitle() {
    return QString::fromUtf8(version::kProduct) + QStringLiteral(" ver ") + QString::number(kVersionMajor) + "." +
           QString::number(kVersionMinor) + QChar(u'\0');
}

// A text up to its first NUL: what a label, a list entry or a tip shows.
inline QString visiblePart(const QString& text) {
    const auto nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

}  // namespace rux
