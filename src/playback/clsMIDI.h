#pragma once
// The program's one handle on the MIDI sequencer: one file at a time under
// the alias "midifile", driven by command texts. The class keeps no copy
// of the device's state; it asks the device every time.

#include "platform/sequencer.h"

#include <cstdint>
#include <string>

namespace rux {

class clsMIDI {
public:
    // Creation stops and closes whatever the alias had open.
    explicit clsMIDI(platform::Sequencer& device);
    // Destruction stops and closes the device.
    ~clsMIDI();
    clsMIDI(const clsMIDI&) = delete;
    clsMIDI& operator=(const clsMIDI&) = delete;

    std::int16_t intUserStop = 0;

    const std::string& FileName() const { return strOpenFile; }
    // Opens a file: the caller passes the complete path already in double
    // quotes. Stops and closes the previous file first; every command is
    // sent whether or not the one before it worked.
    void FileName(const std::string& NewFileName);

    void Play();
    void StopM();
    // The position in milliseconds as the device's digits; "" when nothing is open.
    std::string Position();
    void Position(const std::string& NewPosition);
    // The length in milliseconds; 0 on any failure.
    std::int32_t Length();
    void ResumeM();
    void Pause();
    // The device's mode word upper-cased ("PLAYING", "PAUSED", "STOPPED"),
    // "" when nothing is open.
    std::string Mode();

private:
    unsigned send(const std::string& command);
    std::string status(const std::string& command);

    platform::Sequencer& device_;
    std::string strStatus;
    std::string strOpenFile;
};

}  // namespace rux
