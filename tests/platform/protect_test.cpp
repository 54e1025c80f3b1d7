/*
 * Exercises Protect and Unprotect as a pair around a key file in the user's config folder. Each
 * test builds its own SandboxUser first, so it starts without a key; Protect creates the key on
 * first use, while Unprotect only reads it. The tests rely on the sealed layout of nonce,
 * ciphertext and tag to choose which bytes to damage or cut.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"

namespace tavrin::platform {
namespace {

unsigned modeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, so a folder compares as plain 0700. After a failed stat the
  // zeroed struct gives 0.
  return st.st_mode & 07777;
}

TEST(Protect, RoundTripsAnyBytes) {
  testing::SandboxUser user;
  // The explicit length 10 keeps the NUL and what follows; a plain literal would end after "nul".
  const std::string values[] = {"", "hunter2", "пароль с пробелом", std::string("nul\0inside", 10),
                                std::string(10000, 'x')};
  for (const auto& plain : values) {
    SCOPED_TRACE(plain.size());
    auto sealed = Protect(plain);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    // Twelve bytes stand before the ciphertext and sixteen after it, so the 7 bytes of "hunter2"
    // become 35.
    EXPECT_EQ(sealed->size(), 12 + plain.size() + 16);
    // Very short values could turn up in the sealed bytes by chance, and an empty one is found in
    // any string.
    if (plain.size() > 4) {
      EXPECT_EQ(sealed->find(plain), std::string::npos) << "the plain value shows";
    }
    auto back = Unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, plain);
  }
  EXPECT_NE(*Protect("hunter2"), *Protect("hunter2")) << "a nonce was reused";
}

TEST(Protect, KeyIsPrivateToTheUser) {
  testing::SandboxUser user;
  ASSERT_TRUE(Protect("hunter2"));
  fs::path dir = user.box / "config" / "TavrinPlus";
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "protection.key"), 0600u);
  EXPECT_EQ(fs::file_size(dir / "protection.key"), 32u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file stayed";
}

TEST(Protect, AnotherKeyReadsAsAnError) {
  testing::SandboxUser first;
  auto sealed = Protect("hunter2");
  ASSERT_TRUE(sealed);
  testing::SandboxUser second;  // another user's config folder, so another key
  // Gives the second user a key, so the failure below comes from a wrong key and not from a
  // missing one.
  ASSERT_TRUE(Protect("other"));
  EXPECT_FALSE(Unprotect(*sealed));
}

TEST(Protect, NoKeyYetReadsAsAnErrorAndCreatesNone) {
  testing::SandboxUser user;
  // Forty bytes exceed the 28 of nonce and tag, so length alone does not explain the refusal.
  EXPECT_FALSE(Unprotect(std::string(40, 'x')));
  EXPECT_FALSE(fs::exists(user.box / "config" / "TavrinPlus" / "protection.key"));
}

TEST(Protect, TamperedOrCutValuesReadAsErrors) {
  testing::SandboxUser user;
  auto sealed = Protect("hunter2");
  ASSERT_TRUE(sealed);
  // One byte changed in the nonce, the ciphertext and the tag.
  for (size_t at : {size_t(0), size_t(12), sealed->size() - 1}) {
    SCOPED_TRACE(at);
    std::string bad = *sealed;
    bad[at] ^= 0x01;
    EXPECT_FALSE(Unprotect(bad));
  }
  // 27 is one byte short of an empty value's sealed size, 12 + 16.
  for (size_t keep : {size_t(0), size_t(27), sealed->size() - 1}) {
    SCOPED_TRACE(keep);
    EXPECT_FALSE(Unprotect(sealed->substr(0, keep)));
  }
  EXPECT_FALSE(Unprotect("hunter2")) << "a plain value is not a protected one";
}

TEST(Protect, ADamagedKeyFileIsAnErrorAndStaysAsItIs) {
  testing::SandboxUser user;
  auto key = user.box.Write("config/TavrinPlus/protection.key", "short");
  EXPECT_FALSE(Protect("hunter2"));
  EXPECT_EQ(testing::Sandbox::Read(key), "short");
}

TEST(Protect, RacingFirstUsesAgreeOnOneKey) {
  testing::SandboxUser user;
  // Sized beforehand, so each thread writes its own element and no lock is needed.
  std::vector<std::string> sealed(8);
  {
    // The threads join at the end of this scope, before the results are read.
    std::vector<std::jthread> threads;
    for (auto& s : sealed) threads.emplace_back([&s] { s = Protect("hunter2").value_or(""); });
  }
  for (const auto& s : sealed) {
    auto back = Unprotect(s);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, "hunter2");
  }
}

}  // namespace
}  // namespace tavrin::platform
