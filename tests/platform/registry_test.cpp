// The user's registry on Linux: Steam for Linux's own file ~/.steam/registry.vdf.

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/sandbox.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin::platform {
namespace {

// Points HOME at a folder inside the sandbox, so lookups read the file that the test writes
// through registry and not the real user's. The folder is named the same way in both places; if
// they differed, the lookups would miss the file.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() { env.Set("HOME", (box / "home").string()); }

  testing::Sandbox box;
  testing::ScopedEnv env;
  testing::SteamRegistry registry{box / "home"};
};

TEST_F(RegistryTest, ReadsValuesUnderTheKeyPathWhateverTheirCase) {
  registry.Write({{"SteamPath", "/home/u/.local/share/Steam"}});
  auto path = ReadUserRegistryString("Software\\Valve\\Steam", "SteamPath");
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, "/home/u/.local/share/Steam");
  auto lower = ReadUserRegistryString("software\\VALVE\\steam", "steampath");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, *path);
}

TEST_F(RegistryTest, AMissingKeyIsNotFoundAndAMissingValueIsNot) {
  // Nothing has been written yet, so this lookup has no key to find and reports the same kind of
  // error as a missing key in an existing file.
  auto noFile = ReadUserRegistryString("Software\\Valve\\Steam", "SteamPath");
  ASSERT_FALSE(noFile);
  EXPECT_TRUE(noFile.error().Is(core::ErrorKind::NotFound));

  // With no values given, the Steam key still exists, which lets the last lookup fail on the value
  // alone.
  registry.Write({});
  auto noKey = ReadUserRegistryString("Software\\Valve\\Other", "SteamPath");
  ASSERT_FALSE(noKey);
  EXPECT_TRUE(noKey.error().Is(core::ErrorKind::NotFound));
  auto noValue = ReadUserRegistryString("Software\\Valve\\Steam", "SteamPath");
  ASSERT_FALSE(noValue);
  EXPECT_FALSE(noValue.error().Is(core::ErrorKind::NotFound));
  EXPECT_EQ(noValue.error().Message(), "registry key HKCU\\Software\\Valve\\Steam has no value SteamPath");
}

}  // namespace
}  // namespace tavrin::platform
