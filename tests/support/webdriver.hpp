#pragma once
// A W3C WebDriver session over plain HTTP: the same client drives the Linux window through
// WebKitWebDriver and the Windows window's engine through chromedriver.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::testing {

using namespace std::chrono_literals;

// A WebDriver error or a request that did not answer in time.
struct DriverError {
  std::string message;
};

// One WebDriver session on the program's window.
class Session {
 public:
  Session(int driverPort, std::string id) : port_(driverPort), id_(std::move(id)) {}

  // Runs a script in the page's main world and gives its value.
  nlohmann::json Execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Runs a script that finishes by calling its last argument (a callback) with the value.
  nlohmann::json ExecuteAsync(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Polls a script until it gives a truthy value; false when the limit passed first.
  bool WaitFor(const std::string& script, std::chrono::milliseconds limit = 30s);
  // The first element matching the CSS selector, as an element reference.
  nlohmann::json Find(const std::string& css);
  void Click(const nlohmann::json& element);
  // Loads an address in the window; the driver waits for the load up to `pageLoad` and fails after it (a
  // refused navigation never loads).
  void Navigate(const std::string& url, std::chrono::milliseconds pageLoad = 30s);
  // Switches script and element commands into a frame element, or back to the top frame with null.
  void SwitchToFrame(const nlohmann::json& element);
  // The window's content as PNG bytes.
  std::string Screenshot();

 private:
  nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body, std::chrono::seconds limit = 60s);
  int port_;
  std::string id_;
};

}  // namespace tavrin::testing
