// How fast the player's window answers while a client floods its media
// controls, against the same window idle, in one run.
//
//   mpris_flood WINDOW [SECONDS] [RATE]
//
// WINDOW is the player's X window (decimal). The player must be on the
// session bus as org.mpris.MediaPlayer2.rux with a song it can play. Each
// phase lasts SECONDS (default 10): idle; Seek calls at RATE a second
// (default 1000); PlayPause calls at RATE a second. Every 50 ms the window
// is asked for an answer that only its user-interface thread gives: the
// window manager's ping (_NET_WM_PING, answered by Qt's event handling) and
// a read of PlaybackStatus over the bus (answered by the adaptor). A probe
// that gets no answer within 5 s counts as 5 s.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kProbeTimeoutMs = 5000;
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.rux");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The window manager's ping, sent as IceWM would: the answer comes back to
// the root window, where this connection listens for it.
class Pinger {
public:
    explicit Pinger(xcb_window_t window) : window_(window) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        ok_ = true;
    }
    ~Pinger() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }

    // Milliseconds until the answer, or the timeout.
    double ping() {
        const std::uint32_t stamp = ++stamp_;
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window_;
        m.type = protocols_;
        m.data.data32[0] = ping_;
        m.data.data32[1] = stamp;
        m.data.data32[2] = window_;
        const auto start = Clock::now();
        xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
        while (msSince(start) < kProbeTimeoutMs) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            bool answer = false;
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* r = reinterpret_cast<const xcb_client_message_event_t*>(e);
                answer = r->type == protocols_ && r->data.data32[0] == ping_ && r->data.data32[1] == stamp;
            }
            std::free(e);
            if (answer) return msSince(start);
        }
        return kProbeTimeoutMs;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_, root_ = 0;
    xcb_atom_t protocols_ = 0, ping_ = 0;
    std::uint32_t stamp_ = 0;
    bool ok_ = false;
};

// A client of its own on the session bus that sends `method` (with an
// offset for Seek) at `rate` calls a second without waiting for answers.
class Flood : public QThread {
public:
    Flood(QString method, int rate) : method_(std::move(method)), rate_(rate) {}
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0}, answered{0};

protected:
    void run() override {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "flood");
        const auto start = Clock::now();
        std::vector<QDBusPendingCall> pending;
        while (!stop) {
            const long due = long(msSince(start) * rate_ / 1000.0);
            while (sent < due) {
                QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kPlayer, method_);
                // Small steps back and forth: the song stays where it can be sought.
                if (method_ == "Seek") m << qlonglong(sent % 2 ? -200000 : 200000);
                pending.push_back(bus.asyncCall(m, int(kProbeTimeoutMs)));
                ++sent;
            }
            // Answers are counted as they come; what is answered is let go.
            QCoreApplication::processEvents();
            std::erase_if(pending, [&](QDBusPendingCall& p) {
                if (!p.isFinished()) return false;
                ++answered;
                return true;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        QDBusConnection::disconnectFromBus("flood");
    }

private:
    QString method_;
    int rate_;
};

double statusRead(QDBusConnection& bus) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << kPlayer << QStringLiteral("PlaybackStatus");
    const auto start = Clock::now();
    const QDBusMessage reply = bus.call(m, QDBus::Block, int(kProbeTimeoutMs));
    return reply.type() == QDBusMessage::ReplyMessage ? msSince(start) : kProbeTimeoutMs;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.p50 = v[v.size() / 2];
    f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    f.max = v.back();
    return f;
}

struct Phase {
    std::string name;
    Figures ping, bus;
    long sent = 0, answered = 0;
    double seconds = 0;
};

Phase runPhase(const std::string& name, const QString& method, int rate, double seconds, Pinger& pinger,
               QDBusConnection& bus) {
    Phase p;
    p.name = name;
    Flood flood(method, rate);
    if (!method.isEmpty()) flood.start();
    std::vector<double> pings, reads;
    const auto start = Clock::now();
    while (msSince(start) < seconds * 1000) {
        pings.push_back(pinger.ping());
        reads.push_back(statusRead(bus));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    p.seconds = msSince(start) / 1000;
    if (!method.isEmpty()) {
        flood.stop = true;
        flood.wait();
        p.sent = flood.sent;
        p.answered = flood.answered;
    }
    p.ping = figures(pings);
    p.bus = figures(reads);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpris_flood WINDOW [SECONDS] [RATE]\n");
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 10));
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 1000;
    Pinger pinger(window);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!pinger.ok() || !bus.isConnected()) {
        std::fprintf(stderr, "no X server or no session bus\n");
        return 1;
    }
    bus.call(QDBusMessage::createMethodCall(kService, kPath, kPlayer, QStringLiteral("Play")));

    std::vector<Phase> phases;
    phases.push_back(runPhase("idle", {}, 0, seconds, pinger, bus));
    phases.push_back(runPhase("Seek flood", QStringLiteral("Seek"), rate, seconds, pinger, bus));
    phases.push_back(runPhase("PlayPause flood", QStringLiteral("PlayPause"), rate, seconds, pinger, bus));

    const Phase& idle = phases.front();
    std::printf("%-16s %9s %9s %9s %7s | %9s %9s %9s | %8s %8s\n", "phase", "ping p50", "p99", "max", "x idle",
                "bus p50", "p99", "max", "calls/s", "answered");
    for (const Phase& p : phases) {
        std::printf("%-16s %7.2fms %7.2fms %7.1fms %6.1fx | %7.2fms %7.2fms %7.1fms | %8.0f %7.1f%%\n", p.name.c_str(),
                    p.ping.p50, p.ping.p99, p.ping.max, idle.ping.p99 > 0 ? p.ping.p99 / idle.ping.p99 : 0, p.bus.p50,
                    p.bus.p99, p.bus.max, p.seconds > 0 ? p.sent / p.seconds : 0,
                    p.sent ? 100.0 * p.answered / p.sent : 100.0);
    }
    bool within = true;
    for (const Phase& p : phases) within = within && p.ping.max < 100 && p.bus.max < 100;
    std::printf("window answered within 100 ms throughout: %s\n", within ? "yes" : "no");
    return 0;
}
