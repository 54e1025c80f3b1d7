/*
 * Finds an error's machine code by the first test that matches, so "install: bad checksum" gives
 * "checksum" and not "install".
 */
#include "app/errors.hpp"

namespace tavrin::app {

std::string errorCode(const core::Error& err) {
  if (err.Code()) return *err.Code();
  const std::string& text = err.Message();
  if (text.starts_with("steam:")) return "steam";
  if (text.starts_with("manifest:")) return "manifest";
  if (text.find("checksum") != std::string::npos) return "checksum";
  if (text.starts_with("install:")) return "install";
  return "";
}

}  // namespace tavrin::app
