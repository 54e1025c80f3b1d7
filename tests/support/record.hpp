#pragma once
// Records that the tests' stand-in programs write: their arguments (or other fields) in UTF-8, each
// ended by a NUL. A record can be seen before it can be read (on Windows the writer's rename may still
// hold the file for a moment), so a reader waits for a whole record, never for the file alone.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/wait.hpp"

namespace tavrin::testing {

// The fields of the record in `file` once a whole one is there; empty when none came within the limit.
inline std::vector<std::string> ReadRecord(const std::filesystem::path& file,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::string bytes;
  if (!WaitUntil([&] {
        bytes = Sandbox::Read(file);
        return !bytes.empty() && bytes.back() == '\0';
      }, limit))
    return {};
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(bytes.substr(start, end - start));
  return fields;
}

}  // namespace tavrin::testing
