#pragma once
// What the program carries inside itself, built in at build time (cmake/embed.cmake): the page's file
// set and the program's icon.

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin::ui {

struct EmbeddedFile {
  std::string_view path;   // relative to the page's root, with forward slashes ("fonts/fonts.css")
  std::string_view bytes;
};

// Every file of the page: index.html, app.js, app.css, licenses.txt, map.jpg and fonts/.
std::span<const EmbeddedFile> PageFiles();

// The page's background colour (0xRRGGBB, the --bg of app.css): the window shows it from the moment it
// exists until the page paints.
inline constexpr std::uint32_t kPageBackground = 0x0a0e13;

// The program's icon: one 256x256 PNG.
std::string_view AppIcon();

}  // namespace tavrin::ui
