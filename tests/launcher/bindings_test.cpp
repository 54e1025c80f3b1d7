/*
 * Checks the layer between the launcher's page and the app: JSON arguments are matched against
 * parameter kinds, handlers run, and results become JSON answers. The first tests take decode,
 * result and limited alone. The OperationsTest fixture then builds an app in a sandbox, binds the
 * operations to it and to a shell that only counts its callbacks, and calls handlers by name with
 * JSON text. A call whose arguments do not fit fails as a Result, while an operation that fails
 * still answers, with "ok" false or with null.
 */
#include "bindings.hpp"

#include <gtest/gtest.h>

#include "app/errors.hpp"
#include "core/files.hpp"
#include "support/env.hpp"

namespace tavrin::launcher {
namespace {

using namespace std::chrono_literals;
using core::Json;
using core::OrderedJson;

// Covers the shape of the argument list, its length and the kind of each argument, with the exact
// message for each refusal.
TEST(Decode, ArgumentsMustFitTheParameters) {
  struct Case {
    const char* args;
    std::vector<Arg> params;
    const char* error;  // empty: fits
  };
  // Positions in messages count from 1: in ["x", 2] the number is argument 2. Any takes an object
  // or null, but null still counts as an argument and does not fit a String.
  const Case cases[] = {
      {"[]", {}, ""},
      {"[true]", {Arg::Bool}, ""},
      {R"(["lang", {"a": [1]}])", {Arg::String, Arg::Any}, ""},
      {R"(["lang", null])", {Arg::String, Arg::Any}, ""},
      {"[1]", {}, "arguments: 1 given, 0 expected"},
      {R"(["lang"])", {Arg::String, Arg::Any}, "arguments: 1 given, 2 expected"},
      {"[1]", {Arg::Bool}, "argument 1: number where a boolean is expected"},
      {R"(["x", 2])", {Arg::String, Arg::String}, "argument 2: number where a string is expected"},
      {"[null]", {Arg::String}, "argument 1: null where a string is expected"},
      {"{}", {}, "arguments: not a list"},
  };
  for (const auto& c : cases) {
    auto fits = decode(Json::parse(c.args), c.params);
    // Goes through std::string to compare the text; comparing the bare pointer with "" would
    // compare addresses.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(fits) << c.args;
    } else {
      // Must stop the test, because the next line reads the error, which a fitting result does not
      // have.
      ASSERT_FALSE(fits) << c.args;
      EXPECT_EQ(fits.error().Message(), c.error);
    }
  }
}

// The second parameter of result decides whether a failure carries "code"; a success is just "ok"
// either way.
TEST(Result, TheEnvelopeOfAnActingOperation) {
  EXPECT_EQ(core::Dump(result({}, true)), R"({"ok":true})");
  // Wrapping puts "play: " in front of the message and leaves the code as it was, so the page can
  // still tell the cause.
  core::Result<void> coded = core::Fail(app::UserError("no_password", "no server password").Wrap("play"));
  EXPECT_EQ(core::Dump(result(coded, true)), R"({"ok":false,"error":"play: no server password","code":"no_password"})");
  EXPECT_EQ(core::Dump(result(coded, false)), R"({"ok":false,"error":"play: no server password"})");
  // An error without a code of its own gives the text before the colon: "steam: not found" answers
  // "steam", and "odd", which has no colon, answers an empty code.
  EXPECT_EQ(core::Dump(result(core::Failf("steam: not found"), true)), R"({"ok":false,"error":"steam: not found","code":"steam"})");
  EXPECT_EQ(core::Dump(result(core::Failf("odd"), true)), R"({"ok":false,"error":"odd","code":""})");
}

// A limited context has two ends: its own deadline and the cancelling of the shell's life, from
// which it is derived.
TEST(Limited, ACallsContextEndsAtItsLimitOrWithTheProgram) {
  Shell shell{.life = core::Context::Background().WithCancel()};
  auto ctx = limited(shell, 1s);
  ASSERT_TRUE(ctx.Deadline());
  // Only an upper bound can be checked, since some of the second has already passed.
  EXPECT_LE(*ctx.Deadline() - core::Context::Clock::now(), 1s);
  auto longer = limited(shell, 60s);
  // Sixty seconds will not run out during the test, so when the context is done below, the cancel
  // is what ended it.
  EXPECT_FALSE(longer.Done());
  shell.life.Cancel();
  EXPECT_TRUE(longer.Done());
}

// Members are destroyed in reverse order: the handlers and the shell go before the app, and the
// app before the sandbox that holds its files. Keep that order when adding members.
struct OperationsTest : ::testing::Test {
  testing::SandboxUser user;
  std::unique_ptr<app::App> a;
  int hides = 0, quits = 0, laterHides = 0;
  // The callbacks capture this and only count, so a test can tell that a window action was asked
  // for without having a window.
  Shell shell{.hide = [this] { ++hides; },
              .quit = [this] { ++quits; },
              .hideLater = [this] { ++laterHides; },
              .life = core::Context::Background().WithCancel()};
  std::map<std::string, webview::Handler> ops;
  // Kept beside the map because the map sorts by name and would lose the order of binding.
  std::vector<std::string> names;
  std::map<std::string, std::string> lanes;  // the operations on a lane of their own

  // The app has to exist before Operations is called with it. A fatal failure here keeps the test
  // body from running with an empty app pointer.
  void SetUp() override {
    auto made = app::App::New(user.box / "data", app::Config{.Version = "1.2.2", .SiteURL = "http://127.0.0.1:9/"});
    ASSERT_TRUE(made);
    a = std::move(*made);
    for (auto& op : Operations(*a, shell)) {
      names.push_back(op.name);
      ops[op.name] = op.handler;
      // Operations with an empty lane are left out, so the comparison also catches one that gains
      // a lane by mistake.
      if (!op.lane.empty()) lanes[op.name] = op.lane;
    }
  }
  // at throws for an unknown name, where [] would add an empty handler. args is the JSON list of
  // arguments, "[]" for none.
  core::Result<OrderedJson> call(const std::string& name, const char* args) { return ops.at(name)(Json::parse(args)); }
};

// The list is compared in order, so a new operation has to be added here at the place where it is
// bound.
TEST_F(OperationsTest, AreBoundInTableOrder) {
  EXPECT_EQ(names, (std::vector<std::string>{
                       "tavrin_getState", "tavrin_getLog", "tavrin_sync", "tavrin_play", "tavrin_setPassword",
                       "tavrin_setSetting", "tavrin_open", "tavrin_openURL", "tavrin_clearCache",
                       "tavrin_exportDiagnostics", "tavrin_restoreConfigs", "tavrin_configBackups", "tavrin_reinstall",
                       "tavrin_rollback", "tavrin_estimateDownload", "tavrin_update", "tavrin_checkUpdate",
                       "tavrin_serverStatus", "tavrin_modDocs", "tavrin_chatHistory", "tavrin_hide", "tavrin_quit"}));
  // What waits on the community site runs beside the rest, each on a lane of its own.
  EXPECT_EQ(lanes, (std::map<std::string, std::string>{{"tavrin_estimateDownload", "estimate"},
                                                        {"tavrin_checkUpdate", "update-check"},
                                                        {"tavrin_serverStatus", "status"},
                                                        {"tavrin_modDocs", "docs"}}));
}

TEST_F(OperationsTest, AnswerAsThePageExpects) {
  auto log = call("tavrin_getLog", "[]");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->is_array());
  // Nothing has been called before this, so the "start" entry is in the log from the time the app
  // was made.
  EXPECT_EQ((*log)[0]["key"], "start");

  EXPECT_EQ(core::Dump(*call("tavrin_setSetting", R"(["lang", "en"])")), R"({"ok":true})");
  EXPECT_EQ(a->Settings().Lang, "en");
  // The blanks around the password are dropped before it is stored: "  skal " becomes "skal".
  EXPECT_EQ(core::Dump(*call("tavrin_setPassword", R"(["  skal "])")), R"({"ok":true})");
  EXPECT_EQ(a->Settings().Password, "skal");

  EXPECT_EQ(core::Dump(*call("tavrin_hide", "[]")), R"({"ok":true})");
  EXPECT_EQ(core::Dump(*call("tavrin_quit", "[]")), R"({"ok":true})");
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(quits, 1);
}

// Answers with the community site unreachable (port 9 on loopback refuses) and no Steam in the sandbox.
TEST_F(OperationsTest, AnswerShapesWithoutASiteOrAGame) {
  struct Case {
    const char* name;
    const char* args;
    std::vector<std::string> keys;  // the answer's keys in order; empty: the answer is null
    bool ok;
  };
  // The shapes differ on purpose here: the download estimate and the update check fail without a
  // "code", restoring configs adds "count" even to a failure, and a sync answers "ok" although the
  // site cannot be reached.
  const Case cases[] = {
      {"tavrin_play", "[false]", {"ok", "error", "code"}, false},
      {"tavrin_restoreConfigs", "[]", {"ok", "error", "code", "count"}, false},
      {"tavrin_configBackups", "[]", {}, false},
      {"tavrin_estimateDownload", "[]", {"ok", "error"}, false},
      {"tavrin_checkUpdate", "[]", {"ok", "error"}, false},
      {"tavrin_serverStatus", "[]", {}, false},
      {"tavrin_openURL", R"(["file:///etc/passwd"])", {"ok", "error", "code"}, false},
      {"tavrin_sync", "[false]", {"ok"}, true},
      {"tavrin_exportDiagnostics", "[]", {"ok", "path"}, true},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    // The handler itself must succeed even where the operation failed; the failure is inside the
    // answer.
    ASSERT_TRUE(answer) << c.name;
    if (c.keys.empty()) {
      EXPECT_TRUE(answer->is_null()) << c.name << ": " << core::Dump(*answer);
      // A null answer has no keys and no "ok" to look at.
      continue;
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer->items()) keys.push_back(k);
    // The answers are ordered JSON, so this compares the order of the keys as well as their names.
    EXPECT_EQ(keys, c.keys) << c.name << ": " << core::Dump(*answer);
    EXPECT_EQ((*answer)["ok"], c.ok) << c.name;
  }
  EXPECT_EQ((*call("tavrin_restoreConfigs", "[]"))["count"], 0);
  EXPECT_EQ(laterHides, 0);  // a failed launch never hides the window

  auto state = call("tavrin_getState", "[]");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["version"], "1.2.2");
  // Without the site the answer is still an object, not null as for the server status.
  EXPECT_TRUE(call("tavrin_modDocs", "[]")->is_object());
  EXPECT_EQ(call("tavrin_chatHistory", "[]")->size(), 3u);
}

TEST_F(OperationsTest, AnUnchangedStatusErrorIsLoggedOnce) {
  const auto logFile = user.box / "data" / "launcher.log";
  // Counts how often "status: " stands in the launcher's log; a file that cannot be read counts as
  // 0.
  auto count = [&] {
    std::string text = core::ReadFile(logFile).value_or("");
    size_t n = 0;
    for (size_t at = text.find("status: "); at != std::string::npos; at = text.find("status: ", at + 1)) ++n;
    return n;
  };
  // Three calls fail in the same way and each answers null, but only the first may add to the log.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(call("tavrin_serverStatus", "[]")->is_null());
  EXPECT_EQ(count(), 1u);
}

// Wrong kinds and wrong counts must be refused before the operation's own code runs, so the Result
// itself is the error and there is no answer with "ok" false.
TEST_F(OperationsTest, ACallThatDoesNotFitRunsNothing) {
  EXPECT_FALSE(call("tavrin_setSetting", R"(["lang"])"));
  EXPECT_FALSE(call("tavrin_setSetting", R"([1, "en"])"));
  EXPECT_FALSE(call("tavrin_setPassword", "[42]"));
  EXPECT_FALSE(call("tavrin_quit", "[true]"));
  EXPECT_FALSE(call("tavrin_sync", R"(["yes"])"));
  EXPECT_FALSE(call("tavrin_play", "[]"));
  EXPECT_FALSE(call("tavrin_open", "[1]"));
  EXPECT_FALSE(call("tavrin_update", "[null]"));
  // The refused calls include setting changes, so settings equal to the defaults show that none of
  // them took effect, not even in part.
  EXPECT_EQ(a->Settings(), app::Settings{});
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tavrin::launcher
