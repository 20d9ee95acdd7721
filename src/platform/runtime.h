#pragma once
// Services of the run time: the previous-instance test, the program's
// folder and the random generator (the files are platform/files.h).
//
// Paths are the file system's bytes (UTF-8 in practice, but any bytes but
// NUL): nothing here decodes or re-encodes them.

#include <string>

namespace rux::platform {

class Runtime {
public:
    virtual ~Runtime() = default;

    // True when another instance of this program (same executable path, same
    // user) runs. When false, this process holds the instance lock until it
    // ends.
    virtual bool previousInstance() = 0;
    // The folder of the executable, without a trailing "/" (except "/").
    virtual std::string programFolder() = 0;
    // The per-user configuration folder of the program
    // ($XDG_CONFIG_HOME/rux, default ~/.config/rux), without a trailing "/".
    // Empty when the user has no home folder: then nothing of theirs is
    // kept on disk.
    virtual std::string userConfigFolder() = 0;

    // Seeds the generator from the time of day.
    virtual void randomize() = 0;
    // The next value of the generator, uniform in [0, 1).
    virtual float rnd() = 0;
};

}  // namespace rux::platform
