// A full disk in the middle of each kind of write the installer makes: the file there stays whole and as
// it was, and no temporary file is left behind.

#include <gtest/gtest.h>

#include <functional>

#include "install/installer.hpp"
#include "recorder.hpp"
#include "support/file_size_limit.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::install {
namespace {

// Every temporary file below the folder.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().string().ends_with(".tavrin-tmp")) out.push_back(e.path().string());
  return out;
}

TEST(FullDisk, EveryWriteKeepsTheOldFileWhole) {
  const std::string big(4096, 'n');
  struct Case {
    std::string what;
    std::string file;                                    // below the sandbox: the file that must stay as it was
    std::function<core::Result<void>(Installer&, testing::Sandbox&)> write;  // fails for want of space
  };
  std::vector<Case> cases = {
      {"the installer state", "profile/tavrin-state.json",
       [&](Installer& in, testing::Sandbox&) {
         State st{.Loader = "L-1", .Configs = big};
         core::StagedFiles set;
         if (auto r = in.stageState(set, st); !r) return r;
         return set.Commit();
       }},
      {"a restored config file", "profile/BepInEx/config/x.cfg",
       [&](Installer& in, testing::Sandbox&) {
         auto r = in.RestoreConfigs();
         return r ? core::Result<void>() : core::Fail(r.error());
       }},
      {"a file of the game folder", "game/winhttp.dll",
       [&](Installer&, testing::Sandbox& box) {
         auto r = writeIfDifferent(box / "game/winhttp.dll", big);
         return r ? core::Result<void>() : core::Fail(r.error());
       }},
      {"a mod's files", "profile/BepInEx/plugins/A-B/B.dll",
       [&](Installer& in, testing::Sandbox& box) {
         testing::WriteZip(box / "a.zip", {{"plugins/B.dll", big}, {"plugins/small.dll", "s"}});
         auto r = in.installMod("A-B", box / "a.zip");
         return r ? core::Result<void>() : core::Fail(r.error());
       }},
      {"the loader", "profile/winhttp.dll",
       [&](Installer& in, testing::Sandbox& box) {
         testing::WriteZip(box / "l.zip", {{"BepInExPack_Valheim/winhttp.dll", big}});
         return in.installLoader(box / "l.zip");
       }},
      {"a config set file", "profile/BepInEx/config/x.cfg",
       [&](Installer& in, testing::Sandbox& box) {
         testing::WriteZip(box / "c.zip", {{"x.cfg", big}});
         return in.installConfigs(box / "c.zip", "14");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Sandbox box;
    Installer in;
    in.Profile = box / "profile";
    box.Write("game/valheim.exe", "");
    box.Write("profile/config-backup/13/x.cfg", big);  // what a restore would bring back
    const std::string before = "what was there: " + c.what;
    box.Write(c.file, before);
    core::Result<void> done;
    {
      testing::FileSizeLimit full(1024);
      done = c.write(in, box);
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(testing::Sandbox::Read(box / c.file), before);
    EXPECT_EQ(temporaries(box.Root()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tavrin::install
