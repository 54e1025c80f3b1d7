/*
 * Follows an autostart entry from a Windows-style command line to a desktop file and on to the
 * started program. SetRunEntry takes one command string, splitCommandLine shows how such a string
 * breaks into arguments, and desktopExec how arguments are written for an Exec line. The tests
 * compare the file's text, launch it through GLib, and check both conversions case by case.
 * SandboxUser keeps the files out of the real config folder.
 */
#include <gio/gdesktopappinfo.h>

#include <gtest/gtest.h>

#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"
#include "started.hpp"
#include "support/env.hpp"
#include "support/record.hpp"
#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::platform {
namespace {

// Counts direct children only; the iterator throws if the folder does not exist.
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(RunEntry, OnOnTwiceOffAndOffAgain) {
  testing::SandboxUser user;
  fs::path dir = user.box / "config" / "autostart";
  fs::path file = dir / "TavrinPlus.desktop";
  const std::string want =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tavrin Plus\n"
      "Exec=\"/opt/Tavrin Plus/TavrinPlusLauncher\" --tray\n"
      "X-GNOME-Autostart-enabled=true\n";

  ASSERT_TRUE(SetRunEntry("TavrinPlus", "\"/opt/Tavrin Plus/TavrinPlusLauncher\" --tray"));
  EXPECT_EQ(testing::Sandbox::Read(file), want);
  // Setting the same entry again must leave one identical file, with no second entry or temporary
  // file beside it.
  ASSERT_TRUE(SetRunEntry("TavrinPlus", "\"/opt/Tavrin Plus/TavrinPlusLauncher\" --tray"));
  EXPECT_EQ(testing::Sandbox::Read(file), want);
  EXPECT_EQ(entriesIn(dir), 1u);

  ASSERT_TRUE(DeleteRunEntry("TavrinPlus"));
  EXPECT_FALSE(fs::exists(file));
  // Deleting an entry that is already absent counts as success, so switching off twice is
  // harmless.
  auto again = DeleteRunEntry("TavrinPlus");
  EXPECT_TRUE(again) << again.error().Message();
}

TEST(RunEntry, UnderHomeConfigWithoutXdgConfigHome) {
  testing::SandboxUser user;
  // Unset, not empty: the folder then falls back to .config under HOME.
  user.env.Set("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_TRUE(SetRunEntry("TavrinPlus", "\"/opt/t/launcher\" --tray"));
  EXPECT_TRUE(fs::exists(user.box / "home" / ".config" / "autostart" / "TavrinPlus.desktop"));
}

TEST(RunEntry, ErrorsAreReported) {
  testing::SandboxUser user;
  // With a file in the folder's place, deletion has to report an error too and must not mistake
  // this for an entry that is merely absent.
  user.box.Write("config/autostart", "a file where the folder belongs");
  EXPECT_FALSE(SetRunEntry("TavrinPlus", "\"/opt/t/launcher\" --tray"));
  EXPECT_FALSE(DeleteRunEntry("TavrinPlus"));

  // The name becomes part of a file name, so one that is empty, a dot name or holds a path
  // separator is refused before it can lead outside the autostart folder.
  for (const char* name : {"", ".", "..", "../escape"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SetRunEntry(name, "\"/opt/t/launcher\" --tray"));
    EXPECT_FALSE(DeleteRunEntry(name));
  }
  // Blanks alone split into no arguments, so there is no program to start.
  EXPECT_FALSE(SetRunEntry("TavrinPlus", "   "));
}

// What a desktop session does with the entry: GLib reads it and starts the program it names.
TEST(RunEntry, TheDesktopStartsExactlyTheGivenCommand) {
  testing::SandboxUser user;
  // No '%' in the program's path: GLib looks the program up before it undoes the "%%" escape.
  fs::path odd = user.box / "odd $HOME `id` 'q' back\\slash";
  fs::create_directories(odd);
  fs::path exe = odd / "TavrinPlusLauncher";
  // The program has to exist, since GLib returns null for an entry whose program it cannot find.
  fs::copy_file(helperPath, exe);
  fs::path out = user.box / "launched";

  // The characters that a shell or the desktop format treats specially must arrive unchanged: "pct
  // %u" is no field code here and "$PATH" is not expanded.
  std::string line = fmt::format(R"("{}" record "{}" --tray "say \"hi\"" "pct %u" "a\\b" "$PATH")", exe.string(),
                                 out.string());
  ASSERT_TRUE(SetRunEntry("TavrinPlus", line));

  fs::path file = user.box / "config" / "autostart" / "TavrinPlus.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  ASSERT_NE(info, nullptr) << testing::Sandbox::Read(file);
  GError* error = nullptr;
  bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error ? error->message : "");

  auto got = testing::ReadRecord(out);
  // Two entries precede argv in the record; this check keeps begin() + 2 inside the vector.
  ASSERT_GE(got.size(), 2u);
  std::vector<std::string> argv(got.begin() + 2, got.end());
  // Both backslashes of a\\b survive, because backslashes are halved only when they stand before a
  // quote.
  std::vector<std::string> want{exe.string(), "record", out.string(), "--tray", "say \"hi\"", "pct %u", R"(a\\b)", "$PATH"};
  EXPECT_EQ(argv, want);
}

TEST(RunEntry, WindowsCommandLineSplitting) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  // The first argument has no escapes: the backslash in "/opt/odd\" is kept and the quote closes
  // it. In later arguments, four backslashes before a quote give two and the quote opens a quoted
  // part; three give one backslash and a literal quote.
  const Case cases[] = {
      {R"("C:\Program Files\Tavrin\launcher.exe" --tray)", {R"(C:\Program Files\Tavrin\launcher.exe)", "--tray"}},
      {R"("/opt/odd\" --tray)", {R"(/opt/odd\)", "--tray"}},
      {"  /usr/bin/x   a\t\"b c\"  d  ", {"/usr/bin/x", "a", "b c", "d"}},
      {R"(x "a \"q\" b")", {"x", R"(a "q" b)"}},
      {R"(x a\\\\"b c")", {"x", R"(a\\b c)"}},
      {R"(x a\\\"b)", {"x", R"(a\"b)"}},
      {R"(x a\b\\ c)", {"x", R"(a\b\\)", "c"}},
      {R"(x "" y)", {"x", "", "y"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(linux_impl::splitCommandLine(c.line), c.want);
  }
}

TEST(RunEntry, DesktopExecQuoting) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;
  };
  // Two layers of escaping add up. Quoting turns $ into \$, and the desktop file's string escaping
  // doubles that backslash, giving \\$; a single backslash thus becomes four. A percent sign is
  // doubled even without quotes, and a newline is written as \n.
  const Case cases[] = {
      {{"/usr/bin/x", "--tray"}, "/usr/bin/x --tray"},
      {{"/a b/x"}, R"("/a b/x")"},
      {{"/a$b"}, R"("/a\\$b")"},
      {{R"(/a\b)"}, R"("/a\\\\b")"},
      {{"100%"}, "100%%"},
      {{""}, R"("")"},
      {{R"(say "hi")"}, R"("say \\"hi\\"")"},
      {{"a\nb"}, R"("a\nb")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(linux_impl::desktopExec(c.argv), c.want);
  }
}

}  // namespace
}  // namespace tavrin::platform
