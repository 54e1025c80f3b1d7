// The platform on Windows, under Wine in our runs: folders, processes, the instance lock and its raise
// request, the Run key, the registry, data protection, the system's handler for files, message boxes.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/record.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"
#include "support/wine.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The helper program lies beside this one.
const std::string helperPath = core::Utf8FromPath(ExecutablePath().value().parent_path() / "tavrin_platform_helper.exe");

fs::path u8(std::string_view text) { return core::PathFromUtf8(text); }

// The cast rounds down to whole milliseconds: 299.9 ms counts as 299, which matters for a lower
// bound of 300.
milliseconds timed(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// False also when the process cannot be opened for waiting.
bool running(int pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // An ended process can still be opened while someone holds a handle to it, so opening is not
  // enough. A wait of zero returns at once and times out only if the process still runs.
  bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

// A helper started through StartProcess, ended when the test ends.
class Started {
 public:
  // A failed start is recorded as a test failure but does not end the test; the id then stays at
  // -1, which the destructor skips.
  explicit Started(const std::vector<std::string>& args, const fs::path& workDir = {}) {
    std::vector<std::string> argv{helperPath};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = StartProcess(argv, workDir);
    EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().Message());
    pid_ = pid.value_or(-1);
  }
  ~Started() {
    // Termination is asynchronous, so the wait of up to ten seconds lets the process release its
    // files and working folder before a sandbox declared earlier is removed.
    if (HANDLE h = pid_ > 0 ? ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid_)) : nullptr) {
      ::TerminateProcess(h, 1);
      ::WaitForSingleObject(h, 10000);
      ::CloseHandle(h);
    }
  }
  // A copy would end the same process when it went out of scope, while the original still needs
  // it.
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
};


// ---- Folders -------------------------------------------------------------------------------------

TEST(Folders, DataAndProfileFromTheEnvironment) {
  testing::Sandbox box;
  const std::string user = core::Utf8FromPath(box / u8("Иван"));
  const std::string local = core::Utf8FromPath(box / u8("Иван") / "Local");
  struct Case {
    const char* what;
    std::optional<std::string> localAppData, userProfile;
    fs::path wantData, wantProfile;
  };
  // With LOCALAPPDATA unset, the data folder is derived from the profile, as in
  // profile\AppData\Local. The Cyrillic folder name checks that the variables are read as Unicode.
  const Case cases[] = {
      {"LOCALAPPDATA set", local, user, u8(local), u8(user)},
      {"LOCALAPPDATA unset", std::nullopt, user, u8(user) / "AppData" / "Local", u8(user)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv env;
    env.Set("LOCALAPPDATA", c.localAppData);
    env.Set("USERPROFILE", c.userProfile);
    EXPECT_EQ(LocalAppDataDir(), c.wantData);
    EXPECT_EQ(UserProfileDir(), c.wantProfile);
    EXPECT_EQ(DesktopDir(), c.wantProfile / "Desktop");
    // Windows shows paths whole, in the user's folder too.
    EXPECT_EQ(DisplayPath(c.wantData / "TavrinPlus"), core::Utf8FromPath(c.wantData / "TavrinPlus"));
  }
  // With neither variable set, the folders must come from elsewhere and still be absolute, never
  // relative to the current folder.
  testing::ScopedEnv env;
  env.Set("LOCALAPPDATA", std::nullopt);
  env.Set("USERPROFILE", std::nullopt);
  EXPECT_TRUE(LocalAppDataDir().is_absolute()) << LocalAppDataDir();
  EXPECT_TRUE(UserProfileDir().is_absolute()) << UserProfileDir();
  EXPECT_TRUE(DesktopDir().is_absolute()) << DesktopDir();
}

TEST(Folders, ExecutablePathIsThisProgramAndOutlivesARename) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().Message();
  EXPECT_EQ(exe->filename(), "test_platform.exe");

  testing::Sandbox box;
  fs::path copy = box / u8("Tavrin Plus Игры") / "TavrinPlusLauncher.exe";
  fs::create_directories(copy.parent_path());
  // The helper renames its own file while it runs, so it works on a copy and leaves the shared one
  // in place.
  fs::copy_file(helperPath, copy);
  fs::path out = box / "exe";
  testing::Child child({core::Utf8FromPath(copy), "exe-after-rename", core::Utf8FromPath(out)}, {}, box / "stderr");
  ASSERT_EQ(child.Wait(30s), 0);
  fs::path old = copy;
  old += ".old";
  EXPECT_TRUE(fs::exists(old));
  // The path keeps the name the program was started under, although the file now ends in .old.
  EXPECT_EQ(testing::Sandbox::Read(out), core::Utf8FromPath(copy));
}

TEST(Folders, ShortPathNameHasNoBlanksAndRefusesMissingPaths) {
  testing::Sandbox box;
  fs::path save = box / "with blank" / "save";
  fs::create_directories(save);
  // The short form exists only for something on disk, so the folder is created first.
  auto shortName = ShortPathName(save);
  ASSERT_TRUE(shortName) << shortName.error().Message();
  EXPECT_EQ(core::Utf8FromPath(*shortName).find(' '), std::string::npos) << *shortName;
  // The two spellings differ, so the check asks whether they name the same folder instead of
  // comparing text.
  EXPECT_TRUE(fs::equivalent(*shortName, save));

  auto missing = ShortPathName(box / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::NotFound)) << missing.error().Message();
}

// ---- Files ---------------------------------------------------------------------------------------

TEST(FlushFile, FlushesAnExistingFileAndReportsAMissingOne) {
  testing::Sandbox box;
  EXPECT_TRUE(FlushFile(box.Write(u8("Игры.bin"), "bytes")));
  auto missing = FlushFile(box / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(core::ErrorKind::NotFound)) << missing.error().Message();
}

// A running program's file cannot be replaced in place on Windows: it moves aside, the new one moves in,
// and the program runs on.
TEST(ReplaceExecutable, ReplacesTheFileOfARunningProgram) {
  testing::Sandbox box;
  const fs::path exe = box / u8("Игры") / "TavrinPlusLauncher.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(helperPath, exe);
  // Kept in memory because the file moves; the suffix added to it below tells the new build from
  // the running one.
  const std::string current = testing::Sandbox::Read(exe);
  fs::path next = exe, keep = exe;
  next += ".new";
  keep += ".old";
  // Write takes a path relative to the sandbox's root, hence the conversion.
  box.Write(fs::relative(next, box.Root()), current + "build 2");
  // An earlier kept build is already in the way, so the replacement has to get rid of it before
  // the running file can move there.
  box.Write(fs::relative(keep, box.Root()), "an older build");
  testing::Child child({core::Utf8FromPath(exe), "sleep", "60000"}, {}, box / "stderr");
  // Only a running program keeps its file in use, so the replacement must not begin before the
  // child is up.
  ASSERT_TRUE(testing::WaitUntil([&] { return running(child.Pid()); }, 30s));

  auto replaced = ReplaceExecutable(exe, next, keep);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  // Three effects belong together: the new build has the program's name, the running one has the
  // kept name, and the .new file was moved rather than copied.
  EXPECT_EQ(testing::Sandbox::Read(exe), current + "build 2");
  EXPECT_EQ(testing::Sandbox::Read(keep), current);
  EXPECT_FALSE(fs::exists(next));
  EXPECT_TRUE(running(child.Pid()));

  // A replacement that is not there: the program file stays as it was, and the earlier kept one is gone.
  child.Kill();
  // The kept file is the image of this child. It cannot be deleted until the process has really
  // ended, and the next call has to delete it.
  child.Wait(30s);
  auto failed = ReplaceExecutable(exe, box / "missing", keep);
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::Sandbox::Read(exe), current + "build 2");
  EXPECT_FALSE(fs::exists(keep));
}

// ---- Processes -----------------------------------------------------------------------------------

TEST(CurrentProcessId, IsThisProcess) { EXPECT_EQ(CurrentProcessId(), static_cast<int>(::GetCurrentProcessId())); }

TEST(WaitForExit, ReturnsWhenTheProcessEndsOrTheLimitPasses) {
  struct Case {
    const char* what;
    const char* childSleeps;
    milliseconds limit, atLeast, below;
    bool ended;
  };
  // The child starts before the clock does, so its 300 ms may measure a little less; 250 allows
  // for that. The upper bound of 10 s, half the limit, shows that the wait ended with the process.
  // In the second case the limit itself is the lower bound.
  const Case cases[] = {
      {"ends after 300 ms", "300", 20s, 250ms, 10s, true},
      {"runs on", "60000", 300ms, 300ms, 5s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started child({"sleep", c.childSleeps});
    ASSERT_TRUE(testing::WaitUntil([&] { return running(child.Pid()); }));
    // Starts as the opposite of the expected answer, so only the call's own result can make the
    // check pass.
    bool ended = !c.ended;
    auto took = timed([&] { ended = WaitForExit(child.Pid(), c.limit); });
    EXPECT_EQ(ended, c.ended);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
}

TEST(WaitForExit, ReturnsAtOnceWithoutAProcess) {
  // Outlives the block so that the id can be used after its process has ended.
  int gone = 0;
  {
    Started child({"sleep", "0"});
    gone = child.Pid();
    ASSERT_TRUE(testing::WaitUntil([&] { return !running(gone); }, 30s));
  }
  // An ended process and ids that name no process to wait for all count as ended.
  for (int pid : {gone, 0, -1}) {
    SCOPED_TRACE(pid);
    bool ended = false;
    // Five seconds against a limit of twenty tells an immediate return from one that waited the
    // limit out.
    EXPECT_LT(timed([&] { ended = WaitForExit(pid, 20s); }), 5s);
    EXPECT_TRUE(ended);
  }
}

TEST(CommandLine, QuotesEachArgumentSoItIsReadBackVerbatim) {
  struct Case {
    std::vector<std::string> argv;
    std::wstring want;
  };
  const Case cases[] = {
      {{"C:\\Program Files\\x.exe"}, LR"("C:\Program Files\x.exe")"},
      {{"p", "plain", "two words", ""}, LR"("p" plain "two words" "")"},
      {{"p", R"(say "hi")", R"(a\"b)"}, LR"("p" "say \"hi\"" "a\\\"b")"},
      {{"p", R"(back\slash\)", R"(dir with\)", R"(C:\x\)"}, LR"("p" back\slash\ "dir with\\" C:\x\)"},
      {{"p", "tab\there", "new\nline"}, L"\"p\" \"tab\there\" \"new\nline\""},
  };
  for (const auto& c : cases) {
    auto line = windows_impl::commandLine(c.argv);
    ASSERT_TRUE(line) << line.error().Message();
    EXPECT_EQ(*line, c.want);
  }
  // The program's name is read without escapes, so a quote inside it cannot be expressed and the
  // call fails.
  EXPECT_FALSE(windows_impl::commandLine({"a\"b.exe"}));
}

TEST(StartProcess, PassesArgumentsVerbatimInTheWorkingFolder) {
  testing::Sandbox box;
  fs::path work = box / u8("рабочая папка 'quoted'");
  fs::create_directories(work);
  fs::path out = box / u8("запись");
  // Chosen to break careless quoting: an empty argument, trailing backslashes, and %PATH% and *,
  // which a shell or wildcard expansion would change.
  std::vector<std::string> args = {"record",        core::Utf8FromPath(out), "two words", "say \"hi\"", "",
                                   "back\\slash\\", "trail\\\\",             "%PATH%",    "*",         "--tray",
                                   "Игры",          "a\"b\\\"c"};
  {
    Started child(args, work);
    // The record has to be there before the block ends, because the guard's destructor terminates
    // the helper even if it is still writing.
    ASSERT_FALSE(testing::ReadRecord(out).empty());
  }
  auto got = testing::ReadRecord(out);
  // The working folder comes first, then the program, then the arguments: 1 + 1 + 12 entries here.
  ASSERT_EQ(got.size(), 1 + 1 + args.size());
  // Compared as folders, since the system may spell the same path differently.
  EXPECT_TRUE(fs::equivalent(u8(got[0]), work)) << got[0];
  std::vector<std::string> argv(got.begin() + 1, got.end());
  std::vector<std::string> want{helperPath};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(argv, want);
}

TEST(StartProcess, Failures) {
  testing::Sandbox box;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    fs::path workDir;
  };
  // Each case has a single cause. The last one names a program that exists, so only the working
  // folder can make it fail.
  const Case cases[] = {
      {"no argv", {}, {}},
      {"empty program", {""}, {}},
      {"missing program", {core::Utf8FromPath(box / "nothing.exe")}, {}},
      {"program not in PATH", {"tavrin-no-such-program"}, {}},
      {"missing working folder", {helperPath, "sleep", "0"}, box / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pid = StartProcess(c.argv, c.workDir);
    // Reading the id with a fallback lets the message be built in either outcome.
    EXPECT_FALSE(pid) << "started " << pid.value_or(0);
  }
}

TEST(ProcessSnapshot, FindsAChildAndThisProcessByExecutableName) {
  Started child({"sleep", "60000"});
  // The snapshot is a picture of one moment, so the child must be running before it is taken.
  ASSERT_TRUE(testing::WaitUntil([&] { return running(child.Pid()); }));
  auto list = ProcessSnapshot();
  ASSERT_TRUE(list) << list.error().Message();
  auto named = [&](int pid) {
    auto it = std::find_if(list->begin(), list->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    // A missing process yields a marker text instead of a read past the list's end, and the failed
    // comparison then shows it.
    return it == list->end() ? std::string("<absent>") : it->exeName;
  };
  EXPECT_EQ(named(child.Pid()), "tavrin_platform_helper.exe");
  EXPECT_EQ(named(static_cast<int>(::GetCurrentProcessId())), "test_platform.exe");
}

// The shell's "open" for a file type whose handler is the helper's "record" (registered machine-wide:
// Wine does not read the per-user classes).
TEST(OpenWithSystem, HandsTheFileToItsRegisteredHandler) {
  testing::RequireWine("the machine-wide file type of this test");
  testing::Sandbox box;
  const std::wstring type = L".tavrintest";
  const std::wstring handler = L"TavrinTest.File";
  fs::path out = box / "opened";
  // The shell puts the opened file's path in place of %1; the quotes around it keep a name with a
  // blank in one argument.
  std::wstring command = L"\"" + core::WideFromUtf8(helperPath) + L"\" record \"" + out.wstring() + L"\" \"%1\"";
  auto setString = [](const std::wstring& key, const std::wstring& value) {
    // The size is in bytes and includes the terminating NUL: the 15 characters of
    // "TavrinTest.File" take (15 + 1) * 2 = 32. The null value name sets the key's default value.
    return ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  // Two links lead to the command: the extension's default value names the handler, and the
  // handler's shell\open\command holds the command line.
  ASSERT_EQ(setString(type, L"TavrinTest.File"), ERROR_SUCCESS);
  ASSERT_EQ(setString(handler + L"\\shell\\open\\command", command), ERROR_SUCCESS);

  fs::path file = box / u8("карта мира.tavrintest");
  box.Write(file.filename(), "x");
  auto opened = OpenWithSystem(core::Utf8FromPath(file));
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, type.c_str());
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, handler.c_str());
  // Checked only after both keys are deleted, because a failed ASSERT leaves the test at once and
  // they would stay in the machine's registry.
  ASSERT_TRUE(opened) << opened.error().Message();
  auto got = testing::ReadRecord(out);
  // Working folder, program, "record", the output path and the opened file, so the file is at
  // index 4.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(fs::equivalent(u8(got[4]), file)) << got[4];

  // An empty target is an error, not a request to open the current folder.
  EXPECT_FALSE(OpenWithSystem(""));
}

// ---- Termination requests ------------------------------------------------------------------------

// The console's control events that reach the program are held until a watch takes them, then each
// calls the watch's handler; a request while no watch lives waits for the next one.
TEST(TerminationRequests, ReachTheWatchOnItsOwnThread) {
  // Comes before the first event, so that the event is held for the watch created further down.
  HoldTerminationRequests();
  std::atomic<int> calls = 0;
  std::atomic<DWORD> thread = 0;
  EXPECT_TRUE(windows_impl::onControlEvent(CTRL_C_EVENT));  // taken: the program does not end
  {
    auto watch = WatchTerminationRequests([&] {
      // Stored before the counter goes up, so whoever sees the new count also sees the thread's
      // id.
      thread = ::GetCurrentThreadId();
      ++calls;
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return calls == 1; }, 30s)) << "the held request";
    // The handler runs on a thread other than the one that created the watch, so what it shares
    // with the test has to be atomic.
    EXPECT_NE(thread, ::GetCurrentThreadId());
    windows_impl::onControlEvent(CTRL_BREAK_EVENT);
    ASSERT_TRUE(testing::WaitUntil([&] { return calls == 2; }, 30s));
  }
  // The first watch is gone by now, so this request is held again and brings the count to 3 once
  // the next watch starts.
  windows_impl::onControlEvent(CTRL_C_EVENT);
  auto watch = WatchTerminationRequests([&] { ++calls; });
  EXPECT_TRUE(testing::WaitUntil([&] { return calls == 3; }, 30s));
}

// ---- Single instance -----------------------------------------------------------------------------

std::string lockName() { return fmt::format("Local\\TavrinPlusTest-{}-{}", ::GetCurrentProcessId(), ::GetTickCount64()); }

// Gives the helper's exit code, or -1 if it has not ended within 30 seconds. Waiting for the end
// means that a lock the helper took is free again on return.
int runHelper(const testing::Sandbox& box, const std::vector<std::string>& args) {
  std::vector<std::string> argv{helperPath};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::Child child(argv, {}, box / "stderr");
  return child.Wait(30s).value_or(-1);
}

TEST(InstanceLock, OneHolderPerNameAcrossProcesses) {
  testing::Sandbox box;
  const std::string name = lockName();
  {
    auto held = TakeInstanceLock(name);
    ASSERT_NE(held, nullptr);
    // A Windows mutex lets its owning thread in again, so ownership alone would not refuse this
    // second take.
    EXPECT_EQ(TakeInstanceLock(name), nullptr) << "a second take in the same process";
    // The helper answers 3 when the lock is taken and 0 when it got it.
    EXPECT_EQ(runHelper(box, {"trylock", name}), 3);
    EXPECT_EQ(runHelper(box, {"trylock", name + "Stand"}), 0) << "another mode's lock is free";
  }
  EXPECT_EQ(runHelper(box, {"trylock", name}), 0) << "the lock is free once its holder let it go";
}

TEST(InstanceLock, ARaiseRequestReachesTheHolderWhoseEndLetsTheNextStartIn) {
  testing::Sandbox box;
  const std::string name = lockName();
  fs::path raises = box / "raises";
  // Held by pointer so that the test can end the process at a moment of its choosing.
  auto holder = std::make_unique<Started>(std::vector<std::string>{"lock", name, core::Utf8FromPath(raises)});
  // The helper's .ready file tells that it holds the lock; without this wait, the trylock below
  // could get there first.
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(raises.string() + ".ready"); }, 30s));
  EXPECT_EQ(runHelper(box, {"trylock", name}), 3);

  EXPECT_EQ(runHelper(box, {"raise", name}), 0);
  // Comparing the whole content shows that one request ran the handler exactly once. The second
  // request comes from this process and adds one more line.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(raises) == "raise\n"; }, 30s));
  RaiseInstance(name, "Tavrin Plus");
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(raises) == "raise\nraise\n"; }, 30s));

  EXPECT_FALSE(RaiseInstance(name + "-nobody", "Tavrin Plus")) << "no holder";

  // A holder that ends while a start waits for its lock.
  std::jthread end([&holder] { holder.reset(); });
  // The holder is terminated on another thread and cannot let go in an orderly way, so the waiting
  // call has to cope with a lock whose owner died.
  auto lock = AwaitInstanceLock(name, 30s);
  EXPECT_NE(lock, nullptr);
}

// A holder that is closing has no handler: the start that asked learns that nobody took the request.
TEST(InstanceLock, ARaiseIsTakenOnlyWhileAHandlerIsSet) {
  const std::string name = lockName();
  auto held = TakeInstanceLock(name);
  ASSERT_NE(held, nullptr);
  std::atomic<int> raised = 0;
  // The handler may run on another thread, which is why the counter is atomic.
  held->OnRaise([&] { ++raised; });
  EXPECT_TRUE(RaiseInstance(name, "Tavrin Plus"));
  EXPECT_EQ(raised, 1) << "the handler ran before the answer";
  // An empty function removes the handler while the lock itself is still held, so the refusal
  // below is not due to a missing holder.
  held->OnRaise({});
  EXPECT_FALSE(RaiseInstance(name, "Tavrin Plus"));
  EXPECT_EQ(raised, 1);
}

// The lock's mutex is named after the user too: another user of the session has a lock of their own.
TEST(InstanceLock, TheMutexNameHoldsTheUsersSid) {
  const std::string name = lockName();
  const std::wstring object = windows_impl::instanceObjectName(name);
  // The text form of a Windows user id begins with S-1-, so the name is the lock's name, a dash
  // and that id.
  EXPECT_TRUE(object.starts_with(core::WideFromUtf8(name) + L"-S-1-")) << core::Utf8FromWide(object);
  auto held = TakeInstanceLock(name);
  ASSERT_NE(held, nullptr);
  // Opening, unlike creating, fails when no such mutex exists, so a handle proves that the lock
  // made it under this name.
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, object.c_str());
  EXPECT_NE(mutex, nullptr) << "the lock holds the mutex of that name";
  if (mutex) ::CloseHandle(mutex);
}

// A first instance that runs elevated holds a mutex that a normal second start may not open: that
// start is a second instance all the same, and does not take the data folder as well.
TEST(InstanceLock, AMutexWeMayNotOpenIsTaken) {
  const std::string name = lockName();
  SECURITY_DESCRIPTOR denyAll;
  ACL acl;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&denyAll, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::InitializeAcl(&acl, sizeof acl, ACL_REVISION));
  // A present but empty list denies everyone, while a null list would let everyone in, so the
  // third argument has to point to the initialized list.
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&denyAll, TRUE, &acl, FALSE));  // an empty list: nobody may
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof attributes, .lpSecurityDescriptor = &denyAll, .bInheritHandle = FALSE};
  // The creator gets a usable handle whatever the list says; only later attempts to open the name
  // are refused.
  HANDLE elevated = ::CreateMutexW(&attributes, FALSE, windows_impl::instanceObjectName(name).c_str());
  ASSERT_NE(elevated, nullptr);
  // Being refused access has to read as "taken", the same answer as for a lock held openly.
  EXPECT_EQ(TakeInstanceLock(name), nullptr);
  ::CloseHandle(elevated);
  EXPECT_NE(TakeInstanceLock(name), nullptr) << "free again once its holder let it go";
}

// ---- Run key and registry ------------------------------------------------------------------------

constexpr const char* runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(RunEntry, WrittenReplacedAndDeleted) {
  // The entry goes into the current user's actual Run key, so the process id keeps it apart from
  // other entries and parallel runs.
  const std::string name = fmt::format("TavrinPlusTest{}", ::GetCurrentProcessId());
  const std::string line = R"("C:\Users\Иван\Tavrin Plus\TavrinPlusLauncher.exe" --tray)";
  ASSERT_TRUE(SetRunEntry(name, "\"C:\\old.exe\" --tray"));
  // A second write under the same name replaces the old command; the read below must give this
  // line with its quotes and Cyrillic letters intact.
  ASSERT_TRUE(SetRunEntry(name, line));
  auto read = ReadUserRegistryString(runKey, name);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, line);

  ASSERT_TRUE(DeleteRunEntry(name));
  EXPECT_FALSE(ReadUserRegistryString(runKey, name));
  // The value is already gone, and removing it again still succeeds.
  auto again = DeleteRunEntry(name);
  EXPECT_TRUE(again) << again.error().Message();
}

TEST(Registry, ValuesMissingValuesAndMissingKeys) {
  // A root of its own, named after the process, lets the cleanup at the end delete the whole tree
  // without touching other keys.
  const std::wstring root = core::WideFromUtf8(fmt::format("Software\\TavrinTest{}", ::GetCurrentProcessId()));
  const std::wstring key = root + L"\\Valve\\Steam";
  const std::wstring path = L"c:/program files (x86)/steam/Игры";
  // Creates the missing keys on the way to the value. The size counts bytes and includes the
  // terminating NUL.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"SteamPath", REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::string keyPath = core::Utf8FromWide(key);

  // Asked for in lower case although it was stored as SteamPath: value names match whatever their
  // case.
  auto steamPath = ReadUserRegistryString(keyPath, "steampath");
  ASSERT_TRUE(steamPath) << steamPath.error().Message();
  EXPECT_EQ(*steamPath, core::Utf8FromWide(path));

  auto noValue = ReadUserRegistryString(keyPath, "SteamExe");
  ASSERT_FALSE(noValue);
  // The key is there and only the value is missing, which callers can tell from a missing key by
  // the error's kind.
  EXPECT_FALSE(noValue.error().Is(core::ErrorKind::NotFound)) << noValue.error().Message();

  auto noKey = ReadUserRegistryString(keyPath + "\\Missing", "SteamPath");
  ASSERT_FALSE(noKey);
  EXPECT_TRUE(noKey.error().Is(core::ErrorKind::NotFound)) << noKey.error().Message();

  ::RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
}

// ---- Data protection, system, message box --------------------------------------------------------

TEST(Protect, RoundTripsAndRefusesUnprotectedValues) {
  // The explicit length 4 keeps the bytes after the NUL. The last byte is not valid UTF-8, so the
  // value must be treated as raw bytes, not text.
  for (std::string plain : {std::string("пароль сервера"), std::string(), std::string("a\0b\xff", 4)}) {
    auto sealed = Protect(plain);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    // An empty string is found at the start of any string, so this check would fail for it without
    // meaning anything.
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos) << "stored in the clear";
    }
    auto back = Unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, plain);
  }
  EXPECT_FALSE(Unprotect("not protected at all"));
}

TEST(System, NamesAndVersionLine) {
  EXPECT_EQ(OsName(), "windows");
  EXPECT_EQ(Arch(), "amd64");
  auto version = OsVersionText();
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_NE(version->find("Windows"), std::string::npos) << *version;
  // The text goes into a single line, so the line end of a command's output has to be cut off.
  EXPECT_FALSE(version->ends_with('\n'));
}

// The version comes from the system's own cmd.exe, never from one planted beside our program (which a
// program run from Downloads would find first).
TEST(System, VersionLineNeverRunsACmdBesideTheProgram) {
  testing::Sandbox box;
  fs::create_directories(box / "Downloads");
  fs::copy_file(helperPath, box / "Downloads" / "launcher.exe");
  // Both files are the helper under other names, so a lookup that starts beside the program would
  // find a cmd.exe that is not the system's.
  fs::copy_file(helperPath, box / "Downloads" / "cmd.exe");
  const fs::path out = box / "version";
  testing::Child child({core::Utf8FromPath(box / "Downloads" / "launcher.exe"), "osversion", core::Utf8FromPath(out)}, {},
                       box / "stderr");
  // The file is complete only after the child has ended, so the exit code is checked before it is
  // read.
  ASSERT_EQ(child.Wait(30s), 0);
  const std::string version = testing::Sandbox::Read(out);
  EXPECT_NE(version.find("Windows"), std::string::npos) << version;
}

TEST(MessageBox, ShowsCaptionTextAndErrorIconUntilOk) {
  testing::Sandbox box;
  // The tick count makes the caption unique, so the search by caption does not pick up a box from
  // another run.
  const std::string caption = fmt::format("Tavrin Plus {}", ::GetTickCount64());
  const std::string text = "Не удалось подготовить папку лаунчера:\nдиск полон";
  testing::Child child({helperPath, "message", caption, text}, {}, box / "stderr");
  HWND dialog = nullptr;
  // The box appears some time after the child starts, so the search repeats; the handle it finds
  // is kept for the checks that follow.
  ASSERT_TRUE(testing::WaitUntil([&] { return (dialog = ::FindWindowW(L"#32770", core::WideFromUtf8(caption).c_str())) != nullptr; }, 30s));
  // Room for 511 characters and the terminating NUL; a longer text would be cut and fail the
  // comparison.
  wchar_t shown[512] = {};
  ::GetDlgItemTextW(dialog, 0xFFFF, shown, 512);  // the text's static control
  EXPECT_EQ(core::Utf8FromWide(shown), text);
  EXPECT_NE(::GetDlgItem(dialog, IDOK), nullptr) << "an OK button";
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  // The posted message returns at once, so the wait shows that OK really closed the box and let
  // the helper finish normally.
  EXPECT_EQ(child.Wait(30s), 0);
}

}  // namespace
}  // namespace tavrin::platform
