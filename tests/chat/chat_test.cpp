#include "chat/chat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/chat_site.hpp"
#include "support/wait.hpp"

namespace tavrin::chat {
namespace {

using namespace std::chrono_literals;
using testing::ChatSite;
using testing::WaitUntil;

struct Batch {
  std::vector<Line> lines;
  bool backlog = false;
};
struct State {
  bool connected = false;
  std::string text;
  bool operator==(const State&) const = default;
};

// A client against the fake site, its hooks recorded, its loop on a task of its own that the fixture
// stops (cancel, then join) before anything else goes away.
class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Start();
    client.URL = site.ChatURL();
    client.Settle = 0ms;  // the polls after new lines follow at once
    client.Password = [this] {
      std::lock_guard lock(mu);
      ++passwordAsked;
      return password;
    };
    client.OnLines = [this](const std::vector<Line>& lines, bool backlog) {
      std::lock_guard lock(mu);
      batches.push_back({lines, backlog});
    };
    client.OnState = [this](bool connected, const std::string& text) {
      std::lock_guard lock(mu);
      states.push_back({connected, text});
    };
  }
  void TearDown() override { stop(); }

  void start() {
    task = std::jthread([this] {
      client.Run(ctx);
      ended = true;
    });
  }
  void stop() {
    ctx.Cancel();
    if (task.joinable()) task.join();
  }
  void setPassword(std::string p) {
    std::lock_guard lock(mu);
    password = std::move(p);
  }
  std::vector<Batch> Batches() {
    std::lock_guard lock(mu);
    return batches;
  }
  std::vector<State> States() {
    std::lock_guard lock(mu);
    return states;
  }
  static std::chrono::milliseconds gap(const ChatSite::Request& a, const ChatSite::Request& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at);
  }

  ChatSite site;
  Client client;
  std::mutex mu;
  std::string password = "hunter2";
  int passwordAsked = 0;
  std::vector<Batch> batches;
  std::vector<State> states;
  core::Context ctx = core::Context::Background().WithCancel();
  std::atomic<bool> ended{false};
  std::jthread task;
};

TEST_F(ChatTest, FirstPollFetchesTheBacklogThenLongPollsForNewLines) {
  site.Say(2);
  start();
  ASSERT_TRUE(site.WaitRequests(2));
  auto seen = site.Requests();
  EXPECT_EQ(seen[0].target, "/chat/v1/messages?after=0&wait=25");
  EXPECT_EQ(seen[0].authorization, "Bearer hunter2");
  EXPECT_EQ(seen[1].target, "/chat/v1/messages?after=2&wait=25") << "the cursor follows the answer's seq";

  site.Say(1, "new");
  ASSERT_TRUE(WaitUntil([&] { return Batches().size() == 2; }));
  auto got = Batches();
  ASSERT_EQ(got[0].lines.size(), 2u);
  EXPECT_TRUE(got[0].backlog);
  EXPECT_EQ(got[0].lines[0], (Line{.Seq = 1, .TS = "2026-10-13T09:12:03.120Z", .Kind = "say", .Name = "Ragnar", .Text = "hello 1"}));
  ASSERT_EQ(got[1].lines.size(), 1u);
  EXPECT_FALSE(got[1].backlog);
  EXPECT_EQ(got[1].lines[0].Text, "new 3");
  EXPECT_EQ(States(), (std::vector<State>{{true, ""}}));

  auto snap = client.History();
  EXPECT_TRUE(snap.Connected);
  EXPECT_EQ(snap.Error, "");
  ASSERT_EQ(snap.Messages.size(), 3u);
  EXPECT_EQ(core::Dump(ToJson(snap.Messages[0])),
            R"({"seq":1,"ts":"2026-10-13T09:12:03.120Z","kind":"say","name":"Ragnar","text":"hello 1"})");
  EXPECT_EQ(ToJson(snap)["messages"].size(), 3u);
  EXPECT_EQ(core::Dump(ToJson(Snapshot{})), R"({"connected":false,"error":"","messages":null})");
}

TEST_F(ChatTest, EmptyAnswersWhileConnectedSendNoEvents) {
  site.Say(1);
  site.HoldAtMost(100ms);  // the service gives up holding after 0.1 s and answers empty
  client.QuickAnswer = 10ms;
  start();
  ASSERT_TRUE(site.WaitRequests(6));
  EXPECT_EQ(Batches().size(), 1u);
  EXPECT_EQ(States(), (std::vector<State>{{true, ""}}));
}

TEST_F(ChatTest, NoPasswordMakesNoRequestAndIsReportedOnceThenThePasswordIsReadAfresh) {
  setPassword("");
  client.NoPasswordWait = 20ms;
  start();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return passwordAsked >= 4;
  }));
  EXPECT_TRUE(site.Requests().empty());
  EXPECT_EQ(States(), (std::vector<State>{{false, "no_password"}}));
  EXPECT_EQ(client.History().Error, "no_password");

  setPassword("first");
  ASSERT_TRUE(site.WaitRequests(1));
  EXPECT_EQ(site.Requests()[0].authorization, "Bearer first");
  setPassword("second");
  site.Say(1);  // ends the held poll; the next request reads the password again
  ASSERT_TRUE(site.WaitRequests(2));
  EXPECT_EQ(site.Requests()[1].authorization, "Bearer second");
  EXPECT_EQ(States(), (std::vector<State>{{false, "no_password"}, {true, ""}}));
}

TEST_F(ChatTest, RefusedPasswordWaitsItsOwnDelayThenRecovers) {
  site.Script({{401, "no"}, {401, "no"}});
  client.RefusedWait = 200ms;
  client.FirstRetry = 1ms;
  site.Say(1);  // the first good answer comes at once
  start();
  ASSERT_TRUE(site.WaitRequests(3));
  auto seen = site.Requests();
  // Every wait moves by up to 15 % either way.
  EXPECT_GE(gap(seen[0], seen[1]), 170ms);
  EXPECT_GE(gap(seen[1], seen[2]), 170ms);
  ASSERT_TRUE(WaitUntil([&] { return States().size() == 2; }));
  EXPECT_EQ(States(), (std::vector<State>{{false, "unauthorized"}, {true, ""}}));
}

TEST_F(ChatTest, FailuresBackOffByDoublingAndAreReportedOnce) {
  site.Script({{503, ""}, {503, ""}, {503, ""}});
  client.FirstRetry = 100ms;
  site.Say(1);  // the first good answer comes at once
  start();
  ASSERT_TRUE(site.WaitRequests(4));
  auto seen = site.Requests();
  // Every pause moves by up to 15 % either way.
  EXPECT_GE(gap(seen[0], seen[1]), 85ms);
  EXPECT_GE(gap(seen[1], seen[2]), 170ms);
  EXPECT_GE(gap(seen[2], seen[3]), 340ms);
  ASSERT_TRUE(WaitUntil([&] { return States().size() == 2; }));
  EXPECT_EQ(States(), (std::vector<State>{{false, "HTTP 503 Service Unavailable"}, {true, ""}}));
}

TEST_F(ChatTest, BackoffStopsDoublingAtTheCeilingAndResetsAfterSuccess) {
  // Delays 10, 20, 40, 40, ... ms: twelve failures pass in well under a second, where doubling without
  // end would take 40 s.
  site.Script(std::vector<ChatSite::Reply>(12, {500, ""}));
  client.FirstRetry = 10ms;
  client.RetryCeiling = 30ms;
  site.Say(1);  // the first good answer comes at once
  start();
  ASSERT_TRUE(site.WaitRequests(13, 10s));
  ASSERT_TRUE(WaitUntil([&] { return client.History().Connected; }));
  EXPECT_EQ(States(), (std::vector<State>{{false, "HTTP 500 Internal Server Error"}, {true, ""}}));
}

TEST_F(ChatTest, TheWaitTheServiceAsksForIsKeptWhateverTheBackoff) {
  for (int status : {429, 503}) {
    SCOPED_TRACE(status);
    ChatSite busy;
    busy.Script({{status, "", "1"}});
    busy.Say(1);
    busy.Start();
    Client cl;
    cl.URL = busy.ChatURL();
    cl.Password = [] { return std::string("pw"); };
    cl.FirstRetry = 10ms;
    auto runCtx = core::Context::Background().WithCancel();
    std::jthread loop([&] { cl.Run(runCtx); });
    ASSERT_TRUE(busy.WaitRequests(2));
    runCtx.Cancel();
    loop.join();
    auto seen = busy.Requests();
    EXPECT_GE(gap(seen[0], seen[1]), 1000ms) << "Retry-After: 1";
  }
}

TEST_F(ChatTest, AHideEndsTheHeldPollAndAShowPollsAtOnceFromTheCursor) {
  core::Presence presence(ctx, true);
  client.Shown = &presence;
  site.Say(2);
  start();
  ASSERT_TRUE(site.WaitRequests(2));  // the backlog, then the poll held after line 2
  presence.Set(false);
  // Were the poll still held, this line would answer it and the next poll would follow. (The answer may
  // still reach the client while it lets go of the request: then it counts.)
  site.Say(1);
  EXPECT_FALSE(site.WaitRequests(3, 300ms)) << "nothing is asked while hidden";
  const std::size_t taken = Batches().size();

  presence.Set(true);
  ASSERT_TRUE(site.WaitRequests(3));
  EXPECT_EQ(site.Requests()[2].target, taken == 1 ? "/chat/v1/messages?after=2&wait=25" : "/chat/v1/messages?after=3&wait=25");
  ASSERT_TRUE(WaitUntil([&] { return Batches().size() == 2; }));
  EXPECT_EQ(Batches()[1].lines[0].Text, "hello 3");
  EXPECT_FALSE(Batches()[1].backlog);
  EXPECT_EQ(States(), (std::vector<State>{{true, ""}})) << "a hide is no failure";
}

TEST_F(ChatTest, TransportFailureTextBecomesTheStateWithoutThePassword) {
  setPassword("s3cret-word");
  client.URL = "http://127.0.0.1:1/chat/v1/";  // nothing listens there
  client.FirstRetry = 10ms;
  start();
  ASSERT_TRUE(WaitUntil([&] { return !States().empty(); }));
  auto state = States()[0];
  EXPECT_FALSE(state.connected);
  EXPECT_TRUE(state.text.starts_with("Get \"http://127.0.0.1:1/chat/v1/messages?after=0&wait=25\": ")) << state.text;
  EXPECT_EQ(state.text.find("s3cret-word"), std::string::npos);
}

TEST_F(ChatTest, HistoryRestartDropsTheAnswerAndFetchesFromZeroAsBacklog) {
  nlohmann::json five = {{"seq", 5}, {"messages", nlohmann::json::array()}};
  for (int i = 1; i <= 5; ++i) five["messages"].push_back({{"seq", i}, {"text", "before " + std::to_string(i)}});
  site.Script({{200, five.dump()}, {200, R"({"seq":2,"messages":[{"seq":2,"text":"from the restart answer"}]})"}});
  site.Say(2, "after restart");  // what the restarted service holds
  start();
  ASSERT_TRUE(WaitUntil([&] { return Batches().size() == 2; }));
  auto seen = site.Requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1].after, "5");  // answered with seq 2: the history restarted
  EXPECT_EQ(seen[2].after, "0");
  auto got = Batches();
  EXPECT_TRUE(got[0].backlog);
  EXPECT_TRUE(got[1].backlog);
  ASSERT_EQ(got[1].lines.size(), 2u);
  EXPECT_EQ(got[1].lines[0].Text, "after restart 1");
  auto kept = client.History().Messages;
  EXPECT_EQ(kept.size(), 7u);
  for (const auto& line : kept) EXPECT_NE(line.Text, "from the restart answer");
  EXPECT_EQ(States(), (std::vector<State>{{true, ""}}));
}

TEST_F(ChatTest, NeverSpins) {
  // A sequence below 0 restarts the history while the cursor is 0 already; an empty answer that comes at
  // once is a proxy that does not hold requests; a service that ignores the cursor repeats its lines,
  // which are new only the first time. Whenever nothing new came, the next poll waits the retry delay.
  struct Case {
    std::string body;
    std::size_t firstWait;  // the first request that must come a retry delay after the one before it
    std::size_t lines;      // lines handed on in all
  };
  const std::string repeated = R"({"seq":2,"messages":[{"seq":1,"text":"one"},{"seq":2,"text":"two"}]})";
  for (const auto& c : {Case{R"({"seq":-1,"messages":[]})", 1, 0}, Case{R"({"seq":0,"messages":[]})", 1, 0}, Case{repeated, 2, 2}}) {
    SCOPED_TRACE(c.body);
    ChatSite spin;
    spin.Always({200, c.body});
    spin.Start();
    Client cl;
    cl.URL = spin.ChatURL();
    cl.Settle = 0ms;
    cl.Password = [] { return std::string("pw"); };
    std::atomic<std::size_t> handed{0};
    cl.OnLines = [&](const std::vector<Line>& lines, bool) { handed += lines.size(); };
    cl.FirstRetry = 100ms;
    auto runCtx = core::Context::Background().WithCancel();
    std::jthread loop([&] { cl.Run(runCtx); });
    ASSERT_TRUE(spin.WaitRequests(c.firstWait + 3));
    runCtx.Cancel();
    loop.join();
    auto seen = spin.Requests();
    for (std::size_t i = c.firstWait; i < c.firstWait + 3; ++i) EXPECT_GE(gap(seen[i - 1], seen[i]), 85ms) << i;
    EXPECT_EQ(handed, c.lines);
    EXPECT_EQ(cl.History().Messages.size(), c.lines);
  }
}

TEST_F(ChatTest, HistoryKeepsTheLatest300Lines) {
  site.Say(350);
  start();
  ASSERT_TRUE(WaitUntil([&] { return Batches().size() == 1; }));
  EXPECT_EQ(Batches()[0].lines.size(), 350u) << "the hook gets the whole batch";
  site.Say(10);
  ASSERT_TRUE(WaitUntil([&] { return Batches().size() == 2; }));
  auto kept = client.History().Messages;
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.front().Seq, 61);
  EXPECT_EQ(kept.back().Seq, 360);
}

TEST_F(ChatTest, AnswerAboveOneMebibyteIsAFailureNotABatch) {
  nlohmann::json big = {{"seq", 1}, {"messages", {{{"seq", 1}, {"text", std::string(Client::kMaxAnswer, 'x')}}}}};
  site.Script({{200, big.dump()}});
  client.FirstRetry = 10ms;
  site.Say(1);  // the first good answer comes at once
  start();
  ASSERT_TRUE(WaitUntil([&] { return States().size() == 2; }));
  EXPECT_FALSE(States()[0].connected);
  EXPECT_TRUE(States()[0].text.starts_with("invalid JSON")) << States()[0].text;
  ASSERT_TRUE(WaitUntil([&] { return Batches().size() == 1; }));
  EXPECT_EQ(Batches()[0].lines.size(), 1u) << "only the good answer's line";
  EXPECT_EQ(Batches()[0].lines[0].Text, "hello 1");
}

TEST_F(ChatTest, PasswordWithALineBreakIsNeverSentAndReadsAsRefused) {
  setPassword("hunter2\r\nX-Injected: 1");
  client.RefusedWait = 10ms;
  start();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return passwordAsked >= 3;
  }));
  EXPECT_TRUE(site.Requests().empty());
  EXPECT_EQ(States(), (std::vector<State>{{false, "unauthorized"}}));
}

TEST_F(ChatTest, EndingTheContextCancelsAHeldPollAndEndsTheLoop) {
  start();
  ASSERT_TRUE(site.WaitRequests(1));  // held by the service for up to 25 s
  ctx.Cancel();
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 10s));
  EXPECT_EQ(site.Requests().size(), 1u);
}

TEST(ChatAnswer, DecodesByTheJsonRulesAndRefusesOtherShapes) {
  auto ok = ParseAnswer(R"({"seq":7,"messages":[{"seq":7,"ts":"t","kind":"shout","name":"N","text":"T","extra":[1]},null],"x":1})");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Seq, 7);
  ASSERT_EQ(ok->Messages.size(), 2u);
  EXPECT_EQ(ok->Messages[0], (Line{.Seq = 7, .TS = "t", .Kind = "shout", .Name = "N", .Text = "T"}));
  EXPECT_EQ(ok->Messages[1], Line{});
  auto empty = ParseAnswer(R"({"messages":null})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Seq, 0);

  for (std::string bad : {"", "[]", "null", R"({"seq":"7"})", R"({"seq":1.5})", R"({"seq":18446744073709551615})",
                          R"({"messages":{}})", R"({"messages":[5]})", R"({"messages":[{"text":5}]})", R"({"seq":1} x)"}) {
    EXPECT_FALSE(ParseAnswer(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavrin::chat
