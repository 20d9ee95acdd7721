#include "playback/clsMIDI.h"

#include "rux/numbers.h"
#include "rux/steps.h"

#include <algorithm>
#include <cctype>

namespace rux {

clsMIDI::clsMIDI(platform::Sequencer& device) : device_(device) {
    send("stop midifile ");
    send("close midifile");
}

clsMIDI::~clsMIDI() {
    send("stop midifile ");
    send("close midifile");
}

unsigned clsMIDI::send(const std::string& command) { return device_.mciSendString(command, nullptr, 0); }

std::string clsMIDI::status(const std::string& command) {
    // Sixteen NULs and a size of 15: the last character always stays NUL,
    // so the answer is what comes before the first NUL.
    strStatus.assign(16, '\0');
    device_.mciSendString(command, strStatus.data(), 15);
    return std::string(strStatus.c_str());
}

void clsMIDI::FileName(const std::string& NewFileName) {
    strOpenFile = NewFileName;
    send("stop midifile ");
    send("close midifile");
    send("open " + NewFileName + " type sequencer alias midifile");
    send("set midifile time format ms");
}

void clsMIDI::Play() {
    send("STOP MIDIFILE ");
    send("play midifile");
    intUserStop = 0;
}

void clsMIDI::StopM() {
    send("stop midifile ");
    intUserStop = 0;
}

std::string clsMIDI::Position() { return status("status midifile position"); }

void clsMIDI::Position(const std::string& NewPosition) { send("seek midifile to " + NewPosition); }

std::int32_t clsMIDI::Length() {
    const std::string answer = status("status midifile length");
    // Only a decimal number counts; anything else, or a value beyond 32
    // bits, is a failure and gives 0.
    if (!isDecimalNumber(answer)) return 0;
    std::int32_t length = 0;
    if (!step([&] { length = clng(numericValue(answer)); })) return 0;
    return length;
}

void clsMIDI::ResumeM() { send("resume midifile "); }

void clsMIDI::Pause() { send("pause midifile "); }

std::string clsMIDI::Mode() {
    std::string answer = status("status midifile mode");
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::toupper(c); });
    strStatus = answer;
    return answer;
}

}  // namespace rux
