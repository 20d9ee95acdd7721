// What every sound service answers (platform/sound.h): one table of font
// loads run against the fake and against the real service over an offline
// device, so that the window's tests over the fake prove the program that
// really runs.

#include "fakes/fake_sound.h"
#include "linux/fluid_synth.h"
#include "linux/sequencer_device.h"
#include "linux/sound_control.h"
#include "sequencer/sf2_builder.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using rux::platform::FontFailure;
namespace fs = std::filesystem;

// The fonts a load may be asked for.
enum class Kind { Missing, Folder, Text, Cut, Plain, WithMaps };

// One service under test, with the fonts of each kind and a way to let a
// load that did not answer at once come to its end.
class Subject {
public:
    virtual ~Subject() = default;
    virtual const char* name() const = 0;
    virtual rux::platform::Sound& sound() = 0;
    virtual std::string path(Kind kind) = 0;
    // The load of a `kind` goes on to its end as the service's own would.
    virtual void finish(Kind kind) = 0;
    // The chosen font the start could not take (both subjects start so).
    static constexpr const char* kRefusedName = "chosen.sf2";
};

// The fake, with the world the rows describe: which paths it finds no font
// at, and which fonts hold GS maps. What it cannot know by itself, a font
// that fails to load, the test answers.
class FakeSubject final : public Subject {
public:
    FakeSubject() {
        sound_.refused = {{path(Kind::Missing), FontFailure::Missing},
                          {path(Kind::Folder), FontFailure::Missing},
                          {path(Kind::Text), FontFailure::NotSoundFont}};
        sound_.fontsWithMaps = {path(Kind::WithMaps)};
        sound_.refusedAtStart = {FontFailure::Missing, std::string("/fonts/") + kRefusedName, {}};
    }
    const char* name() const override { return "fake"; }
    rux::platform::Sound& sound() override { return sound_; }
    std::string path(Kind kind) override {
        switch (kind) {
        case Kind::Missing: return "/fonts/missing.sf2";
        case Kind::Folder: return "/fonts";
        case Kind::Text: return "/fonts/text.sf2";
        case Kind::Cut: return "/fonts/cut.sf2";
        case Kind::Plain: return "/fonts/other.sf2";
        case Kind::WithMaps: return "/fonts/map.sf2";
        }
        return {};
    }
    void finish(Kind kind) override {
        ASSERT_EQ(sound_.loads.size(), 1u);
        sound_.finishLoad(kind == Kind::Cut ? FontFailure::LoadFailed : FontFailure::None);
    }

private:
    rux::fakes::FakeSound sound_;
};

// The real service on an offline device that started with a chosen font
// that is missing, and so plays the map font.
class RealSubject final : public Subject {
public:
    RealSubject() {
        // Banks numbered MSB * 128 + LSB: 1 is the SC-55 map, 1025 its variation 8.
        rux::tests::writeSf2(dir_ / "map.sf2", {{0, 0, 0}, {1, 0, 1}, {1025, 0, 2}, {128, 0, 3}});
        rux::tests::writeSf2(dir_ / "other.sf2", {{0, 0, 0}, {128, 0, 1}});
        std::ofstream(dir_ / "text.sf2") << "not a sound font";
        std::ofstream(dir_ / "cut.sf2", std::ios::binary) << std::string("RIFF\x04\0\0\0sfbkLIST", 16);
        rux::platform::linux_::DeviceOptions options;
        options.soundFont = (dir_ / kRefusedName).string();
        options.soundFonts = {(dir_ / "map.sf2").string()};
        options.defaultWhenUnusable = true;
        options.effects = effects_;
        device_ = rux::platform::linux_::makeOfflineSequencer(options);
        sound_ = std::make_unique<rux::platform::linux_::LinuxSound>(*device_, effects_);
    }
    const char* name() const override { return "real"; }
    rux::platform::Sound& sound() override { return *sound_; }
    std::string path(Kind kind) override {
        switch (kind) {
        case Kind::Missing: return (dir_ / "missing.sf2").string();
        case Kind::Folder: return dir_.string();
        case Kind::Text: return (dir_ / "text.sf2").string();
        case Kind::Cut: return (dir_ / "cut.sf2").string();
        case Kind::Plain: return (dir_ / "other.sf2").string();
        case Kind::WithMaps: return (dir_ / "map.sf2").string();
        }
        return {};
    }
    void finish(Kind) override {}  // the service's own thread ends the load

private:
    rux::tests::TempFolder temp_{"rux-sound-contract"};
    fs::path dir_ = temp_.path();
    std::shared_ptr<rux::platform::linux_::FluidEffectsControl> effects_ =
        std::make_shared<rux::platform::linux_::FluidEffectsControl>();
    std::unique_ptr<rux::platform::linux_::OfflineSequencer> device_;
    std::unique_ptr<rux::platform::linux_::LinuxSound> sound_;
};

// What a load's `done` reported, and from which thread.
struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool called = false;
    FontFailure failure = FontFailure::None;
    std::thread::id thread;

    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return called; });
    }
};

TEST(SoundContract, FontLoadsTable) {
    const struct {
        const char* name;
        Kind kind;
        FontFailure failure;
        bool atOnce;  // done runs before loadSoundFont returns, on the caller's thread
        bool maps;    // hasGsMaps
    } rows[] = {
        {"a missing file is answered at once", Kind::Missing, FontFailure::Missing, true, false},
        {"a folder is no font, at once", Kind::Folder, FontFailure::Missing, true, false},
        {"a file without a sound font's header, at once", Kind::Text, FontFailure::NotSoundFont, true, false},
        {"a sound font cut short fails once it has been tried", Kind::Cut, FontFailure::LoadFailed, false, false},
        {"a sound font loads in the background", Kind::Plain, FontFailure::None, false, false},
        {"a sound font with GS maps' instruments", Kind::WithMaps, FontFailure::None, false, true},
    };
    for (const auto& row : rows) {
        for (int which = 0; which < 2; ++which) {
            std::unique_ptr<Subject> subject;
            if (which == 0) subject = std::make_unique<FakeSubject>();
            else subject = std::make_unique<RealSubject>();
            SCOPED_TRACE(std::string(subject->name()) + ": " + row.name);
            rux::platform::Sound& sound = subject->sound();
            const rux::platform::FontRefusal before = sound.startRefusal();
            EXPECT_EQ(before.failure, FontFailure::Missing);
            EXPECT_EQ(fs::path(before.path).filename(), Subject::kRefusedName);

            EXPECT_EQ(sound.hasGsMaps(subject->path(row.kind)), row.maps);
            Answer answer;
            sound.loadSoundFont(subject->path(row.kind), [&](FontFailure failure, const std::string&) {
                std::lock_guard lock(answer.mutex);
                answer.called = true;
                answer.failure = failure;
                answer.thread = std::this_thread::get_id();
                answer.changed.notify_all();
            });
            bool atOnce = false;
            {
                std::lock_guard lock(answer.mutex);
                atOnce = answer.called && answer.thread == std::this_thread::get_id();
            }
            EXPECT_EQ(atOnce, row.atOnce);
            if (!atOnce) subject->finish(row.kind);
            ASSERT_TRUE(answer.wait());
            EXPECT_EQ(answer.failure, row.failure);
            // A font put in the place of the one refused at the start ends that word.
            EXPECT_EQ(sound.startRefusal().failure, row.failure == FontFailure::None ? FontFailure::None
                                                                                      : FontFailure::Missing);
        }
    }
}

}  // namespace
