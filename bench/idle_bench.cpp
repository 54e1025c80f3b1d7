// Idle benchmark: what launchers that sit idle cost the community's site. N application objects (their
// real HTTP client and periodic tasks: the status feed, the chat's long poll, the ten-minute update look;
// no window) run against the sample site on the loopback interface with every period shortened K times,
// for one simulated hour with the window shown and one with it hidden. Beside them, in the same run, a
// model of the schedule before conditional requests, pausing and jitter: the status every 15 s and the
// manifest with its signature every 10 minutes, both asked in full, and the chat's long poll with pauses
// that double without jitter, all whether the window is shown or not. For each: requests and bytes per
// launcher-hour. Then a 60 s outage of the site, and the most requests that arrive in any one second after
// it comes back. Prints the ratios against the goals.
//
// The site publishes its status document once a minute and its chat is quiet (a line every two minutes).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "site.hpp"
#include "support/signing.hpp"
#include "updates.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr int kLaunchers = 200;
constexpr int kScale = 60;  // one simulated hour lasts a minute

constexpr Millis sim(Millis d) { return d / kScale; }

// Every request the site answered: when it arrived and its bytes both ways.
class Tally {
 public:
  void Add(Clock::time_point at, std::size_t bytes) {
    std::lock_guard lock(mu_);
    seen_.push_back({at, bytes});
  }
  struct Sum {
    double requests = 0, bytes = 0;
  };
  Sum Between(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mu_);
    Sum s;
    for (const auto& e : seen_)
      if (e.at >= from && e.at < to) s.requests += 1, s.bytes += static_cast<double>(e.bytes);
    return s;
  }
  // The most requests that arrived in any window of `width` that starts between `from` and `to`.
  int Busiest(Clock::time_point from, Clock::time_point to, Millis width) const {
    std::vector<Clock::time_point> at;
    {
      std::lock_guard lock(mu_);
      for (const auto& e : seen_)
        if (e.at >= from && e.at < to + width) at.push_back(e.at);
    }
    std::sort(at.begin(), at.end());
    int most = 0;
    for (std::size_t i = 0, j = 0; i < at.size(); ++i) {
      while (at[i] - at[j] >= width) ++j;
      most = std::max(most, static_cast<int>(i - j + 1));
    }
    return most;
  }

 private:
  struct Seen {
    Clock::time_point at;
    std::size_t bytes;
  };
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// One idle launcher as it is now: the application object with its feeds and the update ticker.
class Launcher {
 public:
  Launcher(const fs::path& root, const std::string& site, bool shown) {
    (void)core::MakeDirs(root);
    (void)core::WriteFileAtomic(root / "settings.json", R"({"password":"demo"})");
    auto made = app::App::New(root, app::Config{.Version = "1.2.2",
                                                .ManifestURL = site + "modpack/manifest.json",
                                                .StatusURL = site + "stats.json",
                                                .SiteURL = site,
                                                .ManifestKeys = {*sign::ParsePublicKey(testing::TestKey().PublicKey())}});
    if (!made) throw std::runtime_error(made.error().Message());
    app_ = std::move(*made);
    app_->timing.statusEvery = sim(15s);
    app_->timing.statusCeiling = sim(5min);
    auto& chat = app_->Chat();
    chat.QuickAnswer = sim(5s);
    chat.FirstRetry = sim(2s);
    chat.RetryCeiling = sim(30s);
    chat.Settle = sim(5s);
    app_->SetShown(shown);
    app_->StartFeeds();
    updates_ = std::jthread([this] {
      launcher::RunUpdateTicker(life_, *app_, false, [] { return false; },
                                launcher::UpdateTiming{.every = sim(10min), .ceiling = sim(60min)});
    });
  }
  ~Launcher() {
    life_.Cancel();
    updates_.join();
  }

 private:
  core::Context life_ = core::Context::Background().WithCancel();
  std::unique_ptr<app::App> app_;
  std::jthread updates_;
};

// One idle launcher as it was: every request in full, fixed periods, polled also while hidden.
class Before {
 public:
  explicit Before(const std::string& site) {
    loops_.emplace_back([this, site] {
      // The page's timer: at its load, then every 15 s, each time with a client of its own.
      do {
        core::HttpClient http(8s);
        (void)http.Fetch(life_, core::Request{.url = site + "stats.json"}, 1 << 20);
      } while (life_.Sleep(sim(15s)));
    });
    loops_.emplace_back([this, site] {
      core::HttpClient http(40s);
      std::int64_t cursor = 0;
      Millis retry = sim(2s);
      while (!life_.Done()) {
        auto body = http.Fetch(life_,
                               core::Request{.url = fmt::format("{}chat/v1/messages?after={}&wait=25", site, cursor),
                                             .headers = {{"Authorization", "Bearer demo"}}},
                               1 << 20, [](const core::Response& res) -> core::Result<void> {
                                 if (res.status != 200) return core::Failf("HTTP {}", res.status);
                                 return {};
                               });
        auto doc = body ? core::ParseJson(body->data) : core::Result<core::Json>(core::Fail(body.error()));
        if (!doc || !doc->is_object()) {
          life_.Sleep(retry);
          retry = std::min(retry * 2, sim(30s));
          continue;
        }
        retry = sim(2s);
        cursor = doc->value("seq", cursor);
      }
    });
    loops_.emplace_back([this, site] {
      core::HttpClient http(20s);
      while (life_.Sleep(sim(10min))) {
        (void)http.Fetch(life_, core::Request{.url = site + "modpack/manifest.json"}, 4 << 20);
        (void)http.Fetch(life_, core::Request{.url = site + "modpack/manifest.json.minisig"}, 4 << 20);
      }
    });
  }
  ~Before() {
    life_.Cancel();
    loops_.clear();
  }

 private:
  core::Context life_ = core::Context::Background().WithCancel();
  std::vector<std::jthread> loops_;
};

struct Figures {
  Tally::Sum perHour;  // per launcher-hour
  int burst = -1;      // after the outage; -1: not measured
};

// Starts N launchers of a kind, counts one simulated hour, then (when asked) takes the site down for a
// simulated minute and finds the busiest simulated second of the minute after it comes back.
template <typename Make>
Figures run(const char* name, sample::Site& site, const Tally& tally, bool outage, Make make) {
  auto kept = make();
  const auto from = Clock::now();
  std::this_thread::sleep_for(sim(60min));
  const auto to = Clock::now();
  Figures f;
  const auto sum = tally.Between(from, to);
  const double hours = std::chrono::duration<double>(to - from).count() * kScale / 3600.0;
  f.perHour = {sum.requests / kLaunchers / hours, sum.bytes / kLaunchers / hours};
  if (outage) {
    site.Set("down", true);
    std::this_thread::sleep_for(sim(60s));
    site.Set("down", false);
    const auto back = Clock::now();
    std::this_thread::sleep_for(sim(60s));
    f.burst = tally.Busiest(back, back + sim(60s), sim(1s));
  }
  kept.clear();
  std::printf("  %-34s %8.1f requests %10.0f bytes per launcher-hour", name, f.perHour.requests, f.perHour.bytes);
  if (f.burst >= 0) std::printf("; after an outage at most %d requests in one second", f.burst);
  std::printf("\n");
  std::fflush(stdout);
  return f;
}

}  // namespace

int main() {
  // The launchers' process log lines would bury the figures.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  Tally tally;
  sample::Options options{.port = 0, .password = "demo"};
  options.timing.tick = sim(60s);
  options.timing.chatEvery = sim(2min);
  options.timing.day = std::chrono::seconds(1800 / kScale);
  options.timing.restartEvery = std::chrono::seconds(900 / kScale);
  options.timing.restartNotice = std::chrono::seconds(240 / kScale);
  options.timing.longestPoll = sim(25s);
  options.servingThreads = 2 * kLaunchers + 16;
  options.onAnswer = [&tally](const std::string&, int, std::size_t bytes, Clock::time_point arrived) { tally.Add(arrived, bytes); };
  sample::Site site(options);
  if (auto started = site.Start(); !started) {
    std::fprintf(stderr, "bench_idle: %s\n", started.error().Message().c_str());
    return 1;
  }
  const fs::path scratch = fs::temp_directory_path() / fmt::format("tavrin-idle-bench-{}", ::getpid());
  fs::remove_all(scratch);

  std::printf("Idle launchers: %d against the sample site, every period shortened %d times\n", kLaunchers, kScale);
  auto before = [&] {
    std::vector<std::unique_ptr<Before>> fleet;
    for (int i = 0; i < kLaunchers; ++i) fleet.push_back(std::make_unique<Before>(site.URL()));
    return fleet;
  };
  auto now = [&](bool shown) {
    return [&, shown] {
      std::vector<std::unique_ptr<Launcher>> fleet;
      for (int i = 0; i < kLaunchers; ++i)
        fleet.push_back(std::make_unique<Launcher>(scratch / fmt::format("{}-{}", shown ? "shown" : "hidden", i), site.URL(), shown));
      return fleet;
    };
  };
  const Figures old = run("before (shown or hidden)", site, tally, true, before);
  const Figures shown = run("now, shown", site, tally, true, now(true));
  const Figures hidden = run("now, hidden", site, tally, false, now(false));
  fs::remove_all(scratch);

  const double hiddenRequests = hidden.perHour.requests / old.perHour.requests;
  const double shownBytes = shown.perHour.bytes / old.perHour.bytes;
  const double burst = static_cast<double>(shown.burst) / kLaunchers;
  std::printf("hidden requests / before: %.3f (goal <= 0.050) %s\n", hiddenRequests, hiddenRequests <= 0.05 ? "met" : "NOT MET");
  std::printf("shown bytes / before: %.3f (goal <= 0.500) %s\n", shownBytes, shownBytes <= 0.5 ? "met" : "NOT MET");
  std::printf("burst after an outage / launchers: %.3f (goal <= 0.200) %s; before: %.3f\n", burst, burst <= 0.2 ? "met" : "NOT MET",
              static_cast<double>(old.burst) / kLaunchers);
  return 0;
}
