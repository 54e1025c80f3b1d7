// The sample community site's program: serves on 127.0.0.1 until interrupted.
//
//   tavrin_sample_site [--port N] [--url-file FILE] [--password P] [--launcher-version V] [--launcher-file F]
//                      [--tick-ms N] [--chat-ms N] [--day-s N] [--restart-every-s N] [--restart-notice-s N]
//                      [--slow-ms N] [--slow-bytes-per-s N] [--longest-poll-s N]
//                      [--slow] [--down] [--corrupt] [--new-pack] [--new-launcher] [--offline] [--tampered] [--doorstop3]
//
// --port 0 takes any free port; --url-file receives the site's address once it serves. The switches can
// be flipped while it runs: GET /admin?slow=1&new_pack=0 (the answer lists them all).

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "site.hpp"

namespace {

// Set by the signal handler and polled by main's wait loop. It is atomic because the handler can
// interrupt main at any point.
std::atomic<bool> interrupted{false};

// Only sets the flag, since a signal handler may not call functions such as printf. The wait loop
// in main sees the flag within about 100 ms and does the real shutdown.
void onSignal(int) { interrupted = true; }

// Prints the reason to stderr and gives 2, which main returns as its exit code. A failed start or
// a url file that can't be written ends here too, so 2 does not always mean a bad option.
int usage(const std::string& why) {
  std::fprintf(stderr, "tavrin_sample_site: %s\n(see the head of tools/sample-site/main.cpp for the options)\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  sample::Options opt;
  std::string urlFile;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Matches an argument that takes no value. The || chain below stops at the first match, and
    // the continue leaves the next argument to be read as an option of its own.
    auto flag = [&](const char* name, bool& field) {
      if (a != name) return false;
      field = true;
      return true;
    };
    if (flag("--slow", opt.switches.slow) || flag("--down", opt.switches.down) || flag("--corrupt", opt.switches.corrupt) ||
        flag("--new-pack", opt.switches.newPack) || flag("--new-launcher", opt.switches.newLauncher) ||
        flag("--offline", opt.switches.offline) || flag("--tampered", opt.switches.tampered) ||
        flag("--doorstop3", opt.switches.doorstop3))
      continue;
    // Every option from here on takes a value, so an argument that stands last is refused, whether
    // it is unknown or only lacks its value.
    if (i + 1 >= args.size()) return usage("unknown option or missing value: " + a);
    const std::string& value = args[++i];
    // Parsed for text options too, but a failed parse matters only once needNumber is called:
    // "--password abc" is accepted, "--port abc" is not.
    const auto number = core::ParseInt64(value);
    // Accepts zero and refuses negatives. The exception goes to the catch below, which turns it
    // into the usage message.
    auto needNumber = [&]() -> std::int64_t {
      if (!number || *number < 0) throw std::invalid_argument(a + " takes a whole number, not " + value);
      return *number;
    };
    try {
      if (a == "--port") {
        opt.port = static_cast<int>(needNumber());
      } else if (a == "--url-file") {
        urlFile = value;
      } else if (a == "--password") {
        opt.password = value;
      } else if (a == "--launcher-version") {
        opt.launcherVersion = value;
      } else if (a == "--launcher-file") {
        opt.launcherFile = core::PathFromUtf8(value);
      } else if (a == "--tick-ms") {
        opt.timing.tick = std::chrono::milliseconds(needNumber());
      } else if (a == "--chat-ms") {
        opt.timing.chatEvery = std::chrono::milliseconds(needNumber());
      } else if (a == "--day-s") {
        // The day length is at least one second: --day-s 0 gives 1.
        opt.timing.day = std::chrono::seconds(std::max<std::int64_t>(1, needNumber()));
      } else if (a == "--restart-every-s") {
        opt.timing.restartEvery = std::chrono::seconds(needNumber());
      } else if (a == "--restart-notice-s") {
        opt.timing.restartNotice = std::chrono::seconds(needNumber());
      } else if (a == "--slow-ms") {
        opt.timing.slowDelay = std::chrono::milliseconds(needNumber());
      } else if (a == "--slow-bytes-per-s") {
        opt.timing.slowBytesPerSecond = needNumber();
      } else if (a == "--longest-poll-s") {
        opt.timing.longestPoll = std::chrono::seconds(needNumber());
      } else {
        return usage("unknown option " + a);
      }
    } catch (const std::invalid_argument& e) {
      return usage(e.what());
    }
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  sample::Site site(opt);
  if (auto started = site.Start(); !started) return usage(started.error().Message());
  // Written only after Start has succeeded, because with --port 0 the address is not settled
  // before that.
  if (!urlFile.empty()) {
    if (auto written = core::WriteFileAtomic(core::PathFromUtf8(urlFile), site.URL()); !written)
      return usage(written.error().Message());
  }
  std::printf("Sample community site on %s (chat password \"%s\")\nSwitches: %sadmin?slow=1&down=0&corrupt=0&new_pack=1&new_launcher=0&offline=0&tampered=0&doorstop3=0\n",
              site.URL().c_str(), opt.password.c_str(), site.URL().c_str());
  // Output to a pipe or file is usually buffered, so without the flush the address might not show
  // until the program ends, and the loop below can run for hours.
  std::fflush(stdout);
  while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  site.Stop();
  return 0;
}
