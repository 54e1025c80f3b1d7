/*
 * Checks how the platform code picks the data and profile folders, shortens a path for display,
 * finds the running executable and answers for short path names. The folder tests change
 * environment variables through a ScopedEnv and compare paths. The rename test needs a second
 * process, the helper, because it moves its own executable.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/platform.hpp"
#include "started.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace tavrin::platform {
namespace {

using Var = std::optional<std::string>;

// An empty optional leaves the variable unset, while "" sets it to an empty value; the table
// covers both.
struct FolderCase {
  const char* what;
  Var localAppData, userProfile, xdgDataHome;
  std::string wantData;     // "~" stands for the sandbox's home
  std::string wantProfile;  // likewise
};

// "~/.local/share" loses its first two characters before the join. With the slash left on, the
// right side would be absolute and replace home.
fs::path expand(const std::string& want, const fs::path& home) {
  if (want == "~") return home;
  return want.starts_with("~/") ? home / want.substr(2) : fs::path(want);
}

TEST(Folders, DataAndProfileFallbacks) {
  // The rows walk down the order of fallbacks: LOCALAPPDATA, AppData/Local under USERPROFILE,
  // XDG_DATA_HOME, then .local/share under HOME. An empty value counts as unset, and a relative
  // XDG_DATA_HOME is passed over.
  const FolderCase cases[] = {
      {"LOCALAPPDATA set", "/win/local", "/win/user", "/xdg", "/win/local", "/win/user"},
      {"LOCALAPPDATA empty", "", "/win/user", "/xdg", "/win/user/AppData/Local", "/win/user"},
      {"LOCALAPPDATA unset", std::nullopt, "/win/user", "/xdg", "/win/user/AppData/Local", "/win/user"},
      {"both empty", "", "", "/xdg", "/xdg", "~"},
      {"both unset", std::nullopt, std::nullopt, "/xdg", "/xdg", "~"},
      {"no XDG_DATA_HOME", "", "", std::nullopt, "~/.local/share", "~"},
      {"empty XDG_DATA_HOME", "", "", "", "~/.local/share", "~"},
      {"relative XDG_DATA_HOME", "", "", "data", "~/.local/share", "~"},
  };
  testing::Sandbox box;
  fs::path home = box / "home";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv env;
    env.Set("HOME", home.string());
    env.Set("LOCALAPPDATA", c.localAppData);
    env.Set("USERPROFILE", c.userProfile);
    env.Set("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(LocalAppDataDir(), expand(c.wantData, home));
    EXPECT_EQ(UserProfileDir(), expand(c.wantProfile, home));
  }
}

// Home must match whole path components, so /home/ulf does not shorten /home/ulfr/profile. A slash
// at the end of HOME changes nothing, and a HOME of "/" shortens nothing.
TEST(Folders, PathsInTheHomeFolderReadFromTilde) {
  testing::ScopedEnv env;
  struct Case {
    const char* home;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"/home/ulf", "/home/ulf/.local/share/TavrinPlus/profile", "~/.local/share/TavrinPlus/profile"},
      {"/home/ulf/", "/home/ulf/.local/share", "~/.local/share"},
      {"/home/ulf", "/home/ulf", "~"},
      {"/home/ulf", "/home/ulfr/profile", "/home/ulfr/profile"},
      {"/home/ulf", "/srv/games/TavrinPlus/profile", "/srv/games/TavrinPlus/profile"},
      {"/", "/home/ulf/profile", "/home/ulf/profile"},
  };
  for (const auto& c : cases) {
    env.Set("HOME", c.home);
    EXPECT_EQ(DisplayPath(c.path), c.shown) << c.home << " " << c.path;
  }
}

// The folder depends on the account running the test, so only its being absolute is checked.
TEST(Folders, HomeFromTheAccountWhenHomeIsUnset) {
  testing::ScopedEnv env;
  env.Set("HOME", std::nullopt);
  env.Set("USERPROFILE", std::nullopt);
  fs::path profile = UserProfileDir();
  EXPECT_TRUE(profile.is_absolute()) << profile;
}

TEST(Folders, ExecutablePathIsThisProgram) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().Message();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "test_platform");
  // Compares the files themselves, not their spelling.
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

TEST(Folders, ExecutablePathOutlivesARenameOfTheFile) {
  testing::Sandbox box;
  fs::path exe = box / "Tavrin Plus" / "TavrinPlusLauncher";
  fs::create_directories(exe.parent_path());
  // The helper renames the file it runs from, so it gets a copy; the shared helper must keep its
  // name for the other tests.
  fs::copy_file(helperPath, exe);
  fs::path out = box / "exe";
  testing::Child child({exe.string(), "exe-after-rename", out.string()}, {}, box / "stderr");
  ASSERT_EQ(child.Wait(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(fs::exists(exe.string() + ".old"));
  // The expected answer is the path from before the rename, though /proc/self/exe now leads to the
  // ".old" name.
  EXPECT_EQ(testing::Sandbox::Read(out), exe.string());
}

TEST(Folders, ShortPathNameKeepsExistingPathsAndRefusesMissingOnes) {
  testing::Sandbox box;
  fs::create_directories(box / "with blank" / "save");
  auto same = ShortPathName(box / "with blank" / "save");
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(*same, box / "with blank" / "save");

  auto missing = ShortPathName(box / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::NotFound)) << missing.error().Message();
}

}  // namespace
}  // namespace tavrin::platform
