#include "launch/launch.hpp"

#include <filesystem>

#include "core/path.hpp"
#include "install/doorstop.hpp"
#include "launch/wrapper.hpp"
#include "platform/platform.hpp"

namespace tavrin::launch {

namespace fs = std::filesystem;

std::vector<std::string> Args(const Inputs& in) {
  std::vector<std::string> args{"-applaunch", std::to_string(in.AppID), install::DoorstopNames(in.DoorstopMajor).enableArg,
                                in.Vanilla ? "false" : "true"};
  if (in.Wrapper && !in.Vanilla) args.emplace_back(kWrapperMarker);
  if (!in.SaveDir.empty()) args.insert(args.end(), {"-savedir", in.SaveDir});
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

core::Result<void> Start(const Inputs& in) {
  if (!in.Vanilla) {
    const fs::path preloader = core::PathFromUtf8(in.Profile) / "BepInEx" / "core" / "BepInEx.Preloader.dll";
    std::error_code ec;
    if (!fs::exists(preloader, ec) || ec) {
      return core::Failf("BepInEx is not installed in the profile: {}", core::Utf8FromPath(preloader));
    }
  }
  std::vector<std::string> argv{in.SteamExe};
  argv.insert(argv.end(), in.SteamArgs.begin(), in.SteamArgs.end());
  for (auto& arg : Args(in)) argv.push_back(std::move(arg));
  auto started = platform::StartProcess(argv, core::PathFromUtf8(in.SteamExe).parent_path());
  if (!started) return core::Fail(started.error());
  return {};
}

}  // namespace tavrin::launch
