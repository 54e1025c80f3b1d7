// Termination requests: the console's control events (Ctrl+C, Ctrl+Break, the console closed, log-off,
// shut-down) reach a handler that the system runs on a thread of its own, which only sets an event; the
// watch's own thread waits for it.

#include <windows.h>

#include <thread>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace tavrin::platform {

namespace {

HANDLE requestEvent = nullptr;  // auto-reset: one wake per burst of requests

class EventWatch final : public TerminationWatch {
 public:
  explicit EventWatch(std::function<void()> handler) : handler_(std::move(handler)) {
    wake_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake_ || !requestEvent) return;
    thread_ = std::thread([this] { serve(); });
  }

  ~EventWatch() override {
    if (thread_.joinable()) {
      ::SetEvent(wake_);
      thread_.join();
    }
    if (wake_) ::CloseHandle(wake_);
  }

  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

 private:
  void serve() {
    const HANDLE events[2] = {wake_, requestEvent};
    while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) handler_();
  }

  std::function<void()> handler_;
  HANDLE wake_ = nullptr;
  std::thread thread_;
};

}  // namespace

BOOL WINAPI windows_impl::onControlEvent(DWORD type) {
  if (!requestEvent) return FALSE;
  ::SetEvent(requestEvent);
  // After these the system ends the process as soon as the handler returns: it waits here until the
  // program has ended by itself, or until the system's own time limit ends it.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

void HoldTerminationRequests() {
  if (requestEvent) return;
  requestEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (requestEvent) ::SetConsoleCtrlHandler(windows_impl::onControlEvent, TRUE);
}

std::unique_ptr<TerminationWatch> WatchTerminationRequests(std::function<void()> handler) {
  return std::make_unique<EventWatch>(std::move(handler));
}

}  // namespace tavrin::platform
