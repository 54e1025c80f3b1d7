/*
 * Carries calls from the page's script to bound functions and their answers back, and holds the
 * rules for allowed addresses and for reloading after a crash. A call enters through Receive,
 * waits in its lane, runs on that lane's worker, and its answer goes through the Dispatcher's
 * queue to be delivered by Drain. The bridge's mutex guards the lanes and the stop flag, but not
 * the table of handlers, so Bind and Receive belong on one thread.
 */
#include "webview/bridge.hpp"

#include <regex>

namespace tavrin::webview {

// ---- The window thread's queue -----------------------------------------------------------------------

void Dispatcher::operator()(std::function<void()> task) const {
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->closed) return;
    queue_->tasks.push_back(std::move(task));
    // Only the first task of a batch asks for a wake; later ones are picked up by the same Drain.
    if (queue_->scheduled) return;
    queue_->scheduled = true;
  }
  // Called after the lock is released, so a wake that leads straight into Drain does not deadlock
  // on `mu`.
  queue_->wake();
}

// Takes the whole queue in one swap and runs it unlocked, so a task may post more tasks; those
// wait for the next Drain.
void Drain(Dispatcher::Queue& q) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mu);
    // Reset before any task runs. Were it still set, a task posted from the batch would ask for no
    // wake and stay in the queue.
    q.scheduled = false;
    if (q.closed) return;
    batch.swap(q.tasks);
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(q.mu);
      if (q.closed) break;  // a task ended the loop: the rest is dropped
    }
    task();
  }
}

void Close(Dispatcher::Queue& q) {
  // Declared before the lock, so the tasks are destroyed after it is released and a destructor
  // that posts to this queue cannot deadlock.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(q.mu);
  q.closed = true;
  dropped.swap(q.tasks);
}

// ---- The page's side ---------------------------------------------------------------------------------

bool IsPageAddress(std::string_view prefix, std::string_view url) { return !prefix.empty() && url.starts_with(prefix); }

bool MayLoad(std::string_view prefix, std::string_view frameOrigin, std::string_view url) {
  if (IsPageAddress(prefix, url)) return true;
  return !frameOrigin.empty() && url.starts_with(frameOrigin) &&
         (url.size() == frameOrigin.size() || url[frameOrigin.size()] == '/');
}

namespace {

// Runs once per document: a second run (the engine may run a document script twice) finds the first's
// mark and leaves. Each document answers only to its own calls: the answers carry the document's token,
// so an answer to a call of a document that is gone (a crash, a reload) never settles a call of the next.
constexpr std::string_view kPageScript = R"JS((() => {
  const prefix = %PREFIX%;
  if (window.top !== window || !location.href.startsWith(prefix)) return;
  if (Object.getOwnPropertyDescriptor(window, '__tavrin_bridge')) return;
  Object.defineProperty(window, '__tavrin_bridge', { value: true, enumerable: false, configurable: false, writable: false });
  const names = %NAMES%;
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), n => n.toString(16)).join('');
  const pending = new Map();
  let last = 0;
  window.addEventListener('tavrin-bridge-answer', e => {
    let answer;
    try { answer = JSON.parse(e.detail); } catch (err) { return; }
    if (!answer || answer.doc !== doc) return;
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(new Error(answer.error));
  });
  for (const name of names) {
    const fn = function () {
      const id = ++last;
      const args = Array.prototype.slice.call(arguments);
      return new Promise((resolve, reject) => {
        let text;
        try { text = JSON.stringify({ id: id, doc: doc, name: name, args: args }); } catch (err) { reject(err); return; }
        pending.set(id, { resolve: resolve, reject: reject });
        window.dispatchEvent(new CustomEvent('tavrin-bridge-call', { detail: text }));
      });
    };
    Object.defineProperty(window, name, { value: fn, enumerable: false, configurable: false, writable: false });
  }
})();)JS";

// The marker must be in the script: otherwise find gives npos and replace throws.
void fill(std::string& script, std::string_view marker, const std::string& value) {
  script.replace(script.find(marker), marker.size(), value);
}

}  // namespace

// The values go in as JSON text, which the script reads as literals: the prefix as a quoted
// string, the names as an array.
std::string PageScript(std::string_view prefix, const std::vector<std::string>& names) {
  std::string s(kPageScript);
  fill(s, "%PREFIX%", core::Dump(core::Json(std::string(prefix))));
  fill(s, "%NAMES%", core::Dump(core::Json(names)));
  return s;
}

// ---- Calls -------------------------------------------------------------------------------------------

Bridge::Bridge(std::string prefix, Dispatcher toWindow) : prefix_(std::move(prefix)), toWindow_(std::move(toWindow)) {
  // The default lane exists from the start because Receive looks it up with at("") for refused
  // calls, even when nothing was bound to it.
  std::lock_guard lock(mu_);
  laneNamed("");
}

Bridge::~Bridge() { Stop(); }

// Lanes are never removed and sit behind unique_ptr, so the pointers kept in Bound and by the
// workers stay valid as the map grows.
Bridge::Lane& Bridge::laneNamed(const std::string& name) {
  auto& lane = lanes_[name];
  if (!lane) {
    lane = std::make_unique<Lane>();
    lane->worker = std::thread([this, l = lane.get()] { work(*l); });
  }
  return *lane;
}

// May be called again, as the destructor does: joined workers are skipped. It must not run on a
// lane's worker, which would then join itself.
void Bridge::Stop() {
  {
    // Setting the flag under the lock keeps a worker from missing the wake between testing its
    // condition and going to sleep.
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [name, lane] : lanes_) lane->calls.clear();
  }
  // Joins without the lock, since a worker needs it to see the flag. Bind adds no lanes once the
  // flag is set, so the map holds still.
  for (auto& [name, lane] : lanes_) {
    lane->wake.notify_all();
    if (lane->worker.joinable()) lane->worker.join();
  }
}

core::Result<void> Bridge::Bind(const std::string& name, Handler handler, const std::string& lane) {
  static const std::regex identifier(R"([A-Za-z_$][A-Za-z0-9_$]*)");
  if (!std::regex_match(name, identifier)) return core::Failf("not a script name");
  // Checked before the lane is looked up, so a repeated name starts no worker.
  if (handlers_.contains(name)) return core::Failf("already bound");
  Lane* runs = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return core::Failf("the window is closing");
    runs = &laneNamed(lane);
  }
  handlers_.emplace(name, Bound{std::move(handler), runs});
  names_.push_back(name);
  return {};
}

// An error returned here means that `answer` will not be called. Once a call is queued, even a
// refused one, its answer comes from the lane's worker.
core::Result<void> Bridge::Receive(std::string_view source, std::string_view text,
                                   std::function<void(const std::string&)> answer) {
  if (!IsPageAddress(prefix_, source)) return core::Failf("refused");
  auto msg = core::ParseJson(text);
  if (!msg || !msg->is_object() || !msg->contains("id")) return core::Failf("malformed call");
  Call call{.id = core::Member(*msg, "id"), .doc = core::Member(*msg, "doc"), .args = core::Member(*msg, "args"),
            .answer = std::move(answer)};
  const core::Json& name = core::Member(*msg, "name");
  auto h = name.is_string() ? handlers_.find(name.get<std::string>()) : handlers_.end();
  Lane* lane = nullptr;
  if (h == handlers_.end()) {
    call.refusal = "no such function";
  } else if (!call.args.is_array()) {
    call.refusal = "malformed call";
  } else {
    // Copied into the call, so that the worker never reads the unlocked handler table.
    call.handler = h->second.handler;
    lane = h->second.lane;
  }
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock as the push, so no call can slip into a lane that Stop has
    // already emptied.
    if (stopping_) return core::Failf("the window is closing");
    if (!lane) lane = lanes_.at("").get();
    lane->calls.push_back(std::move(call));
  }
  lane->wake.notify_one();
  return {};
}

// Holds the lock only to take one call, so a slow handler delays its own lane and not the others.
void Bridge::work(Lane& lane) {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mu_);
      lane.wake.wait(lock, [&] { return stopping_ || !lane.calls.empty(); });
      // Stopping comes before any calls still waiting.
      if (stopping_) return;
      call = std::move(lane.calls.front());
      lane.calls.pop_front();
    }
    // `id` and `doc` go back unchanged; the page's script uses them to find the promise to settle.
    core::OrderedJson answer = {{"id", call.id}, {"doc", call.doc}};
    std::string error = call.refusal;
    if (call.handler) {
      try {
        auto result = call.handler(call.args);
        if (result) {
          answer["ok"] = true;
          answer["value"] = std::move(*result);
        } else {
          error = result.error().Message();
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    // A refusal, a failed result and an exception all arrive here without "ok".
    if (!answer.contains("ok")) {
      answer["ok"] = false;
      answer["error"] = error;
    }
    // One worker posts a lane's answers to a first-in, first-out queue, which keeps them in call
    // order.
    toWindow_([deliver = std::move(call.answer), text = core::Dump(answer)] { deliver(text); });
  }
}

// ---- Crashes -----------------------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> CrashPolicy::Crashed(std::chrono::steady_clock::time_point now) {
  // With the default timing, crashes close together give pauses of 500, 1000, 2000, 4000 and 8000
  // ms, and the sixth gives nothing. A crash 60 seconds or more after the last one starts again at
  // 500.
  inARow_ = inARow_ > 0 && now - last_ < timing_.calm ? inARow_ + 1 : 1;
  last_ = now;
  if (inARow_ > timing_.limit) return std::nullopt;
  return timing_.first * (1 << (inARow_ - 1));
}

// ---- Events ------------------------------------------------------------------------------------------

std::string EventLine(const std::string& type, const core::OrderedJson& payload) {
  // Dump quotes and escapes the type, so a quote mark inside it cannot end the script's string
  // early.
  return "window.__tavrin_event(" + core::Dump(core::Json(type)) + "," + core::Dump(payload) + ")";
}

}  // namespace tavrin::webview
