// Kill tests of the installer at chosen system calls: strace injects SIGKILL at the n-th call on a
// file, which needs Linux.

#include "kill_test.hpp"

namespace tavrin::fault {
namespace {

TEST_F(KillTest, KilledAtChosenSystemCallsTheNextSyncEndsExact) {
  // One kill: the scenario to run, and the call at which it dies.
  struct Target {
    std::string what;
    Scenario scenario;
    // The targets on a .part file need true, since an archive already in the cache is not
    // downloaded.
    bool coldCache;
    std::string path;     // the file whose system call kills, below the sandbox (of a rename: its source);
                          // "" for any file
    std::string syscall;  // "write", "rename" or "syncfs"
    // Values above 1 for the state file and for syncfs need a sync of several batches, which the
    // small BatchBytes in sync_child.cpp brings about.
    int when;             // the n-th such call on that path
  };
  // The state is written under this temporary name and then renamed, so the same path serves the
  // "write" and the "rename" targets.
  const std::string state = "profile/tavrin-state.json.tavrin-tmp";
  // The paths follow TestPack and must change with it: mod 20 exists only in v2, so only an
  // upgrade downloads it, and mod 1 is both updated and edited, which causes the backup in folder
  // "2".
  const std::vector<Target> targets = {
      {"first write of the state file", Scenario::Fresh, true, state, "write", 1},
      {"a later write of the state file", Scenario::Fresh, false, state, "write", 2},
      {"the rename of the state file after its batch's flush", Scenario::Fresh, true, state, "rename", 1},
      {"the first flush of a batch of archives", Scenario::Fresh, true, "", "syncfs", 1},
      {"a later flush of a batch of archives", Scenario::Fresh, true, "", "syncfs", 2},
      {"a flush during an upgrade", Scenario::Upgrade, true, "", "syncfs", 3},
      {"a download running ahead of the unpacking", Scenario::Fresh, true, "cache/Author12-Mod12-1.0.0.zip.part", "write", 1},
      {"a mod file staged behind another in its batch", Scenario::Fresh, false, "profile/BepInEx/plugins/Author09-Mod09/Mod09.dll.tavrin-tmp", "write", 1},
      {"a write of the state file during an upgrade", Scenario::Upgrade, false, state, "write", 2},
      {"a write of the loader's BepInEx.cfg", Scenario::Fresh, false, "profile/BepInEx/config/BepInEx.cfg.tavrin-tmp", "write", 1},
      {"a write of a config-set file", Scenario::Upgrade, false, "profile/BepInEx/config/tavrin.general.cfg.tavrin-tmp", "write", 1},
      {"a write of a mod file", Scenario::Upgrade, false, "profile/BepInEx/plugins/Author01-Mod01/Mod01.dll.tavrin-tmp", "write", 1},
      {"the rename of a mod file into place", Scenario::Fresh, false, "profile/BepInEx/plugins/Author03-Mod03/Mod03.dll.tavrin-tmp", "rename", 1},
      {"a backup of the player's edit", Scenario::Upgrade, false, "profile/config-backup/2/author01.mod01.cfg.tavrin-tmp", "write", 1},
      {"the rename of a downloaded archive", Scenario::Fresh, true, "cache/Author02-Mod02-1.0.0.zip.part", "rename", 1},
      {"the rename of a downloaded archive during an upgrade", Scenario::Upgrade, true, "cache/Author20-Mod20-2.0.0.zip.part", "rename", 1},
  };
  Tally t;
  for (const auto& target : targets) {
    prepare(target.scenario, target.coldCache);
    // -f follows threads and child processes, so a call made outside the first thread can be the
    // one that kills.
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
    if (!target.path.empty()) argv.insert(argv.end(), {"-P", (*box / target.path).string()});
    // With "write" and 2 this gives inject=write:signal=KILL:when=2: the first write passes and
    // the second one kills.
    argv.insert(argv.end(), {"-e", "trace=" + target.syscall,
                             "-e", fmt::format("inject={}:signal=KILL:when={}", target.syscall, target.when)});
    auto child = childArgs(target.scenario);
    argv.insert(argv.end(), child.begin(), child.end());
    testing::Child traced(argv, {}, *box / "stderr");
    auto code = traced.Wait(120s);
    ASSERT_TRUE(code.has_value());
    // strace ends the way its child did: killed.
    ASSERT_EQ(*code, -1) << target.what << ": the chosen call was not reached\n"
                                    << testing::Sandbox::Read(*box / "stderr");
    // Corrupt outcomes are judged by the tally after the loop.
    record(t, target.what, recover(target.scenario));
  }
  std::printf("targeted kills: %d kills, %d recovered, %d corrupt\n", t.kills, t.recovered, t.corrupt);
  EXPECT_EQ(t.corrupt, 0);
}

}  // namespace
}  // namespace tavrin::fault
