/*
 * Tests starting processes, waiting for their end, listing them and handing a target to the
 * desktop's opener. Most tests start the helper program in a mode such as "sleep" or "record" and
 * then judge it from outside, through /proc or the file it wrote. Both ways of waiting run through
 * the same cases, so they must agree on results and time limits. What another process does takes
 * effect at no fixed moment, so such checks repeat under WaitUntil.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"
#include "started.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/record.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort the result. The cast drops
// fractions: 199.9 ms counts as 199 and fails a lower bound of 200.
milliseconds timed(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A zombie keeps its /proc entry, so this turns false only once the process has been reaped.
bool exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// wait gives true when the process has ended and false when the limit passed first.
struct Waiter {
  const char* name;
  std::function<bool(int, milliseconds)> wait;
};
const Waiter waiters[] = {
    {"pidfd", [](int pid, milliseconds limit) { return WaitForExit(pid, limit); }},
    {"polling", [](int pid, milliseconds limit) { return linux_impl::pollForExit(pid, limit, 20ms); }},
};

TEST(WaitForExit, ReturnsWhenTheProcessEndsOrTheLimitPasses) {
  struct Case {
    const char* what;
    const char* childSleeps;
    milliseconds limit, atLeast, below;
    bool ended;
  };
  // The child may have slept a little before the clock starts, hence 250 ms as the lower bound for
  // a 300 ms sleep. The upper bound of 3 s lies far below the 10 s limit, so a wait that misses
  // the end and runs to its limit fails.
  const Case cases[] = {
      {"ends after 300 ms", "300", 10s, 250ms, 3s, true},
      {"runs on", "60000", 200ms, 200ms, 2s, false},
  };
  for (const auto& w : waiters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", w.name, c.what));
      Started child({"sleep", c.childSleeps});
      // Starts as the opposite of the expected value, so only the wait's own answer can satisfy
      // the check.
      bool ended = !c.ended;
      auto took = timed([&] { ended = w.wait(child.Pid(), c.limit); });
      EXPECT_EQ(ended, c.ended);
      EXPECT_GE(took, c.atLeast);
      EXPECT_LT(took, c.below);
    }
  }
}

TEST(WaitForExit, ReturnsAtOnceWithoutAProcess) {
  int gone = 0;
  {
    Started child({"sleep", "0"});
    gone = child.Pid();
    ASSERT_TRUE(testing::WaitUntil([&] { return !exists(gone); }));
  }
  for (const auto& w : waiters) {
    // 0 and -1 name no single process; to kill they would mean a process group or every process.
    // Both must count as already ended.
    for (int pid : {gone, 0, -1}) {
      SCOPED_TRACE(fmt::format("{} pid {}", w.name, pid));
      bool ended = false;
      EXPECT_LT(timed([&] { ended = w.wait(pid, 5s); }), 1s);
      EXPECT_TRUE(ended);
    }
  }
}

// The zombie still has its /proc entry, so a poll that looked only for that would use up the whole
// 5 s. The Wait at the end still gets exit code 0, which shows that polling left the child's
// status uncollected.
TEST(WaitForExit, PollingCountsAZombieAsEnded) {
  testing::Sandbox box;
  testing::Child child({helperPath, "sleep", "0"}, {}, box / "stderr");
  auto state = [&] {
    std::string stat = testing::Sandbox::Read(fmt::format("/proc/{}/stat", child.Pid()));
    // The name in parentheses may itself hold blanks or parentheses, so the search runs from the
    // end. In "812 (a) b) Z" the last ")" is at 9 and the state at 11. An unreadable or short line
    // gives '?', and the wait goes on.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return state() == 'Z'; }));
  EXPECT_LT(timed([&] { linux_impl::pollForExit(child.Pid(), 5s, 20ms); }), 1s);
  EXPECT_EQ(child.Wait(1s), 0);
}

TEST(StartProcess, PassesArgumentsVerbatimInTheWorkingFolderAndNoDescriptors) {
  testing::Sandbox box;
  fs::path work = box / "work dir 'quoted'";
  fs::create_directories(work);
  fs::path out = box / "record";
  // Values that a shell or a joined command line would split, expand or drop, the empty one
  // included.
  std::vector<std::string> args = {"record",     out.string(), "two words", "say \"hi\"", "",
                                   "back\\slash\\", "$HOME",   "*",         "--tray",    "line\nbreak"};
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // inheritable, unlike everything the program opens itself
  {
    Started child(args, work);
    ASSERT_FALSE(testing::ReadRecord(out).empty());
  }
  ::close(leaked[0]);
  ::close(leaked[1]);

  auto got = testing::ReadRecord(out);
  // The working folder, the descriptor list and argv[0] come before the ten arguments, which makes
  // 13 fields.
  ASSERT_EQ(got.size(), 2 + 1 + args.size());
  // The child reports its folder with symbolic links resolved, so the expected path is resolved
  // too.
  EXPECT_EQ(got[0], fs::canonical(work).string());
  EXPECT_EQ(got[1], "") << "descriptors inherited beyond stdio";
  std::vector<std::string> argv(got.begin() + 2, got.end());
  std::vector<std::string> want{helperPath};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(argv, want);
}

TEST(StartProcess, LeavesNoZombieAndRunsInASessionOfItsOwn) {
  {
    Started child({"sleep", "10000"});
    // A process whose session id equals its own pid leads that session.
    EXPECT_EQ(::getsid(child.Pid()), child.Pid());
  }
  Started quick({"sleep", "0"});
  EXPECT_TRUE(testing::WaitUntil([&] { return !exists(quick.Pid()); })) << "the ended child was not reaped";
}

// Each failure has to come back from StartProcess itself, not as the pid of a child that dies soon
// after. In the last case the program is good, so only the folder can be the cause.
TEST(StartProcess, Failures) {
  testing::Sandbox box;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    fs::path workDir;
  };
  const Case cases[] = {
      {"no argv", {}, {}},
      {"empty program", {""}, {}},
      {"missing program", {(box / "nothing").string()}, {}},
      {"program not in PATH", {"tavrin-no-such-program"}, {}},
      {"missing working folder", {helperPath, "sleep", "0"}, box / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pid = StartProcess(c.argv, c.workDir);
    EXPECT_FALSE(pid) << "started " << pid.value_or(0);
  }
}

// comm alone would give "tavrin_platform", the first 15 of the name's 22 characters.
TEST(ProcessSnapshot, FindsAChildByItsWholeExecutableName) {
  Started child({"sleep", "10000"});
  auto list = ProcessSnapshot();
  ASSERT_TRUE(list) << list.error().Message();
  auto named = [&](int pid) {
    auto it = std::find_if(list->begin(), list->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    return it == list->end() ? std::string("<absent>") : it->exeName;
  };
  EXPECT_EQ(named(child.Pid()), "tavrin_platform_helper");  // longer than comm's 15 bytes
  EXPECT_EQ(named(::getpid()), "test_platform");
}

TEST(ProcessSnapshot, NamesAProcessThatRenamedItselfByItsNewName) {
  Started child({"name", "valheim.exe", "10000"});
  // The helper renames itself some time after it has started, so early snapshots may still show
  // the old name.
  EXPECT_TRUE(testing::WaitUntil([&] {
    auto list = ProcessSnapshot();
    return list && std::any_of(list->begin(), list->end(), [&](const ProcessEntry& e) {
             return e.pid == child.Pid() && e.exeName == "valheim.exe";
           });
  }));
}

// The executable's file name wins when comm is merely its cut-off start or is empty. A comm that
// differs wins over it, as for a Windows program run by a Wine loader, and comm also stands when
// there is no executable path. The " (deleted)" that Linux adds to a removed file's link is not
// part of the name.
TEST(ProcessSnapshot, NameRules) {
  struct Case {
    const char* comm;
    const char* exe;
    const char* want;
  };
  const Case cases[] = {
      {"bash", "/usr/bin/bash", "bash"},
      {"tavrin_platform", "/build/tavrin_platform_helper", "tavrin_platform_helper"},
      {"valheim.exe", "/opt/proton/files/bin/wine64-preloader", "valheim.exe"},
      {"kworker/0:1", "", "kworker/0:1"},
      {"launcher", "/opt/tavrin/launcher (deleted)", "launcher"},
      {"", "/usr/bin/steam", "steam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(linux_impl::processName(c.comm, c.exe), c.want);
  }
}

TEST(OpenWithSystem, HandsTheTargetToXdgOpenAsOneArgument) {
  testing::Sandbox box;
  fs::path record = box / "opened";
  auto script = box.Write("bin/xdg-open",
                          "#!/bin/sh\n"
                          "printf '%s\\0' \"$@\" > \"$TAVRIN_OPEN_RECORD.tmp\" && mv \"$TAVRIN_OPEN_RECORD.tmp\" "
                          "\"$TAVRIN_OPEN_RECORD\"\n");
  fs::permissions(script, fs::perms(0755));
  testing::ScopedEnv env;
  // The sandbox's bin comes first so that the script hides an installed xdg-open; the system
  // folders stay because the script needs mv.
  env.Set("PATH", (box / "bin").string() + ":/usr/bin:/bin");
  env.Set("TAVRIN_OPEN_RECORD", record.string());

  struct Case {
    std::string target, want;
  };
  const Case cases[] = {
      {"https://tavrin.plus/map/?a=1&b=$HOME;x", "https://tavrin.plus/map/?a=1&b=$HOME;x"},
      {"/home/player/Tavrin Plus/profile", "/home/player/Tavrin Plus/profile"},
      {"--help", "./--help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A record left from the previous case could otherwise be read as this one's.
    fs::remove(record);
    ASSERT_TRUE(OpenWithSystem(c.target));
    EXPECT_EQ(testing::ReadRecord(record), std::vector<std::string>{c.want});
  }

  // The script can still be found here, so the refusal comes from the empty target; the next check
  // fails for want of an opener.
  EXPECT_FALSE(OpenWithSystem(""));
  env.Set("PATH", (box / "nowhere").string());
  EXPECT_FALSE(OpenWithSystem("https://tavrin.plus/"));
}

}  // namespace
}  // namespace tavrin::platform
