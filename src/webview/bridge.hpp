#pragma once
// What no web engine decides, shared by the window of every system: the window thread's task queue, the
// bridge's calls with their worker and answers, the page's side of the bridge, which addresses are the
// page's own, and how often a crashed page is loaded again. Internal to the webview module.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "webview/webview.hpp"

namespace tavrin::webview {

// The window thread's task queue behind every Dispatcher. `wake` asks the window thread to call Drain
// once; the engine sets it before the queue is shared, and it is called at most once per batch.
struct Dispatcher::Queue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;  // a wake was asked for and its Drain has not started yet
  bool closed = false;
  std::function<void()> wake;
};

// Runs the tasks queued so far, on the window thread; a task that closes the queue drops the rest.
void Drain(Dispatcher::Queue& q);
// Closes the queue: queued tasks are dropped, later ones too.
void Close(Dispatcher::Queue& q);

// Whether `url` is a document of the page: it starts with the page's prefix (scheme, host, port and
// token path).
bool IsPageAddress(std::string_view prefix, std::string_view url);

// Whether a frame may show `url`: a document of the page, or one of the frames' origin
// ("https://site.example", empty for none). Anything else (another site, about:blank, about:srcdoc,
// blob:, data:) is refused before a request leaves.
bool MayLoad(std::string_view prefix, std::string_view frameOrigin, std::string_view url);

// The page's side of the bridge, in its main world, for the bound names: one global function per name. A
// call leaves as a "tavrin-bridge-call" event carrying the call as JSON text ({"id", "name", "args"});
// its answer comes back as a "tavrin-bridge-answer" event carrying {"id", "doc", "ok", "value" or "error"}
// as JSON text, "doc" being the calling document's token, which the call carried. The engine's own messenger carries both across. It sets itself up only in the top document
// of the page's own address space.
std::string PageScript(std::string_view prefix, const std::vector<std::string>& names);

// The bound functions and the calls from the page. Each function belongs to a lane; the calls of a lane
// run on its own worker thread, one at a time and in the order received, and each one's answer (JSON
// text) is handed to its `answer` function on the window thread, in the same order. Lanes run side by
// side. Refused calls go to the default lane ("").
class Bridge {
 public:
  Bridge(std::string prefix, Dispatcher toWindow);
  ~Bridge();  // Stop
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Names are script identifiers, each bound once. A lane's worker starts with its first function.
  core::Result<void> Bind(const std::string& name, Handler handler, const std::string& lane = "");
  const std::vector<std::string>& Names() const { return names_; }

  // One call from the page as the engine received it: `source` is the address of the document that sent
  // it. A call from anywhere but the page, a message that is not a call, or a call after Stop is refused
  // with an error and answered never; a call of an unknown name or with arguments that are not a list is
  // answered with its refusal, in turn with the others. Window thread.
  core::Result<void> Receive(std::string_view source, std::string_view text, std::function<void(const std::string&)> answer);

  // Ends every lane's worker once the call it runs returns; calls not yet run are dropped unanswered.
  void Stop();

 private:
  struct Call {
    core::Json id;
    core::Json doc;  // the token of the document that called
    Handler handler;  // empty when the call is refused
    core::Json args;
    std::string refusal;
    std::function<void(const std::string&)> answer;
  };
  struct Lane {
    std::condition_variable wake;
    std::deque<Call> calls;  // guarded by mu_
    std::thread worker;
  };
  void work(Lane& lane);
  Lane& laneNamed(const std::string& name);  // the caller holds mu_

  const std::string prefix_;
  Dispatcher toWindow_;
  struct Bound {
    Handler handler;
    Lane* lane;
  };
  std::map<std::string, Bound> handlers_;  // window thread
  std::vector<std::string> names_;

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Lane>> lanes_;
  bool stopping_ = false;
};

// The pause before the page is loaded again after its web process ended: it doubles from `first` with
// every crash that follows the last one within `calm`, and after `limit` such crashes in a row the page
// is given up (the player is told once).
struct CrashTiming {
  std::chrono::milliseconds first = std::chrono::milliseconds(500);
  std::chrono::milliseconds calm = std::chrono::seconds(60);
  int limit = 5;
};

class CrashPolicy {
 public:
  explicit CrashPolicy(CrashTiming timing = {}) : timing_(timing) {}
  // A crash at `now`: the pause before the next load, or nothing when the page is given up.
  std::optional<std::chrono::milliseconds> Crashed(std::chrono::steady_clock::time_point now);

 private:
  CrashTiming timing_;
  int inARow_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The text of the message shown once the page is given up after repeated crashes.
inline constexpr const char* kCrashedText =
    "Страница лаунчера снова и снова завершается с ошибкой, и лаунчер больше не перезагружает её.\n"
    "Закройте лаунчер через значок в трее и запустите его снова.";

}  // namespace tavrin::webview
