// The game's launch options on Linux: whether they make a launch load the mod loader, and the line that
// the player is asked to paste when they do not.

#include <gtest/gtest.h>

#include <sstream>

#include "launch/options.hpp"
#include "support/steam_sandbox.hpp"
#include "vdf/vdf.hpp"

namespace tavrin::launch {
namespace {

using steam::GameBuild;

// Holds nothing that a shell treats specially, so the unquoted form in the table is valid too.
constexpr const char* kWrapper = "/home/ivan/.local/share/TavrinPlus/tavrin-wrapper.sh";
// The blank calls for quotes around the path, and the quotes inside it must then be escaped with
// backslashes in the line.
constexpr const char* kSpaced = "/home/ivan/my \"data\"/TavrinPlus/tavrin-wrapper.sh";

// Runs the check and the line maker on the same options. A native build needs the wrapper in front
// of %command%; a Proton build needs a winhttp override there that names native first; Windows
// needs nothing.
TEST(LaunchOptionsTest, Table) {
  struct Case {
    const char* name;
    GameBuild build;
    const char* wrapper;
    std::string options;
    bool ready;
    std::string line;  // what the player is asked to paste (the options themselves when ready)
  };
  // The quoted form that SetupLine writes, even for a path that would do without quotes.
  const std::string wrapped = std::string("\"") + kWrapper + "\" %command%";
  // A line that is not ready keeps what the player had. The wrapper goes right before %command%,
  // after other tools; options without %command% are taken as the game's arguments and follow it.
  // An override joins a WINEDLLOVERRIDES already there: "dxgi=n" becomes "winhttp=n,b;dxgi=n".
  // What stands after %command% does not count as set, so it is kept and the needed part is still
  // added in front.
  const Case cases[] = {
      {"native, none set", GameBuild::Native, kWrapper, "", false, wrapped},
      {"native, the wrapper set", GameBuild::Native, kWrapper, wrapped, true, wrapped},
      {"native, the wrapper unquoted", GameBuild::Native, kWrapper, std::string(kWrapper) + " %command%", true,
       std::string(kWrapper) + " %command%"},
      {"native, the wrapper beside other tools", GameBuild::Native, kWrapper, "gamemoderun mangohud " + wrapped + " -console", true,
       "gamemoderun mangohud " + wrapped + " -console"},
      {"native, other tools kept in front", GameBuild::Native, kWrapper, "gamemoderun mangohud %command% -console", false,
       "gamemoderun mangohud " + wrapped + " -console"},
      {"native, only the game's arguments", GameBuild::Native, kWrapper, "-console -windowed", false, wrapped + " -console -windowed"},
      {"native, the wrapper after the command", GameBuild::Native, kWrapper, std::string("%command% ") + kWrapper, false,
       wrapped + " " + kWrapper},
      {"native, a path with a blank and quotes", GameBuild::Native, kSpaced, "", false,
       "\"/home/ivan/my \\\"data\\\"/TavrinPlus/tavrin-wrapper.sh\" %command%"},
      {"proton, none set", GameBuild::Proton, kWrapper, "", false, "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%"},
      {"proton, the override set", GameBuild::Proton, kWrapper, "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", true,
       "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%"},
      {"proton, spelt out", GameBuild::Proton, kWrapper, "WINEDLLOVERRIDES=\"winhttp=native,builtin\" %command%", true,
       "WINEDLLOVERRIDES=\"winhttp=native,builtin\" %command%"},
      {"proton, among others", GameBuild::Proton, kWrapper, "WINEDLLOVERRIDES=\"d3d11=n;WINHTTP=n,b\" gamemoderun %command%",
       true, "WINEDLLOVERRIDES=\"d3d11=n;WINHTTP=n,b\" gamemoderun %command%"},
      {"proton, unquoted", GameBuild::Proton, kWrapper, "WINEDLLOVERRIDES=winhttp=n,b %command%", true,
       "WINEDLLOVERRIDES=winhttp=n,b %command%"},
      {"proton, builtin first does not do", GameBuild::Proton, kWrapper, "WINEDLLOVERRIDES=\"winhttp=b,n\" %command%", false,
       "WINEDLLOVERRIDES=\"winhttp=n,b;winhttp=b,n\" %command%"},
      {"proton, other libraries only", GameBuild::Proton, kWrapper, "WINEDLLOVERRIDES=\"dxgi=n\" mangohud %command%", false,
       "WINEDLLOVERRIDES=\"winhttp=n,b;dxgi=n\" mangohud %command%"},
      {"proton, the override after the command", GameBuild::Proton, kWrapper, "%command% WINEDLLOVERRIDES=\"winhttp=n,b\"", false,
       "WINEDLLOVERRIDES=\"winhttp=n,b\" %command% WINEDLLOVERRIDES=\"winhttp=n,b\""},
      {"proton, other tools kept", GameBuild::Proton, kWrapper, "gamemoderun %command% -console", false,
       "WINEDLLOVERRIDES=\"winhttp=n,b\" gamemoderun %command% -console"},
      {"proton, the wrapper is no override", GameBuild::Proton, kWrapper, wrapped, false,
       "WINEDLLOVERRIDES=\"winhttp=n,b\" " + wrapped},
      {"windows needs nothing", GameBuild::Windows, kWrapper, "", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OptionsReady(c.options, c.build, c.wrapper), c.ready) << c.name;
    // For a ready row the expected line equals the options, so a player's working spelling is not
    // rewritten.
    EXPECT_EQ(SetupLine(c.options, c.build, c.wrapper), c.line) << c.name;
  }
}

// The line made for a data folder whose path holds a blank, a quote, a backslash, a dollar sign or a
// backquote, written into Steam's file as Steam writes it and read back, passes the check.
TEST(LaunchOptionsTest, WinhttpPreferredNativeInAPrefix) {
  // The start of a Wine registry file, put before each case. The file itself doubles the
  // backslashes in key names, and the C++ literal doubles them once more.
  const std::string head = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n";
  // The number after the bracket and the "#time" line belong to the format, and the reader has to
  // pass over both to reach the values.
  const std::string section = "[Software\\\\Wine\\\\DllOverrides] 1700000000\n#time=1d9a5c3b7a1e2f0\n";
  // The first entry of the value decides: "native,builtin" and "n,b" pass, "builtin,native" does
  // not. Section and library names match in either case, and a leading "*" is accepted. The game's
  // own AppDefaults section counts, another program's does not, and a value belongs to the nearest
  // section header above it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {section + "\"winhttp\"=\"native,builtin\"\n", true},
      {section + "\"*winhttp\"=\"n,b\"\r\n", true},
      {section + "\"d3d11\"=\"native\"\n\"WinHTTP\"=\"native\"\n", true},
      {"[software\\\\wine\\\\dlloverrides] 1\n\"winhttp\"=\"native,builtin\"\n", true},
      {section + "\"winhttp\"=\"builtin,native\"\n", false},
      {section + "\"winhttp\"=\"builtin\"\n", false},
      {section + "\"winhttp.dll\"=\"native\"\n", false},
      {"[Software\\\\Wine\\\\AppDefaults\\\\valheim.exe\\\\DllOverrides] 1\n\"winhttp\"=\"native,builtin\"\n", true},
      {"[Software\\\\Wine\\\\AppDefaults\\\\other.exe\\\\DllOverrides] 1\n\"winhttp\"=\"native,builtin\"\n", false},
      {section + "\n[Software\\\\Wine\\\\Drivers] 1\n\"winhttp\"=\"native,builtin\"\n", false},
      {"", false},
  };
  // The empty case is therefore a file with a header and no sections, which prefers nothing.
  for (const auto& [text, prefers] : cases) EXPECT_EQ(PrefixPrefersNativeWinhttp(head + text), prefers) << text;
}

// Takes a line the whole way round: SetupLine writes it, the VDF text carries it, Parse reads it
// back and OptionsReady must recognise the wrapper in it.
TEST(LaunchOptionsTest, TheLineToPastePassesItsOwnCheck) {
  // A dollar sign, a backquote, a backslash and a double quote keep a meaning inside a shell's
  // double quotes, so each needs escaping there; the last folder mixes them all.
  for (const char* folder : {"/home/ivan/my data", "/home/ivan/\"quoted\"", "/home/ivan/back\\slash", "/home/ivan/$HOME",
                             "/home/ivan/`id`", "/home/ivan/it's all \"$(x)\" \\ `y`"}) {
    SCOPED_TRACE(folder);
    const std::string wrapper = std::string(folder) + "/TavrinPlus/tavrin-wrapper.sh";
    // Starts from options with a tool and a game argument, so the wrapper has to be found in the
    // middle of the line.
    const std::string line = SetupLine("gamemoderun %command% -console", GameBuild::Native, wrapper);
    std::istringstream file(testing::LocalConfigVdf(line));
    auto root = vdf::Parse(file);
    ASSERT_TRUE(root);
    const vdf::Node* app = root->Child("UserLocalConfigStore", "Software", "Valve", "Steam", "apps", "892970");
    // Must stop the test, since the next lines read through the pointer.
    ASSERT_NE(app, nullptr);
    // Checks the file's escaping by itself, so that a failure of the next check alone points to
    // the shell quoting.
    EXPECT_EQ(app->Value("LaunchOptions"), line);
    EXPECT_TRUE(OptionsReady(app->Value("LaunchOptions"), GameBuild::Native, wrapper)) << line;
  }
}

}  // namespace
}  // namespace tavrin::launch
