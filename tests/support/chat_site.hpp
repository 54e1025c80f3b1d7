#pragma once
// A fake chat service of the community site on 127.0.0.1: "/chat/v1/messages" answers the lines after the
// cursor and holds a request open while nothing is new, like the real long poll. Scripted replies (401,
// 503, broken or huge bodies) answer the next requests first; a standing reply answers every request once
// the script is used up. Every request is recorded. Other handlers may be added on Raw() before Start().

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace tavrin::testing {

class ChatSite {
 public:
  using Clock = std::chrono::steady_clock;

  struct Reply {
    int status = 200;
    std::string body;
    std::string retryAfter;  // sent as "Retry-After" when set
  };

  struct Request {
    std::string target;         // path and query as sent
    std::string after, wait;    // the query values
    std::string authorization;  // the header, "" when absent
    Clock::time_point at;
  };

  ChatSite() {
    server_.Raw().Get("/chat/v1/messages", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }
  ~ChatSite() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.Stop();
  }
  ChatSite(const ChatSite&) = delete;
  ChatSite& operator=(const ChatSite&) = delete;

  httplib::Server& Raw() { return server_.Raw(); }
  void Start() { server_.Start(); }
  // The site's base URL, ending in "/".
  std::string Base() const { return server_.URL("/"); }
  std::string ChatURL() const { return server_.URL("/chat/v1/"); }

  // Adds lines to the service's history (numbered on from its current sequence) and wakes held requests.
  void Say(int count, const std::string& text = "hello") {
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < count; ++i) {
        ++seq_;
        lines_.push_back({{"seq", seq_}, {"ts", "2026-10-13T09:12:03.120Z"}, {"kind", "say"}, {"name", "Ragnar"},
                          {"text", text + " " + std::to_string(seq_)}});
      }
    }
    cv_.notify_all();
  }
  // The service starts over: an empty history and the sequence back at 0.
  void Restart() {
    {
      std::lock_guard lock(mu_);
      lines_.clear();
      seq_ = 0;
    }
    cv_.notify_all();
  }
  // The next requests are answered by these replies, in order.
  void Script(std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), replies.begin(), replies.end());
  }
  // Every request after the script is answered at once with this reply.
  void Always(Reply reply) {
    std::lock_guard lock(mu_);
    always_ = std::move(reply);
  }
  // The longest time a request is held while nothing is new (the asked "wait" when shorter).
  void HoldAtMost(std::chrono::milliseconds hold) {
    std::lock_guard lock(mu_);
    holdAtMost_ = hold;
  }

  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until at least `count` requests arrived; false when the limit passed first.
  bool WaitRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    requests_.push_back({req.target, req.get_param_value("after"), req.get_param_value("wait"),
                         req.get_header_value("Authorization"), Clock::now()});
    cv_.notify_all();
    std::optional<Reply> reply;
    if (!script_.empty()) {
      reply = script_.front();
      script_.pop_front();
    } else if (always_) {
      reply = always_;
    }
    if (reply) {
      res.status = reply->status;
      if (!reply->retryAfter.empty()) res.set_header("Retry-After", reply->retryAfter);
      res.set_content(reply->body, "application/json");
      return;
    }
    std::int64_t after = std::stoll(req.get_param_value("after"));
    auto hold = std::min<Clock::duration>(std::chrono::seconds(std::stoll(req.get_param_value("wait"))), holdAtMost_);
    cv_.wait_for(lock, hold, [&] { return stopping_ || seq_ != after; });
    nlohmann::json out = {{"seq", seq_}, {"messages", nlohmann::json::array()}};
    for (const auto& line : lines_)
      if (line["seq"].get<std::int64_t>() > after) out["messages"].push_back(line);
    res.set_content(out.dump(), "application/json");
  }

  HttpServer server_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::int64_t seq_ = 0;
  std::vector<nlohmann::json> lines_;
  std::deque<Reply> script_;
  std::optional<Reply> always_;
  Clock::duration holdAtMost_ = std::chrono::minutes(1);
  std::vector<Request> requests_;
};

}  // namespace tavrin::testing
