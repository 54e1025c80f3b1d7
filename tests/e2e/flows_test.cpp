// A player's way through the real program: the first start against the fake community site, the sync to
// ready, an error shown with its remedy and the remedy followed, Play through a sandbox Steam whose stub
// "game" answers with the loader's log, the language switch, and a Quit that does not wait for a stalled
// download.

#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>

#include <fmt/format.h>

#include "app/flow.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "harness.hpp"
#include "support/site_server.hpp"
#include "support/steam_sandbox.hpp"
#include "support/system.hpp"
#include "support/wait.hpp"

namespace tavrin::e2e {
namespace {

std::string heroIs(const std::string& state) {
  return "return document.querySelector('.hero').getAttribute('data-state') === '" + state + "'";
}

class Flows : public ::testing::Test {
 protected:
  Desktop desktop;
  Launcher launcher{desktop};
  testing::SiteServer site;
  testing::SitePack pack;
  fs::path record = launcher.Root() / "steam-args.json";  // what the sandbox Steam was started with

  void SetUp() override {
    pack.version = "40";
    pack.mods = {app::mod("Alpha-One", "1.0.0"), app::mod("Beta-Two", "2.1.0")};
    pack.configs = {{"Alpha.One.cfg", "speed = 1\n"}};
    site.Publish(pack);
  }

  RunOptions options() const {
    return {.siteURL = site.SiteURL(),
            .env = {"TAVRIN_STEAM_STUB_RECORD=" + record.string(), "TAVRIN_STEAM_STUB_DELAY_MS=200",
                    "TAVRIN_TEST_HIDE_AFTER_MS=300", "PATH=" + testing::PathWith(launcher.Home() / "bin")}};
  }

  Session start(const RunOptions& opts) {
    Session s = launcher.Start(opts);
    EXPECT_TRUE(s.WaitFor(kPageReady, 60s));
    return s;
  }

  std::string journal() const { return testing::Sandbox::Read(launcher.DataFolder() / "launcher.log"); }

  // A copy of the test build at `exe`, and a newer build of it (the same bytes and a line more) that the
  // site offers as 9.9.9.
  fs::path exe = launcher.Root() / "bin" / "TavrinPlusLauncherTest";
  std::string current, newer;
  void offerUpdate() {
    fs::create_directories(exe.parent_path());
    fs::copy_file(TAVRIN_E2E_LAUNCHER, exe);
    current = testing::Sandbox::Read(exe);
    newer = current + "\nbuild 9.9.9\n";
    site.Files().Serve("/launcher/TavrinPlusLauncher-9.9.9", newer);
    pack.launcher = {.MinVersion = "1.0.0", .LatestVersion = "9.9.9",
                     .URL = site.Files().URL("/launcher/TavrinPlusLauncher-9.9.9"), .SHA256 = core::Sha256Hex(newer)};
    site.Publish(pack);
  }
};

TEST_F(Flows, FirstSyncAnErrorWithItsRemedyThenPlayConfirmedByTheLoader) {
  Session s = start(options());
  // The first start welcomes the player and waits for the download to be asked for.
  ASSERT_TRUE(s.WaitFor("return !document.getElementById('welcome').hidden"));
  s.Click(s.Find("#btn-welcome-start"));

  // Without Steam the sync cannot finish; the page says why and what to do.
  ASSERT_TRUE(s.WaitFor("return !document.getElementById('hero-error').hidden", 90s));
  std::string message = s.Execute("return document.getElementById('err-msg').textContent").get<std::string>();
  EXPECT_THAT(message, ::testing::HasSubstr("Steam")) << message;
  EXPECT_THAT(message, ::testing::HasSubstr("«Проверить файлы»")) << message;

  // The remedy: the game is installed, then "Verify files".
  testing::SteamSandbox steam(launcher.Home(), TAVRIN_STEAM_STUB);
  s.Click(s.Find("#btn-verify"));
  ASSERT_TRUE(s.WaitFor(heroIs("ready"), 90s)) << journal();
  EXPECT_EQ(s.Execute("return document.getElementById('hero-error').hidden"), true);
  const fs::path profile = launcher.DataFolder() / "profile";
  EXPECT_EQ(testing::Sandbox::Read(profile / "BepInEx" / "core" / "BepInEx.Preloader.dll"), "preloader");
  EXPECT_TRUE(fs::exists(profile / "BepInEx" / "plugins" / "Alpha-One"));
  EXPECT_FALSE(fs::exists(steam.gameDir / "winhttp.dll")) << "the native game's folder stays as Steam left it";

  // Play with the password typed into the page: the native game's launch options do not name the
  // wrapper yet, so nothing starts and the page shows the line to paste into Steam.
  s.Execute("tavrin_setSetting('close', true); const pw = document.getElementById('pw'); pw.value = 'skal';"
            "pw.dispatchEvent(new Event('input')); return true");
  s.Click(s.Find("#btn-play"));
  ASSERT_TRUE(s.WaitFor("return !document.getElementById('setup').hidden", 60s)) << journal();
  const std::string line = s.Execute("return document.getElementById('setup-line').textContent").get<std::string>();
  EXPECT_EQ(line, "\"" + (launcher.DataFolder() / "tavrin-wrapper.sh").string() + "\" %command%");
  EXPECT_FALSE(fs::exists(record)) << "a game that would come up without mods is not started";

  // The player pastes the line into the running Steam, which keeps it in memory until it exits, and
  // plays again: the game starts; the window goes to the tray after the launch.
  steam.SetLaunchOptionsInSteam(line);
  s.Click(s.Find("#btn-play"));
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(record); }, 60s)) << journal();
  auto args = Json::parse(testing::Sandbox::Read(record), nullptr, false);
  // The game's own arguments, the password among them, reach it through the wrapper's file, never
  // through Steam's line, which Steam splits at blanks.
  EXPECT_THAT(args.get<std::vector<std::string>>(),
              ::testing::ElementsAre("-applaunch", "892970", "--doorstop-enabled", "true", "--tavrin-wrapper"));
  // Steam ran the launch chain through the wrapper; the stub game found Doorstop preloaded with the
  // profile's preloader and wrote the loader's log there: the launcher sees it and says so.
  EXPECT_TRUE(testing::WaitUntil([&] { return journal().contains("BepInEx started"); }, 60s)) << journal();
  EXPECT_TRUE(testing::WaitUntil([&] { return !desktop.WindowShown(kTitle); }, 30s));
  EXPECT_THAT(journal(), ::testing::Not(::testing::HasSubstr("skal"))) << "the password never reaches the journal";
}

TEST_F(Flows, TheLanguageSwitchesThePageAndTheNextStartKeepsIt) {
  Session s = start(options());
  ASSERT_EQ(s.Execute("return document.documentElement.lang"), "ru");
  s.Click(s.Find("#lang"));
  ASSERT_TRUE(s.WaitFor("return document.documentElement.lang === 'en'"));
  EXPECT_EQ(s.Execute("return document.querySelector('#btn-play span').textContent"), "Play");
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(launcher.DataFolder() / "settings.json").contains(R"("lang": "en")"); }, 10s))
      << testing::Sandbox::Read(launcher.DataFolder() / "settings.json");

  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
    // The program may end before the driver hears back from it.
  }
  ASSERT_EQ(launcher.ExitCode(30s), 0);
  Session again = start(options());
  EXPECT_TRUE(again.WaitFor("return document.documentElement.lang === 'en'"));
}

// A download that stalls for minutes: Quit ends every task instead of waiting for it, the program ends
// with 0 and the next start is the first instance again.
// Quit during a sync, and a start at once: the closing program takes no raise request, so the start
// waits for it and opens its own window.
TEST_F(Flows, QuitDuringAStalledDownloadEndsTheProgramAndAStartAtOnceTakesItsPlace) {
  const std::string stalled = "/packages/Alpha-One-1.0.0.zip";
  site.Files().Script(stalled, {{.stallAfter = 0, .stallFor = std::chrono::minutes(5)}});
  testing::SteamSandbox steam(launcher.Home(), TAVRIN_STEAM_STUB);
  Session s = start(options());
  s.Click(s.Find("#btn-welcome-start"));
  ASSERT_TRUE(testing::WaitUntil([&] { return site.Files().Requests(stalled) > 0; }, 60s)) << journal();
  EXPECT_EQ(s.Execute(heroIs("sync")), true);
  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
  }
  auto next = launcher.Run({}, "next");
  EXPECT_EQ(launcher.ExitCode(60s), 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return desktop.WindowShown(kTitle); }, 60s));
  EXPECT_FALSE(next->Wait(0ms)) << "the start was swallowed by the closing program";
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(30s), 0);
}

// The process ids of the programs running from this file.
std::vector<int> runningFrom(const fs::path& exe) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == exe) pids.push_back(std::stoi(entry.path().filename().string()));
  }
  return pids;
}

std::vector<std::string> commandLine(int pid) {
  std::string bytes = testing::Sandbox::Read(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> args;
  for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

// Before its window exists, a copy of the test build finds a newer build on the site, puts it in its own
// place, keeps itself as ".old" and restarts into it with "--wait-pid" (and without "--verify", which this
// start did not have); the new build, which is the offered one, installs nothing more and opens the window.
TEST_F(Flows, AnUpdateAtTheStartReplacesTheProgramAndRestartsIntoIt) {
  offerUpdate();

  RunOptions opts = options();
  opts.program = exe;
  auto first = launcher.Run({}, "first", opts);
  EXPECT_EQ(first->Wait(120s), 0) << journal();
  // The page server starts after the engine check, right before the window.
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(launcher.DataFolder() / "ui-port") && desktop.WindowShown(kTitle); }, 60s))
      << journal();
  EXPECT_TRUE(testing::Sandbox::Read(exe) == newer);
  EXPECT_TRUE(testing::Sandbox::Read(exe.string() + ".old") == current);
  EXPECT_THAT(journal(), ::testing::HasSubstr("update 9.9.9 downloaded, restarting"));

  auto pids = runningFrom(exe);
  ASSERT_EQ(pids.size(), 1u);
  auto args = commandLine(pids[0]);
  EXPECT_THAT(args, ::testing::Contains("--wait-pid")) << ::testing::PrintToString(args);
  EXPECT_THAT(args, ::testing::Not(::testing::Contains("--verify"))) << ::testing::PrintToString(args);
  ::kill(pids[0], SIGTERM);
  EXPECT_TRUE(testing::WaitUntil([&] { return runningFrom(exe).empty(); }, 30s))
      << journal() << testing::Sandbox::Read(fmt::format("/proc/{}/status", pids[0]));
}

// A build started by an update says that its window is up before anything that waits on the site: a site
// that does not answer cannot make the build waiting for that word go back.
TEST_F(Flows, ANewBuildSaysItsWindowIsUpBeforeItWaitsOnTheSite) {
  site.ManifestReply({.stallAfter = 0, .stallFor = 60s});
  const std::string us = std::to_string(::getpid());
  auto started = launcher.Run({"--wait-pid", us}, "new build", options());
  ASSERT_TRUE(testing::WaitUntil([&] { return core::ReadFile(launcher.DataFolder() / "launcher-up").value_or("") == us; }, 60s))
      << journal();
  EXPECT_EQ(site.Files().Requests(testing::SiteServer::kManifestPath), 0) << journal();
}

// The test build carries the test key. A site that publishes the manifest without its signature offers no
// update (the program stays as it is) and gets no sync: the page says that the modpack's signature does
// not match, and the profile stays empty.
TEST_F(Flows, AnUnsignedManifestIsRefusedWithNoUpdateAndNoSync) {
  offerUpdate();
  site.Files().Serve(testing::SiteServer::kSignaturePath, "", {.status = 404});
  testing::SteamSandbox steam(launcher.Home(), TAVRIN_STEAM_STUB);

  RunOptions opts = options();
  opts.program = exe;
  Session s = start(opts);
  ASSERT_TRUE(s.WaitFor("return !document.getElementById('welcome').hidden"));
  s.Click(s.Find("#btn-welcome-start"));
  ASSERT_TRUE(s.WaitFor("return !document.getElementById('hero-error').hidden", 90s)) << journal();
  std::string message = s.Execute("return document.getElementById('err-msg').textContent").get<std::string>();
  EXPECT_THAT(message, ::testing::HasSubstr("Подпись сборки не сходится")) << message;

  EXPECT_TRUE(testing::Sandbox::Read(exe) == current) << "no update from an unsigned manifest";
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  EXPECT_THAT(journal(), ::testing::HasSubstr("update check: the modpack's signature does not match: no signature beside the manifest"));
  EXPECT_FALSE(fs::exists(launcher.DataFolder() / "profile" / "tavrin-state.json"));
  EXPECT_FALSE(fs::exists(steam.gameDir / "winhttp.dll"));
}

}  // namespace
}  // namespace tavrin::e2e
