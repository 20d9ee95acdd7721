#pragma once
// The sound options in the engine's types: the one conversion between the
// two, for the sound service and for what shows the engine's view of a song.

#include "platform/sound.h"
#include "sequencer/module.h"
#include "sequencer/scheduler.h"

namespace rux::platform {

inline sequencer::ModuleStart moduleStart(const SoundOptions& o) {
    using Kind = sequencer::ModuleStart::Kind;
    Kind kind = Kind::Auto;
    switch (o.module) {
    case SoundOptions::Module::Auto: kind = Kind::Auto; break;
    case SoundOptions::Module::Gm: kind = Kind::Gm; break;
    case SoundOptions::Module::Gs: kind = Kind::Gs; break;
    case SoundOptions::Module::Xg: kind = Kind::Xg; break;
    }
    return {kind, static_cast<int>(o.gsMap)};
}

inline sequencer::LoopMode loopMode(SoundOptions::Loop loop) {
    switch (loop) {
    case SoundOptions::Loop::Off: break;
    case SoundOptions::Loop::Twice: return sequencer::LoopMode::Twice;
    case SoundOptions::Loop::Forever: return sequencer::LoopMode::Forever;
    }
    return sequencer::LoopMode::Off;
}

}  // namespace rux::platform
