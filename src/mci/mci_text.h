#pragma once
// The command text of platform::Sequencer, apart from any device: a command
// is read into a typed Command once, checked in the order in which a device
// answers its errors, and carried out by the device on its own state. The
// texts and their rules are those of platform/sequencer.h; this unit holds
// the one reading of them, shared by the real device and the test fake.
//
// A device answers a command like this:
//   const mci_text::Command c = mci_text::parse(text);
//   if (unsigned error = mci_text::check(c, isOpen)) return error;
//   ... carry out c.verb ...

#include "platform/sequencer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace rux::mci_text {

enum class Verb { Open, Close, Play, Stop, Pause, Resume, Seek, Status, Set };
enum class Item { Position, Length, Mode };
enum class Target { Start, End, Ms };
enum class Mode { Stopped, Playing, Paused };

// The alias every command names.
inline constexpr std::string_view kAlias = "midifile";

struct Command {
    Verb verb = Verb::Set;
    // An open written "open PATH type sequencer alias midifile": `path` is
    // the path it names. False for "open midifile" written with other blanks,
    // which only names the alias.
    bool openFile = false;
    std::string path;
    Target target = Target::Start;  // seek
    std::uint64_t ms = 0;           // seek with Target::Ms
    Item item = Item::Mode;         // status
    // What the text alone makes wrong, whatever the device holds: an empty
    // command, an unknown verb, another device name, an open with other
    // fixed words.
    unsigned early = platform::mci::kOk;
    // What is wrong with the words after the alias (or with an open's path):
    // answered only when the alias may take the command.
    unsigned late = platform::mci::kOk;
};

// Reads one command text. Never fails: what is wrong is kept in the
// Command's error fields for check().
Command parse(std::string_view text);

// The error a device answers for `command` when it has a file open (`open`)
// or not, in the order of platform/sequencer.h; kOk when the device is to
// carry the command out.
unsigned check(const Command& command, bool open);

// Writes a status answer as the interface says (at most size-1 characters
// and a NUL; nothing when answer is null or size 0). Returns kOk.
unsigned answer(std::string_view text, char* buffer, unsigned size);
std::string_view modeWord(Mode mode);

}  // namespace rux::mci_text
