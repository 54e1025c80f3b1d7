/*
 * Compares the reported system names with uname, then runs the helper program to see where an
 * error message ends up. VirtualDisplay supplies an X server when one can be started, and its Name
 * is empty otherwise. The message test always covers the standard error route and adds the dialog
 * case only when that name is set.
 */
#include <signal.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "started.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemInfo, NamesAndVersion) {
  EXPECT_EQ(OsName(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(Arch(), "amd64");
#endif
  utsname info{};
  ASSERT_EQ(::uname(&info), 0);
  auto text = OsVersionText();
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, std::string(info.sysname) + " " + info.release);
  EXPECT_TRUE(text->starts_with("Linux ")) << *text;
}

// A virtual X display for the life of the object, when Xvfb is installed.
class VirtualDisplay {
 public:
  // Tries the first number from 90 to 189 that has no lock file. If the server's socket does not
  // appear in time, the name stays empty and no other number is tried.
  explicit VirtualDisplay(const fs::path& log) {
    if (!fs::exists("/usr/bin/Xvfb")) return;
    for (int n = 90; n < 190; ++n) {
      if (fs::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
      server_ = std::make_unique<testing::Child>(std::vector<std::string>{"/usr/bin/Xvfb", fmt::format(":{}", n),
                                                                          "-nolisten", "tcp"},
                                                 std::vector<std::string>{}, log);
      if (testing::WaitUntil([&] { return fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)); })) name_ = fmt::format(":{}", n);
      return;
    }
  }
  // A terminated server removes its lock file and socket; a killed one would leave them behind.
  ~VirtualDisplay() {
    if (!server_) return;
    server_->Signal(SIGTERM);
    server_->Wait(5s);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& Name() const { return name_; }

 private:
  std::unique_ptr<testing::Child> server_;
  std::string name_;
};

TEST(MessageBox, DialogWithADisplayElseStandardError) {
  testing::Sandbox box;
  // Declared after box, so the server stops before the folder with its log goes away.
  VirtualDisplay display(box / "xvfb.log");
  // The trailing %s must come out literally, which shows that the text is not used as a format
  // string.
  const std::string text = "Не удалось подготовить папку лаунчера:\nmkdir /x: permission denied %s";
  struct Case {
    const char* what;
    std::optional<std::string> display, wayland;
    bool dialog;
  };
  std::vector<Case> cases = {
      {"no display", std::nullopt, std::nullopt, false},
      {"display that cannot be opened", ":9999", std::nullopt, false},
  };
  if (!display.Name().empty()) cases.push_back({"display", display.Name(), std::nullopt, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path shown = box / "shown";
    fs::path err = box / "stderr";
    fs::remove(shown);
    testing::ScopedEnv env;
    env.Set("DISPLAY", c.display);
    // Unset in every case, so a Wayland session of the person running the tests cannot take the
    // dialog.
    env.Set("WAYLAND_DISPLAY", c.wayland);
    testing::Child child({helperPath, "message", shown.string(), "Tavrin Plus", text}, {}, err);
    ASSERT_EQ(child.Wait(30s), 0);
    if (c.dialog) {
      EXPECT_EQ(testing::Sandbox::Read(shown), "Tavrin Plus\n" + text + "\nerror");
    } else {
      EXPECT_FALSE(fs::exists(shown));
      // A search rather than an exact match, since libraries may write their own warnings to
      // standard error.
      EXPECT_NE(testing::Sandbox::Read(err).find("Tavrin Plus: " + text + "\n"), std::string::npos)
          << testing::Sandbox::Read(err);
    }
  }
  // Comes last so that the standard error cases have already run and been checked.
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb: the dialog itself was not shown";
}

}  // namespace
}  // namespace tavrin::platform
