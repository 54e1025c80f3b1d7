#pragma once
// The chat client: long-polls the community site's chat service for new lines of the game server's chat,
// keeps the most recent ones and hands every new batch and every change of its connection state to hooks.
// The service admits only players who know the server password, sent as a bearer token.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/pacing.hpp"

namespace tavrin::chat {

// One chat line, as the service sends it and as the page receives it.
struct Line {
  std::int64_t Seq = 0;  // the line's number in the service's history
  std::string TS;        // the time, as the service writes it (ISO-8601 UTC)
  std::string Kind;      // "shout" or another kind
  std::string Name;      // the speaking player
  std::string Text;

  bool operator==(const Line&) const = default;
};

// The connection state with a copy of the kept history, oldest first.
struct Snapshot {
  bool Connected = false;
  std::string Error;  // the state text; empty when connected or before the first answer
  std::vector<Line> Messages;
};

// {"seq", "ts", "kind", "name", "text"}
core::OrderedJson ToJson(const Line& line);
// {"connected", "error", "messages"}; "messages" is null when there are none.
core::OrderedJson ToJson(const Snapshot& snapshot);
core::OrderedJson ToJson(const std::vector<Line>& lines);

// One answer of the service: its current sequence number and the lines after the cursor.
struct Answer {
  std::int64_t Seq = 0;
  std::vector<Line> Messages;
};

// Decodes an answer: a JSON object with "seq" and "messages" (members missing or null stay empty).
core::Result<Answer> ParseAnswer(std::string_view bytes);

// The two failures of a poll that the loop tells apart by their text.
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kRestarted = "chat history restarted";
// The state text while no password is set.
inline constexpr std::string_view kNoPassword = "no_password";

class Client {
 public:
  using Duration = std::chrono::milliseconds;

  static constexpr std::size_t kMaxAnswer = 1 << 20;  // the most of an answer that is read
  static constexpr std::size_t kHistoryLines = 300;

  std::string URL;                                            // the service's base, ending in "chat/v1/"
  std::function<std::string()> Password;                      // the current password; empty when none is set
  std::function<void(const std::vector<Line>&, bool backlog)> OnLines;  // each non-empty batch
  std::function<void(bool connected, const std::string& text)> OnState;  // each change of state

  Duration RequestTimeout{std::chrono::seconds(40)};  // overall limit of one request
  std::chrono::seconds LongPoll{25};                  // how long the service may hold a request ("wait")
  // An answer with nothing new that comes sooner than this was not held open (a proxy that answers at
  // once, a service that repeats what it sent before): the next poll then waits the retry delay instead
  // of following at once.
  Duration QuickAnswer{std::chrono::seconds(5)};
  Duration FirstRetry{std::chrono::seconds(2)};      // the first wait after a failure (jittered)
  Duration RetryCeiling{std::chrono::seconds(30)};   // the wait doubles after each failure up to this
  Duration RefusedWait{std::chrono::seconds(30)};    // the wait after the password was refused
  Duration NoPasswordWait{std::chrono::seconds(5)};  // how often a missing password is looked at again
  // A new line answers every client's held poll at once: after a batch of lines the next poll waits a
  // random part of this, so that they do not all come back in the same moment. Lines said meanwhile
  // come with that poll.
  Duration Settle{std::chrono::seconds(5)};

  // While set, the client polls only while the window is shown: a hide ends the request held open, a
  // show polls again at once from the cursor.
  const core::Presence* Shown = nullptr;

  // Polls until the context ends; every failure becomes a state and a wait (at least what the service
  // asked for with "Retry-After"), never the end of the loop.
  void Run(const core::Context& ctx);

  // A copy of the history with the current state.
  Snapshot History() const;

  // One request: the lines after the cursor (lines of the answer at or below it are dropped). Fails with kUnauthorized for a refused password (or one that
  // cannot travel in a header), with kRestarted when the service's history went back (the cursor is then
  // 0 again), with "HTTP <status line>" for another status, or with the transport or decoding error.
  core::Result<std::vector<Line>> poll(const core::Context& ctx, const std::string& password);
  // Records the state and calls OnState when it changed.
  void setState(bool connected, const std::string& text);

 private:
  std::int64_t cursor() const;

  std::unique_ptr<core::HttpClient> http;  // made by Run
  std::chrono::seconds asked{0};           // the wait the last answer asked for; used by Run's thread only

  mutable std::mutex mu;  // guards the four members below; never held while a hook runs
  std::deque<Line> history;
  std::int64_t after = 0;
  bool connected = false;
  std::string lastErr;
};

}  // namespace tavrin::chat
