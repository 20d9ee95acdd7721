/*
 * Finds the ports that accept MIDI, reports when ports come and go, and sends timed MIDI to one
 * chosen port, all through the ALSA sequencer. The listing, the watcher and the sink each open a
 * non-blocking client of their own with openSequencer, so reads stop when no event is waiting. The
 * sink's schedule and sendNow only append to pending_; nothing is handed to ALSA until flush,
 * which first asks watch whether the port is still there, then encodes and sends in order.
 * Scheduled times and clockUs share one time base, the sink's own queue, started in open.
 */
#include "linux/alsa_port.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace rux::platform::linux_ {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Returns null on failure and fills `why` if the caller gave one. On success the caller owns the
// handle and must close it.
snd_seq_t* openSequencer(int mode, std::string* why) {
    snd_seq_t* seq = nullptr;
    // Without a sequencer ALSA says so on stderr itself; the caller's one line says what matters.
    snd_lib_error_set_handler(quietAlsa);
    const int r = snd_seq_open(&seq, "default", mode, SND_SEQ_NONBLOCK);
    // The handler is process-wide, so it is replaced only around the open; nullptr puts ALSA's
    // default back.
    snd_lib_error_set_handler(nullptr);
    if (r < 0) {
        if (why) *why = std::string("no ALSA sequencer (") + snd_strerror(r) + ")";
        return nullptr;
    }
    snd_seq_set_client_name(seq, "Rux");
    return seq;
}

// Walks every client and, within it, every port, skipping the system client and the caller's own
// so that the program never offers itself as a destination.
std::vector<MidiPort> portsOf(snd_seq_t* seq) {
    std::vector<MidiPort> out;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const int own = snd_seq_client_id(seq);
    // The queries return the next number above the one set, so starting from -1 includes number 0.
    // The port walk below starts over in the same way for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        if (c == SND_SEQ_CLIENT_SYSTEM || c == own) continue;
        snd_seq_port_info_set_client(port, c);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            const unsigned type = snd_seq_port_info_get_type(port);
            // Both bits are needed: the sink reaches its destination through a subscription, which
            // a port without SUBS_WRITE does not allow to others.
            constexpr unsigned kTakes = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            if ((caps & kTakes) != kTakes) continue;
            if (!(type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH))) continue;
            out.push_back({c, snd_seq_port_info_get_port(port), snd_seq_client_info_get_name(client),
                           snd_seq_port_info_get_name(port)});
        }
    }
    return out;
}

// A port of our own that receives the announcements of the system client.
int announcePort(snd_seq_t* seq) {
    const int port = snd_seq_create_simple_port(seq, "Rux announcements", SND_SEQ_PORT_CAP_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return port;
    if (snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) return -1;
    return port;
}

}  // namespace

std::vector<MidiPort> listMidiPorts(std::string* why) {
    snd_seq_t* seq = openSequencer(SND_SEQ_OPEN_OUTPUT, why);
    if (!seq) return {};
    std::vector<MidiPort> out = portsOf(seq);
    snd_seq_close(seq);
    return out;
}

// If the sequencer or the announcement port cannot be had, no thread starts and `changed` is never
// called. The thread is started last because run() reads seq_ and wake_ from its first line.
PortWatcher::PortWatcher(std::function<void()> changed) : changed_(std::move(changed)) {
    seq_ = openSequencer(SND_SEQ_OPEN_INPUT, nullptr);
    if (!seq_) return;
    if (announcePort(seq_) < 0) {
        snd_seq_close(seq_);
        seq_ = nullptr;
        return;
    }
    // The pipe only cuts short the wait in poll at destruction. Without it the thread still ends,
    // once the 200 ms timeout lets it see stop_.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

// Sets stop_ before the wake byte, so that the woken thread finds it set, and joins before closing
// what the thread uses. The join waits for a running callback, so the callback must not destroy
// the watcher or wait for the thread that does.
PortWatcher::~PortWatcher() {
    stop_ = true;
    if (wake_[1] >= 0) {
        const char c = 1;
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    if (seq_) snd_seq_close(seq_);
}

void PortWatcher::run() {
    const auto count = static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN));
    std::vector<pollfd> fds(count + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds[count] = {wake_[0], POLLIN, 0};  // -1 without the pipe: poll skips it
    while (!stop_) {
        // Bounded too, should the pipe be missing.
        if (poll(fds.data(), fds.size(), 200) <= 0 || stop_) continue;
        bool change = false;
        // Reads until nothing is left, so a burst of announcements, such as a client start and its
        // port starts, leads to one callback. That callback runs on this thread.
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_, &ev);
            if (r == -ENOSPC) {
                change = true;  // announcements were lost: look again
                continue;
            }
            if (r < 0 || !ev) break;
            switch (ev->type) {
            case SND_SEQ_EVENT_CLIENT_START:
            case SND_SEQ_EVENT_CLIENT_EXIT:
            case SND_SEQ_EVENT_CLIENT_CHANGE:
            case SND_SEQ_EVENT_PORT_START:
            case SND_SEQ_EVENT_PORT_EXIT:
            case SND_SEQ_EVENT_PORT_CHANGE: change = true; break;
            default: break;
            }
        }
        if (change && changed_) changed_();
    }
}

// Returns null with the reason in `why` when any required step fails. The sink owns the handle
// from the start, so each early return closes it through the destructor.
std::unique_ptr<AlsaPortSink> AlsaPortSink::open(const std::string& name, std::string* why) {
    snd_seq_t* seq = openSequencer(SND_SEQ_OPEN_DUPLEX, why);
    if (!seq) return nullptr;
    std::unique_ptr<AlsaPortSink> sink(new AlsaPortSink);
    sink->seq_ = seq;
    bool found = false;
    // With several ports of the same name, the first one found is taken.
    for (const MidiPort& p : portsOf(seq)) {
        if (p.name() != name) continue;
        sink->client_ = p.client;
        sink->port_ = p.port;
        found = true;
        break;
    }
    if (!found) {
        if (why) *why = "no MIDI port \"" + name + "\"";
        return nullptr;
    }
    sink->ownPort_ = snd_seq_create_simple_port(seq, "Rux", SND_SEQ_PORT_CAP_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (sink->ownPort_ < 0) {
        if (why) *why = std::string("cannot make a sequencer port (") + snd_strerror(sink->ownPort_) + ")";
        return nullptr;
    }
    if (const int r = snd_seq_connect_to(seq, sink->ownPort_, sink->client_, sink->port_); r < 0) {
        if (why) *why = "the MIDI port \"" + name + "\" refuses the connection (" + snd_strerror(r) + ")";
        return nullptr;
    }
    announcePort(seq);  // without it an unplug is still seen by the port's absence
    // Room for a dense half second in the kernel (its limit is 2000 events).
    snd_seq_set_client_pool_output(seq, 2000);
    snd_seq_set_output_buffer_size(seq, 256 * 1024);
    sink->queue_ = snd_seq_alloc_named_queue(seq, "Rux");
    if (sink->queue_ < 0) {
        if (why) *why = std::string("cannot make a sequencer queue (") + snd_strerror(sink->queue_) + ")";
        return nullptr;
    }
    snd_seq_start_queue(seq, sink->queue_, nullptr);
    // Starting the queue is itself an event in the output buffer; it must be drained for the clock
    // to begin running now.
    snd_seq_drain_output(seq);
    sink->encoderSize_ = 256;
    if (snd_midi_event_new(sink->encoderSize_, &sink->encoder_) < 0) {
        if (why) *why = "out of memory";
        return nullptr;
    }
    snd_midi_event_no_status(sink->encoder_, 1);
    return sink;
}

AlsaPortSink::~AlsaPortSink() {
    if (encoder_) snd_midi_event_free(encoder_);
    if (seq_) {
        if (queue_ >= 0) snd_seq_free_queue(seq_, queue_);
        snd_seq_close(seq_);
    }
}

// A negative time marks a message to be sent at once. The bytes are copied, so the caller's view
// need not outlive the call. A false return means the port has gone and nothing was kept.
bool AlsaPortSink::push(std::int64_t queueUs, std::string_view message) {
    if (gone_) return false;
    pending_.push_back({queueUs, std::string(message)});
    return true;
}

bool AlsaPortSink::schedule(std::int64_t queueUs, std::string_view message) { return push(queueUs, message); }

bool AlsaPortSink::sendNow(std::string_view message) { return push(-1, message); }

// A message may be waiting in pending_, in the library's output buffer or in the kernel's queue,
// so all are cleared. Unflushed messages from sendNow are lost too.
void AlsaPortSink::dropQueued() {
    pending_.clear();
    snd_seq_drop_output(seq_);
    snd_seq_remove_events_t* remove = nullptr;
    if (snd_seq_remove_events_malloc(&remove) < 0) return;
    snd_seq_remove_events_set_queue(remove, queue_);
    snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
    snd_seq_remove_events(seq_, remove);
    snd_seq_remove_events_free(remove);
}

// Pending note-offs and other messages stay, so notes already sounding still get their end. For
// channel 2 the status matched is 0x92; velocity 0 is spared because it means note-off, and so are
// messages from sendNow, whose time is negative.
void AlsaPortSink::dropQueuedNoteOns(int channel) {
    const auto noteOn = [channel](const Pending& p) {
        return p.queueUs >= 0 && p.message.size() == 3 && static_cast<unsigned char>(p.message[0]) == (0x90 | channel) &&
               p.message[2] != 0;
    };
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), noteOn), pending_.end());
    // Those the kernel holds, in its queue and in the library's buffer.
    snd_seq_remove_events_t* remove = nullptr;
    if (snd_seq_remove_events_malloc(&remove) < 0) return;
    snd_seq_remove_events_set_queue(remove, queue_);
    snd_seq_remove_events_set_channel(remove, channel);
    snd_seq_remove_events_set_event_type(remove, SND_SEQ_EVENT_NOTEON);
    snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT | SND_SEQ_REMOVE_DEST_CHANNEL |
                                                    SND_SEQ_REMOVE_EVENT_TYPE);
    snd_seq_remove_events(seq_, remove);
    snd_seq_remove_events_free(remove);
}

// The queue's running time in microseconds: 2 s and 500,000,000 ns give 2,500,000. A failed query
// gives 0, the same as a queue just started.
std::int64_t AlsaPortSink::clockUs() {
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return 0;
    const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
    return static_cast<std::int64_t>(t->tv_sec) * 1'000'000 + t->tv_nsec / 1000;
}

// Sets gone_ on an exit announcement for the destination, or when the port can no longer be looked
// up. The lookup covers lost announcements, and the limit of 256 reads keeps a flood of events
// from holding up flush.
void AlsaPortSink::watch() {
    for (int i = 0; i < 256; ++i) {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq_, &ev);
        if (r == -ENOSPC) continue;
        if (r < 0 || !ev) break;
        if (ev->type == SND_SEQ_EVENT_CLIENT_EXIT && ev->data.addr.client == client_) gone_ = true;
        if (ev->type == SND_SEQ_EVENT_PORT_EXIT && ev->data.addr.client == client_ && ev->data.addr.port == port_)
            gone_ = true;
    }
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(seq_, client_, port_, info) < 0) gone_ = true;
}

// Returns false once the port has gone or a send fails, with pending_ emptied. True does not mean
// all was sent: messages may remain for the next call.
bool AlsaPortSink::flush() {
    watch();
    if (gone_) {
        pending_.clear();
        return false;
    }
    while (!pending_.empty()) {
        const Pending& p = pending_.front();
        // A message must fit the encoder's buffer to come out as one event, so a 300-byte system
        // exclusive message grows it from 256 to 300. It never shrinks.
        if (p.message.size() > encoderSize_) {
            encoderSize_ = p.message.size();
            snd_midi_event_resize_buffer(encoder_, encoderSize_);
        }
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // Clears any half-parsed bytes, so that a broken message cannot run into this one.
        snd_midi_event_reset_encode(encoder_);
        const long used = snd_midi_event_encode(encoder_, reinterpret_cast<const unsigned char*>(p.message.data()),
                                                static_cast<long>(p.message.size()), &ev);
        if (used < 0 || ev.type == SND_SEQ_EVENT_NONE) {
            pending_.pop_front();  // no message the sequencer carries
            continue;
        }
        snd_seq_ev_set_source(&ev, ownPort_);
        snd_seq_ev_set_subs(&ev);
        if (p.queueUs < 0) {
            snd_seq_ev_set_direct(&ev);
        } else {
            snd_seq_real_time_t at;
            at.tv_sec = static_cast<unsigned>(p.queueUs / 1'000'000);
            at.tv_nsec = static_cast<unsigned>(p.queueUs % 1'000'000) * 1000;
            // The 0 makes the time absolute on the queue, not relative to now. A queueUs of
            // 1,500,000 becomes 1 s and 500,000,000 ns.
            snd_seq_ev_schedule_real(&ev, queue_, 0, &at);
        }
        const int r = snd_seq_event_output(seq_, &ev);
        if (r == -EAGAIN) break;  // the kernel's pool is full: the rest at the next flush
        if (r < 0) {
            gone_ = true;
            pending_.clear();
            return false;
        }
        // Removed only after ALSA has accepted it, so a message met by a full pool stays in front
        // and the order holds.
        pending_.pop_front();
    }
    snd_seq_drain_output(seq_);
    return true;
}

}  // namespace rux::platform::linux_
