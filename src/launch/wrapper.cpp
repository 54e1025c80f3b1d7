/*
 * Builds the text of the wrapper script by filling one template; nothing here writes the script or
 * runs it. ShellQuoted turns each path into a single shell word before it goes in. The finished
 * script works in two passes: the first rewrites the command line and places the script itself,
 * with --tavrin-game, before the game's executable, and the second sets the environment and starts
 * the game.
 */
#include "launch/wrapper.hpp"

#include <fmt/format.h>

#include "core/path.hpp"
#include "install/doorstop.hpp"

namespace tavrin::launch {

// Single quotes keep every character as it is; a quote in the text ends them, is escaped, and they
// start again.
std::string ShellQuoted(std::string_view text) {
  // Example: it's becomes 'it'\''s'. Empty text becomes '', which the shell still counts as one
  // argument.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string WrapperScript(const std::filesystem::path& self, const std::filesystem::path& profile,
                          const std::filesystem::path& gameDir, int doorstopMajor, const std::filesystem::path& library) {
  const install::Doorstop names = install::DoorstopNames(doorstopMajor);
  // For profile /p and library libs/a.so this is /p/libs, while the script's library holds only
  // a.so. The loader finds that bare name through LD_LIBRARY_PATH; a full path in LD_PRELOAD would
  // be split at a blank.
  const std::filesystem::path libraryDir = (profile / library).parent_path();
  // In this template {name} is filled in by fmt, so a brace meant for the shell is doubled:
  // ${{1-}} comes out as ${1-}.
  return fmt::format(
      R"(#!/bin/sh
# Written by the Tavrin Plus launcher. Valheim's launch options in Steam name it once, in quotes, right
# before %command%.
# A start from the Steam library runs the game unchanged. The launcher's own launches carry {marker}:
# then Doorstop's switches are dropped and Doorstop is preloaded into the game's own executable alone.
self={self}
profile={profile}
game_dir={game_dir}
library_dir={library_dir}
library={library}

if [ "${{1-}}" = --tavrin-game ]; then
  shift
  export {enabled_var}={enabled_value}
  export {target_var}="$profile/BepInEx/core/BepInEx.Preloader.dll"
  export LD_LIBRARY_PATH="$library_dir${{LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}}"
  export LD_PRELOAD="$library${{LD_PRELOAD:+:$LD_PRELOAD}}"
  exec "$@"
fi

marked=
for arg do
  if [ "$arg" = {marker} ]; then marked=1; fi
done
if [ -z "$marked" ]; then exec "$@"; fi

printf '%s\n' "$$" >"$profile/{stamp}.tmp" && mv -f "$profile/{stamp}.tmp" "$profile/{stamp}"

skip=
placed=
for arg do
  shift
  if [ -n "$skip" ]; then skip=; continue; fi
  case "$arg" in
    {marker}) continue ;;
    --doorstop-*) skip=1; continue ;;
  esac
  if [ -z "$placed" ]; then
    case "$arg" in
      "$game_dir"/*|*/valheim.x86_64) set -- "$@" "$self" --tavrin-game; placed=1 ;;
    esac
  fi
  set -- "$@" "$arg"
done
if [ -z "$placed" ]; then set -- "$self" --tavrin-game "$@"; fi
# The game's own arguments, each line one argument, taken as they are.
if [ -f "$profile/{args}" ]; then
  while IFS= read -r arg || [ -n "$arg" ]; do set -- "$@" "$arg"; done <"$profile/{args}"
  rm -f "$profile/{args}"
fi
exec "$@"
)",
      fmt::arg("marker", kWrapperMarker),
      fmt::arg("self", ShellQuoted(core::Utf8FromPath(self))), fmt::arg("profile", ShellQuoted(core::Utf8FromPath(profile))),
      fmt::arg("game_dir", ShellQuoted(core::Utf8FromPath(gameDir))), fmt::arg("enabled_var", names.enabledVar),
      fmt::arg("enabled_value", names.enabledValue), fmt::arg("target_var", names.targetVar), fmt::arg("stamp", kWrapperStamp),
      fmt::arg("args", kWrapperArgs), fmt::arg("library_dir", ShellQuoted(core::Utf8FromPath(libraryDir))),
      fmt::arg("library", ShellQuoted(core::Utf8FromPath(library.filename()))));
}

}  // namespace tavrin::launch
