// The bridge's rules that no engine decides, on every system: which calls are taken, the order of their
// answers, what happens after the window closes, the window thread's queue, and the reloads after crashes.

#include "webview/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "support/wait.hpp"

namespace tavrin::webview {
namespace {

using namespace std::chrono_literals;

// The closing slash belongs to the prefix: it ends the token, so a longer last segment cannot pass
// for the same one.
const std::string kPrefix = "http://127.0.0.1:4567/0123456789abcdef0123456789abcdef/";

// A window thread of the test's own: the queue's wake is noted, and the test drains when it waits.
struct Thread {
  std::shared_ptr<Dispatcher::Queue> queue = std::make_shared<Dispatcher::Queue>();
  // Atomic because the wake comes from whichever thread posts a task: the test's own, or one on
  // which the bridge runs calls.
  std::atomic<int> wakes{0};
  Thread() {
    // The queue keeps a pointer to this object, so a Thread has to stay where it was built for as
    // long as anything posts to its queue.
    queue->wake = [this] { ++wakes; };
  }
  Dispatcher dispatch() const { return Dispatcher(queue); }
  // Drains until `done` holds, or gives up after the deadline.
  template <class Done>
  bool runUntil(Done done) {
    // Draining inside the condition runs the queued tasks on the test's thread. The answers are
    // therefore appended and read on one thread, and `answers` needs no lock.
    return testing::WaitUntil([&] {
      Drain(*queue);
      return done();
    });
  }
};

struct BridgeTest : ::testing::Test {
  // Declared before the bridge, which is built from its dispatcher, and so destroyed after it.
  Thread window;
  Bridge bridge{kPrefix, window.dispatch()};
  std::vector<std::string> answers;
  std::vector<std::string> ran;

  // Neither Bind names a lane, so both functions share the default one and run in call order. Each
  // notes its run in `ran`, which tells a call that reached its function from one answered without
  // it.
  BridgeTest() {
    EXPECT_TRUE(bridge.Bind("tavrin_echo", [this](const core::Json& args) -> core::Result<core::OrderedJson> {
      ran.push_back("echo");
      return core::OrderedJson(args);
    }));
    EXPECT_TRUE(bridge.Bind("tavrin_fail", [this](const core::Json&) -> core::Result<core::OrderedJson> {
      ran.push_back("fail");
      return core::Failf("it failed");
    }));
  }

  // Success means only that the call was taken. Its answer arrives later, when the window's queue
  // is drained, and may itself report an error, as for an unknown name.
  core::Result<void> call(const std::string& source, const std::string& text) {
    return bridge.Receive(source, text, [this](const std::string& answer) { answers.push_back(answer); });
  }
};

TEST_F(BridgeTest, RefusesCallsFromAnywhereButThePageAndMessagesThatAreNoCalls) {
  struct Case {
    const char* what;
    std::string source;
    std::string text;
  };
  // Each row breaks one thing. The first five send a well-formed call from a wrong source; the
  // last three come from the page but hold no id that an answer could carry.
  const Case cases[] = {
      {"another site", "https://evil.example/", R"({"id":1,"name":"tavrin_echo","args":[]})"},
      {"the page's host on another port", "http://127.0.0.1:4568/0123456789abcdef0123456789abcdef/index.html",
       R"({"id":1,"name":"tavrin_echo","args":[]})"},
      {"another token", "http://127.0.0.1:4567/ffffffffffffffffffffffffffffffff/index.html", R"({"id":1,"name":"tavrin_echo","args":[]})"},
      {"a frame's document", "about:srcdoc", R"({"id":1,"name":"tavrin_echo","args":[]})"},
      {"no source", "", R"({"id":1,"name":"tavrin_echo","args":[]})"},
      {"not JSON", kPrefix + "index.html", "tavrin_echo()"},
      {"not an object", kPrefix + "index.html", "[1,2]"},
      {"no id", kPrefix + "index.html", R"({"name":"tavrin_echo","args":[]})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(call(c.source, c.text)) << c.what;
  // A refused call is never queued: no answer can come.
  ASSERT_TRUE(call(kPrefix + "index.html", R"({"id":9,"name":"tavrin_missing","args":[]})"));
  ASSERT_TRUE(window.runUntil([&] { return !answers.empty(); }));
  // The taken call serves as a marker: had any of the refused ones been queued before it, its
  // answer would stand in this list too.
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"id":9,"doc":null,"ok":false,"error":"no such function"})"}));
  EXPECT_TRUE(ran.empty());
}

TEST_F(BridgeTest, AnswersEveryCallInCallOrderRefusalsIncluded) {
  // The fragment follows the prefix, so the address still counts as the page's.
  const std::string page = kPrefix + "index.html#play";
  // Each answer carries the token of the document that called, so that only that document takes it.
  ASSERT_TRUE(call(page, R"({"id":1,"doc":"a1","name":"tavrin_echo","args":["a",2]})"));
  ASSERT_TRUE(call(page, R"({"id":2,"doc":"b2","name":"tavrin_missing","args":[]})"));
  // Arguments that are no list do not make the message a refused one: it has an id, so it is taken
  // and answered with an error.
  ASSERT_TRUE(call(page, R"({"id":3,"name":"tavrin_echo","args":{"not":"a list"}})"));
  ASSERT_TRUE(call(page, R"({"id":4,"name":"tavrin_fail","args":[]})"));
  // An id may be a string as well; it comes back just as it was sent.
  ASSERT_TRUE(call(page, R"({"id":"five","name":"tavrin_echo","args":[null]})"));
  ASSERT_TRUE(window.runUntil([&] { return answers.size() == 5; }));
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"id":1,"doc":"a1","ok":true,"value":["a",2]})",
                         R"({"id":2,"doc":"b2","ok":false,"error":"no such function"})",
                         R"({"id":3,"doc":null,"ok":false,"error":"malformed call"})",
                         R"({"id":4,"doc":null,"ok":false,"error":"it failed"})",
                         R"({"id":"five","doc":null,"ok":true,"value":[null]})",
                     }));
  // Five answers but three runs: the unknown name and the malformed call never reach a function.
  EXPECT_EQ(ran, (std::vector<std::string>{"echo", "fail", "echo"}));
}

// A call on a lane of its own runs while the default lane waits on a long one; each lane keeps its order.
TEST_F(BridgeTest, LanesRunSideBySideEachInItsOrder) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  auto open = [&] {
    {
      // The flag changes under the mutex, so the change cannot fall between the waiter's check and
      // its sleep, where the notification would be lost.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  };
  // Whatever the test finds, the held call returns before the bridge stops.
  struct Opener {
    std::function<void()> open;
    // A failed ASSERT returns from the test body early, so the release hangs on a destructor.
    // After a normal run this is a second open(), which changes nothing.
    ~Opener() { open(); }
  } opener{open};
  ASSERT_TRUE(bridge.Bind("tavrin_hold", [&](const core::Json&) -> core::Result<core::OrderedJson> {
    std::unique_lock lock(mu);
    // With the condition given, the wait returns at once if the release came first, and goes back
    // to sleep after a spurious wake.
    cv.wait(lock, [&] { return release; });
    return core::OrderedJson("held");
  }));
  // The last argument names the lane; the calls bound above without one stay on the default lane.
  ASSERT_TRUE(bridge.Bind(
      "tavrin_site", [](const core::Json& args) -> core::Result<core::OrderedJson> { return core::OrderedJson(args); },
      "site"));
  const std::string page = kPrefix + "index.html";
  ASSERT_TRUE(call(page, R"({"id":1,"name":"tavrin_hold","args":[]})"));
  ASSERT_TRUE(call(page, R"({"id":2,"name":"tavrin_echo","args":["after the hold"]})"));
  ASSERT_TRUE(call(page, R"({"id":3,"name":"tavrin_site","args":["a"]})"));
  ASSERT_TRUE(call(page, R"({"id":4,"name":"tavrin_site","args":["b"]})"));
  // Calls 3 and 4 overtake 1 and 2. Call 1 is held, and call 2 waits behind it on the same lane
  // although its own function would return at once.
  ASSERT_TRUE(window.runUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"id":3,"doc":null,"ok":true,"value":["a"]})", R"({"id":4,"doc":null,"ok":true,"value":["b"]})"}));
  EXPECT_TRUE(ran.empty()) << "the default lane still waits";
  open();
  ASSERT_TRUE(window.runUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers[2], R"({"id":1,"doc":null,"ok":true,"value":"held"})");
  EXPECT_EQ(answers[3], R"({"id":2,"doc":null,"ok":true,"value":["after the hold"]})");
  EXPECT_EQ(ran, (std::vector<std::string>{"echo"}));
}

TEST_F(BridgeTest, BindsScriptNamesOnce) {
  // A name already bound, one with blanks and one that starts with a digit. The list checked below
  // shows that a failed Bind leaves nothing behind.
  EXPECT_FALSE(bridge.Bind("tavrin_echo", [](const core::Json&) -> core::Result<core::OrderedJson> { return nullptr; }));
  EXPECT_FALSE(bridge.Bind("not a name", [](const core::Json&) -> core::Result<core::OrderedJson> { return nullptr; }));
  EXPECT_FALSE(bridge.Bind("1st", [](const core::Json&) -> core::Result<core::OrderedJson> { return nullptr; }));
  EXPECT_EQ(bridge.Names(), (std::vector<std::string>{"tavrin_echo", "tavrin_fail"}));
  const std::string script = PageScript(kPrefix, bridge.Names());
  EXPECT_NE(script.find(R"(["tavrin_echo","tavrin_fail"])"), std::string::npos);
  EXPECT_NE(script.find("const prefix = \"" + kPrefix + "\";"), std::string::npos);
}

TEST_F(BridgeTest, CallsAfterTheWindowClosesAreRefusedAndPendingAnswersDropped) {
  const std::string page = kPrefix + "index.html";
  ASSERT_TRUE(call(page, R"({"id":1,"name":"tavrin_echo","args":[]})"));
  // Waits without draining, so that the answer's task is surely in the queue when the window
  // closes. With runUntil it would be delivered and there would be nothing left to drop.
  ASSERT_TRUE(testing::WaitUntil([&] { return window.wakes.load() > 0; }));  // answered, not yet delivered
  bridge.Stop();
  Close(*window.queue);
  EXPECT_FALSE(call(page, R"({"id":2,"name":"tavrin_echo","args":[]})"));
  // This drain would deliver the first call's answer if the close had left its task in the queue.
  Drain(*window.queue);
  EXPECT_TRUE(answers.empty());
}

TEST(Dispatcher, RunsTasksInOrderAndDropsWhatFollowsTheClose) {
  Thread window;
  Dispatcher dispatch = window.dispatch();
  std::vector<int> ran;
  dispatch([&] { ran.push_back(1); });
  dispatch([&] { ran.push_back(2); });
  // The second task joins a batch that has already been announced. The drain ends that batch, so
  // task 3 below wakes the thread again and brings the count to 2.
  EXPECT_EQ(window.wakes.load(), 1);  // one wake per batch
  Drain(*window.queue);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  dispatch([&] {
    ran.push_back(3);
    Close(*window.queue);  // the loop ends inside a task
  });
  // Task 4 is in the same batch as the task that closes the queue, so it is dropped although the
  // drain has already begun; task 5 comes after the close.
  dispatch([&] { ran.push_back(4); });
  Drain(*window.queue);
  dispatch([&] { ran.push_back(5); });
  Drain(*window.queue);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(window.wakes.load(), 2);  // nothing is woken for once the queue is closed
}

TEST(IsPageAddress, OnlyThePagesOwnPrefix) {
  EXPECT_TRUE(IsPageAddress(kPrefix, kPrefix + "index.html"));
  EXPECT_TRUE(IsPageAddress(kPrefix, kPrefix));
  EXPECT_FALSE(IsPageAddress(kPrefix, "http://127.0.0.1:4567/0123456789abcdef0123456789abcdef"));
  // Port 45678 begins with 4567, so a comparison that stopped before the slash would take this
  // address for the page's.
  EXPECT_FALSE(IsPageAddress(kPrefix, "http://127.0.0.1:45678/0123456789abcdef0123456789abcdef/"));
  EXPECT_FALSE(IsPageAddress(kPrefix, "about:blank"));
  // Every string starts with the empty one, so an empty prefix has to be refused on its own
  // account.
  EXPECT_FALSE(IsPageAddress("", "about:blank"));
}

TEST(CrashPolicy, PausesGrowWhileCrashesFollowEachOtherThenTheyAreGivenUp) {
  // The pause doubles with each crash that follows within the calm time: 100, 200, then 400 ms.
  // The fourth in a row is past the limit of 3 and gets no pause, which means giving up. The gap
  // of 11 s is longer than the calm 10 s, so the next crash counts as the first again, even after
  // that.
  CrashPolicy policy({.first = 100ms, .calm = 10s, .limit = 3});
  // The policy is handed its times, so the test moves this clock by hand and waits for nothing;
  // each `t +=` below counts from the crash before.
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(policy.Crashed(t), std::optional(100ms));
  EXPECT_EQ(policy.Crashed(t += 1s), std::optional(200ms));
  EXPECT_EQ(policy.Crashed(t += 1s), std::optional(400ms));
  EXPECT_EQ(policy.Crashed(t += 1s), std::nullopt);
  // A calm spell starts the count again.
  EXPECT_EQ(policy.Crashed(t += 11s), std::optional(100ms));
}

}  // namespace
}  // namespace tavrin::webview
