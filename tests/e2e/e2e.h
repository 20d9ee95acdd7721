// Helpers for end-to-end tests: the real rux executable in a private program
// folder, started as a child process on the private desktop that
// scripts/test.sh provides (Xvfb + IceWM with a tray + a PulseAudio null
// sink), and looked at the way a user would: mapped windows, their place on
// the screen, screenshots, the sound on the sink, files on disk.
//
// Link rux::e2e and register the test with rux_add_test(... LABELS e2e).
// Every test starts with RUX_E2E_REQUIRE_DESKTOP(), which skips it when the
// desktop is absent (RUX_E2E unset), e.g. when the binary is run by hand.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rux::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
namespace fs = std::filesystem;

// True when the private desktop is up: RUX_E2E=1 and a DISPLAY are set.
bool desktopAvailable();

#define RUX_E2E_REQUIRE_DESKTOP()                                             \
  do {                                                                        \
    if (!::rux::e2e::desktopAvailable())                                      \
      GTEST_SKIP() << "RUX_E2E is not set: run through scripts/test.sh";      \
  } while (0)

// The rux executable of this build (${CMAKE_BINARY_DIR}/src/rux).
fs::path programPath();

// ${CMAKE_BINARY_DIR}/artefacts/<Suite>.<Test>/ for the running test (a
// parameterised test's "/" becomes "_"), created on first use. Screenshots,
// recordings and the program's output go there and survive the run.
fs::path artefactDir();

// Eleven settings lines, or any other number, joined as the program writes
// them: each line followed by CR LF.
std::string crlfLines(const std::vector<std::string>& lines);

// Splits text written as CR LF lines. Sets *wellFormed to false when the text
// does not end with CR LF or holds a lone CR or LF.
std::vector<std::string> splitCrlfLines(std::string_view text, bool* wellFormed);

std::optional<std::string> readFile(const fs::path& path);
bool writeFile(const fs::path& path, std::string_view bytes);

// A fresh temporary folder holding a copy of the rux executable (the program
// keeps Rux.ini beside its own file, found through /proc/self/exe, so a
// symlink would share the build's Rux.ini) and, when given, a Rux.ini with
// exactly these bytes. Removed again on destruction unless RUX_E2E_KEEP is set.
class ProgramDir {
 public:
  explicit ProgramDir(std::optional<std::string> iniBytes = std::nullopt);
  ~ProgramDir();
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  bool ok() const { return ok_; }  // false when the copy could not be made
  const fs::path& dir() const { return dir_; }
  fs::path exe() const { return dir_ / "rux"; }
  fs::path ini() const { return dir_ / "Rux.ini"; }
  std::optional<std::string> iniBytes() const { return readFile(ini()); }

 private:
  fs::path dir_;
  bool ok_ = false;
};

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // normal exit; otherwise killed by a signal
  int code = -1;        // exit code, or the signal number
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);
inline constexpr ExitStatus kExitedZero{true, 0};

// A child process with stdin from /dev/null and stdout and stderr appended to
// `log`. It dies with the test (PR_SET_PDEATHSIG); the destructor kills and
// reaps it when it is still running.
class Process {
 public:
  Process(const fs::path& exe, std::vector<std::string> args, const fs::path& log);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool running();
  // Waits up to `timeout` for the exit; nullopt when it is still running.
  std::optional<ExitStatus> waitExit(Millis timeout);
  // TERM, then KILL after `grace`; reaps. Returns how it ended.
  std::optional<ExitStatus> kill(Millis grace = 2s);

 private:
  bool reap(int options);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// Runs a helper tool (xdotool, import, pactl ...) to its end, bounded by
// `timeout`; returns its exit status and, when `out` is given, its stdout.
ExitStatus runTool(const std::vector<std::string>& argv, std::string* out = nullptr, Millis timeout = 20s);

using WindowId = unsigned long;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r);

struct WindowInfo {
  WindowId id = 0;
  pid_t pid = 0;         // _NET_WM_PID
  std::string caption;   // _NET_WM_NAME, else WM_NAME (UTF-8)
  bool viewable = false; // mapped, and its ancestors too
  bool managed = false;  // has WM_STATE: a top-level the window manager took
  bool embedded = false; // viewable and unmanaged inside another program's window: a tray icon (XEmbed)
};

// Every client window on the display that carries _NET_WM_PID, managed or
// not, mapped or not; pid 0 means any process.
std::vector<WindowInfo> listWindows(pid_t pid = 0);

// The managed, viewable top-level windows of `pid` (0: any) whose caption is
// exactly `caption`.
std::vector<WindowId> findWindows(pid_t pid, std::string_view caption);

// The tray icons of `pid` that the tray host has embedded and shows.
std::vector<WindowId> trayIcons(pid_t pid);

// True while `pid` shows a popup menu: a viewable window the manager did
// not take and the tray host did not embed.
bool popupShown(pid_t pid);

// Waits (bounded) until exactly such a window shows up.
std::optional<WindowId> waitForWindow(pid_t pid, std::string_view caption, Millis timeout = 20s);

// Asks `done` every 50 ms until it answers true or `timeout` has passed;
// returns its last answer.
bool waitUntil(const std::function<bool()>& done, Millis timeout);

// Where a window is on the screen. The frame is the window manager's outer
// window around the client. `frame` is the client's on-screen rectangle grown
// by the _NET_FRAME_EXTENTS the manager announces; `frameWindow` is the
// geometry of the manager's own top-level window that holds the client. With
// IceWM both agree; tests compare `frame`, which is what the toolkit uses for
// a top-level window's position (QWidget::pos includes the frame).
struct WindowGeometry {
  Rect client;
  Rect frame;
  Rect frameWindow;
  bool extentsKnown = false;
  int left = 0, right = 0, top = 0, bottom = 0;  // frame extents
};
std::ostream& operator<<(std::ostream& os, const WindowGeometry& g);
std::optional<WindowGeometry> windowGeometry(WindowId id);

// Polls until the frame's top-left is (x, y) or `timeout` passes; returns the
// last geometry read, for the test to compare and print.
std::optional<WindowGeometry> waitForFramePosition(WindowId id, int x, int y, Millis timeout = 5s);

// The work area of the first desktop: the root window's _NET_WORKAREA.
std::optional<Rect> workArea();
// True when `inner` lies wholly inside `outer`.
bool inside(const Rect& inner, const Rect& outer);

// What became of a dialog that a key was typed into.
enum class DialogEnd {
  closed,      // shown when the first key went in, gone afterwards
  stillOpen,   // still shown when the time ran out
  neverThere,  // not shown when the first key was to go in
};
std::ostream& operator<<(std::ostream& os, DialogEnd end);

// True while `id` is a managed, viewable top-level window.
bool windowShown(WindowId id);

// Types Escape into the dialog `id` and reports what became of it, looking at
// the dialog until it is gone or `timeout` has passed. A key lost on a busy
// machine is typed again every 3 s while the dialog stays.
//
// xdotool's exit status says nothing here: `key --window` sends the release
// to the window, which the press may have closed already, and then fails
// with BadWindow though the key did its work. The X server would also keep
// Escape held down, repeating into every later test, so the key is released
// again through XTEST after each press.
DialogEnd pressEscape(WindowId id, Millis timeout = 10s);

// Clicks the left button at (x, y) in the dialog `id` (a button that closes
// it: OK, a confirmation's answer) and reports what became of the dialog
// within `timeout`. The pointer is moved first and the click is made through
// XTEST after it, so a dialog the click closes cannot fail the click itself;
// one that was gone before the pointer reached it was never there.
DialogEnd clickToClose(WindowId id, int x, int y, Millis timeout = 5s);

// Asks the window manager to close the window (_NET_CLOSE_WINDOW, as a
// taskbar or pager does), so the program gets the WM_DELETE_WINDOW message of
// a click on its close box. Falls back to sending WM_DELETE_WINDOW itself.
bool requestClose(WindowId id);

// Asks the window manager to move the window's frame to (x, y), as a pager
// does (_NET_MOVERESIZE_WINDOW): the program sees the move a user's drag
// makes.
bool moveByManager(WindowId id, int x, int y);
// Asks the window manager to give the window's client this size, the same
// message (wmctrl -e sends it too).
bool resizeByManager(WindowId id, int width, int height);

// Screenshot of the whole screen, or of one window, as PNG (ImageMagick).
bool screenshot(const fs::path& png, std::optional<WindowId> window = std::nullopt);

// Quick pictures of a part of one window, straight from the X server
// (XGetImage on a connection of its own), for a test that watches when
// something is drawn: each grab keeps the steady-clock times just before it
// was asked for and just after it came back, and the server read the pixels
// somewhere in between.
class Grabber {
 public:
  using Clock = std::chrono::steady_clock;
  Grabber();
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  bool ok() const { return display_ != nullptr; }

  struct Grab {
    Clock::time_point asked, came;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row, area.width a row
  };
  // The pixels of `area` (client coordinates) of `window`; nullopt when the
  // window is gone or the area lies outside it.
  std::optional<Grab> grab(WindowId window, const Rect& area);

 private:
  void* display_ = nullptr;
};

// Sound recorded from the monitor of the null sink ($RUX_SINK.monitor).
struct Recording {
  int rate = 44100;
  int channels = 2;
  std::vector<std::int16_t> samples;  // interleaved
  double seconds() const { return double(samples.size()) / (rate * channels); }
};

// Records `seconds` of the sink's monitor (blocks that long), and writes it
// to `wav` when given. Empty samples when the sound server cannot be reached.
Recording recordSink(double seconds, const fs::path& wav = {});

// RMS of each block of `blockMs` milliseconds, over all channels, full scale 1.
std::vector<double> rmsPerBlock(const Recording& rec, int blockMs = 10);

// The loudest 10 ms block of half a second of the sink, full scale 1; -1
// when nothing could be recorded.
double sinkPeak();
// Sound on the sink (a block over 0.01), and silence (every block under 0.001).
bool soundOnTheSink();
bool silenceOnTheSink();

}  // namespace rux::e2e
