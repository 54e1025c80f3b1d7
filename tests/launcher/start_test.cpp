#include "start.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/env.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::launcher {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Sandbox;

TEST(ScanArgs, SwitchesAreMatchedWholeAndCaseSensitively) {
  struct Case {
    std::vector<std::string> args;
    StartOptions want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--tray", "--stand", "--verify"}, {.tray = true, .stand = true, .verify = true}},
      {{"--verify", "--verify", "--tray"}, {.tray = true, .verify = true}},
      {{"--TRAY", "--Stand", "--tray=1", "-tray", "-stand", "--stand=yes", "--standx", "stand"}, {}},
      {{"--wait-pid", "1234"}, {.waitPid = 1234}},
      {{"--wait-pid", "+77", "--tray"}, {.tray = true, .waitPid = 77}},
      {{"--wait-pid", "-5"}, {.waitPid = 0}},
      {{"--wait-pid", "0"}, {.waitPid = 0}},
      {{"--wait-pid", "1"}, {.waitPid = 1}},
      {{"--wait-pid", "2147483647"}, {.waitPid = 2147483647}},
      {{"--wait-pid", "2147483648"}, {.waitPid = 0}},
      {{"--wait-pid", "4294967297"}, {.waitPid = 0}},
      {{"--wait-pid", "12ab"}, {.waitPid = 0}},
      {{"--wait-pid", "--5"}, {.waitPid = 0}},
      {{"--wait-pid", "+-5"}, {.waitPid = 0}},
      {{"--wait-pid", "99999999999999999999"}, {.waitPid = 0}},
      {{"--wait-pid", "abc"}, {.waitPid = 0}},
      {{"--wait-pid", ""}, {.waitPid = 0}},
      {{"--wait-pid"}, {.waitPid = 0}},
      {{"--tray", "--wait-pid"}, {.tray = true}},
      {{"--wait-pid=12"}, {.waitPid = 0}},
      {{"--wait-pid", "5", "--wait-pid", "9"}, {.waitPid = 9}},
      {{"--wait-pid", "5", "--wait-pid", "x"}, {.waitPid = 0}},
      {{"--wait-pid", "--stand"}, {.stand = true, .waitPid = 0}},
  };
  for (const auto& c : cases) {
    auto got = ScanArgs(c.args);
    std::string args;
    for (const auto& a : c.args) args += "[" + a + "]";
    EXPECT_EQ(got.tray, c.want.tray) << args;
    EXPECT_EQ(got.stand, c.want.stand) << args;
    EXPECT_EQ(got.verify, c.want.verify) << args;
    EXPECT_EQ(got.waitPid, c.want.waitPid) << args;
  }
}

TEST(Modes, NamesAndConfig) {
  auto normal = ModeFor(false);
  auto stand = ModeFor(true);
  EXPECT_EQ(normal.mutexName, "Local\\TavrinPlusLauncher");
  EXPECT_EQ(stand.mutexName, "Local\\TavrinPlusLauncherStand");
  EXPECT_EQ(stand.title, "Tavrin Plus · стенд");
  auto cfg = BuildConfig(stand);
  EXPECT_TRUE(cfg.SiteURL.ends_with("/"));
  EXPECT_EQ(cfg.ManifestURL, cfg.SiteURL + "modpack-stand/manifest.json");
  EXPECT_EQ(cfg.StatusURL, cfg.SiteURL + "stats.json");
  EXPECT_EQ(cfg.AppID, 892970);
  EXPECT_EQ(BuildConfig(normal).ManifestURL, cfg.SiteURL + "modpack/manifest.json");
}

TEST(DataFolder, EmptyLocalAppDataFallsBackToTheUserProfile) {
  testing::SandboxUser user;
  user.env.Set("LOCALAPPDATA", "");
  user.env.Set("USERPROFILE", (user.box / "Users" / "ragnar").string());
  EXPECT_EQ(DataFolder(ModeFor(false)), user.box / "Users" / "ragnar" / "AppData" / "Local" / "TavrinPlus");
  user.env.Set("LOCALAPPDATA", (user.box / "Local").string());
  EXPECT_EQ(DataFolder(ModeFor(true)), user.box / "Local" / "TavrinPlusStand");
}

TEST(StandSaveDir, MadeWithoutBlanksRefusedWithBlanks) {
  Sandbox box;
  auto ok = standSaveDir(box / "TavrinPlusStand");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, box / "TavrinPlusStand" / "save");
  EXPECT_TRUE(std::filesystem::is_directory(*ok));
  auto blank = standSaveDir(box / "with blank" / "TavrinPlusStand");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), (box / "with blank" / "TavrinPlusStand" / "save").string() + ": the short name still has spaces");
}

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

// Without a display the program starts (after waiting for its predecessor) and then ends with a clear
// message and code 1. The window's own start is the end-to-end tests' (tests/e2e).
TEST_F(LauncherProcess, WaitsForItsPredecessorAndEndsWithoutADisplay) {
  Child sleeper({"/bin/sleep", "1"}, {}, user.box / "sleep.err");
  auto begin = std::chrono::steady_clock::now();
  auto l = launch({"--wait-pid", std::to_string(sleeper.Pid())}, "waiting");
  EXPECT_EQ(l->Wait(20s), std::optional<int>(1));
  EXPECT_TRUE(started("TavrinPlus"));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms);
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

}  // namespace
}  // namespace tavrin::launcher
