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

// Every file below a folder with its bytes: what "nothing changed on disk" compares.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files[u8(fs::relative(it->path(), folder))] = Sandbox::Read(it->path());
  return files;
}

struct SignedTest : UpdateFlow {
  const testing::SigningKey other{"a retired maintainer key"};

  void SetUp() override {
    UpdateFlow::SetUp();
    keys = {keyOf(other), keyOf(testing::TestKey())};
    remake();
  }
  void remake() {
    app = make();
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

TEST_F(SignedTest, RefusedManifestChangesNothing) {
  site.signedAt = 1800000000;
  site.Publish(pack);
  ASSERT_EQ(syncNow(), "ready") << lastError();
  const auto profileBefore = tree(root / "profile");
  const auto gameBefore = tree(steam.gameDir);
  const std::string copyBefore = served();

  // The next pack, published and then refused in each of these ways.
  pack.version = "41";
  pack.mods.push_back(mod("Gamma-Three", "3.0.0"));
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string code;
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
       "signature", "signature_bad"},
      {"unsigned",
       [&] {
         site.Publish(pack);
         site.Files().Serve(testing::SiteServer::kSignaturePath, "", {.status = 404});
       },
       "signature", "signature_bad"},
      {"signed by an unknown key",
       [&] {
         const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
         site.Files().Serve(testing::SiteServer::kSignaturePath,
                            testing::SigningKey("an attacker").Sign(bytes, testing::TrustedComment(1900000000)));
       },
       "signature", "signature_bad"},
      {"signed without a timestamp",
       [&] {
         const std::string bytes = core::Dump(manifest::ToJson(site.Publish(pack)), 1);
         site.Files().Serve(testing::SiteServer::kSignaturePath, testing::TestKey().Sign(bytes, "pack 41"));
       },
       "signature", "signature_bad"},
      {"signed before the newest accepted",
       [&] {
         site.signedAt = 1800000000 - 1;
         site.Publish(pack);
       },
       "old_manifest", "manifest_old"},
  };
  for (const auto& c : cases) {
    events.Clear();
    c.serve();
    ASSERT_EQ(syncNow(), "error") << c.name;
    EXPECT_EQ(errorEventCode(), c.code) << c.name << ": " << lastError();
    EXPECT_THAT(events.Keys(), Contains(c.journal)) << c.name;
    EXPECT_THAT(events.Keys(), Not(Contains("offline"))) << c.name << ": a refused manifest is no reason to go offline";
    EXPECT_EQ(tree(root / "profile"), profileBefore) << c.name;
    EXPECT_EQ(tree(steam.gameDir), gameBefore) << c.name;
    EXPECT_EQ(served(), copyBefore) << c.name;
    EXPECT_EQ(ToJson(app->GetState())["host"], "127.0.0.1") << c.name;
    site.signedAt = 1800000000;
  }
  auto last = events.Of("error").back();
  EXPECT_EQ(last["message"],
            "the modpack's manifest was signed 2027-01-15 07:59:59 UTC, before the newest one already accepted (2027-01-15 08:00:00 UTC)");
}

TEST_F(SignedTest, NewestSigningTimeHoldsAcrossStarts) {
  struct Case {
    std::int64_t at;
    std::string outcome;
  };
  // Each time against the newest accepted so far, which a restart of the launcher keeps.
  const Case cases[] = {{1800000000, "ready"}, {1800000000, "ready"}, {1799999999, "error"}, {1800000100, "ready"},
                        {1800000099, "error"}, {1800000100, "ready"}};
  for (const auto& c : cases) {
    remake();
    site.signedAt = c.at;
    site.Publish(pack);
    EXPECT_EQ(syncNow(), c.outcome) << c.at << ": " << lastError();
    if (c.outcome == "error") {
      EXPECT_EQ(errorEventCode(), "old_manifest") << c.at;
    }
  }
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
