#include "install/prefetch.hpp"

#include <algorithm>
#include <map>

#include "core/text.hpp"

namespace tavrin::install {

Prefetch::Prefetch(const Installer& in, const core::Context& ctx, std::vector<Fetch> archives, int lanes)
    : worker_(in), ctx_(ctx.WithCancel()) {
  slots_.reserve(archives.size());
  std::map<std::string, std::size_t> first;  // cache name -> the slot that downloads it
  for (auto& archive : archives) {
    const std::size_t at = slots_.size();
    const std::size_t from = first.try_emplace(archive.Stem, at).first->second;
    Slot slot{std::move(archive), std::nullopt, from};
    // One cache file cannot hold two different archives: the later one is refused, never downloaded
    // over the earlier one while that one is unpacked.
    if (from != at && !core::EqualFold(slot.archive.SHA256, slots_[from].archive.SHA256)) {
      slot.done = core::Failf("{}: listed twice with different checksums", slot.archive.Stem);
      slot.from = at;
    }
    slots_.push_back(std::move(slot));
  }
  worker_.Status = nullptr;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(lanes, 1)), slots_.size());
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

Prefetch::~Prefetch() {
  ctx_.Cancel();
  for (auto& t : threads_) t.join();
}

void Prefetch::run() {
  for (;;) {
    std::size_t i;
    {
      std::lock_guard lock(mu_);
      // An archive whose cache name an earlier slot downloads, or that is refused, needs no thread.
      while (next_ < slots_.size() && (slots_[next_].from != next_ || slots_[next_].done)) ++next_;
      if (failed_ || next_ >= slots_.size() || ctx_.Done()) {
        // A Take waiting for an archive no thread will start learns it from here.
        finished_.notify_all();
        return;
      }
      i = next_++;
    }
    Slot& slot = slots_[i];
    auto got = worker_.download(ctx_, slot.archive.URL, slot.archive.Stem, slot.archive.SHA256, slot.archive.Size);
    {
      std::lock_guard lock(mu_);
      if (!got) failed_ = true;
      slot.done = std::move(got);
    }
    finished_.notify_all();
  }
}

core::Result<fs::path> Prefetch::Take(std::size_t i) {
  std::unique_lock lock(mu_);
  i = slots_.at(i).from;
  Slot& slot = slots_[i];
  // A slot that no thread will reach (an earlier download failed, or the context ended) has no answer
  // to wait for.
  finished_.wait(lock, [&] { return slot.done.has_value() || ((failed_ || ctx_.Done()) && i >= next_); });
  if (!slot.done) {
    if (auto why = ctx_.Err()) return core::Fail(*why);
    return core::Failf("{}: not downloaded: an earlier download failed", slot.archive.Stem);
  }
  return *slot.done;  // a copy: another slot may take the same archive
}

}  // namespace tavrin::install
