/*
 * Checks the argument list that Args builds from an Inputs, and what a program started by Start
 * receives. The table compares Args with whole expected lists. The StartTest fixture puts a
 * recording program where Steam's executable would be, so that a test calls Start and then reads
 * back the files the recorder left beside itself. The recorder writes its working folder before it
 * renames its arguments into place, so a test that has waited for the arguments can read the
 * folder file at once.
 */
#include "launch/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/path.hpp"
#include "launch/wrapper.hpp"
#include "support/process.hpp"
#include "support/record.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"
#include "support/wait.hpp"

namespace tavrin::launch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The full modded launch that tests start from and then change in a field or two. DoorstopMajor
// and Wrapper keep their defaults, which give the "--doorstop-enabled" spelling and no wrapper
// marker.
Inputs modded() {
  return Inputs{
      .SteamExe = "/steam/steam.exe",
      .AppID = 892970,
      .Profile = "/profile",
      .Server = "play.example.org:2456",
      .Password = "secret",
      .Character = "tavrin/bjorn",
      .PackVersion = "1.4.2",
  };
}

TEST(ArgsTest, Table) {
  struct Case {
    const char* name;
    Inputs in;
    std::vector<std::string> want;
  };
  Inputs withCharacter = modded();
  Inputs withoutCharacter = modded();
  // Without a character the join changes form: "+connect" and the server replace
  // "-joinserverwithcharacter", the server and the character.
  withoutCharacter.Character = "";
  Inputs stand = withoutCharacter;
  // The save folder has to come out before the join arguments, right after the Doorstop switch.
  stand.SaveDir = "/data/TavrinPlusStand/save";
  Inputs noPassword = withoutCharacter;
  noPassword.Password = "";
  // An empty pack version drops "-tavrinbuild" together with its value, while "-tavrin" stays,
  // since that one depends on the server.
  noPassword.PackVersion = "";
  Inputs noServer = modded();
  // Character, password and pack version are still set here, so the short expected list shows that
  // an empty server alone leaves them all out.
  noServer.Server = "";
  Inputs vanilla{.SteamExe = "/steam/steam.exe", .AppID = 892970, .Profile = "/profile", .Vanilla = true};
  Inputs vanilla3 = vanilla;
  // Major version 3 spells the switch "--doorstop-enable", without the final "d"; the value after
  // it stays "true" or "false".
  vanilla3.DoorstopMajor = 3;
  Inputs wrapped = withoutCharacter;
  // Server and password stay set, yet the list ends at "--tavrin-wrapper": with the wrapper they
  // must not show on Steam's command line.
  wrapped.Wrapper = true;
  wrapped.DoorstopMajor = 3;
  Inputs wrappedVanilla = vanilla;
  wrappedVanilla.Wrapper = true;

  const Case cases[] = {
      {"vanilla", vanilla, {"-applaunch", "892970", "--doorstop-enabled", "false"}},
      {"modded with a character",
       withCharacter,
       {"-applaunch", "892970", "--doorstop-enabled", "true", "-joinserverwithcharacter", "play.example.org:2456",
        "tavrin/bjorn", "-password", "secret", "-tavrin", "-tavrinbuild", "1.4.2"}},
      {"modded without a character",
       withoutCharacter,
       {"-applaunch", "892970", "--doorstop-enabled", "true", "+connect", "play.example.org:2456", "-password",
        "secret", "-tavrin", "-tavrinbuild", "1.4.2"}},
      {"test bench",
       stand,
       {"-applaunch", "892970", "--doorstop-enabled", "true", "-savedir", "/data/TavrinPlusStand/save", "+connect",
        "play.example.org:2456", "-password", "secret", "-tavrin", "-tavrinbuild", "1.4.2"}},
      {"no password and no pack version",
       noPassword,
       {"-applaunch", "892970", "--doorstop-enabled", "true", "+connect", "play.example.org:2456", "-tavrin"}},
      {"no server: no join, password or marker", noServer, {"-applaunch", "892970", "--doorstop-enabled", "true"}},
      {"Doorstop 3", vanilla3, {"-applaunch", "892970", "--doorstop-enable", "false"}},
      {"through the wrapper: the game's own arguments go through its file",
       wrapped,
       {"-applaunch", "892970", "--doorstop-enable", "true", "--tavrin-wrapper"}},
      {"vanilla through the wrapper: no marker", wrappedVanilla, {"-applaunch", "892970", "--doorstop-enabled", "false"}},
  };
  // ElementsAreArray compares order and length too, so an extra or moved argument fails the row.
  for (const auto& c : cases) EXPECT_THAT(Args(c.in), ElementsAreArray(c.want)) << c.name;
}

// A stand-in for Steam's executable that records its working folder and its arguments (NUL-separated),
// in a Steam folder and profile whose names hold a blank and Cyrillic letters.
class StartTest : public ::testing::Test {
 protected:
  // Lays out what a modded Start needs: an executable to run and the preloader file in the
  // profile. Tests that want a refusal take one of these away.
  StartTest() {
    exe = box / "Steam Folder" / "steam.exe";
    fs::create_directories(exe.parent_path());
    // The recorder names its output after its own path, so it has to be copied: each test then
    // finds the records in its own sandbox.
    fs::copy_file(core::PathFromUtf8(testing::BuiltProgram(TAVRIN_LAUNCH_RECORDER)), exe);
    profile = box / core::PathFromUtf8("Иван/profile");
    box.Write(fs::relative(profile, box.Root()) / "BepInEx" / "core" / "BepInEx.Preloader.dll", "MZ");
  }

  // Appends to the file name without a separator, as the recorder does: ".args" gives
  // "steam.exe.args" in the same folder.
  fs::path recorded(const char* suffix) const {
    fs::path file = exe;
    file += suffix;
    return file;
  }

  // The arguments the stand-in received, once it has written them.
  std::vector<std::string> received() const { return testing::ReadRecord(recorded(".args")); }

  testing::Sandbox box;
  fs::path exe;
  fs::path profile;
};

TEST_F(StartTest, PassesEveryArgumentAsItIsInSteamsFolder) {
  Inputs in = modded();
  in.SteamExe = core::Utf8FromPath(exe);
  in.Profile = core::Utf8FromPath(profile);
  // Blanks, both kinds of quote, a command substitution, non-ASCII letters and a final backslash,
  // which could swallow a closing quote if the command line were joined by plain quoting.
  in.Password = "pa\"ss word\\ $(touch pwned) ;'x' \\\"Игры\\";
  in.Character = "tavrin/Bjorn the Bold";
  in.PackVersion = "1.4.2 \"beta\"";
  ASSERT_TRUE(Start(in));
  // Args is the yardstick here because the table already fixes its content; this test is about the
  // way from Start to the process.
  EXPECT_THAT(received(), ElementsAreArray(Args(in)));
  std::string cwd = testing::Sandbox::Read(recorded(".cwd"));
  ASSERT_TRUE(cwd.ends_with('\n'));
  // The recorder ends the folder with one line break, which is not part of the path.
  cwd.pop_back();
  // Compares the folders themselves and not their spelling, which may differ, for example through
  // a symbolic link.
  EXPECT_TRUE(fs::equivalent(core::PathFromUtf8(cwd), box / "Steam Folder")) << cwd;
  // Had a shell expanded the password, "touch" would have left this file in the working folder.
  EXPECT_FALSE(fs::exists(box / "Steam Folder" / "pwned"));
}

// Through the wrapper the game's own arguments are written to its file in the profile, one a line,
// readable by the player alone; Steam gets only the switch and the marker.
TEST_F(StartTest, ThroughTheWrapperTheGamesArgumentsGoToItsFile) {
  Inputs in = modded();
  in.SteamExe = core::Utf8FromPath(exe);
  in.Profile = core::Utf8FromPath(profile);
  in.Password = "pa\"ss word\\ $(touch pwned) ;'x'";
  in.Character = "tavrin/Bjorn the Bold";
  in.Wrapper = true;
  ASSERT_TRUE(Start(in));
  EXPECT_THAT(received(), ElementsAre("-applaunch", "892970", "--doorstop-enabled", "true", "--tavrin-wrapper"));
  const fs::path file = profile / std::string(kWrapperArgs);
  EXPECT_EQ(testing::Sandbox::Read(file), "-joinserverwithcharacter\nplay.example.org:2456\ntavrin/Bjorn the Bold\n-password\n" +
                                              in.Password + "\n-tavrin\n-tavrinbuild\n1.4.2\n");
  if (testing::kModeBits) {
    // The mask keeps just the permission bits, and they must equal 0600: a bit for the group or
    // others fails.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A line of the file cannot carry a line break: such a password is refused before anything starts.
TEST_F(StartTest, APasswordTheFileCannotCarryIsRefused) {
  // The refusal covers more than the line feed: a carriage return and a bell character are turned
  // down as well.
  for (const char* password : {"two\nlines", "carriage\rreturn", "bell\a"}) {
    SCOPED_TRACE(password);
    Inputs in = modded();
    in.SteamExe = core::Utf8FromPath(exe);
    in.Profile = core::Utf8FromPath(profile);
    in.Password = password;
    in.Wrapper = true;
    auto started = Start(in);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Code(), "bad_argument");
    EXPECT_EQ(started.error().Message().find(password), std::string::npos) << "the password is not shown";
    // The refusal comes before the arguments file is written, so no part of the password stays in
    // the profile.
    EXPECT_FALSE(fs::exists(profile / std::string(kWrapperArgs)));
    EXPECT_FALSE(fs::exists(recorded(".cwd")));
  }
}

TEST_F(StartTest, VanillaNeedsNoModLoader) {
  // With the whole profile gone, a modded launch would be refused for want of the preloader; a
  // vanilla one must not look for it.
  fs::remove_all(profile);
  ASSERT_TRUE(Start({.SteamExe = core::Utf8FromPath(exe), .AppID = 892970, .Profile = core::Utf8FromPath(profile), .Vanilla = true}));
  EXPECT_THAT(received(), ElementsAre("-applaunch", "892970", "--doorstop-enabled", "false"));
}

// Steam as a Flatpak is started through flatpak, whose own arguments come first.
TEST_F(StartTest, SteamsOwnArgumentsComeFirst) {
  ASSERT_TRUE(Start({.SteamExe = core::Utf8FromPath(exe), .SteamArgs = {"run", "com.valvesoftware.Steam"}, .AppID = 892970,
                     .Profile = core::Utf8FromPath(profile), .Vanilla = true}));
  EXPECT_THAT(received(), ElementsAre("run", "com.valvesoftware.Steam", "-applaunch", "892970", "--doorstop-enabled", "false"));
}

TEST_F(StartTest, AModdedLaunchNeedsThePreloader) {
  // Takes away the one file that the check looks for and leaves its folder, so the folder alone is
  // not enough.
  fs::remove(profile / "BepInEx/core/BepInEx.Preloader.dll");
  Inputs in = modded();
  in.SteamExe = core::Utf8FromPath(exe);
  in.Profile = core::Utf8FromPath(profile);
  auto started = Start(in);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "BepInEx is not installed in the profile: " + core::Utf8FromPath(profile / "BepInEx" / "core" / "BepInEx.Preloader.dll"));
  EXPECT_FALSE(fs::exists(recorded(".cwd")));
}

TEST_F(StartTest, AStartFailureIsReturned) {
  Inputs in = modded();
  // The profile is complete, so the preloader check passes and the failure comes from starting a
  // program that does not exist.
  in.SteamExe = core::Utf8FromPath(box / "Steam Folder" / "missing.exe");
  in.Profile = core::Utf8FromPath(profile);
  EXPECT_FALSE(Start(in));
}

}  // namespace
}  // namespace tavrin::launch
