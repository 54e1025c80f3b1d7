#pragma once
// Reading and writing whole files. WriteFile writes in place; WriteFileAtomic writes a temporary file
// beside the target and renames it over the target, so a reader never sees a half-written file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::core {

Result<std::string> ReadFile(const std::filesystem::path& file);

// Creates or truncates the file and writes the bytes; the file gets the given permissions.
Result<void> WriteFile(const std::filesystem::path& file, std::string_view bytes,
                       std::filesystem::perms perms = std::filesystem::perms(0644));

// Writes "<file>.tmp-<random>" beside the target, flushes it and renames it into place.
Result<void> WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                             std::filesystem::perms perms = std::filesystem::perms(0644));

// Creates the folder with all missing parents (0755).
Result<void> MakeDirs(const std::filesystem::path& dir);

// A file written chunk by chunk, for content that is never held whole (downloads, archive entries).
class FileWriter {
 public:
  enum class Mode { Truncate, Append };
  // Creates the file if needed (with the given permissions), then cuts it to zero or writes at its end.
  static Result<FileWriter> Open(const std::filesystem::path& file, Mode mode,
                                 std::filesystem::perms perms = std::filesystem::perms(0644));
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();  // closes a file left open, ignoring errors

  Result<void> Write(std::string_view bytes);
  // Closes the file and reports the closing error.
  Result<void> Close();

 private:
  FileWriter(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  int fd_;
  std::filesystem::path file_;
};

// Tests whether paths below one folder exist (file or folder, links followed). The folder is opened
// once, so each test resolves only the relative part: cheap for thousands of tests.
class FolderProbe {
 public:
  explicit FolderProbe(const std::filesystem::path& dir);
  FolderProbe(const FolderProbe&) = delete;
  FolderProbe& operator=(const FolderProbe&) = delete;
  ~FolderProbe();

  // False also when the folder itself could not be opened.
  bool Exists(const std::string& rel) const;

 private:
  int fd_;
};

}  // namespace tavrin::core
