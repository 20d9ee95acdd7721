/*
 * Turns a song's events into what each of 16 channels shows at a moment: sounding notes, level and
 * instrument name. ChannelsAt replays events up to a given time and passes controllers, program
 * changes and system exclusive data to a module model, whose drum flags, banks and programs it
 * copies back into its own channel states. A move forward continues from the last event taken,
 * while a move back replays the song from its start. The names come from the fixed tables through
 * programName(). ChannelMutes stands apart and reduces the mute and solo choices to one 16-bit
 * mask.
 */
#include "sequencer/channels.h"

#include <algorithm>

namespace rux::sequencer {

namespace {

// Indexed directly by program number 0 to 127, so the order is the data: an entry moved or dropped
// renames each one after it.
constexpr const char* kGm[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1",
    "Electric Piano 2", "Harpsichord", "Clavi", "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba",
    "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)",
    "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello",
    "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
    "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice",
    "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon",
    "Clarinet", "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)", "Pad 1 (new age)", "Pad 2 (warm)",
    "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)",
    "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot"};

// The meaning of `bank` depends on the table: the bank MSB in kGsTones, the bank LSB in kXgVoices.
// programName() passes the matching one.
struct Named {
    int bank, program;
    const char* name;
};

// Well-known variation tones of the GS modules (bank MSB, program).
constexpr Named kGsTones[] = {
    {8, 0, "Piano 1w"},       {8, 1, "Piano 2w"},      {8, 2, "Piano 3w"},      {8, 3, "Honky-tonk w"},
    {8, 4, "Detuned EP 1"},   {8, 5, "Detuned EP 2"},  {8, 6, "Coupled Hps."},  {8, 11, "Vibraphone w"},
    {8, 14, "Church Bell"},   {8, 16, "Detuned Or.1"}, {8, 17, "Detuned Or.2"}, {8, 19, "Church Org.2"},
    {8, 21, "Accordion It"},  {8, 24, "Ukulele"},      {8, 25, "12-str.Gt"},    {8, 26, "Hawaiian Gt."},
    {8, 27, "Chorus Gt."},    {8, 28, "Funk Gt."},     {8, 30, "Feedback Gt."}, {8, 31, "Gt. Feedback"},
    {8, 38, "Synth Bass 3"},  {8, 39, "Synth Bass 4"}, {8, 48, "Orchestra"},    {8, 50, "Syn.Strings3"},
    {8, 61, "Brass 2"},       {8, 62, "Synth Brass3"}, {8, 63, "Synth Brass4"}, {8, 80, "Sine Wave"},
    {8, 107, "Taisho Koto"},  {8, 115, "Castanets"},   {8, 116, "Concert BD"},  {8, 117, "Melo. Tom 2"},
    {8, 118, "808 Tom"},      {16, 0, "Piano 1d"},     {16, 4, "E.Piano 1v"},   {16, 19, "Church Org.3"},
    {16, 25, "Mandolin"},     {16, 28, "Funk Gt.2"},   {16, 38, "Synth Bass 101"}, {16, 48, "Orchestra 2"},
};

// Well-known variation voices of the XG modules (bank LSB, program).
constexpr Named kXgVoices[] = {
    {1, 0, "GrandPnoK"}, {40, 0, "PianoStr"}, {41, 0, "Dream"},     {1, 1, "BritePnoK"}, {35, 25, "12StrGtr"},
    {40, 25, "Nyln&Stl"}, {41, 25, "Stl&Body"}, {96, 25, "Mandolin"},
};

// Gives a name for any input, since unlisted programs end at the standard kit. In Gm mode the
// program is ignored: program 25 reads "Standard Kit" there, "Analog Kit" in Xg and "TR-808 Kit"
// in the other modes.
const char* kitName(ModuleMode mode, int bankMsb, int program) {
    if (mode == ModuleMode::Xg && bankMsb == 126) return program == 1 ? "SFX Kit 2" : "SFX Kit 1";
    switch (mode == ModuleMode::Gm ? 0 : program) {
    case 0: return "Standard Kit";
    case 1: return "Standard Kit 2";
    case 8: return "Room Kit";
    case 16: return mode == ModuleMode::Xg ? "Rock Kit" : "Power Kit";
    case 24: return mode == ModuleMode::Xg ? "Electro Kit" : "Electronic Kit";
    case 25: return mode == ModuleMode::Xg ? "Analog Kit" : "TR-808 Kit";
    case 32: return "Jazz Kit";
    case 40: return "Brush Kit";
    case 48: return mode == ModuleMode::Xg ? "Symphony Kit" : "Orchestra Kit";
    case 56: return "SFX Kit";
    case 127: return mode == ModuleMode::Xg ? "Standard Kit" : "CM-64/32L Kit";
    default: return "Standard Kit";
    }
}

const char* lookUp(const Named* begin, const Named* end, int bank, int program) {
    for (const Named* n = begin; n != end; ++n)
        if (n->bank == bank && n->program == program) return n->name;
    // No match is an ordinary result: the caller then falls back to the General MIDI name.
    return nullptr;
}

}  // namespace

std::string programName(ModuleMode mode, bool drum, int bankMsb, int bankLsb, int program) {
    // Keeps the index into kGm within its 128 entries, whatever the caller passes.
    program &= 0x7F;
    if (drum) return kitName(mode, bankMsb, program);
    if (mode == ModuleMode::Gs || mode == ModuleMode::Gm2) {
        const int variation = mode == ModuleMode::Gs ? bankMsb : bankLsb;
        if (mode == ModuleMode::Gs && variation != 0)
            if (const char* n = lookUp(std::begin(kGsTones), std::end(kGsTones), variation, program)) return n;
    }
    // Only bank MSB 0 is looked up here. LSB 1 with program 0 gives "GrandPnoK"; a pair the table
    // lacks, such as LSB 1 with program 9, goes on to "Glockenspiel".
    if (mode == ModuleMode::Xg && bankMsb == 0 && bankLsb != 0)
        if (const char* n = lookUp(std::begin(kXgVoices), std::end(kXgVoices), bankLsb, program)) return n;
    return kGm[program];
}

// Each click steps one channel through heard, muted, solo and back to heard. The channel number is
// masked to 0 to 15, so it can't index past the array.
void ChannelMutes::click(int channel) {
    State& s = states_[static_cast<std::size_t>(channel & 0x0F)];
    s = s == State::Heard ? State::Muted : s == State::Muted ? State::Solo : State::Heard;
}

// Solo has to be known for all channels before any bit is decided, hence two passes. With channel
// index 0 muted, index 2 solo and the others heard, the result is 0xFFFB: everything but bit 2.
std::uint16_t ChannelMutes::silenced() const {
    bool solo = false;
    for (State s : states_) solo = solo || s == State::Solo;
    std::uint16_t mask = 0;
    for (int ch = 0; ch < 16; ++ch) {
        const State s = states_[static_cast<std::size_t>(ch)];
        if (s == State::Muted || (solo && s != State::Solo)) mask |= static_cast<std::uint16_t>(1u << ch);
    }
    return mask;
}

// Scales the loudest held note by volume and expression, each as a fraction of 127. Velocity 64 at
// volume 100 and expression 127 gives about 0.40. Velocities outlast their notes in the array, so
// only keys set in `notes` may count.
double ChannelState::level() const {
    if (notes.none()) return 0;
    int loudest = 0;
    for (int key = 0; key < 128; ++key)
        if (notes.test(static_cast<std::size_t>(key))) loudest = std::max<int>(loudest, velocity[static_cast<std::size_t>(key)]);
    return (loudest / 127.0) * (volume / 127.0) * (expression / 127.0);
}

ChannelsAt::ChannelsAt(std::shared_ptr<const smf::Song> song, const ModuleStart& start)
    : song_(std::move(song)), module_(quiet_), start_(start) {
    restart();
}

void ChannelsAt::restart() {
    module_.setStart(start_);
    module_.start(start_);
    channels_ = {};
    // The module decides which channels are drums at the start, so this must follow
    // module_.start() and the clearing of the states.
    for (int ch = 0; ch < 16; ++ch) channels_[static_cast<std::size_t>(ch)].drum = module_.channel(ch).drum;
    next_ = 0;
    // Below any song time, so that a following moveTo(0) isn't taken for a move back.
    at_ = -1;
}

// Events at exactly `ms` are included. States can't be undone event by event, so an earlier time
// starts over; repeating the same time takes nothing twice. Without a song, only the time is kept.
void ChannelsAt::moveTo(double ms) {
    if (ms < at_) restart();
    at_ = ms;
    if (!song_) return;
    const std::size_t count = song_->events.size();
    while (next_ < count && song_->events.ms(next_) <= ms) take(song_->events[next_++]);
}

void ChannelsAt::take(const smf::Event& e) {
    const int ch = e.status & 0x0F;
    ChannelState& c = channels_[static_cast<std::size_t>(ch)];
    switch (e.status & 0xF0) {
    case 0x80: c.notes.reset(e.data1 & 0x7F); break;
    case 0x90:
        // A note-on with velocity 0 is a note-off in MIDI, so it clears the key.
        c.notes.set(e.data1 & 0x7F, e.data2 != 0);
        c.velocity[e.data1 & 0x7F] = e.data2;
        break;
    case 0xB0:
        module_.controlChange(ch, e.data1, e.data2);
        if (e.data1 == 7) c.volume = e.data2;
        if (e.data1 == 11) c.expression = e.data2;
        // Resets expression but leaves volume as it stands.
        if (e.data1 == 121) c.expression = 127;
        if (e.data1 == 120 || e.data1 == 123) c.notes.reset();
        break;
    case 0xC0:
        module_.programChange(ch, e.data1);
        c.program = e.data1 & 0x7F;
        // Banks are copied only at a program change, because a bank select takes effect with the
        // next program: until then the name stays that of the sounding instrument.
        c.bankMsb = module_.channel(ch).bankMsb;
        c.bankLsb = module_.channel(ch).bankLsb;
        break;
    case 0xF0:
        if (e.status != 0xF0 || !song_) break;
        // The sum is made in 64 bits so that a large offset and length can't wrap round and pass
        // the test. A range reaching past the payload is skipped whole.
        if (static_cast<std::uint64_t>(e.offset) + e.length <= song_->payload.size()) {
            std::uint32_t length = e.length;
            const char* data = song_->payload.data() + e.offset;
            // The closing F7 isn't part of the message proper, so five bytes ending in F7 go on as
            // four.
            if (length > 0 && static_cast<unsigned char>(data[length - 1]) == 0xF7) --length;
            const bool reset = isReset(std::string_view(data, length));
            if (length > 0) module_.sysex(data, static_cast<int>(length));
            for (int k = 0; k < 16; ++k) {
                ChannelState& s = channels_[static_cast<std::size_t>(k)];
                const bool was = s.drum;
                if (reset) s = {};
                s.drum = module_.channel(k).drum;
                // Any such message may turn a channel into a drum part or back, so all 16 are
                // compared. The program is taken over where that flag changed or after a reset;
                // elsewhere the shown one stays.
                if (reset || s.drum != was) s.program = module_.channel(k).program;
            }
        }
        break;
    default: break;
    }
    // Controllers and program changes can alter the drum flag too, so it is read again after the
    // module has seen the event.
    c.drum = module_.channel(ch).drum;
}

std::string ChannelsAt::name(int channel) const {
    const ChannelState& c = this->channel(channel);
    return programName(module_.mode(), c.drum, c.bankMsb, c.bankLsb, c.program);
}

}  // namespace rux::sequencer
