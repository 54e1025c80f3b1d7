/*
 * Sends WebDriver commands to a driver on this machine and turns its answers into JSON values or
 * exceptions. The public methods go through command, which adds the session's path, checks the
 * answer and unwraps its "value". Find gives an element reference that Click and SwitchToFrame
 * take back.
 */
#include "support/webdriver.hpp"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace tavrin::testing {

using Json = nlohmann::json;

// Uses a new connection for each call. `body` is sent only with POST; GET and DELETE ignore it. No
// answer, an answer that is not JSON and a status other than 200 all throw std::runtime_error.
Json Session::command(const std::string& method, const std::string& path, const Json& body, std::chrono::seconds limit) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(limit);
  c.set_write_timeout(limit);
  std::string url = "/session/" + id_ + path;
  httplib::Result r = method == "GET"      ? c.Get(url)
                      : method == "DELETE" ? c.Delete(url)
                                           : c.Post(url, body.dump(), "application/json");
  if (!r) throw std::runtime_error(fmt::format("{} {}: no answer ({})", method, path, httplib::to_string(r.error())));
  // The false makes a parse failure return a discarded value instead of throwing, so the error
  // below can show the raw text.
  Json answer = Json::parse(r->body, nullptr, false);
  if (answer.is_discarded()) throw std::runtime_error(fmt::format("{} {}: {}", method, path, r->body));
  const Json& value = answer["value"];
  if (r->status != 200)
    throw std::runtime_error(fmt::format("{} {}: {} {}", method, path, value.value("error", ""), value.value("message", "")));
  return value;
}

Json Session::Execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Json Session::ExecuteAsync(const std::string& script, const Json& args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

bool Session::WaitFor(const std::string& script, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Json v = Execute(script);
    // Null, false, 0 and "" mean "not yet". An empty array or object ends the wait, as both are
    // truthy in JavaScript.
    if (!v.is_null() && v != false && v != 0 && v != "") return true;
    // Checked after the script, so it runs at least once even with a limit of zero.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

Json Session::Find(const std::string& css) { return command("POST", "/element", {{"using", "css selector"}, {"value", css}}); }

void Session::Click(const Json& element) {
  // A reference is an object with a single member, whose value is the element's ID.
  command("POST", "/element/" + element.begin().value().get<std::string>() + "/click", Json::object());
}

void Session::Navigate(const std::string& url, std::chrono::milliseconds pageLoad) {
  // The timeout stays set in the session. Keep it below command's 60 seconds, or the client gives
  // up before the driver reports the failed load.
  command("POST", "/timeouts", {{"pageLoad", pageLoad.count()}});
  command("POST", "/url", {{"url", url}});
}

void Session::SwitchToFrame(const Json& element) { command("POST", "/frame", {{"id", element}}); }

std::string Session::Screenshot() {
  auto png = core::Base64Decode(command("GET", "/screenshot", nullptr).get<std::string>());
  if (!png) throw std::runtime_error("screenshot: " + png.error().Message());
  return *png;
}

}  // namespace tavrin::testing
