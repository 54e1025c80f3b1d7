#pragma once
// Polls a condition until it holds or a deadline passes; tests never sleep for a fixed time.

#include <chrono>
#include <thread>

namespace tavrin::testing {

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tavrin::testing
