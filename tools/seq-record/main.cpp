// rux-seq-record: writes every MIDI message that arrives at an ALSA
// sequencer port, or every byte read from a raw MIDI device, with the time
// it arrived.
//
//   rux-seq-record [--ready FILE] [--count N] [--idle S] [--timeout S] SOURCE
//
// SOURCE is a sequencer port ("14:0", "Midi Through") the recorder
// subscribes to, or "raw:hw:0,0", a raw MIDI input. Each message is one
// line on standard output:
//   SECONDS HEX...      e.g. "0.250012345 90 3c 64"
// SECONDS is the arrival time in seconds from the start of recording:
// the kernel's real-time stamp on the recorder's own running queue for a
// port (the subscription stamps each event as it is delivered), the
// monotonic clock at the read for raw bytes (one line a read). Messages are
// decoded without running status, so every line is a whole message with its
// status byte; system exclusive data is one line from F0 to F7.
//
// FILE is created once the subscription (or the raw device) is open, so a
// caller can start its player after it without sleeping. Recording stops
// after N messages (raw: N bytes), after S idle seconds following the first
// one, at SIGTERM or SIGINT (what has arrived by then is written first), or
// at the timeout (default 60 s, exit status 3). Exit status 0 when the
// count, the idle time or the signal ended it, 1 on a wrong use or an ALSA
// error.

#include <alsa/asoundlib.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string source;
    std::string ready;
    long count = 0;      // 0: no count
    double idle = 0;     // 0: no idle end
    double timeout = 60;
};

volatile sig_atomic_t stopAsked = 0;
void onStop(int) { stopAsked = 1; }

// The stop signals are blocked but while waiting in ppoll, so that one sent
// at any time ends the wait.
sigset_t waitMask;
void catchStop() {
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
}

// Waits for input on fds for up to ms; false once a stop was asked.
bool waitInput(std::vector<pollfd>& fds, int ms) {
    if (stopAsked) return false;
    const timespec ts{ms / 1000, long(ms % 1000) * 1000000};
    ppoll(fds.data(), fds.size(), &ts, &waitMask);
    return true;
}

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool markReady(const std::string& path) {
    if (path.empty()) return true;
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void printLine(long sec, long nsec, const unsigned char* data, long size) {
    std::printf("%ld.%09ld", sec, nsec);
    for (long i = 0; i < size; ++i) std::printf(" %02x", data[i]);
    std::printf("\n");
}

// How long poll may wait now: until the timeout, or the idle end after the
// last message; -1 when the recording is over.
int waitMs(const Options& o, double start, double last, bool any) {
    const double now = monotonic();
    double until = start + o.timeout;
    if (any && o.idle > 0 && last + o.idle < until) until = last + o.idle;
    if (now >= until) return -1;
    return int((until - now) * 1000) + 1;
}

int finish(const Options& o, bool any, long got) {
    std::fflush(stdout);
    if (o.count > 0 && got >= o.count) return 0;
    if ((any && o.idle > 0) || stopAsked) return 0;
    std::fprintf(stderr, "rux-seq-record: timed out after %.0f s with %ld of %ld\n", o.timeout, got, o.count);
    return 3;
}

int recordRaw(const Options& o, const std::string& device) {
    snd_rawmidi_t* in = nullptr;
    int err = snd_rawmidi_open(&in, nullptr, device.c_str(), SND_RAWMIDI_NONBLOCK);
    if (err < 0) {
        std::fprintf(stderr, "rux-seq-record: cannot open %s: %s\n", device.c_str(), snd_strerror(err));
        return 1;
    }
    std::vector<pollfd> fds(snd_rawmidi_poll_descriptors_count(in));
    snd_rawmidi_poll_descriptors(in, fds.data(), fds.size());
    // Anything already waiting in the device is not part of this recording.
    unsigned char buffer[4096];
    while (snd_rawmidi_read(in, buffer, sizeof buffer) > 0) {
    }
    if (!markReady(o.ready)) return 1;
    const double start = monotonic();
    double last = start;
    bool any = false;
    long got = 0;
    for (int ms; (o.count == 0 || got < o.count) && (ms = waitMs(o, start, last, any)) >= 0;) {
        const bool going = waitInput(fds, ms);
        const ssize_t n = snd_rawmidi_read(in, buffer, sizeof buffer);
        if (n == -EAGAIN || n == 0) {
            if (!going) break;
            continue;
        }
        if (n < 0) {
            std::fprintf(stderr, "rux-seq-record: read: %s\n", snd_strerror(int(n)));
            return 1;
        }
        last = monotonic();
        const double t = last - start;
        printLine(long(t), long((t - double(long(t))) * 1e9), buffer, n);
        any = true;
        got += n;
    }
    snd_rawmidi_close(in);
    return finish(o, any, got);
}

int recordPort(const Options& o) {
    snd_seq_t* seq = nullptr;
    int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        std::fprintf(stderr, "rux-seq-record: cannot open the sequencer: %s\n", snd_strerror(err));
        return 1;
    }
    snd_seq_set_client_name(seq, "rux-seq-record");
    const int port = snd_seq_create_simple_port(seq, "record", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    const int queue = snd_seq_alloc_named_queue(seq, "rux-seq-record");
    snd_seq_addr_t source{};
    if (port < 0 || queue < 0 || (err = snd_seq_parse_address(seq, &source, o.source.c_str())) < 0) {
        std::fprintf(stderr, "rux-seq-record: no port %s\n", o.source.c_str());
        return 1;
    }
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t dest{static_cast<unsigned char>(snd_seq_client_id(seq)), static_cast<unsigned char>(port)};
    snd_seq_port_subscribe_set_sender(sub, &source);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    snd_seq_port_subscribe_set_queue(sub, queue);
    snd_seq_port_subscribe_set_time_update(sub, 1);
    snd_seq_port_subscribe_set_time_real(sub, 1);
    if ((err = snd_seq_subscribe_port(seq, sub)) < 0) {
        std::fprintf(stderr, "rux-seq-record: cannot subscribe to %s: %s\n", o.source.c_str(), snd_strerror(err));
        return 1;
    }
    snd_seq_start_queue(seq, queue, nullptr);
    snd_seq_drain_output(seq);
    // The queue runs once its start event has been handled: wait for the
    // echo of an event sent to ourselves through it.
    snd_seq_sync_output_queue(seq);

    snd_midi_event_t* decoder = nullptr;
    std::vector<unsigned char> bytes(1 << 16);
    snd_midi_event_new(bytes.size(), &decoder);
    snd_midi_event_no_status(decoder, 1);

    std::vector<pollfd> fds(snd_seq_poll_descriptors_count(seq, POLLIN));
    snd_seq_poll_descriptors(seq, fds.data(), fds.size(), POLLIN);
    if (!markReady(o.ready)) return 1;
    const double start = monotonic();
    double last = start;
    bool any = false;
    long got = 0;
    for (int ms; (o.count == 0 || got < o.count) && (ms = waitMs(o, start, last, any)) >= 0;) {
        const bool going = waitInput(fds, ms);
        snd_seq_event_t* ev = nullptr;
        while ((err = snd_seq_event_input(seq, &ev)) >= 0 && ev) {
            snd_midi_event_reset_decode(decoder);
            const long n = snd_midi_event_decode(decoder, bytes.data(), bytes.size(), ev);
            if (n <= 0) continue;  // not a MIDI message (port notices and the like)
            printLine(long(ev->time.time.tv_sec), long(ev->time.time.tv_nsec), bytes.data(), n);
            last = monotonic();
            any = true;
            ++got;
            if (o.count > 0 && got >= o.count) break;
        }
        if (err < 0 && err != -EAGAIN && err != -ENOSPC) {
            std::fprintf(stderr, "rux-seq-record: input: %s\n", snd_strerror(err));
            return 1;
        }
        if (err == -ENOSPC) std::fprintf(stderr, "rux-seq-record: input overrun, events lost\n");
        if (!going && err == -EAGAIN) break;
    }
    snd_midi_event_free(decoder);
    snd_seq_close(seq);
    return finish(o, any, got);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--ready" && more) o.ready = argv[++i];
        else if (a == "--count" && more) o.count = std::atol(argv[++i]);
        else if (a == "--idle" && more) o.idle = std::atof(argv[++i]);
        else if (a == "--timeout" && more) o.timeout = std::atof(argv[++i]);
        else if (o.source.empty() && a[0] != '-') o.source = a;
        else {
            std::fprintf(stderr, "usage: rux-seq-record [--ready FILE] [--count N] [--idle S] [--timeout S] PORT|raw:DEVICE\n");
            return 1;
        }
    }
    if (o.source.empty()) {
        std::fprintf(stderr, "usage: rux-seq-record [--ready FILE] [--count N] [--idle S] [--timeout S] PORT|raw:DEVICE\n");
        return 1;
    }
    catchStop();
    if (o.source.rfind("raw:", 0) == 0) return recordRaw(o, o.source.substr(4));
    return recordPort(o);
}
