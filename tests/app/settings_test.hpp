#pragma once
// The settings file of a sandboxed user's data folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "support/env.hpp"

namespace tavrin::app {

struct SettingsTest : ::testing::Test {
  testing::SandboxUser user;
  fs::path root = user.box / "TavrinPlus";
  std::unique_ptr<App> start() {
    auto a = App::New(root, Config{.Version = "1.2.2"});
    EXPECT_TRUE(a);
    return a ? std::move(*a) : nullptr;
  }
  std::string file() { return testing::Sandbox::Read(root / "settings.json"); }
};

}  // namespace tavrin::app
