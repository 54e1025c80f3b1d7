/*
 * Checks the exact script text EventLine builds: a call to window.__tavrin_event with the type and
 * payload as JSON.
 */
#include "webview/webview.hpp"

#include <gtest/gtest.h>

namespace tavrin::webview {
namespace {

TEST(EventLine, TypeAsAStringLiteralPayloadAsCompactJson) {
  EXPECT_EQ(EventLine("tray", {{"hidden", true}}), R"(window.__tavrin_event("tray",{"hidden":true}))");
  // Expecting line before args proves insertion order, since sorting would swap them.
  core::OrderedJson payload = {{"line", "a \"quoted\" </script> line\n"}, {"args", {"x"}}};
  EXPECT_EQ(EventLine("log", payload),
            R"(window.__tavrin_event("log",{"line":"a \"quoted\" </script> line\n","args":["x"]}))");
  EXPECT_EQ(EventLine("we\"ird\\", nullptr), R"(window.__tavrin_event("we\"ird\\",null))");
}

}  // namespace
}  // namespace tavrin::webview
