#include "install/prefetch.hpp"

#include <algorithm>

namespace tavrin::install {

Prefetch::Prefetch(const Installer& in, const core::Context& ctx, std::vector<Fetch> archives, int lanes)
    : worker_(in), ctx_(ctx.WithCancel()) {
  slots_.reserve(archives.size());
  for (auto& archive : archives) slots_.push_back(Slot{std::move(archive), std::nullopt});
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
      if (failed_ || next_ >= slots_.size() || ctx_.Done()) {
        // A Take waiting for an archive no thread will start learns it from here.
        finished_.notify_all();
        return;
      }
      i = next_++;
    }
    Slot& slot = slots_[i];
    auto got = worker_.download(ctx_, slot.archive.URL, slot.archive.Stem, slot.archive.SHA256);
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
  Slot& slot = slots_.at(i);
  // A slot that no thread will reach (an earlier download failed, or the context ended) has no answer
  // to wait for.
  finished_.wait(lock, [&] { return slot.done.has_value() || ((failed_ || ctx_.Done()) && i >= next_); });
  if (!slot.done) {
    if (auto why = ctx_.Err()) return core::Fail(*why);
    return core::Failf("{}: not downloaded: an earlier download failed", slot.archive.Stem);
  }
  return std::move(*slot.done);
}

}  // namespace tavrin::install
