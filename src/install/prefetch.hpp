#pragma once
// The download stage of a sync: while the installer unpacks one archive, the next ones download (or are
// verified from the cache) on threads of their own, in the order the installer takes them. What a
// download journals is held until its archive is taken, so that the journal reads as it would if each
// archive were downloaded just before it is installed.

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
#include "core/journal.hpp"
#include "install/installer.hpp"

namespace tavrin::install {

// One archive to fetch into the cache as "<Stem>.zip".
struct Fetch {
  std::string URL;
  std::string Stem;
  std::string SHA256;
};

// A journal line held back until its turn comes.
struct HeldLine {
  std::string key, format;
  std::vector<std::string> args;
};

class Prefetch {
 public:
  // Starts `lanes` downloads at a time (at least one) through a copy of the installer's settings. Its
  // Progress callback is called from those threads (with several lanes, from several at once); its
  // Journal only from Take.
  Prefetch(const Installer& in, const core::Context& ctx, std::vector<Fetch> archives, int lanes);
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  // Cancels the downloads still running and waits for them.
  ~Prefetch();

  // Waits for archive i, passes the lines its download journaled to `journal`, and gives its path in the
  // cache or why it could not be had.
  core::Result<fs::path> Take(std::size_t i, const core::JournalFn& journal);

 private:
  struct Slot {
    Fetch archive;
    std::vector<HeldLine> lines;
    std::optional<core::Result<fs::path>> done;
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
