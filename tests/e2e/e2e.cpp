/*
 * Drives a built program from the outside and observes it: a copy runs as a child process, its
 * windows are found through X11 by process id, input goes through xdotool and the window manager,
 * and sound is recorded from PulseAudio. Window queries mostly go through listWindows, which walks
 * the whole window tree and classes each window as managed, embedded or neither. X11 and child
 * processes change on their own schedule, so waits are polls with a deadline built on pollUntil.
 * Failures come back as empty optionals, false, enum values or empty containers, which leaves the
 * judgement to the calling test.
 */
#include "e2e/e2e.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace rux::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The check runs before the clock is read, so it runs at least once even with a zero timeout, and
// once more after the last sleep. With 50 ms and steps of 20 ms it runs at about 0, 20, 40 and 60
// ms, then gives up.
bool pollUntil(Millis timeout, const std::function<bool()>& done, Millis step = 20ms) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

// The meaning of the code depends on the flag: an exit code after a normal exit, a signal number
// after a death by signal, -1 for any other state.
ExitStatus decode(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {false, WTERMSIG(status)};
  return {false, -1};
}

// fork + exec with stdin from /dev/null and stdout to `outFd` (stderr to
// `errFd`). The child dies with the parent so that a crashing test leaves
// nothing behind.
pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
  // The array is built before the fork, so the child need not allocate memory, which could
  // deadlock if another thread held the heap lock. It borrows the strings of argv.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, the death signal would never come; a changed
  // parent id reveals that.
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  // dup2 leaves close-on-exec off on the copies, so 1 and 2 survive execvp while descriptors the
  // callers opened with O_CLOEXEC do not.
  dup2(outFd, 1);
  dup2(errFd, 2);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited from
  // the test process, and the caller sees a plain exit 127.
  _exit(127);
}

// --- X11 ---------------------------------------------------------------------

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The result is null when the display named by DISPLAY can't be opened. The error handler belongs
// to the whole process, not to this one connection.
DisplayPtr openDisplay() {
  // Windows come and go under us; a BadWindow must not end the test.
  XSetErrorHandler(ignoreXErrors);
  return DisplayPtr(XOpenDisplay(nullptr));
}

// Reads at most 64 items of a 32-bit property of whatever type. A property that is absent or of
// another width gives nullopt, while one that exists with no items gives an empty vector.
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n, rest;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType, &type, &format, &n,
                         &rest, &data) != Success ||
      !data)
    return std::nullopt;
  std::vector<unsigned long> v;
  if (format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
    v.assign(longs, longs + n);
  }
  XFree(data);
  if (format != 32) return std::nullopt;
  return v;
}

// Asks for zero bytes, since only the type matters: it stays None when the property is absent or
// the request fails.
bool hasProperty(Display* d, Window w, const char* name) {
  Atom type = None;
  int format;
  unsigned long n, rest;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 0, False, AnyPropertyType, &type, &format, &n, &rest,
                     &data);
  if (data) XFree(data);
  return type != None;
}

// Prefers the UTF-8 name and falls back to the older WM_NAME; a window with neither gives an empty
// string. The length of 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string caption(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, rest;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &rest, &data) == Success &&
      data && format == 8) {
    text.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return text;
  }
  if (data) XFree(data);
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    text = name;
    XFree(name);
  }
  return text;
}

std::optional<pid_t> pidOf(Display* d, Window w) {
  auto p = cardinals(d, w, "_NET_WM_PID");
  if (!p || p->empty()) return std::nullopt;
  return pid_t((*p)[0]);
}

// Walks the tree depth first, and a pid of 0 takes every window that states one. Children are
// visited even when the window itself doesn't match, because a program's windows usually sit
// inside frames owned by the window manager.
void collect(Display* d, Window w, pid_t pid, std::vector<WindowInfo>& out) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  // A window can vanish between being listed by its parent and being queried here; its branch is
  // then skipped.
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  if (auto p = pidOf(d, w); p && (pid == 0 || *p == pid)) {
    WindowInfo info;
    info.id = w;
    info.pid = *p;
    info.caption = caption(d, w);
    XWindowAttributes a;
    info.viewable = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    // Window managers put WM_STATE on the client windows they manage, so menus and other
    // override-redirect windows lack it.
    info.managed = hasProperty(d, w, "WM_STATE");
    // A docked tray icon is shown inside another process's window. The root test keeps popups out,
    // and the pid test keeps out the program's own child windows; a parent that states no pid
    // counts as foreign.
    info.embedded = info.viewable && !info.managed && parent != root && pidOf(d, parent) != info.pid;
    out.push_back(std::move(info));
  }
  for (unsigned i = 0; i < n; ++i) collect(d, children[i], pid, out);
  if (children) XFree(children);
}

// The child of the root window that holds `w`: the manager's frame.
Window topLevelOf(Display* d, Window w) {
  // Climbs until the next parent is the root. If a query fails on the way, the window reached so
  // far is returned.
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return w;
    if (children) XFree(children);
    if (parent == root || parent == None) return w;
    w = parent;
  }
}

// Window managers listen on the root window with these substructure masks. The result tells that
// the event was sent, not that the manager acted on it.
bool sendToRoot(Display* d, Window w, const char* message, long l0, long l1) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, message, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  const Status ok = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // Flushes the request and waits for the server to process it, before the caller closes the
  // connection.
  XSync(d, False);
  return ok != 0;
}

bool supported(Display* d, const char* name) {
  const Atom wanted = XInternAtom(d, name, False);
  const auto atoms = cardinals(d, DefaultRootWindow(d), "_NET_SUPPORTED");
  if (!atoms) return false;
  for (unsigned long a : *atoms)
    if (a == wanted) return true;
  return false;
}

// Writes a 44-byte header for 16-bit PCM and then the samples, in the machine's own byte order,
// which fits the format on little-endian machines.
void writeWav(const fs::path& path, const Recording& rec) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = std::uint32_t(rec.samples.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. One second of
  // 48000 Hz stereo has 192000 bytes of data, so 192036 goes here.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(std::uint16_t(rec.channels));
  u32(std::uint32_t(rec.rate));
  u32(std::uint32_t(rec.rate * rec.channels * 2));
  u16(std::uint16_t(rec.channels * 2));
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(rec.samples.data()), bytes);
}

}  // namespace

// Needs both an explicit RUX_E2E=1 and a non-empty DISPLAY, so an ordinary test run doesn't take
// over the desktop of whoever starts it.
bool desktopAvailable() {
  const char* e2e = std::getenv("RUX_E2E");
  const char* display = std::getenv("DISPLAY");
  return e2e && std::string_view(e2e) == "1" && display && *display;
}

fs::path programPath() { return RUX_E2E_PROGRAM; }

// Parameterised tests have slashes in their names; replacing them keeps one flat folder per test,
// as in "Inst_Suite.Case_0". An error in creating the folder is dropped and the path is returned
// anyway.
fs::path artefactDir() {
  std::string name = "unnamed";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = fs::path(RUX_E2E_ARTEFACTS) / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Undoes crlfLines: "a\r\n" gives one line, with no empty one after it. Text without a final CRLF,
// such as "a\r\nb", still gives both lines but isn't well formed.
std::vector<std::string> splitCrlfLines(std::string_view text, bool* wellFormed) {
  std::vector<std::string> lines;
  bool ok = text.empty() || text.ends_with("\r\n");
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    // Only a lone CR or LF can be left inside a line here; it stays in the line, and the text is
    // marked as not well formed.
    if (line.find_first_of("\r\n") != std::string_view::npos) ok = false;
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  if (wellFormed) *wellFormed = ok;
  return lines;
}

// Only a file that can't be opened gives nullopt; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

// Makes a fresh folder holding a copy of the program and, if given, its ini bytes. ok_ is assigned
// only at the last step, after the folder and the copy have succeeded.
ProgramDir::ProgramDir(std::optional<std::string> iniBytes) {
  std::string pattern = (fs::temp_directory_path() / "rux-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  // Set before the copy, so that the destructor removes the folder even if a later step fails.
  dir_ = pattern;
  std::error_code ec;
  fs::copy_file(programPath(), exe(), ec);
  if (ec) return;
  ok_ = !iniBytes || writeFile(ini(), *iniBytes);
}

// Setting RUX_E2E_KEEP to any value, even an empty one, leaves the folder for inspection.
ProgramDir::~ProgramDir() {
  if (dir_.empty() || std::getenv("RUX_E2E_KEEP")) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
  return s.exited ? os << "exit " << s.code : os << "signal " << s.code << " (" << strsignal(s.code) << ")";
}

// Output and errors share one descriptor and so one file position, which keeps them in the order
// written. Appending lets several runs use the same log. If the log can't be opened, nothing is
// started.
Process::Process(const fs::path& exe, std::vector<std::string> args, const fs::path& log) {
  args.insert(args.begin(), exe.string());
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  pid_ = spawn(args, fd, fd);
  close(fd);
}

Process::~Process() {
  if (started() && !status_) kill(500ms);
}

// Collects the exit status at most once and keeps it, because after a successful waitpid the
// system may give the pid to another process. WNOHANG asks without waiting; 0 blocks until the
// child ends.
bool Process::reap(int options) {
  if (status_) return true;
  if (!started()) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, options);
  if (r == pid_) status_ = decode(status);
  return status_.has_value();
}

bool Process::running() { return started() && !reap(WNOHANG); }

// running() reaps the child as a side effect, which is what fills status_. The result is empty if
// the child still runs at the timeout or was never started.
std::optional<ExitStatus> Process::waitExit(Millis timeout) {
  pollUntil(timeout, [&] { return !running(); });
  return status_;
}

// Asks with SIGTERM first, so a program that handles it can end with its own exit code. The check
// up front keeps signals from going to a pid already reaped or never started.
std::optional<ExitStatus> Process::kill(Millis grace) {
  if (!running()) return status_;
  ::kill(pid_, SIGTERM);
  if (!waitExit(grace)) {
    ::kill(pid_, SIGKILL);
    // May block: SIGKILL can't be caught or ignored, so the child's end is certain to follow.
    reap(0);
  }
  return status_;
}

// Captures standard output only and discards errors. A tool that outlives the timeout is killed
// and reported as ended by SIGKILL.
ExitStatus runTool(const std::vector<std::string>& argv, std::string* out, Millis timeout) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, pipeFds[1], devNull);
  close(pipeFds[1]);
  close(devNull);
  std::string text;
  // Non-blocking reads let drain stop when the pipe is empty for the moment, instead of waiting
  // for the tool to write more.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::optional<ExitStatus> status;
  auto drain = [&] {
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  };
  pollUntil(timeout, [&] {
    // The pipe has to be emptied while the tool runs: once it is full, the tool would block in its
    // write and never exit.
    drain();
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) status = decode(st);
    return status.has_value();
  }, 5ms);
  if (!status) {
    ::kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    status = ExitStatus{false, SIGKILL};
  }
  // Picks up what the tool wrote between the last drain in the loop and its exit.
  drain();
  close(pipeFds[0]);
  if (out) *out = std::move(text);
  return *status;
}

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

std::ostream& operator<<(std::ostream& os, const WindowGeometry& g) {
  os << "client " << g.client << ", frame " << g.frame << ", frame window " << g.frameWindow;
  if (g.extentsKnown)
    os << ", extents l" << g.left << " r" << g.right << " t" << g.top << " b" << g.bottom;
  else
    os << ", no frame extents";
  return os;
}

// Each call opens its own connection and returns a snapshot, which may be out of date by the time
// it is used. The list is also empty when there is no display.
std::vector<WindowInfo> listWindows(pid_t pid) {
  std::vector<WindowInfo> out;
  auto d = openDisplay();
  if (d) collect(d.get(), DefaultRootWindow(d.get()), pid, out);
  return out;
}

std::vector<WindowId> findWindows(pid_t pid, std::string_view wanted) {
  std::vector<WindowId> ids;
  for (const auto& w : listWindows(pid))
    if (w.managed && w.viewable && w.caption == wanted) ids.push_back(w.id);
  return ids;
}

std::vector<WindowId> trayIcons(pid_t pid) {
  std::vector<WindowId> ids;
  for (const auto& w : listWindows(pid))
    if (w.embedded) ids.push_back(w.id);
  return ids;
}

// What remains after managed windows and tray icons are set aside is something like a menu or a
// tooltip.
bool popupShown(pid_t pid) {
  for (const auto& w : listWindows(pid))
    if (w.viewable && !w.managed && !w.embedded) return true;
  return false;
}

bool waitUntil(const std::function<bool()>& done, Millis timeout) { return pollUntil(timeout, done, 50ms); }

// Waits for exactly one match. Two windows with the same caption keep it waiting, and it gives
// nullopt if that lasts until the timeout.
std::optional<WindowId> waitForWindow(pid_t pid, std::string_view caption, Millis timeout) {
  std::optional<WindowId> found;
  pollUntil(timeout, [&] {
    const auto ids = findWindows(pid, caption);
    if (ids.size() == 1) found = ids.front();
    return found.has_value();
  }, 50ms);
  return found;
}

// Measures the window in three ways: the client area, the frame worked out from the stated
// extents, and the top-level X window that really holds it. The last two can differ, for instance
// when a manager draws shadows inside its own window.
std::optional<WindowGeometry> windowGeometry(WindowId id) {
  auto d = openDisplay();
  if (!d) return std::nullopt;
  Display* dp = d.get();
  XWindowAttributes a;
  if (!XGetWindowAttributes(dp, id, &a)) return std::nullopt;
  WindowGeometry g;
  Window child;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, often the manager's frame, so the
  // client's origin is translated to root coordinates.
  if (!XTranslateCoordinates(dp, id, DefaultRootWindow(dp), 0, 0, &x, &y, &child)) return std::nullopt;
  g.client = {x, y, a.width, a.height};
  g.frame = g.client;
  if (auto e = cardinals(dp, id, "_NET_FRAME_EXTENTS"); e && e->size() == 4) {
    g.extentsKnown = true;
    g.left = int((*e)[0]);
    g.right = int((*e)[1]);
    g.top = int((*e)[2]);
    g.bottom = int((*e)[3]);
    // A client of 400x300 at 105,130 with extents of 5 left, 5 right, 30 top and 5 bottom has a
    // frame of 410x335 at 100,100.
    g.frame = {x - g.left, y - g.top, a.width + g.left + g.right, a.height + g.top + g.bottom};
  }
  const Window top = topLevelOf(dp, id);
  XWindowAttributes t;
  if (XGetWindowAttributes(dp, top, &t))
    g.frameWindow = {t.x, t.y, t.width + 2 * t.border_width, t.height + 2 * t.border_width};
  return g;
}

// At the timeout the last geometry read is returned even though it doesn't match, so the caller
// must compare the position itself and can print where the window ended up.
std::optional<WindowGeometry> waitForFramePosition(WindowId id, int x, int y, Millis timeout) {
  std::optional<WindowGeometry> g;
  pollUntil(timeout, [&] {
    g = windowGeometry(id);
    return g && g->extentsKnown && g->frame.x == x && g->frame.y == y;
  }, 50ms);
  return g;
}

// The property holds four numbers for each desktop; the pattern takes the first four, the area of
// the first desktop.
std::optional<Rect> workArea() {
  std::string out;
  runTool({"xprop", "-root", "_NET_WORKAREA"}, &out);
  Rect r;
  if (std::sscanf(out.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &r.x, &r.y, &r.width, &r.height) != 4)
    return std::nullopt;
  return r;
}

// Shared edges count as inside, so a rectangle is inside itself.
bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::ostream& operator<<(std::ostream& os, DialogEnd end) {
  switch (end) {
    case DialogEnd::closed: return os << "closed";
    case DialogEnd::stillOpen: return os << "still open";
    case DialogEnd::neverThere: return os << "never there";
  }
  return os << "?";
}

// A window that states no pid isn't listed and so counts as not shown.
bool windowShown(WindowId id) {
  for (const auto& w : listWindows())
    if (w.id == id) return w.managed && w.viewable;
  return false;
}

// Presses Escape again whenever the window is still shown after 3 s, since a key sent before the
// dialog is ready may be lost. With a 5 s timeout that means presses at about 0 and 3 s.
DialogEnd pressEscape(WindowId id, Millis timeout) {
  if (!windowShown(id)) return DialogEnd::neverThere;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    runTool({"xdotool", "key", "--window", std::to_string(id), "Escape"});
    runTool({"xdotool", "keyup", "Escape"});
    // Capped at the deadline, so the last wait is shortened instead of running past the timeout.
    const auto next = std::min(deadline, Clock::now() + 3s);
    if (pollUntil(std::chrono::duration_cast<Millis>(next - Clock::now()), [&] { return !windowShown(id); }, 50ms))
      return DialogEnd::closed;
  }
  return DialogEnd::stillOpen;
}

// The point is relative to the window. If the pointer can't be moved there, no click is sent, as
// it would land on whatever lies under the pointer. Unlike pressEscape, this acts once only.
DialogEnd clickToClose(WindowId id, int x, int y, Millis timeout) {
  if (!windowShown(id)) return DialogEnd::neverThere;
  if (runTool({"xdotool", "mousemove", "--window", std::to_string(id), std::to_string(x), std::to_string(y)}) !=
      kExitedZero)
    return windowShown(id) ? DialogEnd::stillOpen : DialogEnd::neverThere;
  runTool({"xdotool", "click", "1"});
  return pollUntil(timeout, [&] { return !windowShown(id); }, 50ms) ? DialogEnd::closed : DialogEnd::stillOpen;
}

bool requestClose(WindowId id) {
  auto d = openDisplay();
  if (!d) return false;
  Display* dp = d.get();
  // Source indication 2: a pager or taskbar, which the manager always obeys.
  if (supported(dp, "_NET_CLOSE_WINDOW")) return sendToRoot(dp, id, "_NET_CLOSE_WINDOW", CurrentTime, 2);
  // Without that support the client is asked directly, with the WM_DELETE_WINDOW message a manager
  // would send it. In either case true means only that the request was sent.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(dp, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dp, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  const Status ok = XSendEvent(dp, id, False, NoEventMask, &e);
  XSync(dp, False);
  return ok != 0;
}

namespace {
// _NET_MOVERESIZE_WINDOW from a pager (source 2), north-west gravity (the
// frame's corner); the values in `given` (bits 8 to 11: x, y, width,
// height) are taken, the others are not.
bool moveResizeByManager(WindowId id, long given, int x, int y, int width, int height) {
  auto d = openDisplay();
  if (!d) return false;
  Display* dp = d.get();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(dp, "_NET_MOVERESIZE_WINDOW", False);
  e.xclient.format = 32;
  // A move gives 1 (north-west) + 0x300 (x and y) + 0x2000 (source 2) = 0x2301.
  e.xclient.data.l[0] = NorthWestGravity | given | (2 << 12);
  e.xclient.data.l[1] = x;
  e.xclient.data.l[2] = y;
  e.xclient.data.l[3] = width;
  e.xclient.data.l[4] = height;
  const Status ok =
      XSendEvent(dp, DefaultRootWindow(dp), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(dp, False);
  return ok != 0;
}
}  // namespace

bool moveByManager(WindowId id, int x, int y) { return moveResizeByManager(id, (1 << 8) | (1 << 9), x, y, 0, 0); }

bool resizeByManager(WindowId id, int width, int height) {
  return moveResizeByManager(id, (1 << 10) | (1 << 11), 0, 0, width, height);
}

// Takes the connection over from the smart pointer and keeps it for all grabs, which saves
// connecting each time; the destructor must therefore close it.
Grabber::Grabber() : display_(openDisplay().release()) {}

Grabber::~Grabber() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// The area is relative to the window. It must lie within it and the window must be viewable,
// otherwise XGetImage fails and the result is nullopt. The two times bracket the moment the
// picture was taken.
std::optional<Grabber::Grab> Grabber::grab(WindowId window, const Rect& area) {
  if (!display_ || area.width <= 0 || area.height <= 0) return std::nullopt;
  auto* d = static_cast<Display*>(display_);
  Grab g;
  g.asked = Clock::now();
  XImage* image = XGetImage(d, window, area.x, area.y, unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
  g.came = Clock::now();
  if (!image) return std::nullopt;
  // Pixels are stored row by row: in an area 10 wide, the pixel at x 3, y 2 has index 23.
  g.pixels.resize(std::size_t(area.width) * std::size_t(area.height));
  std::size_t i = 0;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) g.pixels[i++] = std::uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return g;
}

bool screenshot(const fs::path& png, std::optional<WindowId> window) {
  std::string target = "root";
  if (window) {
    std::ostringstream s;
    s << "0x" << std::hex << *window;
    target = s.str();
  }
  return runTool({"import", "-window", target, png.string()}) == kExitedZero;
}

// Records what the sink named by RUX_SINK plays, through its monitor source, or the default source
// if that is unset. Blocks until the whole duration has been read; empty samples mean failure.
Recording recordSink(double seconds, const fs::path& wav) {
  Recording rec;
  const char* sink = std::getenv("RUX_SINK");
  const std::string device = std::string(sink ? sink : "") + ".monitor";
  pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(rec.rate), std::uint8_t(rec.channels)};
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  // Small fragments keep the delay low: at 48000 Hz stereo this is 1920 bytes.
  attr.fragsize = std::uint32_t(rec.rate * rec.channels * 2 / 100);  // 10 ms
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "rux-e2e", PA_STREAM_RECORD, sink ? device.c_str() : nullptr, "monitor",
                               &spec, nullptr, &attr, &error);
  if (!s) {
    std::cerr << "recordSink: " << pa_strerror(error) << "\n";
    return rec;
  }
  // Rounds to whole frames before multiplying by the channels, so the recording can't end in the
  // middle of a frame.
  rec.samples.resize(std::size_t(std::lround(seconds * rec.rate)) * rec.channels);
  if (pa_simple_read(s, rec.samples.data(), rec.samples.size() * 2, &error) < 0) {
    std::cerr << "recordSink: " << pa_strerror(error) << "\n";
    rec.samples.clear();
  }
  pa_simple_free(s);
  if (!wav.empty()) writeWav(wav, rec);
  return rec;
}

// Gives one level per block, all channels together, on a scale where 1.0 is full: a constant
// sample of 16384 gives 0.5. Samples at the end that don't fill a block are left out.
std::vector<double> rmsPerBlock(const Recording& rec, int blockMs) {
  std::vector<double> out;
  const std::size_t block = std::size_t(rec.rate) * blockMs / 1000 * rec.channels;
  // A block of zero samples would never advance the loop below.
  if (block == 0) return out;
  for (std::size_t at = 0; at + block <= rec.samples.size(); at += block) {
    double sum = 0;
    for (std::size_t i = at; i < at + block; ++i) sum += double(rec.samples[i]) * rec.samples[i];
    out.push_back(std::sqrt(sum / double(block)) / 32768.0);
  }
  return out;
}

// The loudest 10 ms block within half a second, or -1 if nothing could be recorded.
double sinkPeak() {
  const Recording rec = recordSink(0.5);
  if (rec.samples.empty()) return -1;
  const auto rms = rmsPerBlock(rec, 10);
  return rms.empty() ? -1 : *std::max_element(rms.begin(), rms.end());
}

bool soundOnTheSink() { return sinkPeak() > 0.01; }

// Not the opposite of soundOnTheSink: a failed recording (-1) and levels from 0.001 to 0.01 count
// as neither, so a broken audio setup can't pass for silence.
bool silenceOnTheSink() {
  const double peak = sinkPeak();
  return peak >= 0 && peak < 0.001;
}

}  // namespace rux::e2e
