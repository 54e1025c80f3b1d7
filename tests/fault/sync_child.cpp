// Syncs a profile to a manifest and ends: 0 when the sync succeeded, 1 (with the error on standard
// error) when it failed. The kill tests start it and kill it on its way.
//   tavrin_fault_sync <profile> <cache> <manifest.json>

#include <cstdio>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/path.hpp"
#include "install/installer.hpp"
#include "manifest/manifest.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  using namespace tavrin;
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: tavrin_fault_sync <profile> <cache> <manifest.json>\n");
    return 2;
  }
  auto text = core::ReadFile(core::PathFromUtf8(args[3]));
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().Message().c_str());
    return 2;
  }
  auto m = manifest::Parse(*text);
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().Message().c_str());
    return 2;
  }
  core::HttpClient client;
  install::Installer in;
  in.Profile = core::PathFromUtf8(args[1]);
  in.Cache = core::PathFromUtf8(args[2]);
  in.HTTP = &client;
  in.RetryPause = std::chrono::milliseconds(20);
  // Batches of a few archives each, so that the kills fall between and inside several of them.
  in.BatchBytes = 400 * 1024;
  auto done = in.Sync(core::Context::Background(), *m);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().Message().c_str());
    return 1;
  }
  return 0;
}
