// The Linux program, started in a sandboxed user's folders and without a display.

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "start.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace tavrin::launcher {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Sandbox;

// The real program, started in a sandboxed user's folders.
struct LauncherProcess : ::testing::Test {
  testing::SandboxUser user;
  std::vector<std::string> env() const {
    return {"LOCALAPPDATA=" + (user.box / "Local").string(), "XDG_CONFIG_HOME=" + (user.box / "config").string(),
            "HOME=" + (user.box / "home").string(), "DISPLAY=", "WAYLAND_DISPLAY="};
  }
  std::unique_ptr<Child> launch(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {LAUNCHER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, env(), user.box / (name + ".err"));
  }
  std::string journal(const std::string& dataName) const { return Sandbox::Read(user.box / "Local" / dataName / "launcher.log"); }
  bool started(const std::string& dataName) const { return journal(dataName).find(" start (") != std::string::npos; }
};

// A restarted program goes on once its predecessor has let go of the instance lock (the predecessor
// itself may still run: it waits for the new window); without a display it then ends with a clear
// message and code 1. The window's own start is the end-to-end tests' (tests/e2e).
TEST_F(LauncherProcess, WaitsForItsPredecessorsLockAndEndsWithoutADisplay) {
  // The lock is where this process and the program both look for it.
  fs::create_directories(user.box / "run");
  fs::permissions(user.box / "run", fs::perms::owner_all);
  user.env.Set("XDG_RUNTIME_DIR", (user.box / "run").string());
  auto held = platform::TakeInstanceLock(ModeFor(false).mutexName);
  ASSERT_NE(held, nullptr);
  auto l = launch({"--wait-pid", std::to_string(platform::CurrentProcessId())}, "waiting");
  EXPECT_FALSE(l->Wait(300ms)) << "went on while the predecessor held the lock";
  EXPECT_FALSE(started("TavrinPlus"));
  held->Release();
  EXPECT_EQ(l->Wait(20s), std::optional<int>(1));
  EXPECT_TRUE(started("TavrinPlus"));
  EXPECT_NE(Sandbox::Read(user.box / "waiting.err").find("Лаунчеру негде открыть окно: нет графического дисплея."),
            std::string::npos);
}

TEST_F(LauncherProcess, FatalStartsEndWithTheirMessageAndCodeOne) {
  // A data folder path with a blank: the test-bench save folder has no short name here.
  std::vector<std::string> blankEnv = env();
  blankEnv[0] = "LOCALAPPDATA=" + (user.box / "Local Data").string();
  Child stand({LAUNCHER_BIN, "--stand"}, blankEnv, user.box / "stand.err");
  EXPECT_EQ(stand.Wait(10s), std::optional<int>(1));
  EXPECT_NE(Sandbox::Read(user.box / "stand.err").find("Не удалось подготовить папку сохранений стенда:\n"), std::string::npos);

  // A file where the data folder should be.
  user.box.Write("Local/TavrinPlus", "not a folder");
  auto normal = launch({}, "normal");
  EXPECT_EQ(normal->Wait(10s), std::optional<int>(1));
  EXPECT_NE(Sandbox::Read(user.box / "normal.err").find("Не удалось подготовить папку лаунчера:\n"), std::string::npos);
}

// "<exe>.new" may be an update that the running instance is downloading: a second start leaves it alone,
// and only a start that holds the instance lock removes it as a leftover.
TEST_F(LauncherProcess, OnlyTheInstanceHoldingTheLockRemovesALeftoverUpdate) {
  const fs::path exe = user.box / "bin" / "TavrinPlusLauncher";
  fs::create_directories(exe.parent_path());
  fs::copy_file(LAUNCHER_BIN, exe);
  fs::path next = exe;
  next += ".new";
  user.box.Write(next, "the first half of an update");
  // The lock is where this process and the program both look for it.
  fs::create_directories(user.box / "run");
  fs::permissions(user.box / "run", fs::perms::owner_all);
  user.env.Set("XDG_RUNTIME_DIR", (user.box / "run").string());

  auto running = platform::TakeInstanceLock(ModeFor(false).mutexName);  // the first instance
  ASSERT_TRUE(running);
  running->OnRaise([] {});
  Child second({exe.string()}, env(), user.box / "second.err");
  EXPECT_EQ(second.Wait(20s), std::optional<int>(0));
  EXPECT_EQ(Sandbox::Read(next), "the first half of an update");

  running.reset();
  Child first({exe.string()}, env(), user.box / "first.err");
  EXPECT_EQ(first.Wait(20s), std::optional<int>(1)) << "no display";
  EXPECT_FALSE(fs::exists(next));
}

}  // namespace
}  // namespace tavrin::launcher
