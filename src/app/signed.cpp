// The manifest as the launcher takes it: with signing keys, only with a signature by one of them beside
// it ("manifest.json.minisig") and never signed earlier than the newest one already accepted; without
// keys, as the site serves it. The copy kept for offline syncs is verified again when it is used.

#include <fmt/chrono.h>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tavrin::app {

namespace {

// The offline copy of a signed manifest, in one file so that it is never torn from its signature: the
// signature's length in bytes on the first line, then the signature file, then the manifest as served.
constexpr const char* kSignedCache = "manifest.cached.signed";
constexpr const char* kUnsignedCache = "manifest.cached.json";
// The newest signing time accepted: {"timestamp": <unix seconds>}.
constexpr const char* kNewestSigned = "manifest.signed-at.json";

core::Error signatureError(const std::string& reason) {
  return UserError("signature", "the modpack's signature does not match: " + reason);
}

// A signing time for the journal and the page: a date while it lies in the years 1970 to 2999 (which
// every system's gmtime takes), else the number itself (a signature may carry any 64-bit number).
std::string utcText(std::int64_t unix) {
  constexpr std::int64_t kYear3000 = 32503680000;
  if (unix < 0 || unix >= kYear3000) return fmt::format("{} (Unix time)", unix);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(static_cast<std::time_t>(unix)));
}

std::string packSigned(const std::string& signature, const std::string& bytes) {
  return fmt::format("{}\n{}{}", signature.size(), signature, bytes);
}

core::Result<std::pair<std::string, std::string>> unpackSigned(const std::string& text) {
  const std::size_t eol = text.find('\n');
  const auto length = core::ParseInt64(std::string_view(text).substr(0, eol == std::string::npos ? 0 : eol));
  if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > text.size() - eol - 1)
    return core::Failf("{}: not a signed manifest copy", kSignedCache);
  const std::size_t size = static_cast<std::size_t>(*length);
  return std::pair{text.substr(eol + 1, size), text.substr(eol + 1 + size)};
}

}  // namespace

bool IsRefusal(const core::Error& err) {
  return err.Code() && (*err.Code() == "signature" || *err.Code() == "old_manifest");
}

std::chrono::seconds App::ManifestAskedWait() {
  std::lock_guard lock(siteMu);
  return manifestAsked;
}

std::int64_t App::loadNewestSigned() const {
  // The later of the time kept, the offline copy's (which is signed, so a lost or damaged time file does
  // not reset the protection) and the oldest time the build itself accepts.
  // A time past the clock's margin was recorded by a build that took any time: it is not kept, or it
  // would refuse every later manifest.
  std::int64_t newest = cfg.OldestSigned;
  auto take = [&](std::int64_t at) {
    if (at <= clock() + signedAhead.count()) newest = std::max(newest, at);
  };
  if (auto text = core::ReadFile(root / kNewestSigned)) {
    std::int64_t at = 0;
    if (auto doc = core::ParseJson(*text); doc && doc->is_object() && core::Get(*doc, "timestamp", at)) take(at);
  }
  if (auto copy = signedCopy()) take(*copy->verified.timestamp);
  return newest;
}

core::Result<SignedManifest> App::verifyManifest(std::string bytes, std::string signature) const {
  auto verified = sign::Verify(bytes, signature, cfg.ManifestKeys);
  if (!verified) return core::Fail(signatureError(verified.error().Message()));
  if (!verified->timestamp) return core::Fail(signatureError("its trusted comment carries no \"timestamp:\""));
  // One key signs every channel: the signature says for which one it was made.
  if (!verified->channel) return core::Fail(signatureError("its trusted comment names no \"channel:\""));
  if (*verified->channel != cfg.Channel)
    return core::Fail(signatureError(fmt::format("it was signed for the channel \"{}\", not \"{}\"", *verified->channel, cfg.Channel)));
  auto m = manifest::Parse(bytes);
  if (!m) return core::Fail(m.error());
  return SignedManifest{.m = std::move(*m), .bytes = std::move(bytes), .signature = std::move(signature), .verified = std::move(*verified)};
}

core::Result<SignedManifest> App::fetchManifest(const core::Context& ctx) {
  // Asked with the validators of the last manifest taken: unchanged, that one stands as it was checked,
  // and its signature is not fetched again.
  core::Validators since;
  {
    std::lock_guard lock(siteMu);
    if (lastManifest) since = lastManifest->tag;
  }
  std::chrono::seconds asked{0};
  auto bytes = manifest::FetchDocument(ctx, *client, cfg.ManifestURL, timing.manifestStall, [&asked](const core::Response& res) {
    asked = res.retryAfter;
    return manifest::CheckStatus(res);
  }, since);
  {
    std::lock_guard lock(siteMu);
    manifestAsked = asked;
    if (bytes && bytes->unchanged && lastManifest) return lastManifest->taken;
  }
  if (!bytes) return core::Fail(bytes.error());
  auto keep = [this, tag = bytes->tag](const SignedManifest& taken) {
    std::lock_guard lock(siteMu);
    lastManifest = KeptManifest{.tag = tag, .taken = taken};
  };
  if (cfg.ManifestKeys.empty()) {
    auto m = manifest::Parse(bytes->bytes);
    if (!m) return core::Fail(m.error());
    SignedManifest taken{.m = std::move(*m)};
    keep(taken);
    return taken;
  }
  // A site that answers for the manifest but not for its signature publishes the manifest unsigned.
  auto signature = manifest::FetchDocument(ctx, *client, cfg.ManifestURL + ".minisig", timing.manifestStall, [](const core::Response& res) -> core::Result<void> {
    if (res.status != 200) return core::Fail(signatureError(fmt::format("no signature beside the manifest (HTTP {})", res.statusLine)));
    return {};
  });
  if (!signature) {
    if (IsRefusal(signature.error())) logf("signature_bad", "manifest refused: %v", signature.error());
    return core::Fail(signature.error());
  }
  auto taken = verifyManifest(std::move(bytes->bytes), std::move(signature->bytes));
  // A time past the clock (with a margin for clocks that are off) would lock out every later manifest
  // once recorded: it is refused and never recorded.
  if (taken && *taken->verified.timestamp > clock() + signedAhead.count())
    taken = core::Fail(signatureError(fmt::format("it was signed {}, later than this computer's clock allows (now {})",
                                                  utcText(*taken->verified.timestamp), utcText(clock()))));
  if (!taken) {
    if (IsRefusal(taken.error())) logf("signature_bad", "manifest refused: %v", taken.error());
    return taken;
  }

  // Never older than the newest manifest already accepted: a replayed old pack is refused.
  const std::int64_t at = *taken->verified.timestamp;
  std::int64_t newest = 0;
  {
    std::lock_guard lock(mu);
    if (!newestSigned) newestSigned = loadNewestSigned();
    newest = *newestSigned;
    if (at > newest) {
      newestSigned = at;
      // Kept for the next runs; should the write fail, this run still holds the time.
      (void)core::WriteFileAtomic(root / kNewestSigned, core::Dump(core::OrderedJson{{"timestamp", at}}, 1));
    }
  }
  if (at < newest) {
    logf("manifest_old", "manifest signed %s, before the newest one accepted (%s): refused as a replayed old modpack",
         utcText(at), utcText(newest));
    return core::Fail(UserError("old_manifest",
                                fmt::format("the modpack's manifest was signed {}, before the newest one already accepted ({})",
                                            utcText(at), utcText(newest))));
  }
  keep(*taken);
  return taken;
}

core::Result<manifest::Manifest> App::cachedManifest() const {
  if (cfg.ManifestKeys.empty()) {
    auto bytes = core::ReadFile(root / kUnsignedCache);
    if (!bytes) return core::Fail(bytes.error());
    return manifest::Parse(*bytes);
  }
  auto taken = signedCopy();
  if (!taken) return core::Fail(taken.error());
  return std::move(taken->m);
}

core::Result<SignedManifest> App::signedCopy() const {
  auto text = core::ReadFile(root / kSignedCache);
  if (!text) return core::Fail(text.error());
  auto parts = unpackSigned(*text);
  if (!parts) return core::Fail(parts.error());
  return verifyManifest(std::move(parts->second), std::move(parts->first));
}

void App::keepManifest(const SignedManifest& fetched) {
  const bool signedCopy = !cfg.ManifestKeys.empty();
  const fs::path file = root / (signedCopy ? kSignedCache : kUnsignedCache);
  const std::string copy = signedCopy ? packSigned(fetched.signature, fetched.bytes) : core::Dump(manifest::ToJson(fetched.m), 1);
  if (auto kept = core::ReadFile(file); !kept || *kept != copy) (void)core::WriteFileAtomic(file, copy);
}

void App::noteSigned(const SignedManifest& taken) {
  if (cfg.ManifestKeys.empty()) return;
  logf("manifest_signed", "manifest signed by key %s, %s", taken.verified.keyId, utcText(*taken.verified.timestamp));
}

}  // namespace tavrin::app
