#pragma once
// The MIDI sequencer device, driven by MCI-style command texts.
//
// The device holds at most one Standard MIDI File, open under the alias
// "midifile", and plays it by itself. This header is the one statement of
// the command texts and their answers. What follows is what every device
// does (the FluidSynth one, its offline form and the test fake); one table
// of these cases runs against each of them (tests/sequencer/contract_test.cpp).
// They all read a command with the same unit (mci/mci_text.h), each keeping
// its own state.
//
// Reading a command
//   Blanks (space, tab, CR, LF) before and after a command are ignored, and
//   so are the blanks between its words, except in an open; words match
//   without regard to letter case. A text that holds only blanks is
//   kMissingCommandString.
//
// open PATH type sequencer alias midifile
//   A text that begins with "open " is an open, read by its fixed words:
//   "open " and " type sequencer alias midifile", each with exactly these
//   blanks, in any letter case; the text between the two is PATH:
//   - When it begins and ends with a double quote, the path is every byte
//     between those outer quotes, taken as it stands: quotes, blanks,
//     "alias midifile" and bytes that are not UTF-8 inside it belong to the
//     path. "" is an empty path.
//   - Otherwise it is the path itself, when it holds no blank and no quote.
//   Another type or another alias: kUnrecognizedKeyword. Then, in this order:
//     kDuplicateAlias       a file is open already; it stays open and plays on
//     kUnrecognizedKeyword  PATH has neither form above
//     kFileNotFound         the path is empty, names nothing, names no regular
//                           file (a folder, a pipe), or cannot be read
//     kInvalidFile          the reader refuses the file (no header, no track,
//                           no event, division 0, over the size it takes)
//     kOutOfMemory          the file does not fit in memory
//     kHardware             no sound font is loaded, or no sound output can be
//                           opened now (the machine has no sound device)
//   A failed open leaves nothing open. A file that opens is "stopped" at
//   position 0; a song of length 0 (End of Track only) opens too.
//
// Every other command: VERB midifile [WORDS]
//   checked in this order:
//     kUnrecognizedCommand  VERB is none of open close play stop pause
//                           resume seek status set
//     kInvalidDeviceName    the second word is missing or not "midifile"
//     kInvalidDeviceId      nothing is open
//     kUnrecognizedKeyword  WORDS that the verb does not take
//   so that while nothing is open every command to the alias fails with
//   kInvalidDeviceId and writes no answer.
//
//   set midifile time format ms | milliseconds
//       The only time format; positions and lengths are milliseconds.
//   close midifile
//       Halts and closes the song; nothing is open afterwards.
//   play midifile
//       Starts playing from the position and returns at once; the song then
//       plays by itself. While playing: no change. While paused: plays on
//       from the paused position. At the end (position = length: after a
//       seek to the end, after the song has ended, or a song of length 0)
//       the play ends at once: the mode stays "stopped", the position stays
//       at the length; nothing rewinds. kHardware when no sound output can
//       be opened; mode and position then stay as they were.
//   stop midifile
//       Halts at the position reached and turns "stopped"; nothing rewinds.
//       It also ends a pause, keeping its position.
//   pause midifile
//       While playing: holds at the position reached, "paused". In any other
//       mode: no change (a stopped song stays stopped).
//   resume midifile
//       While paused: plays on from the paused position, as play does. In any
//       other mode: no change (a stopped song stays stopped).
//   seek midifile to TARGET
//       TARGET is "start", "end" or a whole number of milliseconds written in
//       decimal digits only (leading zeros allowed). A number past the length
//       goes to the length; it is no error. The seek halts a playing or paused
//       song and leaves it "stopped" at the target. A TARGET that is negative,
//       fractional, signed, holds any other character or does not fit in 64
//       bits is kOutOfRange, and nothing changes. No TARGET, or words after
//       it: kUnrecognizedKeyword.
//   status midifile position | length | mode
//       position: whole milliseconds (cut, not rounded), 0 to the length.
//                 While playing, the point heard now; while paused or
//                 stopped, where the song was left.
//       length:   milliseconds rounded to the nearest whole one.
//       mode:     "playing", "paused" or "stopped", in lower case.
//       Any other item: kUnrecognizedKeyword.
//
// The end of a song
//   When the song has played to its end the mode turns "stopped" by itself
//   and the position reads the length; it stays there until a seek.
//
// Time
//   The position moves only while the song plays: the FluidSynth device
//   follows its sound output, the offline device its render() calls, the
//   fake the test's advance() calls.

#include <string_view>

namespace rux::platform {

// Error numbers the device answers, with the values an MCI device uses.
namespace mci {
inline constexpr unsigned kOk = 0;
inline constexpr unsigned kInvalidDeviceId = 257;      // the alias names no open device
inline constexpr unsigned kUnrecognizedKeyword = 259;  // a known command with words it does not take
inline constexpr unsigned kUnrecognizedCommand = 261;  // the first word is no command
inline constexpr unsigned kHardware = 262;             // no sound font or no sound output
inline constexpr unsigned kInvalidDeviceName = 263;    // a device name or alias other than the one in use
inline constexpr unsigned kOutOfMemory = 264;
inline constexpr unsigned kMissingCommandString = 267; // an empty command
inline constexpr unsigned kFileNotFound = 275;
inline constexpr unsigned kOutOfRange = 282;           // a seek target that is no whole number of ms
inline constexpr unsigned kDuplicateAlias = 289;       // open while the alias is in use
inline constexpr unsigned kInvalidFile = 296;          // the file is no playable Standard MIDI File
}  // namespace mci

class Sequencer {
public:
    virtual ~Sequencer() = default;

    // Sends one command text and returns kOk or one of the error numbers
    // above. Only a status query that succeeds writes into `answer`: at most
    // size-1 characters and a terminating NUL. Nothing is written when size
    // is 0, when answer is null, when the command fails, or for any other
    // command. Returns once the device has taken the command; "play" returns
    // at once and the device plays by itself.
    virtual unsigned mciSendString(std::string_view command, char* answer, unsigned size) = 0;
};

}  // namespace rux::platform
