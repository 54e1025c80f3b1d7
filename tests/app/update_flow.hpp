#pragma once
// The application's flows with a stand-in for the launcher's own executable, for the tests of its
// updates: the offer on the fake site, the look, the restart recorded instead of the process ending.

#include <condition_variable>
#include <mutex>

#include "app/flow.hpp"
#include "core/sha256.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

namespace tavrin::app {

// A file whose answers wait until the test lets them go (and answer at once from then on): the moment in
// the middle of a download.
class HeldFile {
 public:
  explicit HeldFile(std::string bytes) {
    server_.Raw().Get("/held", [this, bytes](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++requests_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
      res.set_content(bytes, "application/octet-stream");
    });
    server_.Start();
  }
  ~HeldFile() {
    Release();
    server_.Stop();
  }
  std::string URL() const { return server_.URL("/held"); }
  // Waits until `count` requests arrived; false when the limit passed first.
  bool WaitRequests(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_ >= count; });
  }
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  testing::HttpServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool released_ = false;
};

// The stand-in launcher: a copy of the helper program at "<box>/bin/TavrinPlusLauncher" (with the
// helper's extension, which Windows needs); a newer build is the same program with bytes appended, so
// that it differs and still starts.
struct UpdateFlow : Flow {
  fs::path exe = user.box / "bin" / fs::path("TavrinPlusLauncher").replace_extension(core::PathFromUtf8(helperPath).extension());
  std::string current = testing::Sandbox::Read(helperPath);
  std::string newer = current + std::string("\nbuild 1.3.0\n");
  std::vector<int> exits;  // the codes the "process" ended with; read through exited() while a task may end it
  std::mutex exitsMu;
  std::vector<int> exited() {
    std::lock_guard lock(exitsMu);
    return exits;
  }

  void SetUp() override {
    Flow::SetUp();
    env.Set("TAVRIN_HELPER_SAY_UP", u8(root / "launcher-up"));
    user.box.Write(exe, current);
    fs::permissions(exe, fs::perms(0755));
    app->SetExePath(u8(exe));
    app->SetProcessExit([this](int code) {
      std::lock_guard lock(exitsMu);
      exits.push_back(code);
    });
  }

  void offer(const std::string& version, const std::string& bytes, bool withChecksum = true) {
    site.Files().Serve("/launcher/TavrinPlusLauncher-" + version, bytes);
    pack.launcher = {.MinVersion = "1.0.0", .LatestVersion = version, .URL = site.Files().URL("/launcher/TavrinPlusLauncher-" + version),
                     .SHA256 = withChecksum ? core::Sha256Hex(bytes) : ""};
    site.Publish(pack);
  }
  // Offers the version with its bytes behind a held answer.
  void offerHeld(const std::string& version, const std::string& bytes) {
    held = std::make_unique<HeldFile>(bytes);
    pack.launcher = {.MinVersion = "1.0.0", .LatestVersion = version, .URL = held->URL(), .SHA256 = core::Sha256Hex(bytes)};
    site.Publish(pack);
  }
  std::unique_ptr<HeldFile> held;

  std::string check() {
    auto found = app->FindUpdate(core::Context::Background().WithTimeout(std::chrono::seconds(20)));
    EXPECT_TRUE(found) << (found ? "" : found.error().Message());
    return found.value_or("?");
  }
  // Whether the file at the launcher's path is a program that starts.
  bool starts(const fs::path& file) {
    testing::Child child({u8(file), "--probe"}, {}, user.box / "probe.err");
    return child.Wait(std::chrono::seconds(20)) == 0;
  }
  std::string code(const core::Result<void>& r) { return r ? "ok" : errorCode(r.error()); }
};

}  // namespace tavrin::app
