#pragma once
// The download stage of a sync: while the installer unpacks one archive, the next ones download (or are
// verified from the cache) on threads of their own, in the order the installer takes them. A download
// journals its lines as they happen, from its thread. A cache name is downloaded once, however many
// archives name it.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "install/installer.hpp"

namespace tavrin::install {

// One archive to fetch into the cache as "<Stem>.zip".
struct Fetch {
  std::string URL;
  std::string Stem;
  std::string SHA256;
  std::int64_t Size = 0;  // 0: not given
};

class Prefetch {
 public:
  // Starts `lanes` downloads at a time (at least one) through a copy of the installer's settings. Its
  // Progress and Journal callbacks are called from those threads (with several lanes, from several at
  // once).
  Prefetch(const Installer& in, const core::Context& ctx, std::vector<Fetch> archives, int lanes);
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  // Cancels the downloads still running and waits for them.
  ~Prefetch();

  // Waits for archive i and gives its path in the cache or why it could not be had.
  core::Result<fs::path> Take(std::size_t i);

 private:
  struct Slot {
    Fetch archive;
    std::optional<core::Result<fs::path>> done;
    std::size_t from;  // the slot that downloads this archive's cache name: this one, or an earlier one
  };

  void run();

  Installer worker_;
  core::Context ctx_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;  // the next archive a thread starts on
  bool failed_ = false;   // a download failed: no new ones start
  std::vector<std::thread> threads_;
};

}  // namespace tavrin::install
