// Runs the application's sync once, as the page's first call does, and ends: 0 when it reached
// "ready", 1 (with the error event on standard error) when it ended in "error". The kill tests start it
// and kill it on its way.
//   tavrin_fault_app_sync <data folder> <manifest URL> <site URL>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/app.hpp"
#include "core/path.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  using namespace tavrin;
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: tavrin_fault_app_sync <data folder> <manifest URL> <site URL>\n");
    return 2;
  }
  auto made = app::App::New(core::PathFromUtf8(args[1]), app::Config{.Version = "1.2.2", .ManifestURL = args[2], .SiteURL = args[3]});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().Message().c_str());
    return 2;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::string end;
  (*made)->SetEmitter([&](const std::string& type, const core::OrderedJson& payload) {
    if (type != "ready" && type != "error") return;
    std::lock_guard lock(mu);
    end = type;
    if (type == "error") std::fprintf(stderr, "%s\n", core::Dump(payload).c_str());
    cv.notify_all();
  });
  (*made)->Sync(false);
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return !end.empty(); });
  return end == "ready" ? 0 : 1;
}
