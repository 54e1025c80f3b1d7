/*
 * Runs the launcher under end-to-end tests on a desktop of its own: a virtual X server, a private
 * session bus and a user folder that holds its settings, logs and state. A Desktop has to be up
 * first, because a Launcher puts its display, the bus address and the user's folders into the
 * environment of what it starts. Start and TryStart go through a fresh WebDriver, while Run starts
 * the program directly with the same environment. Process id and exit code come back through files
 * in the state folder, and window checks ask the X server over short-lived connections. MapWatch
 * instead keeps a thread listening, so it has to be created before the window it should time.
 */
#include "harness.hpp"

#include <httplib.h>  // before Xlib, whose macros would clash with it
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>

#include "core/files.hpp"
#include "support/wait.hpp"

#include <gio/gio.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrin::e2e {

namespace {

// The file's bytes, "" when it cannot be read (a process's /proc file once the process has ended).
std::string readFile(const fs::path& file) {
  // A missing file and an empty one give the same "", so callers that poll take "" as "nothing
  // written yet".
  auto bytes = core::ReadFile(file);
  return bytes ? std::move(*bytes) : std::string();
}

// Signal 0 only asks whether the pid exists, and an ended child that nobody has waited for still
// has one. Its stat line shows the state after the name in brackets, as in "412 (name) Z 1", so
// such a process counts as ended.
bool alive(int pid) { return ::kill(pid, 0) == 0 && !readFile(fmt::format("/proc/{}/stat", pid)).contains(") Z "); }

// A free TCP port on 127.0.0.1 for the driver (the system's choice, released at once).
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the system to choose one; getsockname below reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // Closed before the throw, so a failure leaves no descriptor open.
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("no free port for the driver");
  return ntohs(addr.sin_port);
}

// The X display of the desktop, opened for one look.
class X {
 public:
  explicit X(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) throw std::runtime_error("cannot open display " + display);
    // Windows come and go while we look (tooltips, the window itself); Xlib's own handler would end the
    // test process on the first vanished one.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X() { XCloseDisplay(dpy_); }
  // A copy would close the same connection a second time.
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  // The first shown window with this title (its _NET_WM_NAME, else WM_NAME), or 0.
  Window find(const std::string& title) {
    // Depth first, a window before its children, and it stops at the first match. A shown window
    // with another title does not end the search, since the wanted one may be nested below it.
    std::function<Window(Window)> walk = [&](Window w) -> Window {
      if (titleOf(w) == title && viewable(w)) return w;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      // A window that vanished since its parent was listed gives 0, and the search goes on with
      // its siblings.
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) return 0;
      Window found = 0;
      for (unsigned i = 0; i < n && !found; ++i) found = walk(children[i]);
      if (children) XFree(children);
      return found;
    };
    return walk(DefaultRootWindow(dpy_));
  }

  // The colour that fills the whole window, or nothing when it shows more than one.
  std::optional<std::uint32_t> colour(Window w) {
    XWindowAttributes attrs{};
    // A vanished window or one without an area has no pixel to read, not even the one at 0, 0 used
    // below.
    if (!XGetWindowAttributes(dpy_, w, &attrs) || attrs.width <= 0 || attrs.height <= 0) return std::nullopt;
    XImage* image = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // A channel's bits, scaled to eight, wherever the visual keeps them.
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
      // Without this, the search for the lowest set bit below would find none and not end.
      if (!mask) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long top = mask >> shift;
      // Scales by the mask's own maximum. With mask 0xF800 the shift is 11 and top is 31, so a
      // field of 31 gives 255 and one of 16 gives 16 * 255 / 31 = 131.
      return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / top);
    };
    std::optional<std::uint32_t> found;
    // Raw pixels are compared with the top left one and only that one is converted, to 0xRRGGBB.
    // The scan ends at the first pixel that differs.
    const unsigned long first = XGetPixel(image, 0, 0);
    bool uniform = true;
    for (int y = 0; y < attrs.height && uniform; ++y)
      for (int x = 0; x < attrs.width && uniform; ++x) uniform = XGetPixel(image, x, y) == first;
    if (uniform)
      found = channel(first, image->red_mask) << 16 | channel(first, image->green_mask) << 8 | channel(first, image->blue_mask);
    // The masks are read from the image above, so it is freed only after the colour is worked out.
    XDestroyImage(image);
    return found;
  }

  // IsViewable is stricter than mapped: a mapped window under an unmapped ancestor does not count.
  // A vanished window gives false.
  bool viewable(Window w) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(dpy_, w, &attrs) && attrs.map_state == IsViewable;
  }

  Display* display() const { return dpy_; }

  std::string titleOf(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is asked for in units of four bytes, so up to 4096 bytes of the title are read.
    // When the property is missing, data stays null and the older WM_NAME is tried below.
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
      return title;
    }
    char* name = nullptr;
    if (XFetchName(dpy_, w, &name) && name) {
      title = name;
      XFree(name);
    }
    return title;
  }

  // Asks the window to close the way a window manager does on a click on its close button. The
  // program gets to handle the request itself, and its connection is not cut.
  void close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    // The event would otherwise sit in Xlib's output buffer.
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

}  // namespace

// ---- Desktop ---------------------------------------------------------------------------------------

Desktop::Desktop() {
  // A display number nobody uses: the X server refuses one whose lock exists, and we try the next.
  int first = 100 + static_cast<int>(::getpid() % 400);
  // The start depends on our pid, which spreads test processes running side by side: pid 12345
  // gives 100 + 345 = 445, and 445 to 544 are tried.
  for (int n = first; n < first + 100; ++n) {
    if (fs::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
    auto server = std::make_unique<testing::Child>(
        std::vector<std::string>{TAVRIN_E2E_XVFB, fmt::format(":{}", n), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                 // no reset when the last client leaves: a program connecting then would be refused
                                 "-noreset"},
        std::vector<std::string>{}, "/dev/null");
    // Also stops waiting when the server has ended, so a number taken in the meantime costs no 20
    // seconds before the next is tried.
    bool up = testing::WaitUntil([&] { return fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) || !alive(server->Pid()); }, 20s);
    // The socket alone proves nothing, as it may belong to another server that took this number
    // first; ours has to be running too.
    if (up && alive(server->Pid())) {
      display_ = fmt::format(":{}", n);
      server_ = std::move(server);
      return;
    }
  }
  throw std::runtime_error("no X server could be started");
}

Desktop::~Desktop() {
  server_->Signal(SIGTERM);
  server_->Wait(10s);
}

// True means that the request was sent, not that the window is gone; a caller that needs that has
// to wait for it.
bool Desktop::CloseWindow(const std::string& title) const {
  X x(display_);
  Window w = x.find(title);
  if (!w) return false;
  x.close(w);
  return true;
}

bool Desktop::WindowShown(const std::string& title) const {
  X x(display_);
  return x.find(title) != 0;
}

// Nothing stands both for no such window and for a window with more than one colour.
std::optional<std::uint32_t> Desktop::WindowColour(const std::string& title) const {
  X x(display_);
  Window w = x.find(title);
  if (!w) return std::nullopt;
  return x.colour(w);
}

// ---- MapWatch --------------------------------------------------------------------------------------

MapWatch::MapWatch(const Desktop& desktop, std::string title) : title_(std::move(title)) {
  // The constructor returns only once the thread listens, so a program started afterwards cannot
  // map its window unseen.
  thread_ = std::thread([this, display = desktop.Display()] { watch(display); });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return listening_; });
}

MapWatch::~MapWatch() {
  // The thread looks at this at least every 50 ms when no events come, so the join is short.
  stop_ = true;
  thread_.join();
}

void MapWatch::watch(const std::string& display) {
  X x(display);
  Display* dpy = x.display();
  // Every window mapped as a child of the root (a top-level window where no window manager reparents).
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  // Waits until the server has handled the selection; listening_ must not be set while a map could
  // still be missed.
  XSync(dpy, False);
  {
    std::lock_guard lock(mu_);
    listening_ = true;
  }
  changed_.notify_all();
  pollfd in{.fd = ConnectionNumber(dpy), .events = POLLIN, .revents = 0};
  while (!stop_) {
    // Xlib may already have read events into its own queue, where poll on the socket would not see
    // them, so the queue is emptied before each poll.
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != MapNotify) continue;
      // Taken before the title is asked for, so that round trip to the server does not add to the
      // measured time.
      const auto now = std::chrono::system_clock::now();
      if (x.titleOf(ev.xmap.window) != title_) continue;
      std::lock_guard lock(mu_);
      // The first map counts; a window hidden and shown again keeps its first time.
      if (!mapped_) mapped_ = now;
      changed_.notify_all();
    }
    ::poll(&in, 1, 50);  // wakes for the next event, or to look at stop_
  }
}

// Returns at once when the window has already been mapped, and nothing when the limit passes
// first.
std::optional<std::chrono::system_clock::time_point> MapWatch::Mapped(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit, [&] { return mapped_.has_value(); });
  return mapped_;
}

// ---- SessionBus ------------------------------------------------------------------------------------

// A dbus-daemon of the user's own, and a connection of the test's that owns the tray host's name while
// the host is present (the name goes with the connection).
class SessionBus {
 public:
  explicit SessionBus(const fs::path& dir)
      : address_("unix:path=" + (dir / "bus").string()),
        daemon_({TAVRIN_E2E_DBUS_DAEMON, "--session", "--nofork", "--nopidfile", "--address=" + address_}, {}, dir / "bus.log") {
    SetTrayHost(true);
  }
  // Runs before the members are destroyed, so the connection is closed while the daemon is still
  // there.
  ~SessionBus() { SetTrayHost(false); }
  const std::string& Address() const { return address_; }

  // Can be called repeatedly with the same value: an absent host has no connection to close, and a
  // present one keeps the connection it has.
  void SetTrayHost(bool present) {
    if (!present) {
      if (owner_) {
        g_dbus_connection_close_sync(owner_, nullptr, nullptr);
        g_object_unref(owner_);
        owner_ = nullptr;
      }
      return;
    }
    if (owner_) return;
    // The daemon takes connections once it listens.
    bool connected = testing::WaitUntil([&] {
      // Fails until the daemon listens, so errors are dropped and the attempt is repeated.
      owner_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      return owner_ != nullptr;
    }, 20s);
    if (!connected) throw std::runtime_error("the session bus did not start");
    // Without this flag the bus would put us in line for a name that another connection holds.
    constexpr guint32 kDoNotQueue = 4;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", kDoNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
      std::string message = error ? error->message : "no answer";
      if (error) g_error_free(error);
      throw std::runtime_error("the tray host's name: " + message);
    }
    g_variant_unref(reply);
  }

 private:
  // Has to stay before daemon_: members are initialised in this order, and the daemon's arguments
  // use the address.
  std::string address_;
  testing::Child daemon_;
  GDBusConnection* owner_ = nullptr;
};

// ---- Launcher --------------------------------------------------------------------------------------

Launcher::Launcher(const Desktop& desktop) : desktop_(desktop), bus_(std::make_unique<SessionBus>(user_.Root())) {
  // env() names this folder to what is started, and Pid and ExitCode read their files from it.
  fs::create_directories(user_ / "state");
}

void Launcher::SetTrayHost(bool present) { bus_->SetTrayHost(present); }

Launcher::~Launcher() {
  // A test may end with the program still running, perhaps only in the tray. It is killed and
  // waited for before the driver goes; the alive check skips a pid file left by a program that has
  // ended.
  if (auto pid = Pid(); pid && alive(*pid)) {
    ::kill(*pid, SIGKILL);
    testing::WaitUntil([&] { return !alive(*pid); }, 10s);
  }
  driver_.reset();
}

namespace {

std::string program(const RunOptions& opts) { return opts.program.empty() ? TAVRIN_E2E_LAUNCHER : opts.program.string(); }

}  // namespace

// The driver and a program started by Run both get this environment, so they share one display,
// one bus and one set of user folders. That is how a second start can meet the first one.
std::vector<std::string> Launcher::env(const RunOptions& opts) const {
  std::vector<std::string> vars{
      "DISPLAY=" + desktop_.Display(),
      "WAYLAND_DISPLAY=",
      "GDK_BACKEND=x11",
      "LOCALAPPDATA=" + (user_ / "local").string(),
      "XDG_CONFIG_HOME=" + (user_ / "config").string(),
      "XDG_DATA_HOME=" + (user_ / "data").string(),
      "XDG_CACHE_HOME=" + (user_ / "cache").string(),
      "HOME=" + Home().string(),
      // The user's own session bus: a tray host as the test wants it, no notification service, no
      // accessibility bus to wait for.
      "DBUS_SESSION_BUS_ADDRESS=" + bus_->Address(),
      "NO_AT_BRIDGE=1",
      "TAVRIN_DEBUG=",
      "TAVRIN_TEST_SITE_URL=" + opts.siteURL,
      "TAVRIN_E2E_LAUNCHER=" + program(opts),
      "TAVRIN_E2E_STATE=" + (user_ / "state").string(),
  };
  vars.insert(vars.end(), opts.env.begin(), opts.env.end());
  return vars;
}

void Launcher::startDriver(const RunOptions& opts) {
  driverPort_ = freePort();
  // The new driver is started before the assignment releases an earlier one, so for a moment both
  // may run; the port picked above for each start keeps them apart.
  driver_ = std::make_unique<testing::Child>(std::vector<std::string>{TAVRIN_E2E_DRIVER, fmt::format("--port={}", driverPort_)},
                                             env(opts), user_ / "driver.log");
  // The process exists before it takes requests, so its status page is polled until it answers
  // 200.
  bool up = testing::WaitUntil([&] {
    httplib::Client c("127.0.0.1", driverPort_);
    auto r = c.Get("/status");
    return r && r->status == 200;
  }, 30s);
  if (!up) throw std::runtime_error("the WebDriver did not start");
}

namespace {

Json capabilities(const RunOptions& opts) {
  // The driver starts the wrapper as its browser; the real program's path reaches it through
  // TAVRIN_E2E_LAUNCHER in the environment. The JSON library turns nested pairs that begin with a
  // string into objects.
  return {{"capabilities",
           {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", TAVRIN_E2E_WRAPPER}, {"args", opts.args}}}}}}}};
}

}  // namespace

// Nothing means success here: the driver opened a session. Otherwise the error holds the driver's
// answer, or a fixed text when none came within the limit.
std::optional<DriverError> Launcher::TryStart(const RunOptions& opts, std::chrono::seconds limit) {
  startDriver(opts);
  httplib::Client c("127.0.0.1", driverPort_);
  c.set_read_timeout(limit);
  auto r = c.Post("/session", capabilities(opts).dump(), "application/json");
  if (!r) return DriverError{"no session within the limit"};
  Json answer = Json::parse(r->body, nullptr, false);
  if (r->status != 200) return DriverError{r->body};
  return std::nullopt;
}

Session Launcher::Start(const RunOptions& opts) {
  startDriver(opts);
  httplib::Client c("127.0.0.1", driverPort_);
  c.set_read_timeout(120s);
  auto r = c.Post("/session", capabilities(opts).dump(), "application/json");
  if (!r) throw std::runtime_error("no session: " + httplib::to_string(r.error()) + "\n" + readFile(user_ / "driver.log"));
  // Parsing does not throw on a malformed body; the check below turns that into an error that
  // carries the body and the driver's log.
  Json answer = Json::parse(r->body, nullptr, false);
  if (r->status != 200 || answer.is_discarded())
    throw std::runtime_error("no session: " + r->body + "\n" + readFile(user_ / "driver.log"));
  return Session(driverPort_, answer["value"]["sessionId"].get<std::string>());
}

std::optional<int> Launcher::Pid() const {
  std::string text = readFile(user_ / "state" / "pid");
  if (text.empty()) return std::nullopt;
  return std::stoi(text);
}

std::optional<int> Launcher::ExitCode(std::chrono::milliseconds limit) const {
  fs::path file = user_ / "state" / "exit";
  // A file that is still missing or empty counts as "not ended yet", so stoi is not given an empty
  // text.
  if (!testing::WaitUntil([&] { return !readFile(file).empty(); }, limit)) return std::nullopt;
  return std::stoi(readFile(file));
}

// Bypasses the driver, so there is no Session to click through; the caller owns the process. The
// name picks the log file, "next" giving next.log, so starts that run side by side need different
// names.
std::unique_ptr<testing::Child> Launcher::Run(const std::vector<std::string>& args, const std::string& name,
                                              const RunOptions& opts) const {
  std::vector<std::string> argv{program(opts)};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<testing::Child>(argv, env(opts), user_ / (name + ".log"));
}

// Gives the second start's own exit code, not that of the program already running.
std::optional<int> Launcher::StartAgain(const std::vector<std::string>& args, std::chrono::milliseconds limit) const {
  return Run(args, "again")->Wait(limit);
}

}  // namespace tavrin::e2e
