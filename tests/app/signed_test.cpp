// Signed manifests against the fake site, which signs what it serves with the test key: a signed sync,
// a manifest changed after signing or left unsigned (refused, nothing on disk changes), a replayed older
// manifest, the offline copy verified again, and the launcher update only from a verified manifest.

#include <gmock/gmock.h>

#include "app/update_flow.hpp"
#include "core/files.hpp"
#include "support/signing.hpp"

namespace tavrin::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Sandbox;

sign::PublicKey keyOf(const testing::SigningKey& k) { return *sign::ParsePublicKey(k.PublicKey()); }

// Every file below a folder with its bytes, but one that is rewritten at every sync: what "nothing
// changed on disk" compares.
std::map<std::string, std::string> tree(const fs::path& folder, const std::string& rewritten = "") {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files[u8(fs::relative(it->path(), folder))] = Sandbox::Read(it->path());
  files.erase(rewritten);
  return files;
}

struct SignedTest : UpdateFlow {
  const testing::SigningKey other{"a retired maintainer key"};
  // The clock of the tests: an hour after the time most of them sign at.
  static constexpr std::int64_t kNow = 1800000000 + 3600;

  void SetUp() override {
    UpdateFlow::SetUp();
    keys = {keyOf(other), keyOf(testing::TestKey())};
    remake();
  }
  void remake() {
    app = make();
    app->clock = [] { return kNow; };
    app->SetExePath(u8(exe));
    app->SetProcessExit([this](int code) {
      std::lock_guard lock(exitsMu);
      exits.push_back(code);
    });
  }
  std::string errorEventCode() const {
    auto errors = events.Of("error");
    return errors.empty() ? "" : errors.back().value("code", "");
  }
  std::string served() const { return Sandbox::Read(root / "manifest.cached.signed"); }
};

TEST_F(SignedTest, SignedSyncIsReadyAndKeepsItsSignedCopy) {
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_THAT(events.Keys(), Contains("manifest_signed"));
  for (const auto& line : events.Of("log")) {
    if (line.value("key", "") == "manifest_signed") {
      EXPECT_EQ(line["line"], "manifest signed by key " + keyOf(testing::TestKey()).IdText() + ", 2027-01-15 08:00:00 UTC");
    }
  }
  EXPECT_FALSE(fs::exists(root / "manifest.cached.json")) << "a signed build keeps only the signed copy";
  EXPECT_THAT(served(), HasSubstr("trusted comment: timestamp:1800000000"));
  EXPECT_EQ(core::ParseJson(Sandbox::Read(root / "manifest.signed-at.json")).value()["timestamp"], 1800000000);

  // Offline, the kept copy is verified and stands in.
  site.ManifestReply({.status = 503});
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back()["offline"], true);
}

// Asked again, an unchanged manifest (304) is the one verified before: its signature is not fetched again,
// and what the site now serves beside it does not matter until the manifest itself changes.
TEST_F(SignedTest, AnUnchangedManifestStandsAsVerifiedWithoutFetchingItsSignatureAgain) {
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  const std::string copyBefore = served();
  site.Files().Serve(testing::SiteServer::kSignaturePath, "not a signature");
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back().value("refused", ""), "");
  EXPECT_EQ(events.Of("ready").back()["offline"], false);
  EXPECT_EQ(served(), copyBefore);
  auto asked = site.Files().Log(testing::SiteServer::kManifestPath);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].ifNoneMatch, "");
  EXPECT_NE(asked[1].ifNoneMatch, "") << "asked with the ETag of the manifest taken";
  EXPECT_EQ(site.Files().Requests(testing::SiteServer::kSignaturePath), 1);

  // A changed manifest is fetched whole and its signature checked again.
  pack.version = "41";
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back()["manifest"]["modpack"]["version"], "41");
  EXPECT_EQ(site.Files().Requests(testing::SiteServer::kSignaturePath), 2);
}

// A refused manifest changes nothing on disk, and the verified pack installed before stays ready to play
// with the refusal shown.
TEST_F(SignedTest, RefusedManifestChangesNothingAndThePackInstalledStaysPlayable) {
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  const auto profileBefore = tree(root / "profile", "tavrin-changes.json");
  const auto gameBefore = tree(steam.gameDir);
  const std::string copyBefore = served();

  // The next pack, published and then refused in each of these ways.
  pack.version = "41";
  pack.mods.push_back(mod("Gamma-Three", "3.0.0"));
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string why;  // in the refusal shown
    std::string journal;
  };
  const std::string evil = "203.0.113.66";
  const std::vector<Case> cases = {
      {"changed after signing",
       [&] {
         auto m = site.Publish(pack);
         m.Server.Host = evil;
         site.Files().Serve(testing::SiteServer::kManifestPath, core::Dump(manifest::ToJson(m), 1));
       },
       "does not match the signed file", "signature_bad"},
      {"unsigned",
       [&] {
         site.Publish(pack);
         site.Files().Serve(testing::SiteServer::kSignaturePath, "", {.status = 404});
       },
       "no signature beside the manifest (HTTP 404 Not Found)", "signature_bad"},
      {"signed by an unknown key",
       [&] {
         const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
         site.Files().Serve(testing::SiteServer::kSignaturePath,
                            testing::SigningKey("an attacker").Sign(bytes, testing::TrustedComment(1900000000)));
       },
       "which is not one of the trusted keys", "signature_bad"},
      {"signed without a timestamp",
       [&] {
         const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
         site.Files().Serve(testing::SiteServer::kSignaturePath, testing::TestKey().Sign(bytes, "pack 41"));
       },
       "carries no \"timestamp:\"", "signature_bad"},
      {"signed for the test stand",
       [&] {
         const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
         site.Files().Serve(testing::SiteServer::kSignaturePath, testing::TestKey().Sign(bytes, testing::TrustedComment(1800000000, "stand")));
       },
       "it was signed for the channel \"stand\", not \"main\"", "signature_bad"},
      {"signed without a channel",
       [&] {
         const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
         site.Files().Serve(testing::SiteServer::kSignaturePath, testing::TestKey().Sign(bytes, "timestamp:1800000000\tfile:manifest.json"));
       },
       "its trusted comment names no \"channel:\"", "signature_bad"},
      {"signed before the newest accepted",
       [&] {
         site.signedAt = 1800000000 - 1;
         site.Publish(pack);
       },
       "the modpack's manifest was signed 2027-01-15 07:59:59 UTC, before the newest one already accepted (2027-01-15 08:00:00 UTC)",
       "manifest_old"},
  };
  for (const auto& c : cases) {
    events.Clear();
    c.serve();
    ASSERT_EQ(syncNow(), "ready") << c.name << ": " << lastError();
    const auto ready = events.Of("ready").back();
    EXPECT_THAT(ready.value("refused", ""), HasSubstr(c.why)) << c.name;
    EXPECT_EQ(ready["manifest"]["modpack"]["version"], "40") << c.name;
    EXPECT_THAT(events.Keys(), Contains(c.journal)) << c.name;
    EXPECT_THAT(events.Keys(), Contains("refused_kept")) << c.name;
    EXPECT_THAT(events.Keys(), Not(Contains("offline"))) << c.name << ": a refused manifest is no reason to go offline";
    EXPECT_EQ(tree(root / "profile", "tavrin-changes.json"), profileBefore) << c.name;
    EXPECT_EQ(tree(steam.gameDir), gameBefore) << c.name;
    EXPECT_EQ(served(), copyBefore) << c.name;
    EXPECT_EQ(ToJson(app->GetState())["host"], "127.0.0.1") << c.name;
    site.signedAt = 1800000000;
  }
  app->SetPassword("skal");
  EXPECT_NE(code(app->Play(false)), "not_synced") << "the verified pack may still start";

  // Without a verified pack installed, a refusal leaves nothing to play.
  app.reset();  // lets go of its journal, which Windows will not delete while open
  fs::remove_all(root);
  remake();
  site.Files().Serve(testing::SiteServer::kSignaturePath, "", {.status = 404});
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(errorEventCode(), "signature") << lastError();
}

TEST_F(SignedTest, NewestSigningTimeHoldsAcrossStarts) {
  struct Case {
    std::int64_t at;
    bool taken;
  };
  // Each time against the newest accepted so far, which a restart of the launcher keeps.
  const Case cases[] = {{1800000000, true}, {1800000000, true}, {1799999999, false}, {1800000100, true},
                        {1800000099, false}, {1800000100, true}};
  for (const auto& c : cases) {
    remake();
    site.signedAt = c.at;
    site.Publish(pack);
    ASSERT_EQ(syncNow(), "ready") << c.at << ": " << lastError();
    const std::string refused = events.Of("ready").back().value("refused", "");
    if (c.taken) {
      EXPECT_EQ(refused, "") << c.at;
    } else {
      EXPECT_THAT(refused, HasSubstr("before the newest one already accepted")) << c.at;
      EXPECT_THAT(events.Keys(), Contains("manifest_old")) << c.at;
    }
  }
}

// A signing time past the clock's margin (a typo in the year, or a hostile site) is refused and never
// recorded, so that the next good manifest is taken; no time, however large, breaks the update check.
TEST_F(SignedTest, SigningTimesPastTheClockAreRefusedAndNeverRecorded) {
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  const std::string recorded = Sandbox::Read(root / "manifest.signed-at.json");
  pack.version = "41";

  struct Case {
    std::int64_t at;
    std::string shown;
  };
  const Case cases[] = {
      {kNow + 36 * 3600 + 1, "2027-01-16 21:00:01 UTC"},
      {18000000000, "2540-05-25 08:00:00 UTC"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807 (Unix time)"},
  };
  for (const auto& c : cases) {
    site.signedAt = c.at;
    site.Publish(pack);
    ASSERT_EQ(syncNow(), "ready") << c.at << ": " << lastError();
    EXPECT_EQ(events.Of("ready").back()["refused"],
              "the modpack's signature does not match: it was signed " + c.shown +
                  ", later than this computer's clock allows (now 2027-01-15 09:00:00 UTC)")
        << c.at;
    EXPECT_EQ(events.Of("ready").back()["manifest"]["modpack"]["version"], "40") << c.at;
    auto found = app->FindUpdate(core::Context::Background().WithTimeout(std::chrono::seconds(20)));
    ASSERT_FALSE(found) << c.at;
    EXPECT_EQ(errorCode(found.error()), "signature") << c.at;
    EXPECT_EQ(Sandbox::Read(root / "manifest.signed-at.json"), recorded) << c.at;
  }

  // The edge of the margin is taken.
  site.signedAt = kNow + 36 * 3600;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back()["refused"], "");
  EXPECT_EQ(events.Of("ready").back()["manifest"]["modpack"]["version"], "41");

  // A time past the margin that an earlier build recorded (it took any time) is not kept.
  ASSERT_TRUE(core::WriteFileAtomic(root / "manifest.signed-at.json", "{\"timestamp\": 99999999999}"));
  fs::remove(root / "manifest.cached.signed");
  remake();
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(events.Of("ready").back()["refused"], "");
}

// The newest time accepted is the later of its file and the offline copy's signed time, and never
// earlier than the oldest time the build takes: neither a lost file nor a fresh install resets it.
TEST_F(SignedTest, RollbackProtectionOutlivesItsFileAndStartsAtTheBuildsOldest) {
  site.signedAt = 1800000100;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  for (const std::string& file : {std::string(), std::string("{")}) {
    if (file.empty()) {
      fs::remove(root / "manifest.signed-at.json");
    } else {
      ASSERT_TRUE(core::WriteFileAtomic(root / "manifest.signed-at.json", file));
    }
    remake();
    site.signedAt = 1800000000;
    site.Publish(pack);
    ASSERT_EQ(syncNow(), "ready") << lastError();
    EXPECT_THAT(events.Of("ready").back().value("refused", ""), HasSubstr("before the newest one already accepted (2027-01-15 08:01:40 UTC)"))
        << (file.empty() ? "no file" : "a damaged file");
  }

  app.reset();  // lets go of its journal, which Windows will not delete while open
  fs::remove_all(root);
  oldestSigned = 1800000000;
  remake();
  site.signedAt = 1799999999;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(errorEventCode(), "old_manifest") << lastError();
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
}

// The test stand's launcher takes only what was signed for the stand.
TEST_F(SignedTest, EachChannelTakesOnlyItsOwnSignature) {
  channel = "stand";
  remake();
  const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
  site.Files().Serve(testing::SiteServer::kSignaturePath, testing::TestKey().Sign(bytes, testing::TrustedComment(1800000000, "main")));
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(events.Of("error").back()["message"],
            "the modpack's signature does not match: it was signed for the channel \"main\", not \"stand\"");
  site.Files().Serve(testing::SiteServer::kSignaturePath, testing::TestKey().Sign(bytes, testing::TrustedComment(1800000000, "stand")));
  ASSERT_EQ(syncNow(), "ready") << lastError();
}

TEST_F(SignedTest, OfflineCopyIsVerifiedAgain) {
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  site.ManifestReply({.status = 503});
  // The kept copy's manifest changed on disk, its signature left as it was.
  std::string copy = served();
  copy.replace(copy.find("127.0.0.1"), 9, "127.0.0.2");
  ASSERT_TRUE(core::WriteFileAtomic(root / "manifest.cached.signed", copy));
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(errorEventCode(), "signature") << lastError();

  // A cut copy is as good as none: the sync says that the manifest could not be had.
  ASSERT_TRUE(core::WriteFileAtomic(root / "manifest.cached.signed", copy.substr(0, 40)));
  ASSERT_EQ(syncNow(), "error");
  EXPECT_EQ(errorEventCode(), "manifest") << lastError();
}

TEST_F(SignedTest, UpdateOnlyFromAVerifiedManifest) {
  // Unsigned: no offer, and nothing to install.
  offer("1.3.0", newer);
  site.Files().Serve(testing::SiteServer::kSignaturePath, "", {.status = 404});
  auto found = app->FindUpdate(core::Context::Background().WithTimeout(std::chrono::seconds(20)));
  ASSERT_FALSE(found);
  EXPECT_EQ(errorCode(found.error()), "signature");
  EXPECT_EQ(events.Of("log").back()["line"],
            "update check: the modpack's signature does not match: no signature beside the manifest (HTTP 404 Not Found)");
  EXPECT_EQ(code(app->Update(false)), "no_update");
  EXPECT_EQ(Sandbox::Read(exe), current);
  EXPECT_FALSE(fs::exists(suffixed(exe, ".new")));

  // Signed: offered and installed.
  offer("1.3.0", newer);
  ASSERT_EQ(check(), "1.3.0");
  ASSERT_EQ(code(app->Update(false)), "ok");
  EXPECT_EQ(exited(), std::vector<int>{0});
  EXPECT_EQ(Sandbox::Read(exe), newer);
  EXPECT_TRUE(starts(exe));
  EXPECT_EQ(core::ParseJson(Sandbox::Read(root / "launcher-old.json")).value()["checks_signatures"], true);
}

// Going back to a build that takes any manifest would turn the signatures off: a build that checks them
// refuses it (a record from before such records counts as not checking).
TEST_F(SignedTest, RollbackToABuildThatChecksNoSignaturesIsRefused) {
  user.box.Write(suffixed(exe, ".old"), Sandbox::Read(helperPath) + "old");
  fs::permissions(suffixed(exe, ".old"), fs::perms(0755));
  for (const std::string& record : {std::string(R"({"at": 1, "version": "1.1.0"})"),
                                    std::string(R"({"at": 1, "version": "1.1.0", "checks_signatures": false})")}) {
    ASSERT_TRUE(core::WriteFileAtomic(root / "launcher-old.json", record));
    auto back = app->RollbackLauncher();
    EXPECT_EQ(code(back), "rollback_unsigned") << record;
    EXPECT_EQ(back.error().Message(), "the previous build does not check the modpack's signature: going back to it is refused");
    EXPECT_EQ(Sandbox::Read(exe), current) << record;
    EXPECT_TRUE(exited().empty()) << record;
    EXPECT_EQ(app->Settings().SkippedBuild, "") << record;
  }
  ASSERT_TRUE(core::WriteFileAtomic(root / "launcher-old.json", R"({"at": 1, "version": "1.1.0", "checks_signatures": true})"));
  ASSERT_EQ(code(app->RollbackLauncher()), "ok");
  EXPECT_TRUE(starts(exe));
}

TEST_F(SignedTest, WithoutKeysTheSignatureIsNotAsked) {
  keys.clear();
  remake();
  site.Publish(pack);
  site.Files().Serve(testing::SiteServer::kSignaturePath, "not a signature");
  ASSERT_EQ(syncNow(), "ready") << lastError();
  EXPECT_EQ(site.Files().Requests(testing::SiteServer::kSignaturePath), 0);
  EXPECT_THAT(events.Keys(), Not(Contains("manifest_signed")));
  EXPECT_TRUE(fs::exists(root / "manifest.cached.json"));
  EXPECT_FALSE(fs::exists(root / "manifest.cached.signed"));
  EXPECT_FALSE(fs::exists(root / "manifest.signed-at.json"));
}

}  // namespace
}  // namespace tavrin::app
