// The two-step writes, on the system pieces of files_system.hpp.

#include "core/files.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/files_system.hpp"
#include "core/path.hpp"

namespace tavrin::core {

namespace fs = std::filesystem;

namespace {

std::mutex faultMu;
detail::FileFault injectedFault;

std::optional<Error> injected(detail::FileOp op, const fs::path& path) {
  std::lock_guard lock(faultMu);
  if (!injectedFault) return std::nullopt;
  return injectedFault(op, path);
}

// Tries the operation again while the system refuses it for the moment, with doubling pauses that add
// up to the patience; then the last refusal is the answer. The pauses, not the clock, set the number of
// tries: a sleep cut short never turns the retries into a busy loop.
template <class Attempt>
Result<void> patiently(Attempt attempt) {
  std::chrono::milliseconds pause = kFirstBusyPause, paused{0};
  for (;;) {
    auto done = attempt();
    if (done || !done.error().Is(ErrorKind::Locked) || paused >= kBusyPatience) return done;
    const auto nap = std::min(pause, kBusyPatience - paused);
    std::this_thread::sleep_for(nap);
    paused += nap;
    pause *= 2;
  }
}

Result<void> renamePatiently(const fs::path& from, const fs::path& to) {
  return patiently([&]() -> Result<void> {
    if (auto fault = injected(detail::FileOp::Rename, from)) return Fail(*fault);
    return detail::renameOver(from, to);
  });
}

Result<void> removePatiently(const fs::path& path, detail::EntryType type) {
  auto removed = patiently([&]() -> Result<void> {
    if (auto fault = injected(detail::FileOp::Remove, path)) return Fail(*fault);
    return detail::removeEntry(path, type);
  });
  if (!removed && removed.error().Is(ErrorKind::NotFound)) return {};
  return removed;
}

// Flushes staged files. On Windows each file is opened to be flushed, which another program holding it
// refuses for the moment like a rename.
Result<void> flushPatiently(const std::vector<fs::path>& temps) {
  return patiently([&]() -> Result<void> {
    for (const auto& temp : temps)
      if (auto fault = injected(detail::FileOp::Flush, temp)) return Fail(*fault);
    return detail::flushFiles(temps);
  });
}

// The temporary files of staged targets.
std::vector<fs::path> tempsOf(const std::vector<fs::path>& targets) {
  std::vector<fs::path> temps;
  temps.reserve(targets.size());
  for (const auto& target : targets) temps.push_back(TempBeside(target));
  return temps;
}

void removeTemps(const std::vector<fs::path>& targets) {
  for (const auto& target : targets) {
    std::error_code ignored;
    fs::remove(TempBeside(target), ignored);
  }
}

}  // namespace

namespace detail {

void InjectFileFault(FileFault fault) {
  std::lock_guard lock(faultMu);
  injectedFault = std::move(fault);
}

}  // namespace detail

Result<void> WriteFile(const fs::path& file, std::string_view bytes, fs::perms perms) {
  return detail::writeWhole(file, bytes, perms, false);
}

fs::path TempBeside(const fs::path& file) {
  fs::path tmp = file;
  tmp += ".tavrin-tmp";
  return tmp;
}

Result<void> WriteFileAtomic(const fs::path& file, std::string_view bytes, fs::perms perms) {
  const fs::path tmp = TempBeside(file);
  auto written = detail::writeWhole(tmp, bytes, perms, true);
  if (written) written = ReplaceFile(tmp, file);
  if (!written) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
  return written;
}

Result<void> ReplaceFile(const fs::path& from, const fs::path& to) {
  if (auto renamed = renamePatiently(from, to); !renamed) return renamed;
  return detail::flushFolder(to.parent_path());
}

Result<void> MoveOver(const fs::path& from, const fs::path& to) { return renamePatiently(from, to); }

Result<void> RemovePath(const fs::path& path) {
  auto type = detail::entryType(path);
  if (!type) return Fail(type.error());
  if (*type == detail::EntryType::Missing) return {};
  return removePatiently(path, *type);
}

bool IsFolder(const fs::path& path) {
  auto type = detail::entryType(path);
  return type && *type == detail::EntryType::Folder;
}

Result<void> RemoveTree(const fs::path& path) {
  auto type = detail::entryType(path);
  if (!type) return Fail(type.error());
  if (*type == detail::EntryType::Missing) return {};
  if (*type == detail::EntryType::Folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec && ec != std::errc::no_such_file_or_directory) return Fail(SystemError("read", Utf8FromPath(path), ec));
    for (const auto& entry : entries)
      if (auto removed = RemoveTree(entry); !removed) return removed;
  }
  return removePatiently(path, *type);
}

Result<void> MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(SystemError("mkdir", Utf8FromPath(dir), ec));
  return {};
}

struct StagedFiles::Round {
  std::vector<fs::path> targets;
  std::unordered_set<fs::path::string_type> names;  // of the targets
  std::future<Result<void>> flushed;  // valid until its answer is taken

  void nameTargets() {
    names.clear();
    for (const auto& target : targets) names.insert(detail::nameKey(target));
  }

  ~Round() {
    if (flushed.valid()) flushed.wait();
    removeTemps(targets);
  }
};

StagedFiles::StagedFiles() = default;

StagedFiles::~StagedFiles() {
  sealed_.reset();
  removeTemps(targets_);
}

Result<FileWriter> StagedFiles::Stage(const fs::path& target, fs::perms perms) {
  // Two targets that the file system takes for one (letter case on Windows) are one staged file: the one
  // staged later overwrites the other.
  const auto key = detail::nameKey(target);
  if (sealed_ && sealed_->names.contains(key))
    if (auto placed = PlaceSealed(); !placed) return Fail(placed.error());
  auto [at, added] = index_.try_emplace(key, targets_.size());
  if (added)
    targets_.push_back(target);
  else
    restagedBelow_ = std::min(restagedBelow_, at->second);
  return FileWriter::Open(TempBeside(target), FileWriter::Mode::Truncate, perms);
}

Result<void> StagedFiles::StageWhole(const fs::path& target, std::string_view bytes, fs::perms perms) {
  auto out = Stage(target, perms);
  if (!out) return Fail(out.error());
  auto written = out->Write(bytes);
  auto closed = out->Close();
  if (!written) return written;
  return closed;
}

bool StagedFiles::Holds(const fs::path& target) const { return index_.contains(detail::nameKey(target)); }

std::size_t StagedFiles::Mark() {
  restagedBelow_ = targets_.size();
  return targets_.size();
}

bool StagedFiles::Discard(std::size_t mark) {
  const std::size_t keep = restagedBelow_ < mark ? 0 : std::min(mark, targets_.size());
  for (std::size_t i = keep; i < targets_.size(); ++i) {
    std::error_code ignored;
    fs::remove(TempBeside(targets_[i]), ignored);
    index_.erase(detail::nameKey(targets_[i]));
  }
  targets_.resize(keep);
  restagedBelow_ = keep;
  return keep == mark;
}

Result<void> StagedFiles::place(std::vector<fs::path>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (auto renamed = renamePatiently(TempBeside(targets[i]), targets[i]); !renamed) {
      targets.erase(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(i));
      return renamed;
    }
  }
  targets.clear();
  return {};
}

Result<void> StagedFiles::Seal() {
  if (auto placed = PlaceSealed(); !placed) return placed;
  if (targets_.empty()) return {};
  auto round = std::make_unique<Round>();
  std::vector<fs::path> temps = tempsOf(targets_);
  round->targets = std::exchange(targets_, {});
  round->nameTargets();
  index_.clear();
  restagedBelow_ = 0;
  // Where no thread can be started, the flush runs when its answer is asked for.
  round->flushed = std::async(std::launch::async | std::launch::deferred,
                              [temps = std::move(temps)] { return flushPatiently(temps); });
  sealed_ = std::move(round);
  return {};
}

Result<void> StagedFiles::PlaceSealed() {
  if (lost_) return Fail(*lost_);
  if (!sealed_) return {};
  Round& round = *sealed_;
  if (round.flushed.valid()) {
    if (auto flushed = round.flushed.get(); !flushed) {
      // Nothing of the round can be placed, nor what was staged after it, which may rely on it (the
      // record of its files): the set is done.
      lost_ = flushed.error();
      sealed_.reset();
      return flushed;
    }
  }
  if (auto placed = place(round.targets); !placed) {
    // What is not renamed stays sealed, flushed, for another try; the set removes it when it ends.
    round.nameTargets();
    return placed;
  }
  sealed_.reset();
  return {};
}

Result<void> StagedFiles::Commit() {
  if (auto placed = PlaceSealed(); !placed) return placed;
  if (targets_.empty()) return {};
  // Every file's bytes reach the disk before any name changes, and the names after the last rename.
  const std::vector<fs::path> placed = targets_;
  if (auto flushed = flushPatiently(tempsOf(targets_)); !flushed) return flushed;
  auto renamed = place(targets_);
  index_.clear();
  for (std::size_t k = 0; k < targets_.size(); ++k) index_.emplace(detail::nameKey(targets_[k]), k);
  restagedBelow_ = targets_.size();
  if (!renamed) return renamed;
  return detail::flushNames(placed);
}

}  // namespace tavrin::core
