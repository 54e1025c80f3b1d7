/*
 * Implements contexts as shared states linked from parent to child. Cancelling stores an error in
 * the state, wakes its sleepers and passes the same error down the tree. A deadline is not stored
 * as an error: it is compared with the clock whenever the state is asked, and children carry their
 * own copy of it.
 */
#include "core/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tavrin::core {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once, when cancelled (directly or through a parent)
  std::optional<Clock::time_point> deadline;
  // Weak, so a parent does not keep alive children whose handles are all gone.
  std::vector<std::weak_ptr<State>> children;

  void end(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      // Taken out under the lock but ended after it is released, so no state's mutex is held while
      // a child's is locked.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids)
      if (auto kid = weak.lock()) kid->end(why);
  }

  std::optional<Error> current() {
    std::lock_guard lock(mu);
    return currentLocked();
  }

  std::optional<Error> currentLocked() const {
    if (err) return err;
    if (deadline && Clock::now() >= *deadline) return deadlineError();
    return std::nullopt;
  }

  static Error cancelError() { return Error("context canceled", ErrorKind::Cancelled); }
  static Error deadlineError() { return Error("context deadline exceeded", ErrorKind::DeadlineExceeded); }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::child(std::optional<Clock::time_point> deadline) const {
  auto kid = std::make_shared<State>();
  // Held across the check of err and the registration: a Cancel in between would otherwise miss
  // the new child.
  std::lock_guard lock(state_->mu);
  kid->deadline = state_->deadline;
  // The earlier deadline wins: a parent with 3 s left gives a child asking for 10 s only those 3
  // s.
  if (deadline && (!kid->deadline || *deadline < *kid->deadline)) kid->deadline = deadline;
  if (state_->err) {
    kid->err = state_->err;
  } else {
    std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
    state_->children.push_back(kid);
  }
  return Context(kid);
}

Context Context::WithCancel() const { return child(std::nullopt); }
Context Context::WithDeadline(Clock::time_point deadline) const { return child(deadline); }
Context Context::WithTimeout(Clock::duration timeout) const { return child(Clock::now() + timeout); }

void Context::Cancel() const { state_->end(State::cancelError()); }

bool Context::Done() const { return state_->current().has_value(); }

std::optional<Error> Context::Err() const { return state_->current(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::Sleep(Clock::duration duration) const {
  auto wake = Clock::now() + duration;
  std::unique_lock lock(state_->mu);
  auto until = state_->deadline ? std::min(wake, *state_->deadline) : wake;
  state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); });
  // Uses currentLocked because the mutex is already held here. A 10 s sleep under a deadline 3 s
  // away wakes after 3 s and gives false.
  return !state_->currentLocked() && Clock::now() >= wake;
}

}  // namespace tavrin::core
