/*
 * Brings the site's live data to the page: the server status, the chat and the mod descriptions.
 * The status loop in StartFeeds runs only while the window is shown; each round goes through
 * StatusForPage and ServerStatus to reshapeStatus, and a record is emitted when it differs from
 * the last one sent. The last good status and its validators are kept under siteMu and change
 * together, since a 304 is answered from that copy. makeChat has to run before StartFeeds and
 * ChatHistory, which use the client it creates.
 */
#include "app/status.hpp"

#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/pacing.hpp"
#include "core/path.hpp"

namespace tavrin::app {

using core::Json;
using core::OrderedJson;

namespace {

// The size of this list is also the "bosses_total" sent to the page, so a key added here raises
// both the total and what can be counted.
constexpr std::array<std::string_view, 8> kBossKeys = {
    "defeated_eikthyr", "defeated_gdking",      "defeated_bonemass", "defeated_dragon",
    "defeated_goblinking", "defeated_queen", "defeated_fader",    "defeated_frozenking"};

// A member that is an object, or an empty object when it is absent or of another type.
const Json& object(const Json& doc, std::string_view key) {
  // Static because the function returns a reference: a local object would be gone by the time the
  // caller reads it.
  static const Json empty = Json::object();
  const Json& v = core::Member(doc, key);
  return v.is_object() ? v : empty;
}

// A member passed through unchanged; null when absent.
OrderedJson same(const Json& doc, std::string_view key) { return OrderedJson(core::Member(doc, key)); }

// Entries may be objects, passed on whole, or bare names, which are wrapped: "Olaf" becomes
// {"name": "Olaf"}. Entries of other types are dropped.
OrderedJson players(const Json& online) {
  OrderedJson out = OrderedJson::array();
  if (online.is_array()) {
    for (const auto& p : online) {
      if (p.is_object()) {
        out.push_back(OrderedJson(p));
      } else if (p.is_string()) {
        out.push_back({{"name", p}});
      }
    }
  }
  // Null stands both for an empty list and for a member that is not a list.
  return out.empty() ? OrderedJson() : out;
}

// Strings outside kBossKeys are not counted: ["defeated_eikthyr", "defeated_queen", "other"] gives
// 2.
int bossesDefeated(const Json& bosses) {
  if (!bosses.is_array()) return 0;
  return static_cast<int>(std::count_if(bosses.begin(), bosses.end(), [](const Json& b) {
    return b.is_string() && std::find(kBossKeys.begin(), kBossKeys.end(), b.get_ref<const std::string&>()) != kBossKeys.end();
  }));
}

// A status or document answer worth reading: a whole one, or 304 for the copy kept.
core::Result<void> wholeOrUnchanged(const core::Response& res) {
  if (res.status != 200 && res.status != 304) return core::Failf("HTTP {}", res.statusLine);
  return {};
}

}  // namespace

// Sections or members that are absent do not fail the reshaping. An empty document {} gives online
// false, a count of 0, 0 of 8 bosses, raids true and null for the values passed through.
OrderedJson reshapeStatus(const Json& doc) {
  const Json& server = object(doc, "server");
  // This local hides the function of the same name, which is why the call below is written
  // app::players.
  const Json& players = object(doc, "players");
  const Json& world = object(doc, "world");
  const Json& count = core::Member(players, "count");
  const Json& preset = core::Member(world, "preset");
  const Json& online = core::Member(server, "online");
  return {
      {"server",
       {{"online", online.is_boolean() && online.get<bool>()},
        {"version", same(server, "version")},
        {"max_players", same(server, "max_players")},
        {"buildid", same(server, "buildid")},
        {"client_buildid", same(server, "client_buildid")}}},
      {"players", {{"count", count.is_number() ? OrderedJson(count) : OrderedJson(0)}, {"online", app::players(core::Member(players, "online"))}}},
      {"world",
       {{"day", same(world, "day")},
        {"seed", same(world, "seed")},
        {"built_pieces", same(world, "built_pieces")},
        {"time_frac", same(world, "time_frac")},
        {"season", same(world, "season")},
        {"bosses_defeated", bossesDefeated(core::Member(world, "bosses"))},
        {"bosses_total", static_cast<int>(kBossKeys.size())},
        {"raids", !(preset.is_string() && preset.get_ref<const std::string&>().find("raids_none") != std::string::npos)}}},
      {"maintenance", same(doc, "maintenance")},
      {"save", {{"last_at", same(object(doc, "save"), "last_at")}}},
      {"perf", {{"fps", same(object(doc, "perf"), "fps")}}},
  };
}

core::Result<OrderedJson> App::ServerStatus(const core::Context& ctx) {
  core::Request request{.url = cfg.StatusURL};
  {
    std::lock_guard lock(siteMu);
    // Validators go out only with a record in hand; without one a 304 could not be answered.
    if (status.kept) status.tag.AddTo(request.headers);
  }
  const core::Context limited = ctx.WithTimeout(StatusTimeout);
  std::chrono::seconds asked{0};
  auto body = client->Fetch(limited, request, kStatusLimit, [&asked](const core::Response& res) {
    // Noted before the status is judged, so that the wait a refusing site asks for is not lost
    // with the error.
    asked = res.retryAfter;
    return wholeOrUnchanged(res);
  });
  limited.Cancel();
  std::lock_guard lock(siteMu);
  // Stored ahead of the failure return because StartFeeds feeds it to the backoff. It is zero when
  // no response came, which clears an older wait.
  status.asked = asked;
  if (!body) return core::Fail(body.error());
  if (body->response.status == 304) {
    // Asked without validators, a 304 answers nothing.
    if (!status.kept) return core::Failf("HTTP {}", body->response.statusLine);
    return *status.kept;
  }
  auto doc = core::ParseJson(body->data);
  if (!doc) return core::Fail(doc.error());
  if (!doc->is_object()) return core::Failf("json: cannot unmarshal {} into the status document", core::TypeName(*doc));
  // Reached only with a parsed object, so a bad body leaves the previous record and its validators
  // in place as a matching pair.
  status.kept = reshapeStatus(*doc);
  status.tag = core::Validators::Of(body->response);
  return *status.kept;
}

// A failure reaches the caller as null, which the loop in StartFeeds takes as its sign to back
// off.
OrderedJson App::StatusForPage(const core::Context& ctx) {
  auto record = ServerStatus(ctx);
  std::string text = record ? std::string() : record.error().Message();
  {
    // A site that stays down writes one line, not one per request.
    std::lock_guard lock(siteMu);
    // Success has an empty text and so clears the remembered error. The answers 503, 503, good,
    // 503 therefore write two lines: the first and the last.
    if (text == status.error) text.clear();
    else status.error = text;
  }
  if (!text.empty()) processLog(fmt::format("status: {}", text));
  return record ? std::move(*record) : OrderedJson(nullptr);
}

void App::StartFeeds() {
  go([this](const core::Context& ctx) { chat->Run(ctx); });
  go([this](const core::Context& ctx) {
    core::Backoff backoff(timing.statusEvery, timing.statusCeiling);
    // Starts as null, so the first good record always differs and is emitted. A failed round
    // leaves it alone: the same record after an outage is not sent again.
    OrderedJson shown;
    while (auto watching = presence.WhileShown()) {
      OrderedJson record = StatusForPage(*watching);
      if (ctx.Done()) return;
      // Hidden meanwhile: asked again as soon as the window is shown.
      if (watching->Done()) continue;
      // The pause after a good answer; a failure replaces it with the backoff's, which takes the
      // site's requested wait into account.
      core::Millis pause = core::Jittered(timing.statusEvery);
      if (record.is_null()) {
        std::lock_guard lock(siteMu);
        pause = backoff.Next(status.asked);
      } else {
        // One good answer ends the series of failures, so the next one starts again from the first
        // step.
        backoff.Reset();
        if (record != shown) emit("server", record);
        shown = std::move(record);
      }
      watching->Sleep(pause);
    }
  });
}

// The same presence object is handed to the chat client in makeChat, so one call informs both
// feeds.
void App::SetShown(bool shown) { presence.Set(shown); }

// Always returns an object: the fresh document, else the one from the cache file, else an empty
// one. The cache is read first because it decides whether validators may be sent.
Json App::ModDocs() {
  const fs::path file = root / core::PathFromUtf8(kModDocsFile);
  std::optional<Json> cached;
  if (auto text = core::ReadFile(file)) {
    if (auto doc = core::ParseJson(*text); doc && doc->is_object()) cached = std::move(*doc);
  }
  core::Request request{.url = cfg.SiteURL + std::string(kModDocsPath)};
  {
    // The validators describe the cache only while it holds a document.
    std::lock_guard lock(siteMu);
    if (cached) docsTag.AddTo(request.headers);
  }
  auto ctx = life.WithTimeout(ModDocsTimeout);
  auto body = client->Fetch(ctx, request, kModDocsLimit, wholeOrUnchanged);
  ctx.Cancel();
  // Only a whole answer that is a JSON object replaces the cache: an error page, a cut or over-long body,
  // or a "null" would otherwise take the place of good descriptions. A 304 leaves it as it is.
  if (body && body->response.status == 200 && !body->truncated) {
    auto doc = core::ParseJson(body->data);
    if (doc && doc->is_object()) {
      if (auto written = core::WriteFileAtomic(file, body->data, fs::perms(0644)); !written) {
        // After a failed write the older cached document is returned and docsTag stays as it was,
        // so the validators still do not claim the new document for the old file.
        processLog(fmt::format("mod docs: {}", written.error().Message()));
      } else {
        std::lock_guard lock(siteMu);
        docsTag = core::Validators::Of(body->response);
        return std::move(*doc);
      }
    }
  }
  return cached ? std::move(*cached) : Json::object();
}

chat::Snapshot App::ChatHistory() const { return chat->History(); }

void App::makeChat() {
  chat = std::make_unique<chat::Client>();
  chat->URL = cfg.SiteURL + std::string(kChatPath);
  // Asked through a callback that reads the settings under mu, so a changed password is picked up
  // without making a new client.
  chat->Password = [this] {
    std::lock_guard lock(mu);
    return settings.Password;
  };
  chat->OnLines = [this](const std::vector<chat::Line>& lines, bool backlog) {
    emit("chat", OrderedJson{{"messages", chat::ToJson(lines)}, {"backlog", backlog}});
  };
  chat->OnState = [this](bool connected, const std::string& text) {
    emit("chat_state", OrderedJson{{"connected", connected}, {"error", text}});
  };
  // The client gets a pointer, not a copy: presence must outlive it.
  chat->Shown = &presence;
}

}  // namespace tavrin::app
