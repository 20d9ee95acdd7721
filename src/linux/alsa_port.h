#pragma once
// MIDI ports of the ALSA sequencer: the list of those a song can be played
// to, a watch on ports coming and going, and the sink the port engine
// (sequencer/port_engine.h) queues its messages into.
//
// A port can take a song when it can be written and subscribed to
// (SND_SEQ_PORT_CAP_WRITE and SUBS_WRITE) and is a MIDI generic or a
// synthesizer port (a hardware interface, a software synthesizer, a virtual
// port). It is named by its client's and its own name, "client:port": the
// numbers (128:0) change when a device is plugged in again.
//
// Without a sequencer (no /dev/snd/seq: a kernel without sound, a container)
// the list is empty and the calls say so through `why`.

#include "sequencer/port_engine.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _snd_seq snd_seq_t;
typedef struct snd_midi_event snd_midi_event_t;

namespace rux::platform::linux_ {

struct MidiPort {
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    // The name kept in the settings: "client:port".
    std::string name() const { return clientName + ":" + portName; }
};

// The ports a song can be played to, by client and port number. Empty, with
// `why` (when given) set, when the sequencer cannot be opened.
std::vector<MidiPort> listMidiPorts(std::string* why = nullptr);

// Calls `changed` from a thread of its own each time a port or a client
// appears or goes (the sequencer's announce port), until destroyed.
// running() is false when the sequencer could not be opened.
class PortWatcher {
public:
    explicit PortWatcher(std::function<void()> changed);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;
    bool running() const { return seq_ != nullptr; }

private:
    void run();
    std::function<void()> changed_;
    snd_seq_t* seq_ = nullptr;
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};  // the destructor's stop, seen at once
    std::thread thread_;
};

// A client of the sequencer ("Rux") with one output port subscribed to the
// chosen port and a queue running in real time: each message goes out at
// its queue time, scheduled by the kernel. The song's tempo map is already
// in the engine's times, so the queue keeps its default tempo.
//
// Nothing here blocks: the client does not wait for room in the kernel's
// pool; what does not fit yet stays in the sink and goes at the next
// flush(). The engine queues at most half a second ahead, so that stays
// small. One thread at a time (the port player's lock).
class AlsaPortSink final : public sequencer::PortSink {
public:
    // Opens the sequencer and subscribes to the port named `name`
    // (MidiPort::name()). Null with `why` set when there is no sequencer, no
    // such port, or the port refuses the subscription.
    static std::unique_ptr<AlsaPortSink> open(const std::string& name, std::string* why);
    ~AlsaPortSink() override;

    bool schedule(std::int64_t queueUs, std::string_view message) override;
    bool sendNow(std::string_view message) override;
    void dropQueued() override;
    void dropQueuedNoteOns(int channel) override;
    std::int64_t clockUs() override;

    // Hands what is waiting to the kernel, and reads the announcements:
    // false once the port has gone (unplugged, its client ended).
    bool flush() override;
    bool gone() const { return gone_; }

private:
    AlsaPortSink() = default;
    bool push(std::int64_t queueUs, std::string_view message);
    void watch();
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    std::size_t encoderSize_ = 0;
    int ownPort_ = -1;
    int queue_ = -1;
    int client_ = 0, port_ = 0;
    bool gone_ = false;
    struct Pending {
        std::int64_t queueUs;  // -1: at once
        std::string message;
    };
    std::deque<Pending> pending_;
};

}  // namespace rux::platform::linux_
