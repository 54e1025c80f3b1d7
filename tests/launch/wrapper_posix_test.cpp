// The wrapper script for the native game, run by the shell the way Steam runs it: in front of a launch
// chain like Steam's (a runtime entry point that drops any preload set before it, then the game), with
// folders whose names hold blanks, quotes and a dollar sign, and the game's own arguments taken from the
// launcher's file in the profile.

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

namespace tavrin::launch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// The game records its arguments and the variables that Doorstop reads, NUL-separated, through a rename.
constexpr const char* kGame = R"(#!/bin/sh
{ printf '%s\0' "${DOORSTOP_ENABLED-}" "${DOORSTOP_TARGET_ASSEMBLY-}" "${DOORSTOP_ENABLE-}" "${DOORSTOP_INVOKE_DLL_PATH-}" \
    "${LD_PRELOAD-}" "${LD_LIBRARY_PATH-}" "$@"; } >"$TEST_RECORD.tmp" && mv "$TEST_RECORD.tmp" "$TEST_RECORD"
)";
// Steam's runtime entry point: drops the preload it was started with, then runs what follows "--".
constexpr const char* kEntryPoint = R"(#!/bin/sh
unset LD_PRELOAD
while [ "$#" -gt 0 ] && [ "$1" != -- ]; do shift; done
shift
exec "$@"
)";

struct WrapperTest : ::testing::Test {
  testing::Sandbox box;
  const fs::path odd = box / "it's a \"folder\" $HOME";
  const fs::path script = odd / "data" / "tavrin-wrapper.sh";
  const fs::path profile = odd / "profile";
  const fs::path gameDir = odd / "Steam Library" / "steamapps" / "common" / "Valheim";
  const fs::path entry = odd / "SteamLinuxRuntime_sniper" / "_v2-entry-point";
  const fs::path record = box / "record";

  void SetUp() override {
    for (auto [file, text] : {std::pair{gameDir / "valheim.x86_64", kGame}, std::pair{entry, kEntryPoint}}) {
      box.Write(file, text);
      fs::permissions(file, fs::perms(0755));
    }
    fs::create_directories(profile);
  }

  void write(int doorstopMajor, const fs::path& library) {
    box.Write(script, WrapperScript(script, profile, gameDir, doorstopMajor, library));
    fs::permissions(script, fs::perms(0755));
  }

  // Runs the chain as Steam expands "<wrapper>" %command% with the launcher's arguments after it; what
  // the game received: the six variables, then its arguments.
  std::vector<std::string> run(const std::vector<std::string>& gameArgs) {
    std::vector<std::string> argv{core::Utf8FromPath(script), core::Utf8FromPath(entry), "--verb=waitforexitandrun", "--",
                                  core::Utf8FromPath(gameDir / "valheim.x86_64")};
    argv.insert(argv.end(), gameArgs.begin(), gameArgs.end());
    testing::Child chain(argv, {"TEST_RECORD=" + core::Utf8FromPath(record), "LD_PRELOAD=libgameoverlayrenderer.so"},
                         box / "stderr");
    EXPECT_EQ(chain.Wait(std::chrono::seconds(30)), 0) << testing::Sandbox::Read(box / "stderr");
    auto fields = testing::ReadRecord(record);
    fs::remove(record);
    return fields;
  }

  std::string preloader() const { return core::Utf8FromPath(profile / "BepInEx" / "core" / "BepInEx.Preloader.dll"); }
  fs::path stamp() const { return profile / std::string(kWrapperStamp); }
  fs::path argsFile() const { return profile / std::string(kWrapperArgs); }
};

TEST_F(WrapperTest, AStartFromTheLibraryPassesThroughUnchanged) {
  write(4, "libdoorstop.so");
  box.Write(argsFile(), "-password\nleft from a launch that never came\n");
  const std::vector<std::string> args{"-console", "--doorstop-enabled", "false", "+connect", "host:2456"};
  std::vector<std::string> want{"", "", "", "", "", ""};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_THAT(run(args), ElementsAreArray(want));
  EXPECT_FALSE(fs::exists(stamp()));
}

// The game's own arguments come from the launcher's file, one a line and each as it is, after what
// Steam passed (split at blanks, which they never are); the file is taken once.
TEST_F(WrapperTest, TheGamesArgumentsComeFromTheFileAsTheyAre) {
  write(4, "libdoorstop.so");
  const std::string password = "pa'ss \"word\" $(touch pwned) `x` \\ *";
  box.Write(argsFile(), "-joinserverwithcharacter\n127.0.0.1:2456\ntavrin/Bjorn the Bold\n-password\n" + password +
                            "\n-tavrin\n\n-tavrinbuild\n 41 ");  // an empty line, blanks kept, no final line break
  auto got = run({"--doorstop-enabled", "true", std::string(kWrapperMarker), "-console"});
  std::vector<std::string> want{"1", preloader(), "", "", "libdoorstop.so", core::Utf8FromPath(profile),
                                "-console", "-joinserverwithcharacter", "127.0.0.1:2456", "tavrin/Bjorn the Bold", "-password",
                                password, "-tavrin", "", "-tavrinbuild", " 41 "};
  EXPECT_THAT(got, ElementsAreArray(want));
  EXPECT_FALSE(fs::exists(argsFile()));
  EXPECT_FALSE(fs::exists(box / "pwned"));
  EXPECT_FALSE(fs::exists(odd / "data" / "pwned"));
}

TEST_F(WrapperTest, TheLaunchersLaunchGetsDoorstopRightBeforeTheGame) {
  struct Case {
    int major;
    const char* library;
    std::vector<std::string> want;  // the six variables
  };
  const std::string root = core::Utf8FromPath(profile), libs = core::Utf8FromPath(profile / "doorstop_libs");
  const Case cases[] = {
      {4, "libdoorstop.so", {"1", preloader(), "", "", "libdoorstop.so", root}},
      {4, "libdoorstopx64.so", {"1", preloader(), "", "", "libdoorstopx64.so", root}},
      {3, "doorstop_libs/libdoorstop_x64.so", {"", "", "TRUE", preloader(), "libdoorstop_x64.so", libs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    write(c.major, c.library);
    fs::remove(stamp());
    const std::string password = "pa'ss \"word\" $(touch pwned) `x` \\";
    std::vector<std::string> want = c.want;
    for (const char* arg : {"-joinserverwithcharacter", "127.0.0.1:2456", "tavrin/Bjorn the Bold", "-password"}) want.emplace_back(arg);
    want.push_back(password);
    want.emplace_back("-tavrin");
    EXPECT_THAT(run({"--doorstop-enabled", "true", std::string(kWrapperMarker), "-joinserverwithcharacter", "127.0.0.1:2456",
                     "tavrin/Bjorn the Bold", "-password", password, "-tavrin"}),
                ElementsAreArray(want));
    EXPECT_FALSE(testing::Sandbox::Read(stamp()).empty());
    EXPECT_FALSE(fs::exists(box / "pwned"));
  }
}

}  // namespace
}  // namespace tavrin::launch
