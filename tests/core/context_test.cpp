/*
 * Checks that an end, by cancel or by deadline, passes from a context down to those made from it
 * and cuts a running Sleep short.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParent) {
  auto root = Context::Background();
  auto parent = root.WithCancel();
  auto child = parent.WithCancel();
  // With an hour to go, only the cancel above can have ended this one, so Err() must say
  // Cancelled, not DeadlineExceeded.
  auto grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(grandchild.Err()->Is(ErrorKind::Cancelled));
  EXPECT_EQ(grandchild.Err()->Message(), "context canceled");
  // A child made after its parent ended is born ended.
  EXPECT_TRUE(child.WithCancel().Done());
}

TEST(Context, DeadlineIsTheEarlierOfOwnAndParent) {
  auto parent = Context::Background().WithTimeout(50ms);
  auto child = parent.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  // Waits out the parent's 50 ms, so false comes long before 5 s and Err() below finds the
  // deadline passed.
  EXPECT_FALSE(child.Sleep(5s));
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(child.Err()->Is(ErrorKind::DeadlineExceeded));
}

TEST(Context, SleepEndsEarlyOnCancel) {
  auto ctx = Context::Background().WithCancel();
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(30ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.Sleep(10s));
  // The bound lies far from both the cancel at 30 ms and the full 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Context::Background().Sleep(1ms));
}

}  // namespace
}  // namespace tavrin::core
