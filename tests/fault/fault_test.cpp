// Kill tests of the installer and of the application's sync, killed at random moments.

#include "kill_test.hpp"
#include "support/env.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin::fault {
namespace {

// Baseline without kills: both scenarios start with a cold cache, and the profile must match its
// manifest exactly. Check's last argument is true only for the upgrade, whose starting profile
// carries the player's edits.
TEST_F(KillTest, UninterruptedSyncsAreExact) {
  for (Scenario s : {Scenario::Fresh, Scenario::Upgrade}) {
    prepare(s, true);
    testing::Child child(childArgs(s), {}, *box / "stderr");
    ASSERT_EQ(child.Wait(120s), 0) << testing::Sandbox::Read(*box / "stderr");
    auto wrong = pack->Check(profile(), target(s), s == Scenario::Upgrade);
    EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "\n"));
  }
}

// Only the killed sync runs in a child; recovery syncs in the test process on the same profile and
// cache. Children that finish before their kill don't count towards the 50, and the loop gives up
// after 200 rounds.
TEST_F(KillTest, KilledAtRandomMomentsTheNextSyncEndsExact) {
  killAtRandom({.prepare = [&](Scenario s, bool cold) { prepare(s, cold); },
                .start = [&](Scenario s) { return std::make_unique<testing::Child>(childArgs(s), std::vector<std::string>{}, *box / "stderr"); },
                .recover = [&](Scenario s) { return recover(s); }},
               50, "random kills");
}

// The whole application's sync (Steam located, manifest fetched, installer, proxy, changes file) killed at
// random moments: the next start's sync reaches "ready" and the profile is exact.
TEST_F(KillTest, ApplicationSyncKilledAtRandomMomentsReachesReadyNextTime) {
  const fs::path data = *box / "app-data";
  const fs::path user = *box / "app-user";
  testing::SteamSandbox steam(user / "home", testing::BuiltProgram(TAVRIN_FAULT_APP_SYNC));
  std::vector<std::string> env;
  // A variable without a value is passed as "NAME=", so it is set but empty.
  for (const auto& [name, value] : testing::UserFolderVars(user)) env.push_back(name + "=" + value.value_or(""));
  const std::vector<std::string> argv = {testing::BuiltProgram(TAVRIN_FAULT_APP_SYNC), core::Utf8FromPath(data),
                                         server->URL("/modpack/manifest.json"), server->URL("/")};
  auto start = [&](Scenario) { return std::make_unique<testing::Child>(argv, env, *box / "stderr"); };
  killAtRandom({.prepare =
                    [&](Scenario s, bool cold) {
                      fs::remove_all(data / "profile");
                      // A warm round keeps whatever the previous round left: round 2 reuses the
                      // cache of round 1, even if that sync was killed midway.
                      if (cold) fs::remove_all(data / "cache");
                      if (s == Scenario::Upgrade) fs::copy(*box / "template", data / "profile", fs::copy_options::recursive);
                      // The child's arguments never change, so the manifest served at this fixed
                      // URL selects the version; it must be in place before the child starts.
                      server->Serve("/modpack/manifest.json", core::Dump(manifest::ToJson(target(s))));
                    },
                .start = start,
                .recover =
                    [&](Scenario s) -> std::vector<std::string> {
                      // An empty result from Wait also differs from 0, so it counts as a failure
                      // too.
                      if (start(s)->Wait(120s) != 0)
                        return {"the next sync did not reach ready: " + testing::Sandbox::Read(*box / "stderr")};
                      return pack->Check(data / "profile", target(s), s == Scenario::Upgrade);
                    }},
               20, "application sync kills");
}

}  // namespace
}  // namespace tavrin::fault
