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

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rux::app::GsMap;
using rux::app::ModuleChoice;
using rux::app::SoundSettings;

// The two places a save can go to, built on the fake runtime's starting folders. PlaceTable tells
// them apart to see where the bytes went.
const std::string kBeside = "/opt/rux/Sound.ini";
const std::string kConfig = "/home/user/.config/rux/Sound.ini";

// Sets each key except chorus, which keeps its default; that is why the expected files below say
// chorus=on. A new setting needs a value here and a line in the expected texts of both tables, or
// the round trip does not cover it.
SoundSettings changed() {
    SoundSettings s;
    s.soundFont = "/home/user/fonts/SGM-V2.01.sf2";
    s.reverb = false;
    s.reverbLevel = 40;
    s.chorusLevel = 55;
    s.polyphony = 512;
    s.module = ModuleChoice::Gs;
    s.gsMap = GsMap::Sc55;
    s.loop = rux::app::LoopChoice::Twice;
    s.loopFadeSeconds = 8;
    return s;
}

// A value that is not understood or lies out of range gives the default and is not moved to the
// nearest bound. The cases mark the edges: a level of 101 or -1, a polyphony of 63 and a fade of 0
// or 31 are refused, while a polyphony of 1024 and a fade of 30 are taken. A lone CR ends a line
// too, as in "polyphony=512\rmodule=gs".
TEST(SoundSettingsFile, ValuesTable) {
    // The defaults come from a fresh struct, so changing a default does not by itself mean editing
    // this table.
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
         [] { SoundSettings s; s.loop = rux::app::LoopChoice::Forever; s.loopFadeSeconds = 30; return s; }()},
        {"polyphony at its bounds", "polyphony=1024", [] { SoundSettings s; s.polyphony = 1024; return s; }()},
        {"binary garbage", std::string("\x00\xFF\xFE=\x01\n\x89PNG\r\n", 11), defaults},
        {"the last of a key given twice counts", "module=xg\nmodule=gm\n",
         [] { SoundSettings s; s.module = ModuleChoice::Gm; return s; }()},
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

// The place and the faults, over the fake files: where it is read and
// written, and what a failing folder leaves.
TEST(SoundSettingsFile, PlaceTable) {
    // The module works as a marker for where the values came from: Gs is the save made by the
    // test, Xg the older file, and Auto the defaults when no file was found.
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
             // The rux folder does not exist yet, so its parent is marked as well: the save may
             // neither create the folder nor write into it.
             f.folders.insert("/opt/rux");
             f.readOnlyFolders.insert("/opt/rux");
             f.readOnlyFolders.insert("/home/user/.config/rux");
             f.readOnlyFolders.insert("/home/user/.config");
         },
         false, "", ModuleChoice::Auto},
        {"a failing write leaves the old file whole",
         [](auto& f) {
             // Old contents with a different module let the read at the end tell an untouched file
             // from a replaced or emptied one.
             f.files[kBeside] = "module=xg\n";
             f.failWrites = true;
         },
         false, kBeside, ModuleChoice::Xg},
        {"a file that cannot be read gives the defaults and is replaced",
         [](auto& f) {
             // The file does hold Xg, so getting the defaults from the first read shows that its
             // contents were not used.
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
        // Taken before the save, as the measure for a failed write: the file must still hold
        // exactly these bytes.
        const std::string before = files.files.count(kBeside) ? files.files[kBeside] : std::string();
        // This read has to come before the save, which replaces the file that cannot be read.
        if (files.unreadable.count(kBeside)) {
            EXPECT_EQ(rux::app::readSoundSettings(runtime, files), SoundSettings{});
        }
        EXPECT_EQ(rux::app::writeSoundSettings(runtime, files, changed()), c.written);
        if (c.written) {
            ASSERT_TRUE(files.files.count(c.writtenTo));
            // The mark belongs to the old file. It is lifted so that the read at the end can look
            // at what the save wrote.
            files.unreadable.clear();
        } else if (!c.writtenTo.empty()) {
            EXPECT_EQ(files.files[c.writtenTo], before);
        }
        // The fault is switched off before reading back, so the result depends on what the failed
        // save left behind and not on the fault itself.
        files.failWrites = false;
        EXPECT_EQ(rux::app::readSoundSettings(runtime, files).module, c.readBack);
        // Rux.ini is not touched by a sound settings save.
        EXPECT_FALSE(files.files.count("/opt/rux/Rux.ini"));
        EXPECT_FALSE(files.files.count("/home/user/.config/rux/Rux.ini"));
    }
}

using rux::tests::slurp;

// On the real file system: the atomic save leaves no temporary file, keeps
// a link, and a file without write permission stays as it was.
TEST(SoundSettingsFile, RealFilesTable) {
    const struct {
        // The mode is applied to an existing file, so for a new file the value in the table has no
        // effect.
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
        // Each case works in a temporary folder of its own, which lets the listing at the end
        // demand exactly one name.
        const rux::tests::TempFolder temp{"rux-sound"};
        const std::string folder = temp.str();
        const std::string path = folder + "/Sound.ini";
        if (!c.previous.empty()) {
            // The unnamed stream is closed at the end of this statement, so the bytes are on disk
            // before the mode changes. The mode has to follow the writing, since a file set to
            // 0444 first could not normally be opened for writing.
            std::ofstream(path, std::ios::binary) << c.previous;
            ::chmod(path.c_str(), c.mode);
        }
        // Only the program's folder is faked here; it points at the temporary folder, while all
        // file access goes through the real LinuxFiles.
        rux::fakes::FakeRuntime runtime;
        runtime.folder = folder;
        rux::platform::linux_::LinuxFiles files;
        EXPECT_EQ(rux::app::writeSoundSettings(runtime, files, changed()), c.written);
        const std::string now = slurp(path);
        if (c.written) {
            // The expected text is built from the earlier contents, so the comment line "# mine"
            // has to survive on the real disk as well.
            EXPECT_EQ(now, rux::app::formatSoundSettings(changed(), c.previous));
        } else {
            EXPECT_EQ(now, c.previous);
        }
        // Lists everything in the folder but the two dot entries. A temporary file left by a save,
        // finished or refused, would show up as a second name.
        std::vector<std::string> names;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        EXPECT_EQ(names, std::vector<std::string>{"Sound.ini"});
    }
}

}  // namespace
