// Downloads into the cache: a verified "<stem>.zip" is reused without a request; otherwise the archive is
// fetched into "<stem>.zip.part" (resumed across attempts and runs), verified, and only then renamed.
// Failed attempts are retried after a growing pause, or after the wait that a busy server asks for.

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "install/installer.hpp"

namespace tavrin::install {

using core::Error;
using core::Result;
using namespace std::chrono_literals;

namespace {

constexpr int kDefaultAttempts = 6;
constexpr std::chrono::milliseconds kDefaultRetryPause = 4s;
constexpr std::chrono::milliseconds kLongestServerWait = 60s;  // a longer "Retry-After" is cut to this

// The pause before the next attempt when the server asked for `asked`: at most kLongestServerWait, and
// never past the context's deadline (the attempt then fails at the deadline).
std::chrono::milliseconds serverPause(const core::Context& ctx, std::chrono::seconds asked) {
  std::chrono::milliseconds pause = std::min<std::chrono::milliseconds>(asked, kLongestServerWait);
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - core::Context::Clock::now());
    pause = std::clamp(left, std::chrono::milliseconds::zero(), pause);
  }
  return pause;
}

// Feeds the first `size` bytes of the file into the hash: the part of a download kept from an earlier
// attempt, before a resumed transfer adds to it.
Result<void> hashPrefix(const fs::path& file, std::int64_t size, core::Sha256& hash) {
  auto read = hash.UpdateFromFile(file, size);
  if (!read) return core::Fail(read.error());
  if (*read < size) return core::Failf("read {}: shorter than it was", core::Utf8FromPath(file));
  return {};
}

}  // namespace

std::string fmtBytes(std::int64_t count) {
  if (count < 0) return "? MB";
  if (count < 1073741824) return fmt::format("{:.1f} MB", static_cast<double>(count) / 1048576.0);
  return fmt::format("{:.2f} GB", static_cast<double>(count) / 1073741824.0);
}

std::string fmtDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  auto s = ms / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

void Installer::journal(const std::string& key, const std::string& format, std::vector<std::string> args) const {
  if (Journal) Journal(key, format, args);
}

void Installer::status(const std::string& kind, const std::string& name, const std::string& version,
                       double fraction) const {
  if (Status) Status(kind, name, version, fraction);
}

Result<bool> Installer::verify(const fs::path& file, const std::string& sha256) {
  auto digest = core::Sha256File(file);
  if (!digest) return core::Fail(digest.error());
  return !sha256.empty() && core::EqualFold(*digest, sha256);
}

Result<fs::path> Installer::download(const core::Context& ctx, const std::string& url, const std::string& stem,
                                     const std::string& sha256, std::int64_t size) const {
  // The stem comes from the manifest; it names a file in the cache and must not reach outside it.
  if (stem.empty() || stem.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return core::Failf("{}: unsafe archive name", stem);

  fs::path final = Cache / core::PathFromUtf8(stem + ".zip");
  std::error_code ec;
  if (fs::exists(final, ec)) {
    if (auto ok = verify(final, sha256); ok && *ok) return final;
  }

  fs::path part = final;
  part += ".part";
  const int attempts = Attempts > 0 ? Attempts : kDefaultAttempts;
  const auto pause = RetryPause.count() > 0 ? RetryPause : kDefaultRetryPause;
  const std::int64_t limit = size > 0 ? size : MaxArchiveBytes > 0 ? MaxArchiveBytes : kMaxArchiveBytes;
  std::optional<Error> last;
  std::chrono::seconds asked{0};  // the wait the last answer asked for
  for (int k = 1; k <= attempts; ++k) {
    if (k > 1) {
      auto wait = pause * (k - 1);
      std::string why = last ? last->Message() : "";
      if (asked > std::chrono::seconds::zero()) {
        wait = serverPause(ctx, asked);
        why = fmt::format("{}; the server asked to wait {}", why, fmtDuration(asked));
      }
      journal("retry", "%s: attempt %d/%d in %s (%v)",
              {stem, std::to_string(k), std::to_string(attempts), fmtDuration(wait), why});
      if (!ctx.Sleep(wait)) return core::Fail(*ctx.Err());
    }
    asked = std::chrono::seconds::zero();
    std::optional<std::string> digest;
    bool tooLarge = false;
    if (auto got = fetch(ctx, url, stem, part, limit, tooLarge, asked, digest); !got) {
      if (auto why = ctx.Err()) return core::Fail(*why);
      // Another attempt would bring the same: nothing of it is kept.
      if (tooLarge) {
        fs::remove(part, ec);
        return core::Fail(got.error().Wrap(stem));
      }
      last = got.error().Wrap(stem);
      continue;
    }
    auto match = digest ? Result<bool>(!sha256.empty() && core::EqualFold(*digest, sha256)) : verify(part, sha256);
    if (!match) {
      last = match.error().Wrap(stem);
      continue;
    }
    if (!*match) {
      fs::remove(part, ec);
      last = Error(fmt::format("{}: checksum mismatch", stem));
      journal("checksum", "%s: checksum mismatch, downloading again", {stem});
      continue;
    }
    // Every use verifies the archive first: its name needs no flush of its own.
    if (auto placed = core::MoveOver(part, final); !placed) return core::Fail(placed.error());
    return final;
  }
  return core::Fail(*last);
}

Result<void> Installer::fetch(const core::Context& ctx, const std::string& url, const std::string& stem, const fs::path& part,
                              std::int64_t limit, bool& tooLarge, std::chrono::seconds& asked,
                              std::optional<std::string>& digest) const {
  if (!HTTP) return core::Failf("no HTTP client");
  std::error_code ec;
  std::int64_t offset = 0;
  if (auto size = fs::file_size(part, ec); !ec) offset = static_cast<std::int64_t>(size);

  const auto stall = StallTimeout.count() > 0 ? StallTimeout : kStallTimeout;
  core::Request req{.url = url, .noDataTimeout = stall};
  if (offset > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", offset));

  std::optional<core::FileWriter> out;
  std::optional<core::Sha256> hash;  // of the whole partial file: the bytes kept from before, then the new ones
  bool satisfied = false;  // 416: the partial file is taken to be complete
  std::int64_t count = 0;
  std::int64_t total = -1;

  auto larger = [&]() -> Result<void> {
    tooLarge = true;
    return core::Failf("larger than {} bytes, the most it may weigh", limit);
  };
  auto onHead = [&](const core::Response& res) -> Result<void> {
    auto mode = core::FileWriter::Mode::Append;
    switch (res.status) {
      case 200:
        if (offset > 0) journal("norange", "%s: server ignored the range, starting over", {stem});
        offset = 0;
        mode = core::FileWriter::Mode::Truncate;
        break;
      case 206:
        journal("resume", "%s: resuming at %s", {stem, fmtBytes(offset)});
        break;
      case 416:
        satisfied = true;
        return core::Fail(Error("requested range not satisfiable"));
      case 429:
      case 503:
        asked = res.retryAfter;
        return core::Failf("HTTP {}", res.statusLine);
      default:
        return core::Failf("HTTP {}", res.statusLine);
    }
    total = res.contentLength >= 0 ? offset + res.contentLength : -1;
    if (total > limit) return larger();
    journal("get", "%s: GET %s -> %d, %s", {stem, url, std::to_string(res.status), fmtBytes(total)});
    hash.emplace();
    if (offset > 0) {
      if (auto kept = hashPrefix(part, offset, *hash); !kept) return kept;
    }
    auto opened = core::FileWriter::Open(part, mode, fs::perms(0644));
    if (!opened) return core::Fail(opened.error());
    out.emplace(std::move(*opened));
    count = offset;
    return {};
  };
  auto onChunk = [&](std::string_view chunk) -> Result<void> {
    if (count + static_cast<std::int64_t>(chunk.size()) > limit) return larger();
    hash->Update(chunk);
    if (auto w = out->Write(chunk); !w) return w;
    count += static_cast<std::int64_t>(chunk.size());
    if (Progress) Progress(stem, count, total);
    return {};
  };

  auto sent = HTTP->Send(ctx, req, onHead, onChunk);
  Result<void> closed;
  if (out) closed = out->Close();
  if (satisfied) return {};
  if (!sent) {
    if (!ctx.Done() && sent.error().Is(core::ErrorKind::Stalled))
      return core::Fail(Error(fmt::format("no data for {}", fmtDuration(stall)), core::ErrorKind::Stalled));
    return core::Fail(sent.error());
  }
  if (closed && hash) digest = hash->HexDigest();
  return closed;
}

}  // namespace tavrin::install
