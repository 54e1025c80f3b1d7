/*
 * Keeps a chat feed current by long polling: Run asks through poll for the lines after a cursor,
 * appends them to a bounded history and hands them to OnLines. poll turns an answer into lines and
 * moves the cursor; its error text tells Run whether to start over, wait for a better password or
 * back off. The cursor, connection state and history are shared under mu, which is released before
 * the callbacks run and while a request is held.
 */
#include "chat/chat.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavrin::chat {

using core::Json;
using core::OrderedJson;
using core::Result;

namespace {

// A null item becomes a default Line, but any other non-object, or a member that core::Get
// rejects, makes ParseAnswer fail the whole answer.
Result<Line> decodeLine(const Json& item) {
  Line line;
  if (item.is_null()) return line;
  if (!item.is_object())
    return core::Failf("json: cannot unmarshal {} into field \"messages\" of type chat.Line", core::TypeName(item));
  if (auto r = core::Get(item, "seq", line.Seq); !r) return core::Fail(r.error());
  if (auto r = core::Get(item, "ts", line.TS); !r) return core::Fail(r.error());
  if (auto r = core::Get(item, "kind", line.Kind); !r) return core::Fail(r.error());
  if (auto r = core::Get(item, "name", line.Name); !r) return core::Fail(r.error());
  if (auto r = core::Get(item, "text", line.Text); !r) return core::Fail(r.error());
  return line;
}

}  // namespace

OrderedJson ToJson(const Line& line) {
  return {{"seq", line.Seq}, {"ts", line.TS}, {"kind", line.Kind}, {"name", line.Name}, {"text", line.Text}};
}

OrderedJson ToJson(const std::vector<Line>& lines) {
  OrderedJson out = OrderedJson::array();
  for (const auto& line : lines) out.push_back(ToJson(line));
  return out;
}

// With no messages this writes null, while the vector overload writes an empty array, so a reader
// of the snapshot must accept null.
OrderedJson ToJson(const Snapshot& snapshot) {
  return {{"connected", snapshot.Connected},
          {"error", snapshot.Error},
          {"messages", snapshot.Messages.empty() ? OrderedJson() : ToJson(snapshot.Messages)}};
}

Result<Answer> ParseAnswer(std::string_view bytes) {
  auto doc = core::ParseJson(bytes);
  if (!doc) return core::Fail(doc.error());
  if (!doc->is_object()) return core::Failf("json: cannot unmarshal {} into the chat answer", core::TypeName(*doc));
  Answer answer;
  if (auto r = core::Get(*doc, "seq", answer.Seq); !r) return core::Fail(r.error());
  const Json& messages = core::Member(*doc, "messages");
  if (messages.is_null()) return answer;
  if (!messages.is_array())
    return core::Failf("json: cannot unmarshal {} into field \"messages\" of type []chat.Line", core::TypeName(messages));
  answer.Messages.reserve(messages.size());
  for (const auto& item : messages) {
    auto line = decodeLine(item);
    if (!line) return core::Fail(line.error());
    answer.Messages.push_back(std::move(*line));
  }
  return answer;
}

std::int64_t Client::cursor() const {
  std::lock_guard lock(mu);
  return after;
}

// Needs the HTTP client that Run creates. The cursor is read once, so the request, the restart
// check and the duplicate filter all work from the same number.
Result<std::vector<Line>> Client::poll(const core::Context& ctx, const std::string& password) {
  const std::int64_t from = cursor();
  // A password that cannot travel in a header is never sent; to the player it reads as refused.
  if (!core::ValidHeaderValue(password)) return core::Fail(core::Error(std::string(kUnauthorized)));

  core::Request request{.url = fmt::format("{}messages?after={}&wait={}", URL, from, LongPoll.count()),
                        .headers = {{"Authorization", "Bearer " + password}}};
  // Cleared first, so that a request failing before any response does not leave Run with the
  // previous answer's retry delay.
  asked = std::chrono::seconds{0};
  auto body = http->Fetch(ctx, request, kMaxAnswer, [this](const core::Response& res) -> Result<void> {
    asked = res.retryAfter;
    if (res.status == 401) return core::Fail(core::Error(std::string(kUnauthorized)));
    if (res.status != 200) return core::Failf("HTTP {}", res.statusLine);
    return {};
  });
  if (!body) return core::Fail(body.error());
  auto answer = ParseAnswer(body->data);
  if (!answer) return core::Fail(answer.error());

  std::lock_guard lock(mu);
  // A sequence below the cursor means the service began counting again: with a cursor of 120 and
  // an answer of 15, this answer's lines are dropped and the cursor returns to 0, so that Run
  // fetches from the start.
  if (answer->Seq < from) {
    after = 0;
    return core::Fail(core::Error(std::string(kRestarted)));
  }
  if (answer->Seq > after) after = answer->Seq;
  // A service (or a cache before it) that does not heed the cursor repeats lines the page already has.
  std::erase_if(answer->Messages, [from](const Line& line) { return line.Seq <= from; });
  return std::move(answer->Messages);
}

// An unchanged state returns early, so repeated failures with the same text reach OnState once.
void Client::setState(bool nowConnected, const std::string& text) {
  {
    std::lock_guard lock(mu);
    if (connected == nowConnected && lastErr == text) return;
    connected = nowConnected;
    lastErr = text;
  }
  if (OnState) OnState(nowConnected, text);
}

Snapshot Client::History() const {
  std::lock_guard lock(mu);
  return Snapshot{.Connected = connected, .Error = lastErr, .Messages = {history.begin(), history.end()}};
}

void Client::Run(const core::Context& ctx) {
  http = std::make_unique<core::HttpClient>(RequestTimeout);
  core::Backoff retry(FirstRetry, RetryCeiling);
  bool backlog = true;
  while (!ctx.Done()) {
    // While the window is hidden nothing is asked; `run` ends when it is hidden.
    core::Context run = ctx;
    if (Shown) {
      auto watching = Shown->WhileShown();
      if (!watching) return;
      run = *watching;
    }
    // Read afresh each round, so a password entered or corrected later is used without restarting
    // Run.
    std::string password = Password ? Password() : std::string();
    if (password.empty()) {
      setState(false, std::string(kNoPassword));
      run.Sleep(NoPasswordWait);
      continue;
    }

    // Must be read before poll, which itself sets the cursor to 0 on a restart.
    const bool fromStart = cursor() == 0;
    const auto sent = std::chrono::steady_clock::now();
    auto lines = poll(run, password);
    if (ctx.Done()) return;
    if (run.Done() && !lines) continue;  // hidden while the request was held: asked again once shown

    if (!lines) {
      const std::string& why = lines.error().Message();
      if (why == kRestarted) {
        backlog = true;
        // Fetching from 0 again at once is the point, unless the cursor was 0 already: the service then
        // answers a sequence below 0, and asking again at once would only spin.
        if (fromStart) run.Sleep(retry.Next(asked));
        continue;
      }
      // A refused password waits a jittered fixed time, or the service's own delay if longer, and
      // leaves the growing backoff untouched.
      if (why == kUnauthorized) {
        setState(false, why);
        run.Sleep(std::max<Duration>(core::Jittered(RefusedWait), asked));
        continue;
      }
      setState(false, why);
      run.Sleep(retry.Next(asked));
      continue;
    }

    setState(true, "");
    if (!lines->empty()) {
      {
        std::lock_guard lock(mu);
        history.insert(history.end(), lines->begin(), lines->end());
        while (history.size() > kHistoryLines) history.pop_front();
      }
      if (OnLines) OnLines(*lines, backlog);
    }
    // After a success the next failure starts again from the shortest wait, and later lines count
    // as new, even if this answer was empty.
    retry.Reset();
    backlog = false;
    if (!lines->empty()) {
      run.Sleep(core::Jittered(Settle / 2, 1.0));
    } else if (std::chrono::steady_clock::now() - sent < QuickAnswer) {
      // An empty answer this quick was not held by the service, so without a pause the loop would
      // spin; one that was held is followed by the next request at once.
      run.Sleep(std::max<Duration>(core::Jittered(FirstRetry), asked));
    }
  }
}

}  // namespace tavrin::chat
