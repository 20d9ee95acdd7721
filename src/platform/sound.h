#pragma once
// The synthesizer's sound: which sound font plays, its reverb, chorus and
// voice limit, and the module songs are played as.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rux::platform {

// The synthesizer's reverb, chorus and voice limit; the defaults are
// FluidSynth's own.
struct SoundEffects {
    bool reverb = true;
    double reverbLevel = 0.9;  // 0 to 1
    bool chorus = true;
    double chorusLevel = 2.0;  // 0 to 10
    int polyphony = 256;
    bool operator==(const SoundEffects&) const = default;
};

// Every sound setting but the font, each in the one type the program uses
// for it above the engine.
struct SoundOptions : SoundEffects {
    // The reset each song starts with: none (the song's own resets decide),
    // GM, GS or XG.
    enum class Module { Auto, Gm, Gs, Xg } module = Module::Auto;
    // The GS instrument map that a bank LSB of 0 stands for, numbered as
    // bank LSB selects the maps.
    enum class GsMap { Sc55 = 1, Sc88 = 2, Sc88Pro = 3, Newest = 4 } gsMap = GsMap::Sc88Pro;
    // A loop the song's markers make: played as written, twice and then
    // faded out over loopFadeSeconds, or for ever.
    enum class Loop { Off, Twice, Forever } loop = Loop::Off;
    double loopFadeSeconds = 5;
    bool operator==(const SoundOptions&) const = default;
};

// Why a sound font could not be taken.
enum class FontFailure {
    None,
    Missing,        // no regular file at the path
    NotSoundFont,   // not a SoundFont 2 or 3 file
    LoadFailed,     // the synthesizer could not load it (damaged, no memory)
};

// A sound font chosen in the settings that the start could not take: the
// system's default one plays instead.
struct FontRefusal {
    FontFailure failure = FontFailure::None;
    std::string path;    // the chosen font
    std::string detail;  // the synthesizer's own words, if any
};

class Sound {
public:
    virtual ~Sound() = default;
    // The path of the sound font that an empty choice stands for.
    virtual std::string defaultSoundFont() = 0;
    // The file that path is, its links followed (default-GM.sf2 is a link
    // to the font the system chose); the path itself when it leads nowhere.
    virtual std::string defaultSoundFontFile() = 0;
    // The sound font at `path` (empty: the default one) holds instruments of
    // the GS maps, in banks numbered MSB * 128 + LSB; false for a file that
    // cannot be read as a sound font.
    virtual bool hasGsMaps(const std::string& path) = 0;
    // Every option takes effect at once, on the open song too: reverb,
    // chorus and voices on what sounds; the module and its map from where
    // a playing song is, as after a seek; the loop mode from a playing
    // song's next jump back or its end, and for every song opened later.
    virtual void apply(const SoundOptions& options) = 0;
    // Loads the sound font at `path` (empty: the default one) without
    // holding up the caller, and plays through it once it has loaded: a
    // song that plays goes on from where it is. `done` is called once, from
    // any thread, when it is over; on failure the font that played plays on
    // and `detail` holds the synthesizer's own words, if any.
    virtual void loadSoundFont(const std::string& path,
                               std::function<void(FontFailure failure, const std::string& detail)> done) = 0;
    // Why the font chosen at the start gave way to the default one; failure
    // None when it plays (or none was chosen), while it still loads, and once
    // loadSoundFont() has put another font in its place.
    virtual FontRefusal startRefusal() = 0;
    // The channels kept silent, bit 0 channel 1 (0: every channel heard):
    // heard at once on the song that plays; the next song's open forgets them.
    virtual void setMutedChannels(std::uint16_t muted) = 0;

    // Where songs play: the embedded synthesizer (an empty name) or a MIDI
    // port, named "client:port". The ports that can take a song, by name;
    // empty when there is no MIDI sequencer.
    virtual std::vector<std::string> outputPorts() { return {}; }
    // Calls `changed`, from any thread, whenever ports come or go, until
    // called again (null: no more calls once it returns).
    virtual void watchOutputPorts(std::function<void()> changed) { (void)changed; }
    // Plays through `name` from now on; a song that plays goes on from where
    // it is. False, with `why` set, when the port cannot be reached (gone,
    // the connection refused): the output stays as it was.
    virtual bool setOutput(const std::string& name, std::string& why) {
        if (!name.empty()) why = "no MIDI output";
        return name.empty();
    }
    // The port chosen has gone: the embedded synthesizer plays in its place.
    virtual bool outputGone() { return false; }
};

}  // namespace rux::platform
