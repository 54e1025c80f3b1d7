// The installer state and the sync that brings a profile to a manifest.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "install/installer.hpp"
#include "install/paths.hpp"
#include "install/prefetch.hpp"

namespace tavrin::install {

using core::Json;
using core::OrderedJson;
using core::Result;

namespace {

OrderedJson changeList(const std::vector<Change>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& c : list) {
    OrderedJson j = {{"name", c.Name}};
    if (!c.Title.empty()) j["title"] = c.Title;
    if (!c.From.empty()) j["from"] = c.From;
    if (!c.To.empty()) j["to"] = c.To;
    out.push_back(std::move(j));
  }
  return out;
}

// Whether every listed file exists, tested in list order up to the first missing one: one existence test
// per file, each resolving only the profile-relative part.
bool allExist(const core::FolderProbe& profile, const std::vector<std::string>& files) {
  return std::all_of(files.begin(), files.end(), [&](const std::string& f) { return profile.Exists(f); });
}

// Whether what was installed is the archive the manifest names: the same version and, where the record
// keeps it, the same SHA-256 (a manifest may correct a digest without a new version).
bool installedAs(const std::string& version, const std::string& sha256, const std::string& wantVersion,
                 const std::string& wantSha256) {
  return version == wantVersion && (sha256.empty() || core::EqualFold(sha256, wantSha256));
}

// The bytes of a state file: indented with one space, keys in a fixed order; a digest is left out when
// the record has none.
std::string stateText(const State& state) {
  OrderedJson mods = OrderedJson::object();
  for (const auto& [name, ms] : state.Mods) {
    OrderedJson entry = {{"version", ms.Version}};
    if (!ms.SHA256.empty()) entry["sha256"] = ms.SHA256;
    entry["files"] = ms.Files;
    mods[name] = std::move(entry);
  }
  OrderedJson doc = {{"loader", state.Loader}};
  if (!state.LoaderSHA256.empty()) doc["loader_sha256"] = state.LoaderSHA256;
  doc["mods"] = std::move(mods);
  doc["configs"] = state.Configs;
  return core::Dump(doc, 1);
}

Result<State> decodeState(const Json& doc) {
  State st;
  if (doc.is_null()) return st;
  if (!doc.is_object()) return core::Failf("json: cannot unmarshal {} into the installer state", core::TypeName(doc));
  if (auto r = core::Get(doc, "loader", st.Loader); !r) return core::Fail(r.error());
  if (auto r = core::Get(doc, "loader_sha256", st.LoaderSHA256); !r) return core::Fail(r.error());
  if (auto r = core::Get(doc, "configs", st.Configs); !r) return core::Fail(r.error());
  const Json& mods = core::Member(doc, "mods");
  if (mods.is_null()) return st;
  if (!mods.is_object()) return core::Failf("json: cannot unmarshal {} into field \"mods\" of type object", core::TypeName(mods));
  for (const auto& [name, entry] : mods.items()) {
    ModState ms;
    if (!entry.is_null()) {
      if (!entry.is_object()) return core::Failf("json: cannot unmarshal {} into field \"mods\" of type object", core::TypeName(entry));
      if (auto r = core::Get(entry, "version", ms.Version); !r) return core::Fail(r.error());
      if (auto r = core::Get(entry, "sha256", ms.SHA256); !r) return core::Fail(r.error());
      if (auto r = core::Get(entry, "files", ms.Files); !r) return core::Fail(r.error());
    }
    st.Mods.emplace(name, std::move(ms));
  }
  return st;
}

}  // namespace

OrderedJson ToJson(const Changes& changes) {
  OrderedJson j = OrderedJson::object();
  if (!changes.Installed.empty()) j["installed"] = changeList(changes.Installed);
  if (!changes.Replaced.empty()) j["replaced"] = changeList(changes.Replaced);
  if (!changes.Removed.empty()) j["removed"] = changeList(changes.Removed);
  if (!changes.Strays.empty()) j["strays"] = changes.Strays;
  return j;
}

Result<State> ParseState(std::string_view bytes) {
  auto doc = core::ParseJson(bytes);
  if (!doc) return core::Fail(doc.error().Wrap("state"));
  auto st = decodeState(*doc);
  if (!st) return core::Fail(st.error().Wrap("state"));
  return st;
}

Result<State> Installer::LoadState() const {
  auto bytes = core::ReadFile(Profile / core::PathFromUtf8(kStateFile));
  if (!bytes) {
    if (bytes.error().Is(core::ErrorKind::NotFound)) return State{};
    return core::Fail(bytes.error());
  }
  return ParseState(*bytes);
}

Result<void> Installer::removeFiles(std::vector<std::string> files) const {
  std::sort(files.begin(), files.end(), std::greater<>());
  std::optional<core::Error> first;
  for (const auto& rel : files) {
    // The list comes from the state file; a path that climbs out of the profile is never deleted.
    auto safe = safeRelative(rel);
    if (!safe) {
      if (!first) first = core::Error(fmt::format("unsafe path in {}: {}", kStateFile, rel));
      continue;
    }
    if (auto removed = core::RemovePath(Profile / core::PathFromUtf8(*safe)); !removed) {
      if (!first) first = removed.error();
      continue;
    }
    // Prune the folders the file leaves empty, up to (not including) the profile.
    std::string parent = *safe;
    for (auto slash = parent.rfind('/'); slash != std::string::npos; slash = parent.rfind('/')) {
      parent.resize(slash);
      std::error_code notEmpty;
      if (!fs::remove(Profile / core::PathFromUtf8(parent), notEmpty) || notEmpty) break;
    }
  }
  if (first) return core::Fail(*first);
  return {};
}

Result<std::vector<std::string>> Installer::removeStrays(const State& state) const {
  std::vector<std::string> swept;
  for (const std::string folder : {"plugins", "patchers"}) {
    fs::path dir = Profile / "BepInEx" / core::PathFromUtf8(folder);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) continue;
      return core::Fail(core::SystemError("open", core::Utf8FromPath(dir), ec));
    }
    std::vector<std::pair<std::string, fs::path>> entries;  // name, path
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.emplace_back(core::Utf8FromPath(it->path().filename()), it->path());
    if (ec) return core::Fail(core::SystemError("read", core::Utf8FromPath(dir), ec));
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, path] : entries) {
      // Only real folders are swept: plain files and links stay (a link is never followed).
      if (state.Mods.contains(name) || !core::IsFolder(path)) continue;
      if (auto removed = core::RemoveTree(path); !removed) return core::Fail(removed.error().Wrap(name));
      journal("stray", "%s removed from BepInEx/%s: no package of the modpack owns it", {name, folder});
      swept.push_back(fmt::format("BepInEx/{}/{}", folder, name));
    }
  }
  return swept;
}

Result<void> Installer::Sync(const core::Context& ctx, const manifest::Manifest& m) {
  if (auto r = core::MakeDirs(Profile); !r) return r;
  if (auto r = core::MakeDirs(Cache); !r) return r;
  auto loaded = LoadState();
  if (!loaded) return core::Fail(loaded.error());
  State state = std::move(*loaded);
  Changes = {};

  const auto clients = m.ClientPackages();
  const double steps = static_cast<double>(clients.size() + 2);

  // What needs an archive, in the order of installing: the loader, then each client package that is not
  // installed as the manifest has it. `k` is the package's step, for the status.
  struct Job {
    const manifest::Package* mod;  // none: the loader
    std::size_t k;
  };
  std::vector<Job> jobs;
  std::vector<Fetch> archives;
  const std::string loader = m.Loader.FullName();
  if (!installedAs(state.Loader, state.LoaderSHA256, loader, m.Loader.SHA256) || !exists("winhttp.dll")) {
    jobs.push_back({nullptr, 0});
    archives.push_back({m.Loader.URL, loader, m.Loader.SHA256, m.Loader.Size});
  }
  std::set<std::string> seen;
  std::size_t k = 1;
  {
    const core::FolderProbe probe(Profile);
    for (const auto& p : clients) {
      seen.insert(p.Name);
      auto it = state.Mods.find(p.Name);
      if (it == state.Mods.end() || !installedAs(it->second.Version, it->second.SHA256, p.Version, p.SHA256) ||
          !allExist(probe, it->second.Files)) {
        jobs.push_back({&p, k});
        archives.push_back({p.URL, p.FullName(), p.SHA256, p.Size});
      }
      ++k;
    }
  }
  Prefetch ahead(*this, ctx, std::move(archives), Downloads > 0 ? Downloads : kDownloads);

  // The archives are installed in batches: the files of several archives are staged, then sealed (made
  // durable by one flush, which runs while the next batch is staged), then renamed into place when the
  // next batch is sealed, or at once where the sync needs them in place (before a package is replaced:
  // its old files go first, as they always have; after the last archive; on an error). The state file
  // that records a batch is staged with the batch after it, so that it is flushed after the batch's
  // renames and never names a file whose name is not yet durable. A flush waits for everything written
  // to the file system, downloads included, so there are few: a batch ends once its archives reach
  // BatchBytes, before a replacement, before an archive that writes one of the batch's files again and
  // at the last archive. The journal lines of a batch are said once its files are in place, in the order
  // they arose.
  core::StagedFiles staged;
  struct HeldLine {
    std::string key, format;
    std::vector<std::string> args;
  };
  struct Batch {
    std::vector<std::pair<std::string, ModState>> packages;  // "" the loader, and their files
    std::vector<HeldLine> lines;                              // said once the files are in place
  };
  Batch open, sealed;                  // the batch being staged, and the one whose flush runs
  std::uintmax_t openBytes = 0;        // the size of the open batch's archives
  const std::uintmax_t batchBytes = BatchBytes > 0 ? static_cast<std::uintmax_t>(BatchBytes) : kBatchBytes;
  auto say = [&](const std::string& key, const std::string& format, const std::vector<std::string>& args) {
    if (open.packages.empty() && sealed.packages.empty())
      journal(key, format, args);
    else
      open.lines.push_back({key, format, args});
  };
  // Puts the sealed batch in place and records it; the state goes out with the batch being staged.
  auto place = [&]() -> Result<void> {
    if (sealed.packages.empty()) return {};
    if (auto r = staged.PlaceSealed(); !r) return r;
    for (auto& [name, ms] : sealed.packages) {
      if (name.empty()) {
        state.Loader = ms.Version;
        state.LoaderSHA256 = ms.SHA256;
      } else {
        state.Mods[name] = std::move(ms);
      }
    }
    for (const auto& l : sealed.lines) journal(l.key, l.format, l.args);
    sealed = {};
    return stageState(staged, state);
  };
  // Ends the open batch; with `settle` it is in place and recorded on return.
  auto seal = [&](bool settle) -> Result<void> {
    if (!open.packages.empty()) {
      if (auto r = place(); !r) return r;
      if (auto r = staged.Seal(); !r) return r;
      sealed = std::exchange(open, {});
      openBytes = 0;
    }
    if (!settle) return {};
    if (auto r = place(); !r) return r;
    for (const auto& l : open.lines) journal(l.key, l.format, l.args);  // said while the sealed batch waited
    open.lines.clear();
    return {};
  };
  // The open batch is lost when an archive that failed had written over one of its files.
  auto dropBatch = [&] { open = {}; };
  // On an error the batches staged so far are still put in place, as if installed one by one.
  auto failed = [&](const core::Error& err) -> Result<void> {
    if (seal(true)) (void)staged.Commit();
    return core::Fail(err);
  };

  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    fs::path taken;
    if (!job.mod) {
      status("loader", "BepInEx", m.Loader.Version, 0);
      auto archive = ahead.Take(j);
      if (!archive) return failed(archive.error());
      taken = *archive;
      const std::size_t mark = staged.Mark();
      if (auto r = stageLoader(staged, *archive); !r) {
        if (!staged.Discard(mark)) dropBatch();
        return failed(r.error());
      }
      open.packages.emplace_back("", ModState{.Version = loader, .SHA256 = m.Loader.SHA256});
      say("loader", "loader %s installed", {loader});
    } else {
      const manifest::Package& p = *job.mod;
      status("mod", p.Name, p.Version, static_cast<double>(job.k) / steps);
      auto archive = ahead.Take(j);
      if (!archive) return failed(archive.error());
      taken = *archive;
      // A file of the open batch that this archive writes again would no longer hold the batch's bytes:
      // the batch takes its place first, so that a failure of this archive costs only its own files.
      auto lands = modFiles(p.Name, *archive);
      if (!lands) return failed(lands.error().Wrap(p.FullName()));
      const bool overlaps = std::any_of(lands->begin(), lands->end(), [&](const std::string& rel) {
        return staged.Holds(Profile / core::PathFromUtf8(rel));
      });
      if (overlaps)
        if (auto r = seal(true); !r) return failed(r.error());
      const std::size_t mark = staged.Mark();
      auto it = state.Mods.find(p.Name);
      if (it != state.Mods.end()) {
        auto kept = backupModConfigs(p.Name, it->second, *archive, m.Configs.Version);
        if (!kept) return failed(kept.error().Wrap(p.FullName()));
        if (auto r = removeFiles(it->second.Files); !r) return failed(r.error().Wrap(p.FullName()));
        say("replacing", "%s %s removed (replacing with %s)", {p.Name, it->second.Version, p.Version});
        Changes.Replaced.push_back({p.Name, p.Title, it->second.Version, p.Version});
      } else {
        Changes.Installed.push_back({p.Name, p.Title, "", p.Version});
      }
      auto files = stageMod(staged, p.Name, *archive);
      if (!files) {
        if (!staged.Discard(mark)) dropBatch();
        return failed(files.error().Wrap(p.FullName()));
      }
      const std::string count = std::to_string(files->size());
      open.packages.emplace_back(p.Name, ModState{.Version = p.Version, .SHA256 = p.SHA256, .Files = std::move(*files)});
      say("installed", "%s %s installed: %d files", {p.Name, p.Version, count});
    }
    std::error_code unknown;
    if (const auto size = fs::file_size(taken, unknown); !unknown) openBytes += size;
    const bool last = j + 1 == jobs.size();
    const bool replaces = !last && jobs[j + 1].mod && state.Mods.contains(jobs[j + 1].mod->Name);
    if (last || replaces || openBytes >= batchBytes)
      if (auto r = seal(last || replaces); !r) return failed(r.error());
  }

  const double late = static_cast<double>(k) / steps;
  std::vector<std::string> gone;
  for (const auto& [name, ms] : state.Mods)
    if (!seen.contains(name)) gone.push_back(name);
  for (const auto& name : gone) {
    const ModState ms = state.Mods.at(name);
    status("remove", name, ms.Version, late);
    auto kept = backupModConfigs(name, ms, fs::path(), m.Configs.Version);
    if (!kept) return failed(kept.error().Wrap(name));
    if (auto r = removeFiles(ms.Files); !r) return failed(r.error().Wrap(name));
    journal("removed", "%s removed: no longer in the modpack", {name});
    Changes.Removed.push_back({name, "", ms.Version, ""});
    state.Mods.erase(name);
  }

  auto strays = removeStrays(state);
  if (!strays) return failed(strays.error());
  Changes.Strays.insert(Changes.Strays.end(), strays->begin(), strays->end());

  const auto& set = m.Configs;
  const std::string setBefore = state.Configs;
  if (!set.URL.empty() && (!jobs.empty() || !gone.empty() || !strays->empty() || state.Configs != set.Version)) {
    status("configs", "configs", set.Version, late);
    auto archive = download(ctx, set.URL, "configs-" + set.Version, set.SHA256, set.Size);
    if (!archive) return failed(archive.error());
    if (auto r = installConfigs(*archive, set.Version, state); !r) return failed(r.error());
    journal("configs", "configs %s applied", {set.Version});
    state.Configs = set.Version;
  }

  // The state is written only when it changed: an up-to-date sync writes nothing.
  const bool configsApplied = state.Configs != setBefore;
  if (!jobs.empty() || !gone.empty() || configsApplied)
    if (auto r = stageState(staged, state); !r) return r;
  if (auto r = staged.Commit(); !r) return r;
  status("done", "", "", static_cast<double>(k + 1) / steps);
  return {};
}

Result<void> Installer::stageState(core::StagedFiles& staged, const State& state) const {
  return staged.StageWhole(Profile / core::PathFromUtf8(kStateFile), stateText(state), fs::perms(0644));
}

bool Installer::Complete(const manifest::Manifest& m) const {
  auto st = LoadState();
  if (!st) return false;
  if (!installedAs(st->Loader, st->LoaderSHA256, m.Loader.FullName(), m.Loader.SHA256) || !exists("winhttp.dll")) return false;
  const core::FolderProbe probe(Profile);
  for (const auto& p : m.Mods) {
    if (!p.IsClient()) continue;
    auto it = st->Mods.find(p.Name);
    if (it == st->Mods.end() || !installedAs(it->second.Version, it->second.SHA256, p.Version, p.SHA256) ||
        !allExist(probe, it->second.Files))
      return false;
  }
  if (m.Configs.URL.empty()) return true;
  return st->Configs == m.Configs.Version;
}

}  // namespace tavrin::install
