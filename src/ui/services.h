#pragma once
// The platform services the main window works with, handed in from outside:
// the real back ends by the program, fakes by the tests.

namespace rux::platform {
class Sequencer;
class Mixer;
class Shell;
class WindowManager;
class Runtime;
class Files;
}  // namespace rux::platform

namespace rux::ui {

struct Services {
    platform::Sequencer& sequencer;
    platform::Shell& shell;
    platform::WindowManager& windowManager;
    platform::Runtime& runtime;
    platform::Files& files;
    platform::Mixer& mixer;
};

}  // namespace rux::ui
