// The shell's start and memory: the program's test build under Xvfb, driven by WebKitWebDriver.
//
//   window: from the program's process start to its window being mapped (the X server's map event, seen
//           by a watcher of the test's own); goal < 0.5 s
//   start:  from the program's process start to the page's first paint (the page's own paint timing), goal
//           no later than the engine alone; and to the page showing its state (polled through the driver,
//           so a few milliseconds late); goal < 1 s
//   memory: the proportional set size of the program and all its web-engine processes, summed, once the
//           page shows its state and again after a sync of the sample modpack (tools/sample-site, with a
//           sandbox Steam) has ended ready; goal < 200 MB
//   idle:   once, the same user started again: the CPU time of the program and its engine processes over
//           60 s with the window shown and then over 60 s hidden in the tray, and the PSS at the end of
//           each; goals hidden PSS <= 1/4 of shown, CPU while hidden <= 1 % of one core
//
// Each round is a fresh user (a cold engine data folder, a first sync) except where it says warm (the
// same user again: an up-to-date sync). The baseline, measured the same way in the same run, is the
// engine alone: WebKitGTK's MiniBrowser loading the same page from the same page server, without the
// launcher around it (the page paints but, with no bridge, shows no state; its second figure is taken
// after 15 s). The launcher's figures are printed as ratios to the goals and to that baseline.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "../tests/e2e/harness.hpp"
#include "site.hpp"
#include "support/steam_sandbox.hpp"
#include "ui/server.hpp"

using namespace tavrin::e2e;

namespace {

constexpr double kWindowGoalMs = 500;
constexpr double kStartGoalMs = 1000;
constexpr double kMemoryGoalMB = 200;
constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

std::string read(const std::string& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

double epochMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// When the process started, in milliseconds since the Unix epoch. The kernel gives the start in clock
// ticks on the boot-time clock; the boot moment of /proc/stat is in whole seconds, which would shift
// every figure by up to a second, so the start is counted back from the current time on that clock.
double startedMs(int pid) {
  std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= 22; ++i) fields >> f;  // field 22: start time in clock ticks after boot
  const double startedAfterBootMs = std::stod(f) * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const double nowMs = epochMs(std::chrono::system_clock::now());
  const double nowAfterBootMs = static_cast<double>(boot.tv_sec) * 1000 + static_cast<double>(boot.tv_nsec) / 1e6;
  return nowMs - (nowAfterBootMs - startedAfterBootMs);
}

std::vector<int> children(int pid) {
  std::vector<int> out;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream kids(read(task.path() / "children"));
    int kid;
    while (kids >> kid) out.push_back(kid);
  }
  return out;
}

// The summed PSS of the process and its descendants, in MB.
double pssMB(int pid) {
  double kb = 0;
  std::istringstream rollup(read("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) kb += std::stod(line.substr(4));
  for (int kid : children(pid)) kb += pssMB(kid) * 1024;
  return kb / 1024;
}

// The CPU time (user and system) of the process and its descendants, in seconds.
double cpuSeconds(int pid) {
  std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15; ++i) {  // fields 14 and 15: user and system time in clock ticks
    fields >> f;
    if (i >= 14) ticks += std::stod(f);
  }
  double seconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (int kid : children(pid)) seconds += cpuSeconds(kid);
  return seconds;
}

struct Round {
  double windowMs, paintMs, stateMs, memStartMB, memLaterMB;
};

// The system's load averages over 1, 5 and 15 minutes, as the kernel gives them.
std::string loadAverage() {
  std::istringstream in(read("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

const char* kState = "return !!document.getElementById('hero-title') && document.getElementById('hero-title').textContent !== ''";

// The first paint and the memory of the program that shows the page in session `s`; `ready` polls for
// the moment the page counts as shown, `then` runs before the second look at the memory.
Round measureShown(Session& s, int pid, const char* ready, const std::function<void()>& then) {
  double shownAt = 0;
  while (!shownAt)
    if (s.Execute(ready) == true) shownAt = s.Execute("return Date.now()").get<double>();
  double started = startedMs(pid);
  Json fcp = s.Execute(
      "const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
      "return p ? performance.timeOrigin + p.startTime : null");
  Round r{};
  r.paintMs = fcp.is_number() ? fcp.get<double>() - started : -1;
  r.stateMs = shownAt - started;
  r.memStartMB = pssMB(pid);
  then();
  r.memLaterMB = pssMB(pid);
  return r;
}

// Starts the program against the site, measures, and ends it again through the page's quit.
Round measure(const Desktop& desktop, Launcher& launcher, const std::string& site, bool again) {
  if (again) fs::remove(launcher.Root() / "state" / "exit");
  tavrin::testing::SteamSandbox steam(launcher.Home(), TAVRIN_STEAM_STUB);
  MapWatch window(desktop, kTitle);
  Session s = launcher.Start({.siteURL = site});
  Round r = measureShown(s, *launcher.Pid(), kState, [&] {
    // A first start waits for the player to ask for the download.
    s.Execute("const w = document.getElementById('welcome'); if (!w.hidden) document.getElementById('btn-welcome-start').click();"
              "return true");
    if (!s.WaitFor("return document.querySelector('.hero').getAttribute('data-state') === 'ready'", std::chrono::minutes(3)))
      std::fprintf(stderr, "the sync did not end ready\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  auto mapped = window.Mapped(std::chrono::seconds(0));
  r.windowMs = mapped ? epochMs(*mapped) - startedMs(*launcher.Pid()) : -1;
  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
    // the program may end before the driver hears back
  }
  launcher.ExitCode(std::chrono::seconds(30));
  return r;
}

struct Idle {
  double shownMB, hiddenMB;
  double shownCpu, hiddenCpu;  // the share of one core
};

// Starts the program for a user who has synced before, lets it sit shown and then hidden for `span`
// each, and ends it again through the page's quit.
Idle measureIdle(Launcher& launcher, const std::string& site, std::chrono::seconds span) {
  fs::remove(launcher.Root() / "state" / "exit");
  tavrin::testing::SteamSandbox steam(launcher.Home(), TAVRIN_STEAM_STUB);
  Session s = launcher.Start({.siteURL = site});
  const int pid = *launcher.Pid();
  if (!s.WaitFor("return document.querySelector('.hero').getAttribute('data-state') === 'ready'", std::chrono::minutes(3)))
    std::fprintf(stderr, "the sync did not end ready\n");
  auto share = [&] {
    const double before = cpuSeconds(pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    return (cpuSeconds(pid) - before) / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  Idle r{};
  r.shownCpu = share();
  r.shownMB = pssMB(pid);
  s.Execute("tavrin_hide(); return true");
  r.hiddenCpu = share();
  r.hiddenMB = pssMB(pid);
  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
    // the program may end before the driver hears back
  }
  launcher.ExitCode(std::chrono::seconds(30));
  return r;
}

// The engine alone: MiniBrowser, started by the driver, loads the page from a page server of our own.
Round measureEngine(Launcher& launcher, const std::string& url) {
  Session s = launcher.Start({.program = kMiniBrowser});
  s.Navigate(url);
  return measureShown(s, *launcher.Pid(), "return document.readyState === 'complete' && document.fonts.status === 'loaded'",
                      [] { std::this_thread::sleep_for(std::chrono::seconds(15)); });
}

Round median(const std::vector<Round>& rounds) {
  auto of = [&](double Round::*field) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {of(&Round::windowMs), of(&Round::paintMs), of(&Round::stateMs), of(&Round::memStartMB), of(&Round::memLaterMB)};
}

void print(const char* what, const std::vector<Round>& rounds, const Round& engine) {
  Round m = median(rounds);
  std::printf("%s (median of %zu)\n", what, rounds.size());
  std::printf("  start to window shown  %7.0f ms   ratio to the 0.5 s goal %.2f\n", m.windowMs, m.windowMs / kWindowGoalMs);
  std::printf("  start to first paint   %7.0f ms   ratio to the engine alone %.2f (goal 1.00 or less)   to the 1 s goal %.2f\n",
              m.paintMs, m.paintMs / engine.paintMs, m.paintMs / kStartGoalMs);
  std::printf("  start to state shown   %7.0f ms   ratio to the 1 s goal %.2f\n", m.stateMs, m.stateMs / kStartGoalMs);
  std::printf("  PSS when shown         %7.1f MB   ratio to the 200 MB goal %.2f   to the engine alone %.2f\n", m.memStartMB,
              m.memStartMB / kMemoryGoalMB, m.memStartMB / engine.memStartMB);
  std::printf("  PSS after the sync     %7.1f MB   ratio to the 200 MB goal %.2f   to the engine alone %.2f\n", m.memLaterMB,
              m.memLaterMB / kMemoryGoalMB, m.memLaterMB / engine.memLaterMB);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string loadBefore = loadAverage();
  Desktop desktop;
  tavrin::sample::Site site({.port = 0});
  if (auto started = site.Start(); !started) {
    std::fprintf(stderr, "sample site: %s\n", started.error().Message().c_str());
    return 1;
  }
  std::vector<Round> cold, warm, engine;
  Idle idle{};
  {
    Launcher folders(desktop);
    auto server = tavrin::ui::Serve({.portFile = folders.Root() / "ui-port", .siteURL = "https://tavrin.plus/"});
    if (!server) {
      std::fprintf(stderr, "page server: %s\n", server.error().Message().c_str());
      return 1;
    }
    for (int i = 0; i < rounds; ++i) {
      Launcher launcher(desktop);
      engine.push_back(measureEngine(launcher, (*server)->URL()));
    }
  }
  for (int i = 0; i < rounds; ++i) {
    Launcher launcher(desktop);
    cold.push_back(measure(desktop, launcher, site.URL(), false));
  }
  {
    // One user started again and again: the engine's data folder and the kept port are there.
    Launcher launcher(desktop);
    for (int i = 0; i <= rounds; ++i) {
      Round r = measure(desktop, launcher, site.URL(), i > 0);
      if (i > 0) warm.push_back(r);
    }
    idle = measureIdle(launcher, site.URL(), std::chrono::seconds(60));
  }
  Round floor = median(engine);
  std::printf("load average (1, 5, 15 min) before the run %s, after it %s, on %ld processors\n", loadBefore.c_str(),
              loadAverage().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("the engine alone: MiniBrowser with the same page (median of %zu)\n", engine.size());
  std::printf("  start to first paint   %7.0f ms\n  PSS when shown         %7.1f MB\n  PSS 15 s later         %7.1f MB\n",
              floor.paintMs, floor.memStartMB, floor.memLaterMB);
  print("cold start (new user)", cold, floor);
  print("warm start (same user)", warm, floor);
  std::printf("idle, 60 s shown and then 60 s hidden in the tray\n");
  std::printf("  PSS shown %7.1f MB, hidden %7.1f MB   ratio hidden to shown %.2f (goal 0.25 or less)\n", idle.shownMB,
              idle.hiddenMB, idle.hiddenMB / idle.shownMB);
  std::printf("  CPU shown %.2f %%, hidden %.2f %% of one core   hidden ratio to the 1 %% goal %.2f\n", idle.shownCpu * 100,
              idle.hiddenCpu * 100, idle.hiddenCpu * 100);
  return 0;
}
