#include "launch/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::launch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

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
  withoutCharacter.Character = "";
  Inputs stand = withoutCharacter;
  stand.SaveDir = "/data/TavrinPlusStand/save";
  Inputs noPassword = withoutCharacter;
  noPassword.Password = "";
  noPassword.PackVersion = "";
  Inputs noServer = modded();
  noServer.Server = "";
  Inputs vanilla{.SteamExe = "/steam/steam.exe", .AppID = 892970, .Profile = "/profile", .Vanilla = true};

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
  };
  for (const auto& c : cases) EXPECT_THAT(Args(c.in), ElementsAreArray(c.want)) << c.name;
}

// A stand-in for Steam's executable that records its working folder and its arguments (NUL-separated).
class StartTest : public ::testing::Test {
 protected:
  StartTest() {
    exe = box.Write("Steam Folder/steam.exe",
                    "#!/bin/sh\n"
                    "pwd -P > \"$0.cwd\"\n"
                    "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$0.tmp\"\n"
                    "mv \"$0.tmp\" \"$0.args\"\n");
    fs::permissions(exe, fs::perms(0755));
    profile = box / "profile";
    box.Write("profile/BepInEx/core/BepInEx.Preloader.dll", "MZ");
  }

  // The arguments the stand-in received, once it has written them.
  std::vector<std::string> received() {
    const fs::path file = exe.string() + ".args";
    EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(file); }));
    std::vector<std::string> args;
    std::string all = testing::Sandbox::Read(file), arg;
    for (char c : all) {
      if (c == '\0') {
        args.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    return args;
  }

  testing::Sandbox box;
  fs::path exe;
  fs::path profile;
};

TEST_F(StartTest, PassesEveryArgumentAsItIsInSteamsFolder) {
  Inputs in = modded();
  in.SteamExe = exe.string();
  in.Profile = profile.string();
  in.Password = "pa\"ss word\\ $(touch pwned) ;'x'";
  in.Character = "tavrin/Bjorn the Bold";
  in.PackVersion = "1.4.2 \"beta\"";
  ASSERT_TRUE(Start(in));
  EXPECT_THAT(received(), ElementsAreArray(Args(in)));
  EXPECT_EQ(testing::Sandbox::Read(exe.string() + ".cwd"), fs::canonical(box / "Steam Folder").string() + "\n");
  EXPECT_FALSE(fs::exists(box / "Steam Folder" / "pwned"));
}

TEST_F(StartTest, VanillaNeedsNoModLoader) {
  fs::remove_all(profile);
  ASSERT_TRUE(Start({.SteamExe = exe.string(), .AppID = 892970, .Profile = profile.string(), .Vanilla = true}));
  EXPECT_THAT(received(), ElementsAre("-applaunch", "892970", "--doorstop-enabled", "false"));
}

TEST_F(StartTest, AModdedLaunchNeedsThePreloader) {
  fs::remove(profile / "BepInEx/core/BepInEx.Preloader.dll");
  Inputs in = modded();
  in.SteamExe = exe.string();
  in.Profile = profile.string();
  auto started = Start(in);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "BepInEx is not installed in the profile: " + (profile / "BepInEx/core/BepInEx.Preloader.dll").string());
  EXPECT_FALSE(fs::exists(exe.string() + ".cwd"));
}

TEST_F(StartTest, AStartFailureIsReturned) {
  Inputs in = modded();
  in.SteamExe = (box / "Steam Folder" / "missing.exe").string();
  in.Profile = profile.string();
  EXPECT_FALSE(Start(in));
}

}  // namespace
}  // namespace tavrin::launch
