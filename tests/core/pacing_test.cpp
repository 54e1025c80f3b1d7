#include "core/pacing.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;

TEST(Pacing, JitterStaysWithinItsSpreadAndMovesBothWays) {
  Millis lowest = 10s, highest = 0s;
  for (int i = 0; i < 2000; ++i) {
    Millis d = Jittered(1000ms, 0.15);
    ASSERT_GE(d, 850ms);
    ASSERT_LE(d, 1150ms);
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
  }
  // 2,000 draws spread over 300 ms: both tenths at the ends are reached.
  EXPECT_LT(lowest, 880ms);
  EXPECT_GT(highest, 1120ms);
  EXPECT_EQ(Jittered(0ms), 0ms);
}

TEST(Pacing, BackoffDoublesUpToItsCeilingHonoursTheAskedWaitAndStartsOverAfterReset) {
  Backoff b(1000ms, 5000ms);
  struct Step {
    std::chrono::seconds asked;
    Millis base;  // the pause before its jitter
    Millis least;  // what it can never be below
  };
  const Step steps[] = {
      {0s, 1000ms, 0ms}, {0s, 2000ms, 0ms}, {0s, 4000ms, 0ms}, {0s, 5000ms, 0ms}, {0s, 5000ms, 0ms},
      {60s, 5000ms, 60000ms},  // a server that asks for more gets it, above the ceiling too
      {2s, 5000ms, 2000ms},    // and one that asks for less does not shorten the pause
  };
  for (const auto& s : steps) {
    Millis pause = b.Next(s.asked);
    EXPECT_GE(pause, std::max(s.least, s.base * 85 / 100)) << s.base.count();
    EXPECT_LE(pause, std::max(s.least, s.base * 115 / 100)) << s.base.count();
  }
  b.Reset();
  Millis pause = b.Next();
  EXPECT_GE(pause, 850ms);
  EXPECT_LE(pause, 1150ms);
}

TEST(Pacing, PresenceHoldsPollersWhileHiddenAndEndsTheirWorkAtAHide) {
  Context life = Context::Background().WithCancel();
  Presence presence(life, true);
  auto shown = presence.WhileShown();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->Done());

  presence.Set(false);
  EXPECT_TRUE(shown->Done()) << "a hide ends what was asked while shown";
  EXPECT_FALSE(presence.Shown());

  auto waiting = std::async(std::launch::async, [&] { return presence.WhileShown(); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "nothing goes on while hidden";
  presence.Set(false);  // no change: the waiter keeps waiting
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  presence.Set(true);
  auto again = waiting.get();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Done());

  presence.Set(false);
  auto ended = std::async(std::launch::async, [&] { return presence.WhileShown(); });
  life.Cancel();
  EXPECT_FALSE(ended.get()) << "a hidden window's pollers end with the program";
  EXPECT_FALSE(presence.WhileShown());
}

}  // namespace
}  // namespace tavrin::core
