#pragma once
// The MIDI sequencer device, driven by MCI-style command texts.

#include <string_view>

namespace rux::platform {

// Error numbers the device answers, with the values an MCI device uses.
namespace mci {
inline constexpr unsigned kOk = 0;
inline constexpr unsigned kInvalidDeviceId = 257;      // the alias names no open device
inline constexpr unsigned kUnrecognizedKeyword = 259;  // a known command with words it does not take
inline constexpr unsigned kUnrecognizedCommand = 261;  // the first word is no command
inline constexpr unsigned kHardware = 262;             // no sound output could be opened
inline constexpr unsigned kInvalidDeviceName = 263;    // a device name or alias other than the one in use
inline constexpr unsigned kOutOfMemory = 264;
inline constexpr unsigned kMissingCommandString = 267; // an empty command
inline constexpr unsigned kOutOfRange = 282;           // a seek target or number that cannot be taken
inline constexpr unsigned kFileNotFound = 275;
inline constexpr unsigned kDuplicateAlias = 289;       // open while the alias is in use
inline constexpr unsigned kInvalidFile = 296;          // the file is no playable Standard MIDI File
}  // namespace mci

class Sequencer {
public:
    virtual ~Sequencer() = default;

    // Sends one command text and returns 0 on success or one of the error
    // numbers above. A status query writes its answer into `answer`: at most
    // size-1 characters and a terminating NUL. Nothing is written when size is
    // 0, when answer is null, or when the command fails. Returns once the
    // device has taken the command; "play" returns at once and the device
    // plays by itself.
    virtual unsigned mciSendString(std::string_view command, char* answer, unsigned size) = 0;
};

}  // namespace rux::platform
