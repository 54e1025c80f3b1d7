/*
 * Serves the sample pack, a chat and a server status over HTTP on the loopback interface. The
 * constructor builds what stays fixed (archives, manifests, documents), which handlers read
 * without a lock; switches, players, chat lines and the published status change at run time under
 * mu_. A request first meets the pre-routing handler, which applies "slow" and "down", then a
 * route that answers from this state. Meanwhile the tick loop, on its own thread, moves players
 * and chat on and republishes the status. A shared condition variable wakes held polls on a new
 * line, and everything that waits when the site stops.
 */
#include "site.hpp"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "map_page.hpp"
#include "pack.hpp"
#include "support/signing.hpp"

namespace tavrin::sample {

namespace {

using Clock = std::chrono::system_clock;

// Beyond this the oldest line is dropped, so a client that is further behind gets just the kept
// ones.
constexpr std::size_t kKeptLines = 200;
// The largest piece an archive is sent in, and so the step of the "slow" trickle: at 256 KiB/s
// each full piece waits 62 ms.
constexpr std::size_t kChunk = 16 * 1024;

std::int64_t unixNow() { return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count(); }

// "2026-10-13T09:12:03.120Z"
std::string isoTime(Clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", fmt::gmtime(Clock::to_time_t(at)), ms);
}

struct Talker {
  const char* name;
  const char* biome;
};
// Serves as both the players and the chat's speakers. The constructor puts the first four online,
// so it needs at least four entries.
constexpr Talker kRoster[] = {
    {"Ragnar", "Луга"},     {"Astrid", "Чёрный лес"}, {"Bjorn", "Болота"},   {"Sigrun", "Горы"},   {"Ulf", "Равнины"},
    {"Freya", "Мглистые земли"}, {"Halvard", "Океан"}, {"Ingrid", "Пепельные земли"}, {"Torvald", "Луга"},
};
constexpr const char* kBiomes[] = {"Луга", "Чёрный лес", "Болота", "Горы", "Равнины", "Мглистые земли", "Океан"};

struct Said {
  const char* kind;
  const char* text;
};
// Said in this order, over and over. With 14 lines and 9 speakers, the same line comes from the
// same speaker again after 126 lines.
constexpr Said kChat[] = {
    {"say", "Всем привет!"},
    {"say", "Кто-нибудь видел тролля у южного портала?"},
    {"shout", "Нужна помощь на болотах, нас зажали драугры!"},
    {"say", "Иду, держитесь"},
    {"say", "gg, Bonemass down"},
    {"say", "Продам железо за серебро"},
    {"shout", "Рейд на Моддера в субботу в 20:00, сбор у главного дома"},
    {"say", "А где взять семена лука?"},
    {"say", "У торговца в Чёрном лесу"},
    {"say", "Кто строит мост через реку? Красиво вышло"},
    {"say", "anyone up for the Mistlands?"},
    {"shout", "Портал в Равнины снова работает"},
    {"say", "Спасибо за рыбу!"},
    {"say", "Осторожно, ночью волки"},
};

// Answers a document as a web server does: with an "ETag" of its bytes, and 304 without a body to a
// request that names that tag.
void document(const httplib::Request& req, httplib::Response& res, const std::string& body, const char* type) {
  // The quotes belong to the tag's syntax, and the comparison below is with the whole quoted
  // value. A request without the header yields an empty string, which never equals it.
  const std::string tag = "\"" + core::Sha256Hex(body).substr(0, 16) + "\"";
  res.set_header("ETag", tag);
  if (req.get_header_value("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  res.set_content(body, type);
}

// When the request that this serving thread answers arrived.
thread_local std::chrono::steady_clock::time_point arrived;

// The bytes of an exchange as they went over the wire, near enough: both heads and the bodies.
std::size_t wireBytes(const httplib::Request& req, const httplib::Response& res) {
  // The 12 are two spaces, "HTTP/1.1" and the line break; the 4 for each header are ": " and its
  // line break.
  std::size_t n = req.method.size() + req.target.size() + 12 + req.body.size();
  for (const auto& [k, v] : req.headers) n += k.size() + v.size() + 4;
  n += 32 + res.body.size();  // the status line, about so long
  for (const auto& [k, v] : res.headers) n += k.size() + v.size() + 4;
  return n + 2;
}

}  // namespace

// opt_ is declared before switches_ and rng_, so they can be initialised from it; the parameter is
// moved from by then. No thread runs yet, so say() and publishStatus() are called here without
// mu_.
Site::Site(Options options) : opt_(std::move(options)), switches_(opt_.switches), rng_(opt_.seed) {
  SamplePack pack = BuildPack();
  // The map is not changed after this, which lets archive() keep a reference to an entry for the
  // length of a download.
  archives_ = std::move(pack.archives);
  docs_ = std::move(pack.docs);
  // Index 0 is the current version and 1 the next, as manifest() picks them by "new_pack".
  for (int i = 0; i < 2; ++i) manifests_[i] = core::Dump(manifest::ToJson(i ? pack.next : pack.current), 1);
  loaderDoorstop3_ = pack.loaderDoorstop3;
  // A file that cannot be opened leaves the bytes empty, just as no file does: the launcher route
  // then answers 404 and the manifest carries no checksum.
  if (!opt_.launcherFile.empty()) {
    std::ifstream in(opt_.launcherFile, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    launcherBytes_ = bytes.str();
  }
  // Two accounts with characters on the server, keyed as the site keys them (SHA-256 of the Steam ID).
  characters_ = core::Dump(
      core::OrderedJson{{"accounts",
                         {{core::Sha256Hex("76561198000000001"), {"Bjorn", "Astrid"}},
                          {core::Sha256Hex("76561198000000002"), {"Ragnar"}}}}},
      1);

  // The first players and the chat's recent past.
  const std::int64_t now = unixNow();
  for (const auto& t : kRoster) players_.push_back({t.name, t.biome, 0, false});
  for (std::size_t i = 0; i < 4; ++i) {
    players_[i].online = true;
    // Online for 5, 22, 39 and 56 minutes.
    players_[i].since = now - 60 * static_cast<std::int64_t>(5 + 17 * i);
  }
  // say() stamps the lines with the present moment, so the loop below spreads them into the past,
  // three minutes apart: the oldest of the eight 24 minutes ago, the newest 3.
  for (int i = 0; i < 8; ++i) say();
  const auto past = Clock::now();
  for (std::size_t i = 0; i < lines_.size(); ++i)
    lines_[i]["ts"] = isoTime(past - std::chrono::minutes(3 * static_cast<int>(lines_.size() - i)));
  // Gives stats.json a document before the first tick.
  publishStatus();
}

Site::~Site() { Stop(); }

std::string Site::URL() const { return fmt::format("http://127.0.0.1:{}/", port_); }

// The port is bound before either thread exists, so a failure returns with nothing to join, and
// handlers can read port_ without mu_. It returns once the server is running, so that a Stop()
// right afterwards has a running server to stop.
core::Result<void> Site::Start() {
  server_ = std::make_unique<httplib::Server>();
  server_->set_keep_alive_max_count(1);  // a held long poll never keeps a connection from the next client
  server_->new_task_queue = [threads = opt_.servingThreads] { return new httplib::ThreadPool(threads); };
  routes();
  // The logger runs on the thread that served the request, so the thread-local arrival time it
  // reads is that request's own.
  if (opt_.onAnswer)
    server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      opt_.onAnswer(req.path, res.status, wireBytes(req, res), arrived);
    });
  if (opt_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", opt_.port) ? opt_.port : -1;
  }
  if (port_ <= 0) return core::Failf("cannot listen on 127.0.0.1:{}", opt_.port);
  serving_ = std::thread([this] { server_->listen_after_bind(); });
  ticking_ = std::thread([this] { tickLoop(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// The flag and the wake-up come first: held polls and paused answers occupy serving threads, and
// joining the server would otherwise wait for them to time out. A second call, such as the
// destructor's after an explicit one, finds nothing left to join. stopping_ is never reset, so a
// Site runs once.
void Site::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (serving_.joinable()) serving_.join();
  if (ticking_.joinable()) ticking_.join();
}

// The wait returns the predicate's value, true when stopping, hence the negation. A notification
// for a new chat line does not shorten it, since the predicate is checked again. It takes mu_
// itself, so the caller must not hold it.
bool Site::pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

Switches Site::Get() const {
  std::lock_guard lock(mu_);
  return switches_;
}

bool Site::Set(std::string_view name, bool on) {
  {
    std::lock_guard lock(mu_);
    bool Switches::*field = nullptr;
    if (name == "slow") field = &Switches::slow;
    if (name == "down") field = &Switches::down;
    if (name == "corrupt") field = &Switches::corrupt;
    if (name == "new_pack") field = &Switches::newPack;
    if (name == "new_launcher") field = &Switches::newLauncher;
    if (name == "offline") field = &Switches::offline;
    if (name == "tampered") field = &Switches::tampered;
    if (name == "doorstop3") field = &Switches::doorstop3;
    if (!field) return false;
    switches_.*field = on;
    // Shows "offline" in stats.json at once instead of at the next tick.
    publishStatus();
  }
  cv_.notify_all();
  return true;
}

Json Site::SwitchesJson() const {
  std::lock_guard lock(mu_);
  const Switches& s = switches_;
  return {{"slow", s.slow},         {"down", s.down},       {"corrupt", s.corrupt},
          {"new_pack", s.newPack},  {"new_launcher", s.newLauncher}, {"offline", s.offline}, {"tampered", s.tampered},
          {"doorstop3", s.doorstop3},
          {"archives_served", archivesServed_}};
}

std::string Site::Manifest() const { return manifest(Get().tampered); }

// Signs the manifest without the tampering, so with "tampered" on it does not match the served
// one. Otherwise both calls must produce identical bytes, so nothing that varies with time may go
// into manifest().
std::string Site::Signature(std::string_view channel) const {
  return testing::TestKey().Sign(manifest(false), testing::TrustedComment(unixNow(), channel));
}

// Parses the stored text afresh on each call, so the changes below never reach the stored
// versions. The URLs contain port_, so the result is usable only after Start().
std::string Site::manifest(bool tamper) const {
  const Switches s = Get();
  auto m = manifest::Parse(manifests_[s.newPack ? 1 : 0]);
  // Swapped in before OnSite(), so that this package's URL is made absolute with the rest.
  if (s.doorstop3) m->Loader = loaderDoorstop3_;
  const std::string base = fmt::format("http://127.0.0.1:{}", port_);
  manifest::Manifest out = OnSite(*m, base);
  const std::string latest = s.newLauncher ? NextMinor(opt_.launcherVersion) : opt_.launcherVersion;
  out.Launcher = {.MinVersion = "1.0.0", .LatestVersion = latest, .URL = base + "/launcher/TavrinPlusLauncher-" + latest,
                  // Without a build to serve there is no checksum either, and the launcher refuses the update.
                  .SHA256 = launcherBytes_.empty() ? "" : core::Sha256Hex(launcherBytes_)};
  // The build it serves is the demo's, whichever system that is: it stands for both programs.
  out.Launcher.Linux = manifest::Program{.URL = out.Launcher.URL, .SHA256 = out.Launcher.SHA256};
  if (tamper) out.Server.Host = "203.0.113.66";
  return core::Dump(manifest::ToJson(out), 1);
}

void Site::routes() {
  auto& srv = *server_;
  // Every answer but the switches' own goes through the switches first.
  srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Taken before the "slow" wait, so the time measured from it includes the delay.
    arrived = std::chrono::steady_clock::now();
    // The switches stay reachable while the site is "down"; otherwise that one could not be turned
    // off over HTTP.
    if (req.path == "/admin") return httplib::Server::HandlerResponse::Unhandled;
    const Switches s = Get();
    // Checked before "down", so with both on the 503 comes late. A pause cut short means the site
    // is stopping.
    if (s.slow && !pause(opt_.timing.slowDelay)) {
      res.status = 503;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (s.down) {
      res.status = 503;
      res.set_content("the site is down for maintenance\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  srv.Get("/admin", [this](const httplib::Request& req, httplib::Response& res) {
    // Applied one by one: an unknown name ends the request with 400, but those set before it stay
    // set. Values other than "1", "true" and "on" turn a switch off; with no parameters the
    // request just reports the state.
    for (const auto& [name, value] : req.params) {
      if (!Set(name, value == "1" || value == "true" || value == "on")) {
        res.status = 400;
        res.set_content("unknown switch " + name + "\n", "text/plain");
        return;
      }
    }
    res.set_content(SwitchesJson().dump() + "\n", "application/json");
  });

  for (const char* path : {"/modpack/manifest.json", "/modpack-stand/manifest.json"})
    srv.Get(path, [this](const httplib::Request& req, httplib::Response& res) { document(req, res, Manifest(), "application/json"); });
  for (const auto& [path, channel] : {std::pair{"/modpack/manifest.json.minisig", "main"}, std::pair{"/modpack-stand/manifest.json.minisig", "stand"}})
    srv.Get(path, [this, channel](const httplib::Request& req, httplib::Response& res) { document(req, res, Signature(channel), "text/plain"); });
  for (const char* path : {"/modpack/characters.json", "/modpack-stand/characters.json"})
    srv.Get(path, [this](const httplib::Request& req, httplib::Response& res) { document(req, res, characters_, "application/json"); });
  srv.Get("/modpack/mods.ru.json", [this](const httplib::Request& req, httplib::Response& res) {
    document(req, res, docs_, "application/json; charset=utf-8");
  });
  srv.Get("/packages/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    auto it = archives_.find(req.path);
    if (it == archives_.end()) {
      res.status = 404;
      return;
    }
    archive(it->second, req, res);
  });
  srv.Get("/launcher/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    // Must give the same name as the URL in manifest(): "1.2.2" is offered as "1.3.0". While
    // "new_launcher" is off, the manifest's URL names the current build, which gets 404 here.
    const std::string latest = NextMinor(opt_.launcherVersion);
    if (launcherBytes_.empty() || !Get().newLauncher || req.path != "/launcher/TavrinPlusLauncher-" + latest) {
      res.status = 404;
      return;
    }
    res.set_content(launcherBytes_, "application/octet-stream");
  });
  srv.Get("/stats.json", [this](const httplib::Request& req, httplib::Response& res) {
    // Copied under the lock because the tick loop may replace it; hashing and answering then
    // happen without holding up others.
    std::string published;
    {
      std::lock_guard lock(mu_);
      published = status_;
    }
    document(req, res, published, "application/json; charset=utf-8");
  });
  srv.Get("/chat/v1/messages", [this](const httplib::Request& req, httplib::Response& res) { chat(req, res); });
  for (const char* folder : {"map", "map-en"}) {
    const bool english = std::string_view(folder) == "map-en";
    // The first alternative is empty, so "/map/" matches too and passes an empty page name.
    srv.Get(fmt::format("/{}/(|index.html|world.html|portals.html|players.html)", folder),
            [english](const httplib::Request& req, httplib::Response& res) {
              res.set_content(MapPage(english, req.matches[1].str()), "text/html; charset=utf-8");
            });
    // Without the closing slash a browser would resolve the page's relative links against the
    // root.
    srv.Get(fmt::format("/{}", folder), [folder](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(fmt::format("/{}/", folder));
    });
  }
  srv.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><meta charset=utf-8><title>Tavrin Plus</title><h1>Tavrin Plus</h1>"
                    "<p>A sample community site: <a href=\"map/\">map</a>, <a href=\"stats.json\">stats.json</a>, "
                    "<a href=\"modpack/manifest.json\">manifest</a>.</p>",
                    "text/html; charset=utf-8");
  });
}

void Site::archive(const Archive& a, const httplib::Request& req, httplib::Response& res) {
  Switches s;
  {
    std::lock_guard lock(mu_);
    s = switches_;
    // httplib sends HEAD requests through the GET routes, hence the check.
    if (req.method == "GET") ++archivesServed_;  // the page's download estimate only asks for the heads
  }
  const std::int64_t rate = opt_.timing.slowBytesPerSecond;
  // A flipped byte in the middle: the length is right, the checksum is not.
  const std::size_t flip = s.corrupt ? a.bytes.size() / 2 : std::string::npos;
  // The server answers a Range itself from these offsets.
  res.set_content_provider(a.bytes.size(), "application/zip",
                           [this, &a, s, rate, flip](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // httplib calls this repeatedly, after the handler has returned,
                             // until the requested length is sent. The switches are captured by
                             // value, so a download keeps those it began with.
                             std::size_t n = std::min({kChunk, length, a.bytes.size() - offset});
                             std::string chunk = a.bytes.substr(offset, n);
                             // The position counts from the start of the archive, so a Range meets
                             // the same bad byte. In 40000 bytes it is 20000, index 3616 of the
                             // second chunk. Without "corrupt" it is npos, which lies in no chunk.
                             if (flip >= offset && flip < offset + n) chunk[flip - offset] = static_cast<char>(~chunk[flip - offset]);
                             if (s.slow && rate > 0 && !pause(std::chrono::milliseconds(1000 * static_cast<std::int64_t>(n) / rate)))
                               return false;
                             return sink.write(chunk.data(), chunk.size());
                           });
}

void Site::chat(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Authorization") != "Bearer " + opt_.password) {
    res.status = 401;
    res.set_content("{\"error\":\"unauthorized\"}", "application/json");
    return;
  }
  const std::int64_t after = core::ParseInt64(req.get_param_value("after")).value_or(0);
  // A negative or unreadable wait becomes 0 and a long one is cut to longestPoll: 60 seconds
  // becomes 25 by default.
  const auto asked = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(std::max<std::int64_t>(core::ParseInt64(req.get_param_value("wait")).value_or(0), 0)), opt_.timing.longestPoll);
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, asked, [&] { return stopping_ || seq_ > after || after > seq_; });
  Json messages = Json::array();
  for (const auto& line : lines_)
    if (line["seq"].get<std::int64_t>() > after) messages.push_back(line);
  res.set_content(Json{{"seq", seq_}, {"messages", messages}}.dump(), "application/json; charset=utf-8");
}

void Site::tickLoop() {
  auto nextTick = Clock::now() + opt_.timing.tick;
  auto nextLine = Clock::now() + opt_.timing.chatEvery;
  // Held for the whole loop except while waiting, which is what advance(), say() and
  // publishStatus() require.
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const auto wake = std::min(nextTick, nextLine);
    if (cv_.wait_until(lock, wake, [this] { return stopping_; })) break;
    const auto now = Clock::now();
    if (now >= nextTick) {
      advance();
      publishStatus();
      // Counted from now and not from the missed deadline, so a long stall is not followed by a
      // burst of ticks.
      nextTick = now + opt_.timing.tick;
    }
    if (now >= nextLine) {
      say();
      nextLine = now + opt_.timing.chatEvery;
      cv_.notify_all();
    }
  }
}

void Site::advance() {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::vector<Player*> on, off;
  // The pointers stay valid because players_ does not grow after the constructor.
  for (auto& p : players_) (p.online ? on : off).push_back(&p);
  // Someone joins in 30% of ticks; otherwise someone leaves in 25% of the rest, 17.5% overall. The
  // last player online never leaves.
  if (!off.empty() && chance(rng_) < 0.3) {
    Player* p = off[rng_() % off.size()];
    p->online = true;
    p->since = unixNow();
  } else if (on.size() > 1 && chance(rng_) < 0.25) {
    on[rng_() % on.size()]->online = false;
  }
  for (auto* p : on)
    if (chance(rng_) < 0.15) p->biome = kBiomes[rng_() % std::size(kBiomes)];
}

void Site::say() {
  const Said& said = kChat[nextLine_ % std::size(kChat)];
  // Steps of 5 through 9 names visit each once before repeating: Astrid, Halvard, Bjorn and so on.
  // Whether the speaker is online plays no part.
  const Talker& who = kRoster[(nextLine_ * 5 + 1) % std::size(kRoster)];
  ++nextLine_;
  // Numbers start at 1, so after=0 asks for all kept lines, and they go on rising when old lines
  // are dropped.
  lines_.push_back({{"seq", ++seq_}, {"ts", isoTime(Clock::now())}, {"kind", said.kind}, {"name", who.name}, {"text", said.text}});
  if (lines_.size() > kKeptLines) lines_.erase(lines_.begin());
}

// Stored as text, so requests between two publications get the same bytes and tag, and can be
// answered with 304.
void Site::publishStatus() { status_ = stats().dump(1); }

Json Site::stats() const {
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // With a day of 1800 seconds, 1200 seconds after the start this is about 1.05: day 413, with
  // time_frac near 0.05.
  const double days = 0.38 + elapsed / static_cast<double>(opt_.timing.day.count());
  const std::int64_t day = 412 + static_cast<std::int64_t>(days);
  const std::int64_t up = static_cast<std::int64_t>(elapsed);
  const std::int64_t unixStart = unixNow() - up;

  Json online = Json::array();
  // players_ itself is left alone, so the same people are back when "offline" is turned off.
  if (!switches_.offline)
    for (const auto& p : players_)
      if (p.online) online.push_back({{"name", p.name}, {"biome", p.biome}, {"since", p.since}});

  // Once in every period a restart is announced, a few minutes ahead.
  Json maintenance = nullptr;
  const std::int64_t period = opt_.timing.restartEvery.count();
  // A period of 0 turns announcements off and keeps the remainder below from dividing by zero.
  if (period > 0) {
    const std::int64_t into = up % period;
    // At 700 seconds of 900, 200 are left, within the notice of 240, so a restart for "mods" is
    // announced; in the next period the reason is "game".
    const std::int64_t left = period - into;
    if (left <= opt_.timing.restartNotice.count())
      maintenance = {{"at", unixNow() + left}, {"reason", (up / period) % 2 ? "game" : "mods"}};
  }
  // The world's figures follow from the uptime, not from the random numbers: a piece is built
  // every 7 seconds, and at 3000 seconds the last save was at 2400. The season changes every ten
  // days, from 1 on day 412 to 2 on day 420.
  return {
      {"server",
       {{"online", !switches_.offline}, {"version", "0.219.16"}, {"max_players", 10}, {"buildid", 20185612},
        {"client_buildid", 20185612}}},
      {"players", {{"count", online.size()}, {"online", online}}},
      {"world",
       {{"day", day},
        {"seed", "TavrinPlus42"},
        {"bosses", {"defeated_eikthyr", "defeated_gdking", "defeated_bonemass", "defeated_dragon"}},
        {"preset", "combat_hard,deathpenalty_casual"},
        {"built_pieces", 48210 + up / 7},
        {"time_frac", days - static_cast<double>(static_cast<std::int64_t>(days))},
        {"season", (day / 10) % 4}}},
      {"save", {{"last_at", unixStart + (up / 1200) * 1200}}},
      {"perf", {{"fps", switches_.offline ? 0 : 58 + static_cast<int>(up % 5)}}},
      {"maintenance", maintenance},
  };
}

}  // namespace tavrin::sample
