// The sound settings file: its place, its values, what a save keeps, and
// the faults a folder can hold, over the fake files and the real ones.

#include "app/settings_file.h"
#include "app/sound_settings.h"
#include "fakes/fake_files.h"
#include "fakes/fake_services.h"
#include "linux/files.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using GsMap = rux::platform::SoundOptions::GsMap;
using ModuleChoice = rux::platform::SoundOptions::Module;
using LoopChoice = rux::platform::SoundOptions::Loop;
using rux::app::SoundSettings;

// The two places a save can go to, built on the fake runtime's starting folders. PlaceTable tells
// them apart to see where the bytes went.
const std::string kBeside = "/opt/rux/Sound.ini";
const std::string kConfig = "/home/user/.config/rux/Sound.ini";

SoundSettings changed() {
    SoundSettings s;
    s.soundFont = "/home/user/fonts/SGM-V2.01.sf2";
    s.reverb = false;
    s.reverbLevel = 0.40;
    s.chorusLevel = 5.5;
    s.polyphony = 512;
    s.module = ModuleChoice::Gs;
    s.gsMap = GsMap::Sc55;
    s.loop = LoopChoice::Twice;
    s.loopFadeSeconds = 8;
    return s;
}

TEST(SoundSettingsFile, ValuesTable) {
    const SoundSettings defaults;
    const struct {
        const char* name;
        std::string bytes;
        SoundSettings expected;
    } cases[] = {
        {"empty", "", defaults},
        {"every key", "soundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb=off\nreverb_level=40\nchorus=on\n"
                      "chorus_level=55\npolyphony=512\nmodule=gs\ngs_map=sc55\nloop=twice\nloop_fade=8\n", changed()},
        {"CR LF, blanks around keys and values, no end of line",
         "  reverb = 0 \r\nreverb_level=40\r\nchorus_level= 55\r\n soundfont =/home/user/fonts/SGM-V2.01.sf2\r\n"
         "loop = twice\r\nloop_fade=8\r\npolyphony=512\rmodule=gs\ngs_map=sc55", changed()},
        {"comments and unknown keys change nothing", "# reverb=off\n; polyphony=64\nvolume=3\n[sound]\n", defaults},
        {"garbled values give their defaults",
         "reverb=maybe\nreverb_level=101\nchorus_level=-1\npolyphony=63\nmodule=GS8\ngs_map=sc99\npolyphony=12x\n"
         "loop=sometimes\nloop_fade=0\nloop_fade=31\n", defaults},
        {"a loop for ever, the fade at its bounds", "loop=forever\nloop_fade=30\n",
         [] { SoundSettings s; s.loop = LoopChoice::Forever; s.loopFadeSeconds = 30; return s; }()},
        {"polyphony at its bounds", "polyphony=1024", [] { SoundSettings s; s.polyphony = 1024; return s; }()},
        {"binary garbage", std::string("\x00\xFF\xFE=\x01\n\x89PNG\r\n", 11), defaults},
        {"the last of a key given twice counts", "module=xg\nmodule=gm\n",
         [] { SoundSettings s; s.module = ModuleChoice::Gm; return s; }()},
        {"a MIDI port by client and port name", "output=SC-8820:SC-8820 Part A\n",
         [] { SoundSettings s; s.output = "SC-8820:SC-8820 Part A"; return s; }()},
        {"an empty output is the embedded synthesizer", "output=\n", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::app::parseSoundSettings(c.bytes), c.expected);
    }
}

TEST(SoundSettingsFile, SaveKeepsTable) {
    const struct {
        const char* name;
        std::string previous;
        std::string saved;
    } cases[] = {
        {"no file: every key in order", "",
         "soundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb=off\nreverb_level=40\nchorus=on\nchorus_level=55\n"
         "polyphony=512\nmodule=gs\ngs_map=sc55\nloop=twice\nloop_fade=8\n"},
        {"comments, blank lines and unknown keys stay where they were",
         "# my sound\n\nvolume=3\nmodule=xg\n; end\n",
         "# my sound\n\nvolume=3\nmodule=gs\n; end\nsoundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb=off\n"
         "reverb_level=40\nchorus=on\nchorus_level=55\npolyphony=512\ngs_map=sc55\nloop=twice\nloop_fade=8\n"},
        {"a key given twice keeps one line", "reverb=on\nreverb=on\n",
         "reverb=off\nsoundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb_level=40\nchorus=on\nchorus_level=55\n"
         "polyphony=512\nmodule=gs\ngs_map=sc55\nloop=twice\nloop_fade=8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::app::formatSoundSettings(changed(), c.previous), c.saved);
        // What is saved reads back as what was saved.
        EXPECT_EQ(rux::app::parseSoundSettings(c.saved), changed());
    }
    // Written as it stands, this path would put a line module=xg of its own into the file. The
    // module that reads back has to be the Gs set by changed().
    SoundSettings broken = changed();
    broken.soundFont = "/a\nmodule=xg";
    EXPECT_EQ(rux::app::parseSoundSettings(rux::app::formatSoundSettings(broken)).module, ModuleChoice::Gs);
}

// The output's key: added once a port is chosen, its line kept when the
// embedded synthesizer is chosen again, never added for the embedded one.
TEST(SoundSettingsFile, OutputKeyTable) {
    SoundSettings port;
    port.output = "FLUID Synth (1234):Synth input port (1234:0)";
    const SoundSettings embedded;
    const std::string defaults = "soundfont=\nreverb=on\nreverb_level=90\nchorus=on\nchorus_level=20\n"
                                 "polyphony=256\nmodule=auto\ngs_map=sc88pro\nloop=off\nloop_fade=5\n";
    const struct {
        const char* name;
        SoundSettings settings;
        std::string previous;
        std::string saved;
    } cases[] = {
        {"the embedded synthesizer: no output line", embedded, "", defaults},
        {"a port: its name at the end", port, "",
         defaults + "output=FLUID Synth (1234):Synth input port (1234:0)\n"},
        {"back to the embedded synthesizer: the line kept, empty", embedded, "output=SC-88:Part A\n",
         "output=\n" + defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::app::formatSoundSettings(c.settings, c.previous), c.saved);
        EXPECT_EQ(rux::app::parseSoundSettings(c.saved), c.settings);
    }
}

// The place and the faults, over the fake files: where it is read and
// written, and what a failing folder leaves.
TEST(SoundSettingsFile, PlaceTable) {
    const struct {
        const char* name;
        std::function<void(rux::fakes::FakeFiles&)> setUp;
        bool written;
        std::string writtenTo;  // where the save went ("" none)
        ModuleChoice readBack;
    } cases[] = {
        {"beside the program when its folder can be written",
         [](auto& f) { f.folders.insert("/opt/rux"); }, true, kBeside, ModuleChoice::Gs},
        {"in the config folder when the program's cannot",
         [](auto& f) { f.folders.insert("/opt/rux"); f.readOnlyFolders.insert("/opt/rux"); }, true, kConfig,
         ModuleChoice::Gs},
        {"the config folder itself cannot be made or written",
         [](auto& f) {
             f.folders.insert("/opt/rux");
             f.readOnlyFolders.insert("/opt/rux");
             f.readOnlyFolders.insert("/home/user/.config/rux");
             f.readOnlyFolders.insert("/home/user/.config");
         },
         false, "", ModuleChoice::Auto},
        {"a config folder that turns out, once made, not to be the user's own is not written",
         [](auto& f) {
             f.folders.insert("/opt/rux");
             f.readOnlyFolders.insert("/opt/rux");
             f.foreignFolders.insert("/home/user/.config/rux");
         },
         false, "", ModuleChoice::Auto},
        {"a failing write leaves the old file whole",
         [](auto& f) {
             f.files[kBeside] = "module=xg\n";
             f.failWrites = true;
         },
         false, kBeside, ModuleChoice::Xg},
        {"a file that cannot be read gives the defaults and is replaced",
         [](auto& f) {
             f.files[kBeside] = "module=xg\n";
             f.unreadable.insert(kBeside);
         },
         true, kBeside, ModuleChoice::Gs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rux::fakes::FakeFiles files;
        rux::fakes::FakeRuntime runtime;
        c.setUp(files);
        const std::string before = files.files.count(kBeside) ? files.files[kBeside] : std::string();
        if (files.unreadable.count(kBeside)) {
            EXPECT_EQ(rux::app::readSoundSettings(runtime, files), SoundSettings{});
        }
        EXPECT_EQ(rux::app::writeSoundSettings(runtime, files, changed()), c.written);
        if (c.written) {
            ASSERT_TRUE(files.files.count(c.writtenTo));
            files.unreadable.clear();
        } else if (!c.writtenTo.empty()) {
            EXPECT_EQ(files.files[c.writtenTo], before);
        } else {
            EXPECT_FALSE(files.files.count(kConfig));
        }
        files.failWrites = false;
        EXPECT_EQ(rux::app::readSoundSettings(runtime, files).module, c.readBack);
        // Rux.ini is not touched by a sound settings save.
        EXPECT_FALSE(files.files.count("/opt/rux/Rux.ini"));
        EXPECT_FALSE(files.files.count("/home/user/.config/rux/Rux.ini"));
    }
}

using rux::tests::slurp;

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// On the real file system: the atomic save leaves no temporary file, keeps
// a link, and a file without write permission stays as it was.
TEST(SoundSettingsFile, RealFilesTable) {
    const struct {
        const char* name;
        std::string previous;  // "" no file
        mode_t mode;
        bool written;
    } cases[] = {
        {"a new file", "", 0644, true},
        {"an old file with a comment", "# mine\nmodule=xg\n", 0644, true},
        {"a write-protected file is pinned", "module=xg\n", 0444, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rux::tests::TempFolder temp{"rux-sound"};
        const std::string folder = temp.str();
        const std::string path = folder + "/Sound.ini";
        if (!c.previous.empty()) {
            std::ofstream(path, std::ios::binary) << c.previous;
            ::chmod(path.c_str(), c.mode);
        }
        rux::fakes::FakeRuntime runtime;
        runtime.folder = folder;
        rux::platform::linux_::LinuxFiles files;
        EXPECT_EQ(rux::app::writeSoundSettings(runtime, files, changed()), c.written);
        const std::string now = slurp(path);
        if (c.written) {
            EXPECT_EQ(now, rux::app::formatSoundSettings(changed(), c.previous));
        } else {
            EXPECT_EQ(now, c.previous);
        }
        EXPECT_EQ(names(folder), std::vector<std::string>{"Sound.ini"});
    }
}

// What the file held decides what is read and what a save writes over it:
// a byte order mark, a NUL in a value, a file larger than what is read.
TEST(SoundSettingsFile, FileFaultsTable) {
    // 70,000 bytes: a long comment line, then a value whose line the
    // 65,536-byte read cuts in the middle ("reverb_level=1" of
    // "reverb_level=15"), then more after it.
    std::string huge = "module=xg\n#" + std::string(65536 - 14 - 10 - 2, '-') + "\n";
    ASSERT_EQ(huge.size(), 65536 - 14);
    huge += "reverb_level=15\nchorus_level=70\n";
    while (huge.size() < 70000) huge += "# more\n";
    const struct {
        const char* name;
        std::string previous;
        ModuleChoice module;    // read
        double reverbLevel;     // read
        std::string soundFont;  // read
        bool saved;
        std::string after;      // the file after saving `changed()`, "" unchanged
    } cases[] = {
        {"a byte order mark is no part of the first key, and stays",
         "\xEF\xBB\xBFmodule=xg\n# mine\n", ModuleChoice::Xg, 0.90, "", true,
         "\xEF\xBB\xBFmodule=gs\n# mine\nsoundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb=off\nreverb_level=40\n"
         "chorus=on\nchorus_level=55\npolyphony=512\ngs_map=sc55\nloop=twice\nloop_fade=8\n"},
        {"a NUL ends a value", std::string("soundfont=/fonts/a.sf2\0junk\nmodule=gm\n", 38), ModuleChoice::Gm, 0.90,
         "/fonts/a.sf2", true,
         "soundfont=/home/user/fonts/SGM-V2.01.sf2\nmodule=gs\nreverb=off\nreverb_level=40\nchorus=on\n"
         "chorus_level=55\npolyphony=512\ngs_map=sc55\nloop=twice\nloop_fade=8\n"},
        {"a file over 64 KiB: the cut line is no value, and the file is not saved over", huge, ModuleChoice::Xg, 0.90,
         "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rux::tests::TempFolder temp{"rux-sound"};
        const std::string path = temp.str() + "/Sound.ini";
        rux::tests::writeFile(path, c.previous);
        rux::fakes::FakeRuntime runtime;
        runtime.folder = temp.str();
        rux::platform::linux_::LinuxFiles files;
        const SoundSettings read = rux::app::readSoundSettings(runtime, files);
        EXPECT_EQ(read.module, c.module);
        EXPECT_EQ(read.reverbLevel, c.reverbLevel);
        EXPECT_EQ(read.soundFont, c.soundFont);
        // What was read is saved back as it was read.
        EXPECT_EQ(rux::app::formatSoundSettings(read).find('\0'), std::string::npos);
        EXPECT_EQ(rux::app::writeSoundSettings(runtime, files, changed()), c.saved);
        const std::string now = slurp(path);
        const std::string& expected = c.saved ? c.after : c.previous;
        EXPECT_TRUE(now == expected) << "the file differs from byte "
                                     << std::mismatch(now.begin(), now.end(), expected.begin(), expected.end()).first - now.begin()
                                     << " of " << now.size() << " on, expected " << expected.size() << " bytes";
    }
    // A value handed in with a NUL is written as the text before it.
    SoundSettings withNul = changed();
    withNul.soundFont = std::string("/fonts/b.sf2\0/etc/passwd", 24);
    EXPECT_EQ(rux::app::formatSoundSettings(withNul).substr(0, 23), "soundfont=/fonts/b.sf2\n");
}

// The real files, but a program folder that cannot be written (root may
// write any folder), and every save recorded.
class ReadOnlyProgramFiles : public rux::platform::linux_::LinuxFiles {
public:
    explicit ReadOnlyProgramFiles(std::string program) : program_(std::move(program)) {}
    bool folderWritable(const std::string& folder) override {
        return folder != program_ && LinuxFiles::folderWritable(folder);
    }
    bool writeFileAtomically(const std::string& path, std::string_view bytes) override {
        saves.push_back(path);
        return LinuxFiles::writeFileAtomically(path, bytes);
    }
    std::vector<std::string> saves;

private:
    std::string program_;
};

// Without a folder of the user's own a save wrote its temporary file into
// the current folder. It writes nothing, anywhere, and says why once.
TEST(SoundSettingsFile, NoFolderOfTheUsersOwnWritesNothingAndSaysSoOnce) {
    const rux::tests::TempFolder temp{"rux-sound"};
    const std::string program = temp.str() + "/program";
    const std::string current = temp.str() + "/current";
    const std::string shared = temp.str() + "/shared";
    for (const auto& folder : {program, current, shared}) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    rux::tests::writeFile(program + "/Sound.ini", "module=xg\n");
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(current.c_str()), 0);
    const struct {
        const char* name;
        std::string config;
    } cases[] = {
        {"no home folder", ""},
        {"a config folder others may write", shared},
        {"no home folder, a second save", ""},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rux::fakes::FakeRuntime runtime;
        runtime.folder = program;
        runtime.config = c.config;
        ReadOnlyProgramFiles files(program);
        EXPECT_FALSE(rux::app::writeSoundSettings(runtime, files, changed()));
        EXPECT_EQ(files.saves, std::vector<std::string>{});
        EXPECT_EQ(rux::app::readSoundSettings(runtime, files).module, ModuleChoice::Xg);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(names(current), std::vector<std::string>{});
    EXPECT_EQ(names(shared), std::vector<std::string>{});
    EXPECT_EQ(names(program), std::vector<std::string>{"Sound.ini"});
    EXPECT_EQ(slurp(program + "/Sound.ini"), "module=xg\n");
    EXPECT_EQ(said, "rux: no home folder: the sound settings hold for this run only\n");
}

// ---------------------------------------------------------------------------
// A Sound.ini written with CR LF (by hand, or copied from another system)
// and saved again by the program: every line ends in LF alone, the comment
// and the unknown key keep their text without a stray CR, each known key
// holds its new value once, and the file reads back as what was saved.
TEST(SoundSettingsFileSavedAgain, ACrLfFileIsSavedWithItsLinesWholeAndLfEnds) {
    rux::fakes::FakeFiles files;
    rux::fakes::FakeRuntime runtime;
    files.folders.insert("/opt/rux");
    files.files[kBeside] = "# my sound\r\nvolume=3\r\nmodule=xg\r\nreverb=on\r\n\r\nloop=forever\r\n";
    ASSERT_TRUE(rux::app::writeSoundSettings(runtime, files, changed()));
    EXPECT_EQ(files.files[kBeside],
              "# my sound\nvolume=3\nmodule=gs\nreverb=off\n\nloop=twice\n"
              "soundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb_level=40\nchorus=on\nchorus_level=55\npolyphony=512\n"
              "gs_map=sc55\nloop_fade=8\n");
    EXPECT_EQ(rux::app::readSoundSettings(runtime, files), changed());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// An installed program's first run: its folder cannot be written and the
// home folder has no ~/.config yet. The first save makes ~/.config/rux (the
// user's alone) and writes Sound.ini there, which the next start reads.
class InstalledRuntime : public rux::platform::linux_::LinuxRuntime {
public:
    explicit InstalledRuntime(std::string program) : program_(std::move(program)) {}
    std::string programFolder() override { return program_; }

private:
    std::string program_;
};

// Sets an environment variable (unsets it for nullptr) for one scope.
class Environment {
public:
    Environment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Environment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SoundSettingsFirstRun, AnInstalledProgramMakesTheConfigFolderAndSavesSoundIniThere) {
    const rux::tests::TempFolder temp{"rux-first-run"};
    const std::string program = temp.str() + "/usr/bin", home = temp.str() + "/home";
    ASSERT_EQ(::mkdir((temp.str() + "/usr").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    const Environment homeIs("HOME", home.c_str()), noXdg("XDG_CONFIG_HOME", nullptr);
    InstalledRuntime runtime(program);
    ASSERT_EQ(runtime.userConfigFolder(), home + "/.config/rux");
    ReadOnlyProgramFiles files(program);
    EXPECT_EQ(rux::app::readSoundSettings(runtime, files), SoundSettings{}) << "nothing saved yet";

    ASSERT_TRUE(rux::app::writeSoundSettings(runtime, files, changed()));
    EXPECT_EQ(files.saves, std::vector<std::string>{home + "/.config/rux/Sound.ini"});
    EXPECT_EQ(slurp(home + "/.config/rux/Sound.ini"),
              "soundfont=/home/user/fonts/SGM-V2.01.sf2\nreverb=off\nreverb_level=40\nchorus=on\nchorus_level=55\n"
              "polyphony=512\nmodule=gs\ngs_map=sc55\nloop=twice\nloop_fade=8\n");
    for (const std::string folder : {home + "/.config", home + "/.config/rux"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder << ": the user's alone";
    }
    EXPECT_EQ(names(program), std::vector<std::string>{});
    EXPECT_EQ(names(home + "/.config/rux"), std::vector<std::string>{"Sound.ini"});

    // The next start reads it, and saves over it in the same place.
    InstalledRuntime next(program);
    EXPECT_EQ(rux::app::readSoundSettings(next, files), changed());
    SoundSettings again = changed();
    again.module = ModuleChoice::Xg;
    ASSERT_TRUE(rux::app::writeSoundSettings(next, files, again));
    EXPECT_EQ(files.saves, (std::vector<std::string>{home + "/.config/rux/Sound.ini", home + "/.config/rux/Sound.ini"}));
    EXPECT_EQ(rux::app::readSoundSettings(next, files).module, ModuleChoice::Xg);
}

}  // namespace
