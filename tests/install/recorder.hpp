#pragma once
// Records what an Installer reports through its callbacks, and makes files in a sandbox easy to check.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "install/installer.hpp"
#include "support/sandbox.hpp"

namespace tavrin::install {

struct Line {
  std::string key;
  std::string format;
  std::vector<std::string> args;
};

struct Stage {
  std::string kind, name, version;
  double fraction = 0;
};

struct Progressed {
  std::string name;
  std::int64_t done = 0, total = 0;
};

struct Recorder {
  std::vector<Line> lines;
  std::vector<Stage> stages;
  std::vector<Progressed> progress;
  mutable std::mutex linesMu, progressMu;

  void Attach(Installer& in) {
    // Downloads running ahead journal from their own threads.
    in.Journal = [this](const std::string& key, const std::string& format, const std::vector<std::string>& args) {
      std::lock_guard lock(linesMu);
      lines.push_back({key, format, args});
    };
    in.Status = [this](const std::string& kind, const std::string& name, const std::string& version, double f) {
      stages.push_back({kind, name, version, f});
    };
    // Downloads running side by side report at once.
    in.Progress = [this](const std::string& name, std::int64_t done, std::int64_t total) {
      std::lock_guard lock(progressMu);
      progress.push_back({name, done, total});
    };
  }

  std::vector<std::string> Keys() const {
    std::lock_guard lock(linesMu);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.key);
    return out;
  }
  // The keys of the lines other than `key`'s: a sync's own steps without the lines of the downloads
  // that run ahead of them.
  std::vector<std::string> KeysWithout(const std::string& key) const {
    std::vector<std::string> out;
    for (auto& k : Keys())
      if (k != key) out.push_back(std::move(k));
    return out;
  }
  std::vector<Line> Keyed(const std::string& key) const {
    std::lock_guard lock(linesMu);
    std::vector<Line> out;
    for (const auto& l : lines)
      if (l.key == key) out.push_back(l);
    return out;
  }
  void Clear() {
    lines.clear();
    stages.clear();
    progress.clear();
  }
};

// Every regular file below `root`, as paths relative to it with forward slashes, sorted.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Moves a file's modification time an hour into the past, so that a later write shows.
inline void Age(const std::filesystem::path& file) {
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
}

inline bool Touched(const std::filesystem::path& file) {
  return std::filesystem::last_write_time(file) > std::filesystem::file_time_type::clock::now() - std::chrono::minutes(30);
}

}  // namespace tavrin::install
