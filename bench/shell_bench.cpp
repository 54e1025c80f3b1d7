// The shell's start and memory: the program's test build under Xvfb, driven by WebKitWebDriver.
//
//   start:  from the program's process start to the page's first paint (the page's own paint timing), and
//           to the page showing its state (polled through the driver, so a few milliseconds late); goal < 1 s
//   memory: the proportional set size of the program and all its web-engine processes, summed, once the
//           page shows its state and again after the page has run for a while; goal < 200 MB
//
// Each round is a fresh user (a cold engine data folder) except where it says warm.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "../tests/e2e/harness.hpp"

using namespace tavrin::e2e;

namespace {

constexpr double kStartGoalMs = 1000;
constexpr double kMemoryGoalMB = 200;

std::string read(const std::string& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// When the process started, in milliseconds since the Unix epoch.
double startedMs(int pid) {
  std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= 22; ++i) fields >> f;  // field 22: start time in clock ticks after boot
  double ticks = std::stod(f);
  std::istringstream st(read("/proc/stat"));
  std::string key;
  double btime = 0;
  while (st >> key)
    if (key == "btime") st >> btime;
  return (btime + ticks / static_cast<double>(::sysconf(_SC_CLK_TCK))) * 1000;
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

struct Round {
  double paintMs, stateMs, memStartMB, memLaterMB;
};

const char* kState = "return !!document.getElementById('hero-title') && document.getElementById('hero-title').textContent !== ''";

// Starts the program, measures, and ends it again through the page's quit.
Round measure(Launcher& launcher, bool again) {
  if (again) fs::remove(launcher.Root() / "state" / "exit");
  Session s = launcher.Start();
  double shownAt = 0;
  for (;;) {
    if (s.Execute(kState) == true) {
      shownAt = s.Execute("return Date.now()").get<double>();
      break;
    }
  }
  int pid = *launcher.Pid();
  double started = startedMs(pid);
  Json fcp = s.Execute(
      "const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
      "return p ? performance.timeOrigin + p.startTime : null");
  Round r{};
  r.paintMs = fcp.is_number() ? fcp.get<double>() - started : -1;
  r.stateMs = shownAt - started;
  r.memStartMB = pssMB(pid);
  std::this_thread::sleep_for(std::chrono::seconds(15));
  r.memLaterMB = pssMB(pid);
  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
    // the program may end before the driver hears back
  }
  launcher.ExitCode(std::chrono::seconds(30));
  return r;
}

void print(const char* what, const std::vector<Round>& rounds) {
  auto median = [&](double Round::*field) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double paint = median(&Round::paintMs), state = median(&Round::stateMs);
  double mem = median(&Round::memStartMB), later = median(&Round::memLaterMB);
  std::printf("%s (median of %zu)\n", what, rounds.size());
  std::printf("  start to first paint   %7.0f ms   ratio to the 1 s goal %.2f\n", paint, paint / kStartGoalMs);
  std::printf("  start to state shown   %7.0f ms   ratio to the 1 s goal %.2f\n", state, state / kStartGoalMs);
  std::printf("  PSS when shown         %7.1f MB   ratio to the 200 MB goal %.2f\n", mem, mem / kMemoryGoalMB);
  std::printf("  PSS 15 s later         %7.1f MB   ratio to the 200 MB goal %.2f\n", later, later / kMemoryGoalMB);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Desktop desktop;
  std::vector<Round> cold, warm;
  for (int i = 0; i < rounds; ++i) {
    Launcher launcher(desktop);
    cold.push_back(measure(launcher, false));
  }
  {
    // One user started again and again: the engine's data folder and the kept port are there.
    Launcher launcher(desktop);
    for (int i = 0; i <= rounds; ++i) {
      Round r = measure(launcher, i > 0);
      if (i > 0) warm.push_back(r);
    }
  }
  print("cold start (new user)", cold);
  print("warm start (same user)", warm);
  return 0;
}
