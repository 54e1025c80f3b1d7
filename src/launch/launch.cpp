/*
 * Builds the command line for Steam's executable and starts it. GameArgs makes the game's own
 * arguments, and Args puts the app id and the Doorstop switch before them. ThroughWrapper decides
 * for both Args and Start, so the marker on the command line and the arguments file go together.
 */
#include "launch/launch.hpp"

#include <algorithm>
#include <filesystem>

#include "core/files.hpp"
#include "core/path.hpp"
#include "install/doorstop.hpp"
#include "launch/wrapper.hpp"
#include "platform/platform.hpp"

namespace tavrin::launch {

namespace fs = std::filesystem;

bool ThroughWrapper(const Inputs& in) { return in.Wrapper && !in.Vanilla; }

std::vector<std::string> GameArgs(const Inputs& in) {
  std::vector<std::string> args;
  if (!in.SaveDir.empty()) args.insert(args.end(), {"-savedir", in.SaveDir});
  // Without a server, the character, password and pack version are all ignored.
  if (in.Server.empty()) return args;
  if (!in.Character.empty()) {
    args.insert(args.end(), {"-joinserverwithcharacter", in.Server, in.Character});
  } else {
    args.insert(args.end(), {"+connect", in.Server});
  }
  if (!in.Password.empty()) args.insert(args.end(), {"-password", in.Password});
  args.emplace_back("-tavrin");
  if (!in.PackVersion.empty()) args.insert(args.end(), {"-tavrinbuild", in.PackVersion});
  return args;
}

// A vanilla launch with AppID 10 and no save folder or server gives "-applaunch", "10", the switch
// and "false".
std::vector<std::string> Args(const Inputs& in) {
  std::vector<std::string> args{"-applaunch", std::to_string(in.AppID), install::DoorstopNames(in.DoorstopMajor).enableArg,
                                in.Vanilla ? "false" : "true"};
  if (ThroughWrapper(in)) {
    args.emplace_back(kWrapperMarker);
    return args;
  }
  for (auto& arg : GameArgs(in)) args.push_back(std::move(arg));
  return args;
}

core::Result<void> Start(const Inputs& in) {
  if (!in.Vanilla) {
    const fs::path preloader = core::PathFromUtf8(in.Profile) / "BepInEx" / "core" / "BepInEx.Preloader.dll";
    std::error_code ec;
    // A failed existence test counts as a missing preloader.
    if (!fs::exists(preloader, ec) || ec) {
      return core::Failf("BepInEx is not installed in the profile: {}", core::Utf8FromPath(preloader));
    }
  }
  if (ThroughWrapper(in)) {
    std::string lines;
    for (const std::string& arg : GameArgs(in)) {
      // The file holds one argument per line, so a line break would split one in two. The unsigned
      // cast lets UTF-8 bytes from 0x80 up pass where char is signed.
      if (std::any_of(arg.begin(), arg.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        // The message for the password leaves out its value, while other arguments are quoted.
        return core::Fail(core::Error::Coded(
            "bad_argument", arg == in.Password ? "the server password holds a line break or another control character, which the game cannot take"
                                               : "an argument for the game holds a line break or another control character: " + arg));
      }
      lines += arg + "\n";
    }
    const fs::path file = core::PathFromUtf8(in.Profile) / kWrapperArgs;
    // Written before the process starts, so the file already holds this launch's arguments. Only
    // the owner may read it, since it can contain the password.
    if (auto written = core::WriteFileAtomic(file, lines, fs::perms::owner_read | fs::perms::owner_write); !written)
      return core::Fail(written.error());
  }
  std::vector<std::string> argv{in.SteamExe};
  argv.insert(argv.end(), in.SteamArgs.begin(), in.SteamArgs.end());
  for (auto& arg : Args(in)) argv.push_back(std::move(arg));
  auto started = platform::StartProcess(argv, core::PathFromUtf8(in.SteamExe).parent_path());
  if (!started) return core::Fail(started.error());
  return {};
}

}  // namespace tavrin::launch
