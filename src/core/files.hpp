#pragma once
// Reading and writing files. WriteFile writes in place. Files the launcher keeps are written in two
// steps instead (WriteFileAtomic, StagedFiles): into "<target>.tavrin-tmp" beside the target, flushed to
// disk, then renamed over the target, and the folder flushed, so that neither a kill nor a power loss
// can leave a half-written target. A target has one writer at a time: its temporary name is fixed, so
// a temporary file left by a killed run is simply written again by the next one.
//
// Removing and replacing files (RemovePath, RemoveTree, ReplaceFile, WriteFileAtomic, StagedFiles) is
// for files the launcher owns: a read-only attribute does not stop it, and a refusal for the moment (an
// antivirus scanner, the search indexer or a sync client holding a freshly written file) is tried
// again with doubling pauses for kBusyPatience.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace tavrin::core {

inline constexpr std::chrono::milliseconds kBusyPatience{1000};
inline constexpr std::chrono::milliseconds kFirstBusyPause{10};

Result<std::string> ReadFile(const std::filesystem::path& file);

// Creates or truncates the file and writes the bytes; the file gets the given permissions (where files
// have permission bits: on Windows every file is created readable and writable).
Result<void> WriteFile(const std::filesystem::path& file, std::string_view bytes,
                       std::filesystem::perms perms = std::filesystem::perms(0644));

// "<file>.tavrin-tmp": where a file written in two steps is prepared.
std::filesystem::path TempBeside(const std::filesystem::path& file);

// Writes the temporary file, flushes it, renames it over the target and flushes the target's folder.
// On failure the target is as it was and the temporary file is gone.
Result<void> WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                             std::filesystem::perms perms = std::filesystem::perms(0644));

// <windows.h> names its own ReplaceFile function through a macro; ours keeps its name in every file that
// includes this header after that one.
#undef ReplaceFile

// Renames `from` over `to`, replacing it on every system, then flushes the folder holding `to`.
Result<void> ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` over `to` as ReplaceFile does, without the flush: for files checked before every use (a
// download verified by its checksum), where a rename that a power cut undoes costs only the work again.
Result<void> MoveOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, a link or an empty folder. A path that does not exist is success.
Result<void> RemovePath(const std::filesystem::path& path);

// Removes a file, a link or a folder with everything in it. A path that does not exist is success. A
// link (a symbolic link; on Windows also a junction or a mount point) is removed itself and never
// entered: what it points to stays as it was. Stops at the first entry that cannot be removed.
Result<void> RemoveTree(const std::filesystem::path& path);

// True when the path is a folder of its own; a link to a folder (also a junction) is not one.
bool IsFolder(const std::filesystem::path& path);

// The bytes of all the files below the folder (links not followed, nor counted); 0 when it cannot be
// read. One pass over the folders' listings, for thousands of files.
std::uintmax_t FolderBytes(const std::filesystem::path& dir);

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
  int fd_;  // a C runtime descriptor on every system
  std::filesystem::path file_;
};

// A set of files written in two steps and put in place together, for many files at once (the entries
// of an archive): each is written to its temporary name; Commit flushes them all in one go, renames each
// over its target and flushes their folders. Whatever is not committed is removed when the set ends.
class StagedFiles {
 public:
  StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();

  // Opens the target's temporary file, cut to zero; staging the same target again starts it over.
  Result<FileWriter> Stage(const std::filesystem::path& target,
                           std::filesystem::perms perms = std::filesystem::perms(0644));
  // Stages a file whose bytes are all at hand: Stage, then the bytes written and the file closed.
  Result<void> StageWhole(const std::filesystem::path& target, std::string_view bytes,
                          std::filesystem::perms perms = std::filesystem::perms(0644));
  // Puts every staged file in place, in the order staged: the files flushed, each renamed over its
  // target, then the names flushed. On failure the files not yet renamed stay staged (and are removed
  // with the set).
  Result<void> Commit();

  // Commit in rounds whose flush runs while the next round is staged. Seal puts the round sealed before
  // in place (PlaceSealed), then starts flushing everything staged, on a thread of its own (where the
  // system flushes a whole file system at once, that flush also makes durable the names of every file
  // placed before); what is staged after it forms the next round. PlaceSealed waits for that flush and
  // renames each sealed file over its target, in the order staged, leaving their names to a later flush.
  // When the flush fails, nothing of the round is placed, nor anything staged after it: PlaceSealed, Seal
  // and Commit answer that failure from then on. When a rename fails, what is not renamed stays sealed
  // for the next PlaceSealed.
  // Staging a target of the sealed round again puts the sealed round in place first, so that its
  // temporary file is never written over while it waits. Commit puts the sealed round in place first.
  Result<void> Seal();
  Result<void> PlaceSealed();

  // A point to go back to: Discard(mark) forgets what was staged since and removes its temporary files.
  // When something staged before the mark was staged again since, its temporary file no longer holds
  // what was staged first, and the whole set is dropped; Discard then gives false. Marks and Discard
  // concern the round being staged.
  std::size_t Mark();
  bool Discard(std::size_t mark);

  bool Empty() const { return targets_.empty(); }
  // Whether the round being staged holds the target.
  bool Holds(const std::filesystem::path& target) const;

 private:
  struct Round;
  // Renames the targets' temporary files over them, in order; on failure forgets those renamed.
  static Result<void> place(std::vector<std::filesystem::path>& targets);

  std::vector<std::filesystem::path> targets_;
  // target (as the file system tells names apart) -> its place in targets_
  std::unordered_map<std::filesystem::path::string_type, std::size_t> index_;
  std::size_t restagedBelow_ = 0;  // the lowest index staged again since the mark; targets_.size() when none
  std::unique_ptr<Round> sealed_;  // the round whose flush runs, or has run, before its renames
  std::optional<Error> lost_;      // why a sealed round could not be flushed
};

// Tests whether paths below one folder exist (file, folder or link). The folder is opened once and each
// folder's listing read at most once: cheap for thousands of tests. A probe sees the folder as it was
// when a listing was first read; a new probe sees changes.
class FolderProbe {
 public:
  explicit FolderProbe(const std::filesystem::path& dir);
  FolderProbe(const FolderProbe&) = delete;
  FolderProbe& operator=(const FolderProbe&) = delete;
  ~FolderProbe();

  // `rel` is a relative path in UTF-8. False also when the folder itself could not be opened.
  bool Exists(const std::string& rel) const;

 private:
  struct Folder;
  std::unique_ptr<Folder> folder_;
};

}  // namespace tavrin::core
