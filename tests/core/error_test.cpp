/*
 * Checks that an error's code and kind outlast the text wrapped around it, and that fmt prints its
 * message.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

TEST(Error, WrapKeepsCodeAndKindThroughSeveralLayers) {
  Error coded = Error::Coded("no_game", "Steam or Valheim not found");
  Error wrapped = coded.Wrap("inner").Wrap("outer").WithText("replaced text");
  EXPECT_EQ(wrapped.Message(), "replaced text");
  ASSERT_TRUE(wrapped.Code().has_value());
  EXPECT_EQ(*wrapped.Code(), "no_game");

  Error missing = ErrnoError("open", "/nowhere/file", ENOENT);
  Error twice = missing.Wrap("pkg-1.0").Wrap("install");
  EXPECT_TRUE(twice.Is(ErrorKind::NotFound));
  // Searching back from position 0 makes this a prefix test; the system's own text for ENOENT
  // follows and may differ by platform.
  EXPECT_EQ(twice.Message().rfind("install: pkg-1.0: open /nowhere/file: ", 0), 0u) << twice.Message();
  EXPECT_FALSE(twice.Code().has_value());
}

TEST(Error, FormatsAsItsMessage) {
  EXPECT_EQ(fmt::format("x {}", Error("boom")), "x boom");
}

}  // namespace
}  // namespace tavrin::core
