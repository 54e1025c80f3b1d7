// A player's way through the real program: the first start against the fake community site, the sync to
// ready, an error shown with its remedy and the remedy followed, Play through a sandbox Steam with the
// loader's answer, the language switch, and a Quit that does not wait for a stalled download.

#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>

#include "app/flow.hpp"
#include "harness.hpp"
#include "support/site_server.hpp"
#include "support/steam_sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::e2e {
namespace {

const std::string kTitle = "Tavrin Plus";

const std::string kPageReady =
    "return document.readyState === 'complete' && !!document.getElementById('app') && "
    "typeof window.__tavrin_event === 'function'";

std::string heroIs(const std::string& state) {
  return "return document.querySelector('.hero').getAttribute('data-state') === '" + state + "'";
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Flows : public ::testing::Test {
 protected:
  Desktop desktop;
  Launcher launcher{desktop};
  testing::SiteServer site;
  fs::path record = launcher.Root() / "steam-args";  // what the stand-in Steam was started with

  void SetUp() override {
    testing::SitePack pack;
    pack.version = "40";
    pack.mods = {app::mod("Alpha-One", "1.0.0"), app::mod("Beta-Two", "2.1.0")};
    pack.configs = {{"Alpha.One.cfg", "speed = 1\n"}};
    site.Publish(pack);
  }

  RunOptions options() const {
    return {.siteURL = site.SiteURL(),
            .env = {"TAVRIN_HELPER_RECORD=" + record.string(), "TAVRIN_TEST_HIDE_AFTER_MS=300"}};
  }

  Session start(const RunOptions& opts) {
    Session s = launcher.Start(opts);
    EXPECT_TRUE(s.WaitFor(kPageReady, 60s));
    return s;
  }

  std::string journal() const { return readFile(launcher.DataFolder() / "launcher.log"); }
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
  testing::SteamSandbox steam(launcher.Home(), app::helperPath);
  s.Click(s.Find("#btn-verify"));
  ASSERT_TRUE(s.WaitFor(heroIs("ready"), 90s)) << journal();
  EXPECT_EQ(s.Execute("return document.getElementById('hero-error').hidden"), true);
  const fs::path profile = launcher.DataFolder() / "profile";
  EXPECT_EQ(readFile(profile / "BepInEx" / "core" / "BepInEx.Preloader.dll"), "preloader");
  EXPECT_TRUE(fs::exists(profile / "BepInEx" / "plugins" / "Alpha-One"));
  EXPECT_THAT(readFile(steam.gameDir / "doorstop_config.ini"),
              ::testing::HasSubstr((profile / "BepInEx" / "core" / "BepInEx.Preloader.dll").string()));

  // Play with the password typed into the page and the window going to the tray after the launch.
  s.Execute("tavrin_setSetting('close', true); const pw = document.getElementById('pw'); pw.value = 'skal';"
            "pw.dispatchEvent(new Event('input')); return true");
  s.Click(s.Find("#btn-play"));
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(record); }, 60s)) << journal();
  auto args = app::recordedArgs(record);
  EXPECT_THAT(args, ::testing::IsSupersetOf({std::string("-applaunch"), std::string("892970"), std::string("--doorstop-enabled"),
                                             std::string("true"), std::string("-password"), std::string("skal")}));
  // The game's loader writes its log in the profile: the launcher sees it and says so.
  fs::create_directories(profile / "BepInEx");
  std::ofstream(profile / "BepInEx" / "LogOutput.log") << "[Message:   BepInEx] BepInEx 5.4.22 - valheim\n";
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
  ASSERT_TRUE(testing::WaitUntil([&] { return readFile(launcher.DataFolder() / "settings.json").contains(R"("lang": "en")"); }, 10s))
      << readFile(launcher.DataFolder() / "settings.json");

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
TEST_F(Flows, QuitDuringAStalledDownloadEndsTheProgramAndFreesTheInstance) {
  const std::string stalled = "/packages/Alpha-One-1.0.0.zip";
  site.Files().Script(stalled, {{.stallAfter = 0, .stallFor = std::chrono::minutes(5)}});
  testing::SteamSandbox steam(launcher.Home(), app::helperPath);
  Session s = start(options());
  s.Click(s.Find("#btn-welcome-start"));
  ASSERT_TRUE(testing::WaitUntil([&] { return site.Files().Requests(stalled) > 0; }, 60s)) << journal();
  EXPECT_EQ(s.Execute(heroIs("sync")), true);
  try {
    s.Execute("tavrin_quit(); return true");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(launcher.ExitCode(60s), 0);

  auto next = launcher.Run({}, "next");
  EXPECT_TRUE(testing::WaitUntil([&] { return desktop.WindowShown(kTitle); }, 60s));
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(30s), 0);
}

}  // namespace
}  // namespace tavrin::e2e
