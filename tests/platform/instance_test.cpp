#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"
#include "started.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;

// A lock name of this test alone, shaped like the real ones.
std::string freshName() {
  std::random_device rd;
  return fmt::format("Local\\TavrinPlusTest-{:08x}{:08x}", rd(), rd());
}

// A raw client of the lock's socket, which sends what the test wants and stays until it dies.
class RawClient {
 public:
  explicit RawClient(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string id = linux_impl::raiseSocketName(name);
    std::memcpy(addr.sun_path + 1, id.data(), id.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  void Send(std::string_view bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int runHelper(const std::vector<std::string>& args) {
  testing::Sandbox box;
  std::vector<std::string> argv{helperPath};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::Child child(argv, {}, box / "stderr");
  return child.Wait(10s).value_or(-2);
}

// A lock held by the test itself, counting the raise requests it receives.
class HeldLock : public ::testing::Test {
 protected:
  void SetUp() override {
    lock = TakeInstanceLock(name);
    ASSERT_NE(lock, nullptr);
    lock->OnRaise([this] { ++raised; });
  }

  std::string name = freshName();
  std::unique_ptr<InstanceLock> lock;
  std::atomic<int> raised = 0;
};

TEST(InstanceLock, SecondTakeIsRefusedUntilTheHolderDies) {
  std::string name = freshName();
  auto first = TakeInstanceLock(name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TakeInstanceLock(name), nullptr);
  auto other = TakeInstanceLock(name + "Stand");
  EXPECT_NE(other, nullptr) << "another mode's lock is independent";
  first.reset();
  EXPECT_NE(TakeInstanceLock(name), nullptr);
}

// Another user's process cannot keep ours from starting: it can squat the raise socket's predictable
// name, but the lock itself is a file in our own 0600 runtime folder.
TEST(InstanceLock, ASquattedRaiseSocketDoesNotTakeTheLock) {
  testing::SandboxUser user;
  fs::path runtime = user.box / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  user.env.Set("XDG_RUNTIME_DIR", runtime.string());
  std::string name = freshName();

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string id = linux_impl::raiseSocketName(name);
  std::memcpy(addr.sun_path + 1, id.data(), id.size());
  int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size())), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);

  auto lock = TakeInstanceLock(name);
  ASSERT_NE(lock, nullptr) << "a squatted socket must not end our start";
  EXPECT_EQ(TakeInstanceLock(name), nullptr) << "the file lock still allows one instance";
  EXPECT_EQ(runHelper({"trylock", name}), 3) << "also for another process";

  fs::path file = runtime / (std::string("Local_") + name.substr(6) + ".lock");
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::close(squatter);
  lock.reset();
  EXPECT_NE(TakeInstanceLock(name), nullptr);
}

TEST(InstanceLock, HeldByAnotherProcess) {
  testing::Sandbox box;
  std::string name = freshName();
  fs::path raises = box / "raises";
  Started holder({"lock", name, raises.string()});
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(raises.string() + ".ready"); }));

  EXPECT_EQ(TakeInstanceLock(name), nullptr);
  EXPECT_EQ(runHelper({"trylock", name}), 3);
  EXPECT_EQ(runHelper({"trylock", name + "Stand"}), 0);

  RaiseInstance(name, "Tavrin Plus");
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(raises) == "raise\n"; }));
  RaiseInstance(name, "Tavrin Plus");
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Sandbox::Read(raises) == "raise\nraise\n"; }));

  ::kill(holder.Pid(), SIGKILL);
  WaitForExit(holder.Pid(), 5s);
  EXPECT_NE(TakeInstanceLock(name), nullptr) << "the lock outlived its holder";
}

TEST_F(HeldLock, AnotherProcessReachesOurHandler) {
  EXPECT_EQ(runHelper({"trylock", name}), 3);
  EXPECT_EQ(runHelper({"raise", name}), 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return raised == 1; }));
}

// A holder that is closing has no handler: the start that asked learns that nobody took the request.
TEST_F(HeldLock, ARaiseIsTakenOnlyWhileAHandlerIsSet) {
  EXPECT_TRUE(RaiseInstance(name, "Tavrin Plus"));
  EXPECT_EQ(raised, 1) << "the handler ran before the answer";
  lock->OnRaise({});
  EXPECT_FALSE(RaiseInstance(name, "Tavrin Plus"));
  EXPECT_EQ(runHelper({"raise", name}), 5);
  EXPECT_EQ(raised, 1);
  EXPECT_FALSE(RaiseInstance(freshName(), "Tavrin Plus")) << "no holder at all";

  RawClient silent(name);  // a holder that never answers is a squatter's or a hung one's
  lock.reset();
  EXPECT_FALSE(RaiseInstance(name, "Tavrin Plus"));
}

TEST(InstanceLock, AStartWaitsForAHolderThatIsGoing) {
  testing::Sandbox box;
  const std::string name = freshName();
  fs::path raises = box / "raises";
  auto holder = std::make_unique<Started>(std::vector<std::string>{"lock", name, raises.string()});
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(raises.string() + ".ready"); }));
  EXPECT_EQ(AwaitInstanceLock(name, 200ms, 0, 20ms), nullptr) << "a holder that stays keeps it";

  // A holder that ends while we wait, known by its process id or not.
  for (bool byId : {true, false}) {
    SCOPED_TRACE(byId ? "by id" : "by looking");
    const int pid = holder->Pid();
    std::jthread end([pid] { ::kill(pid, SIGKILL); });
    auto lock = AwaitInstanceLock(name, 20s, byId ? pid : 0);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(runHelper({"trylock", name}), 3) << "the lock is ours now";
    end.join();
    lock.reset();
    std::filesystem::remove(raises.string() + ".ready");
    holder = std::make_unique<Started>(std::vector<std::string>{"lock", name, raises.string()});
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(raises.string() + ".ready"); }));
  }
}

TEST_F(HeldLock, ListenerSurvivesManyRequestsSilentAndBadClientsAndAFailingHandler) {
  for (int i = 0; i < 25; ++i) RaiseInstance(name, "Tavrin Plus");
  ASSERT_TRUE(testing::WaitUntil([&] { return raised == 25; }));

  // A client that connects and says nothing does not hold up the next request.
  RawClient silent(name);
  ASSERT_TRUE(silent.Connected());
  RaiseInstance(name, "Tavrin Plus");
  EXPECT_TRUE(testing::WaitUntil([&] { return raised == 26; }, 1s));

  {
    RawClient hello(name), cut(name);
    hello.Send("hello\n");
    cut.Send("rais");
  }
  RaiseInstance(name, "Tavrin Plus");
  ASSERT_TRUE(testing::WaitUntil([&] { return raised >= 27; }));
  EXPECT_EQ(raised, 27) << "a request that was not a raise counted";

  // More silent clients than are served at once: they are dropped after their time and the raise
  // waiting behind them is served.
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<RawClient>(name));
  RaiseInstance(name, "Tavrin Plus");
  EXPECT_TRUE(testing::WaitUntil([&] { return raised == 28; }));

  lock->OnRaise([&] {
    ++raised;
    throw std::runtime_error("handler failed");
  });
  RaiseInstance(name, "Tavrin Plus");
  RaiseInstance(name, "Tavrin Plus");
  EXPECT_TRUE(testing::WaitUntil([&] { return raised == 30; }));
}

TEST_F(HeldLock, RequestsOfAnotherUserAreIgnored) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  EXPECT_EQ(runHelper({"raw-raise-as", "65534", linux_impl::raiseSocketName(name)}), 0) << "the other user could not even connect";
  RaiseInstance(name, "Tavrin Plus");
  ASSERT_TRUE(testing::WaitUntil([&] { return raised >= 1; }));
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace tavrin::platform
