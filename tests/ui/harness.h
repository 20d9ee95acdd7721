#pragma once
// The real main window built with the fakes of every service.

#include "ui/app_title.h"
#include "app/settings_file.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sequencer.h"
#include "fakes/fake_services.h"
#include "ui/frmMain.h"

#include <memory>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace rux::testing {

struct Harness {
    fakes::FakeSequencer sequencer;
    fakes::FakeShell shell;
    fakes::FakeWindowManager windowManager;
    fakes::FakeRuntime runtime;
    fakes::FakeFiles files;
    fakes::FakeMixer mixer;
    PlayerState state;
    std::unique_ptr<ui::frmMain> form;

    Harness() {
        files.folders.insert(runtime.folder);
        state.strAppTitle = makeAppTitle();
        mixer.addUsualControls();
    }
    std::string iniPath() const { return runtime.folder + "/Rux.ini"; }
    void writeIni(const std::string& bytes) { files.files[iniPath()] = bytes; }
    // Eleven lines, CR LF, from the given values.
    static std::string ini(std::initializer_list<std::string> lines) {
        std::string out;
        for (const auto& l : lines) out += l + "\r\n";
        return out;
    }
    // Adds a playable song of the given length to a folder.
    void addSong(const std::string& folder, const std::string& name, long lengthMs, std::string bytes = "MThd") {
        files.files[folder + "/" + name] = std::move(bytes);
        sequencer.playable["\"" + folder + "/" + name + "\""] = lengthMs;
    }
    ui::frmMain& start() {
        form = std::make_unique<ui::frmMain>(ui::Services{sequencer, shell, windowManager, runtime, files, mixer}, state);
        form->Form_Load();
        return *form;
    }
    // Quits as the close box does and returns the lines written.
    std::vector<std::string> quit() {
        form->Form_Unload();
        return app::splitSettingsLines(files.files[iniPath()]);
    }
};

}  // namespace rux::testing
