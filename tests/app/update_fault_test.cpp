// Fault test of the self-update and the rollback: a child process runs each of them and is killed
// with SIGKILL at every call of every system call they make to change files or start the new build
// (strace injects the signal at the N-th call). After every kill the launcher's path must hold a
// whole build that starts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/flow.hpp"
#include "core/sha256.hpp"
#include "support/process.hpp"

namespace tavrin::app {
namespace {

using testing::Sandbox;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The child: runs one update or rollback as the launcher would, then ends the process by itself.
TEST(UpdateFault, Child) {
  if (env("TAVRIN_FAULT_ACTION").empty()) GTEST_SKIP() << "runs only as the fault test's child";
  auto made = App::New(env("TAVRIN_FAULT_ROOT"), Config{.Version = "1.2.2", .ManifestURL = env("TAVRIN_FAULT_MANIFEST")});
  ASSERT_TRUE(made);
  auto& a = **made;
  a.SetExePath(env("TAVRIN_FAULT_EXE"));
  ASSERT_TRUE(a.FindUpdate(core::Context::Background()));
  auto done = env("TAVRIN_FAULT_ACTION") == "update" ? a.Update(false) : a.RollbackLauncher();
  FAIL() << (done ? "the process did not end" : done.error().Message());
}

struct Outcome {
  int runs = 0, kills = 0, starting = 0, broken = 0;
  std::string at;  // kills per system call
};

TEST(UpdateFault, KilledBetweenAnyTwoStepsLeavesALauncherThatStarts) {
  fs::path strace;
  const std::string searched = env("PATH");
  for (std::string_view path = searched; !path.empty() && strace.empty();) {
    auto colon = path.find(':');
    fs::path candidate = fs::path(path.substr(0, colon)) / "strace";
    if (fs::exists(candidate)) strace = candidate;
    path = colon == std::string_view::npos ? "" : path.substr(colon + 1);
  }
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  testing::SandboxUser user;
  testing::ScopedEnv vars;
  vars.Set("TAVRIN_HELPER_RECORD", (user.box / "recorded").string());
  testing::SiteServer site;
  const std::string current = Sandbox::Read(helperPath);
  const std::string newer = current + "\nbuild 1.3.0\n";
  site.Files().Serve("/launcher/new", newer);
  testing::SitePack pack;
  pack.launcher = {.LatestVersion = "1.3.0", .URL = site.Files().URL("/launcher/new"), .SHA256 = core::Sha256Hex(newer)};
  site.Publish(pack);

  const fs::path exe = user.box / "bin" / "TavrinPlusLauncher";
  // Every run has a data folder of its own: a new build that a killed run had started may still be
  // writing into that run's folder while the next run starts.
  int run = 0;
  fs::path root;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto place = [&](const fs::path& file, const std::string& bytes) {
    user.box.Write(file, bytes);
    fs::permissions(file, fs::perms(0755));
  };
  auto starts = [&] {
    std::error_code ec;
    if (!fs::exists(exe, ec)) return false;
    const std::string bytes = Sandbox::Read(exe);
    if (bytes != current && bytes != newer) return false;
    testing::Child probe({exe.string(), "--probe"}, {}, user.box / "probe.err");
    return probe.Wait(std::chrono::seconds(30)) == 0;
  };

  const char* calls[] = {"write", "fsync", "fdatasync", "chmod", "fchmod", "fchmodat", "unlink", "unlinkat", "link",
                         "linkat", "rename", "renameat", "renameat2", "clone", "clone3", "vfork"};
  for (const std::string action : {"update", "rollback"}) {
    Outcome out;
    for (const char* call : calls) {
      int killedAt = 0;
      for (int n = 1; n < 400; ++n) {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
        root = user.box / fmt::format("data-{}", ++run);
        fs::remove_all(exe.parent_path());
        if (action == "update") {
          place(exe, current);
        } else {
          place(exe, newer);
          place(exe.string() + ".old", current);
        }
        testing::Child child({strace.string(), "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                              fmt::format("inject={}:signal=KILL:when={}", call, n), "--", self.string(),
                              "--gtest_filter=UpdateFault.Child"},
                             {"TAVRIN_FAULT_ACTION=" + action, "TAVRIN_FAULT_ROOT=" + root.string(),
                              "TAVRIN_FAULT_EXE=" + exe.string(), "TAVRIN_FAULT_MANIFEST=" + site.ManifestURL(),
                              "TAVRIN_HELPER_SAY_UP=" + (root / "launcher-up").string()},
                             user.box / "child.err");
        auto status = child.Wait(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << action << " " << call << " " << n << ": the child hung";
        ++out.runs;
        const bool killed = *status == -1;
        if (killed) {
          ++out.kills;
          ++killedAt;
        }
        if (starts()) {
          ++out.starting;
        } else {
          ++out.broken;
          ADD_FAILURE() << action << ": killed at " << call << " #" << n << " left no launcher that starts";
        }
        if (!killed) {
          EXPECT_EQ(*status, 0) << action << " " << call << " " << n << ": " << Sandbox::Read(user.box / "child.err");
          break;
        }
      }
      if (killedAt > 0) out.at += fmt::format(" {} {}", call, killedAt);
    }
    std::printf("%s: %d runs, %d kills (at%s), %d left a launcher that starts, %d broken\n", action.c_str(), out.runs,
                out.kills, out.at.c_str(), out.starting, out.broken);
    EXPECT_GT(out.kills, 5) << action;
    EXPECT_EQ(out.broken, 0) << action;
  }
}

}  // namespace
}  // namespace tavrin::app
