// Install benchmark: a synthetic modpack (about 40 packages, 200 MB of archives, 4,000 files in the layouts
// real mods use) served over loopback by the fake package server. In one run it measures
//   (a) a cold Sync against a baseline doing the same work with curl, sha256sum and unzip,
//   (b) an up-to-date Sync plus Complete,
//   (c) the peak resident memory of the process that runs the Sync,
//   (d) the cold Sync against the machine floor: SHA-256, unpacking and writing the same archives from
//       the cache, on one thread, without any network,
//   (e) a cold Sync over a slow link (the same archives from a server that adds the handshakes of a
//       distant host to every new connection and a round trip to every response head), with the HTTP
//       client's connection reuse off and on: connections opened and wall time; and with reuse on, one,
//       two and four downloads at a time,
//   (f) the flush barriers (fsync, fdatasync, syncfs) of one cold Sync, counted by strace,
// and prints the ratios against the goals. Every Sync runs in a child process (this program started again
// with --child), so that its peak memory is its own and not the fixture's or the server's.
// Then the application's sync over the same pack, with a sandboxed Steam: the events the page receives
// during a cold sync, and an up-to-date sync from App::Sync to the "ready" event.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "install/installer.hpp"
#include "install/zip_archive.hpp"
#include "manifest/manifest.hpp"
#include "support/package_server.hpp"
#include "support/steam_sandbox.hpp"
#include "support/zip_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Servers keep an idle connection for a minute, as CDNs do (nginx: 75 s), longer than any pause of a Sync.
constexpr testing::Link kLoopback{.keepAlive = 60s};
// The slow link: TCP and TLS handshakes at a 40 ms round trip on every new connection, one round trip
// before every response head.
constexpr testing::Link kSlowLink{.connectDelay = 120ms, .headDelay = 40ms, .keepAlive = 60s};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process (user and system), in milliseconds.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The peak resident memory of this process image, in KiB. (ru_maxrss of a child also counts the memory it
// had before its exec, which here would be the whole fixture.)
long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- The synthetic modpack -------------------------------------------------------------------------

struct Rng {
  std::uint64_t x = 88172645463325252ull;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Incompressible bytes, like packed asset bundles.
std::string noise(Rng& rng, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

// Compressible bytes, like assemblies and text: words from a small vocabulary.
std::string text(Rng& rng, std::size_t size) {
  static const char* words[] = {"Valheim", "BepInEx", "Harmony", "Patch", "System.Void", "ItemDrop", "Player",
                                "0x0000", "m_name", "Prefix", "Postfix", "get_Instance", "ZNetScene", "Piece"};
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += words[rng.next() % std::size(words)];
    s += static_cast<char>(' ' + rng.next() % 16);
  }
  s.resize(size);
  return s;
}

struct Published {
  manifest::Manifest m;
  std::vector<std::pair<std::string, std::string>> archives;  // stem, URL (loader, mods, config set)
  std::int64_t bytes = 0;
  int files = 0;
};

// Files of one mod in one of the layouts seen in the public repository.
std::vector<testing::ZipEntry> modEntries(Rng& rng, int i, const std::string& name, int files, std::size_t size) {
  std::vector<testing::ZipEntry> e;
  auto sizeOf = [&](int k) { return size / files + (k % 7) * 512; };
  auto data = [&](int k) { return k % 3 == 0 ? text(rng, sizeOf(k)) : noise(rng, sizeOf(k)); };
  switch (i % 5) {
    case 0:  // flat: the assembly at the top, with the repository's metadata
      e.push_back({"manifest.json", text(rng, 400)});
      e.push_back({"README.md", text(rng, 3000)});
      e.push_back({"icon.png", noise(rng, 9000)});
      e.push_back({name + ".dll", text(rng, sizeOf(0))});
      for (int k = 1; k < files; ++k) e.push_back({fmt::format("{}_assets/a{:04}.bundle", name, k), data(k)});
      break;
    case 1:  // plugins/ and config/ folders
      e.push_back({"plugins/", ""});
      e.push_back({"plugins/" + name + ".dll", text(rng, sizeOf(0))});
      e.push_back({"config/" + name + ".cfg", text(rng, 2000)});
      for (int k = 2; k < files; ++k) e.push_back({fmt::format("plugins/Translations/lang{:04}.json", k), data(k)});
      break;
    case 2:  // the full BepInEx tree
      e.push_back({"BepInEx/plugins/" + name + "/" + name + ".dll", text(rng, sizeOf(0))});
      e.push_back({"BepInEx/config/" + name + ".cfg", text(rng, 2000)});
      for (int k = 2; k < files; ++k)
        e.push_back({fmt::format("BepInEx/plugins/{}/Assets/t{:04}.png", name, k), data(k)});
      break;
    case 3:  // a leading folder, a patcher
      e.push_back({name + "/plugins/" + name + ".dll", text(rng, sizeOf(0))});
      e.push_back({"patchers/" + name + ".Patcher.dll", text(rng, 20000)});
      for (int k = 2; k < files; ++k) e.push_back({fmt::format("{}/plugins/data/d{:04}.dat", name, k), data(k)});
      break;
    default:  // backslashes, a core folder and an extras folder
      e.push_back({"plugins\\" + name + ".dll", text(rng, sizeOf(0))});
      e.push_back({"core/" + name + ".Core.dll", text(rng, 30000)});
      for (int k = 2; k < files; ++k) e.push_back({fmt::format("extras/sub{}/x{:04}.bin", k % 10, k), data(k)});
  }
  return e;
}

// Publishes the pack on the server, with the same archives at the same paths on the mirror.
Published buildPack(testing::PackageServer& server, testing::PackageServer& mirror) {
  Rng rng;
  Published out;
  auto publish = [&](const std::string& path, const std::vector<testing::ZipEntry>& entries, manifest::Package& p) {
    std::string bytes = testing::ZipBytes(entries, 1);
    p.URL = server.URL(path);
    p.SHA256 = core::Sha256Hex(bytes);
    out.bytes += static_cast<std::int64_t>(bytes.size());
    out.files += static_cast<int>(entries.size());
    mirror.Serve(path, bytes);
    server.Serve(path, std::move(bytes));
  };

  auto& m = out.m;
  m.Schema = 1;
  m.Modpack = {"Bench", "1", ""};
  m.Game = {"0.218.15", 892970};
  m.Server = {"Bench", "127.0.0.1", 2456};

  std::vector<testing::ZipEntry> loader = {
      {"BepInExPack_Valheim/winhttp.dll", noise(rng, 30000)},
      {"BepInExPack_Valheim/doorstop_config.ini", text(rng, 600)},
      {"BepInExPack_Valheim/.doorstop_version", "4.3.0"},
      {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", text(rng, 5000)}};
  for (int k = 0; k < 30; ++k)
    loader.push_back({fmt::format("BepInExPack_Valheim/BepInEx/core/Lib{:02}.dll", k), text(rng, 150000)});
  m.Loader = {.Name = "denikson-BepInExPack_Valheim", .Version = "5.4.2202", .Side = "both"};
  publish("/loader.zip", loader, m.Loader);
  out.archives.emplace_back(m.Loader.FullName(), m.Loader.URL);

  // 40 mods: five with 400 files (translations, textures), four with 25 MB bundles, the rest small.
  for (int i = 0; i < 40; ++i) {
    manifest::Package p{.Name = fmt::format("Author{}-Mod{}", i, i), .Version = "1.0." + std::to_string(i),
                        .Side = i % 7 == 0 ? "client" : "both"};
    int files = i < 5 ? 400 : 57;
    std::size_t size = i >= 5 && i < 9 ? 45u << 20 : i < 5 ? 4u << 20 : 1800u << 10;
    publish(fmt::format("/mods/{}.zip", p.FullName()), modEntries(rng, i, fmt::format("Mod{}", i), files, size), p);
    out.archives.emplace_back(p.FullName(), p.URL);
    m.Mods.push_back(std::move(p));
  }

  std::vector<testing::ZipEntry> configs;
  for (int k = 0; k < 60; ++k) configs.push_back({fmt::format("Mod{}.cfg", k % 40) + (k >= 40 ? ".extra" : ""), text(rng, 5000)});
  manifest::Package set;
  publish("/configs.zip", configs, set);
  m.Configs = {"13", set.URL, set.SHA256};
  out.archives.emplace_back("configs-13", set.URL);
  return out;
}

// The manifest with every archive URL moved from one server to another.
manifest::Manifest rebased(manifest::Manifest m, const testing::PackageServer& from, const testing::PackageServer& to) {
  const std::string base = from.URL(""), other = to.URL("");
  auto move = [&](std::string& url) { url.replace(0, base.size(), other); };
  move(m.Loader.URL);
  for (auto& p : m.Mods) move(p.URL);
  move(m.Configs.URL);
  return m;
}

// ---- Processes -------------------------------------------------------------------------------------

struct Ran {
  int status = -1;
  std::string out;
  rusage usage{};
};

// Runs a program with an argument vector (no shell) and collects its standard output and resource use.
Ran run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  pid_t pid = 0;
  Ran r;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::wait4(pid, &status, 0, &r.usage);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void need(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
  }
}

// The same work as a cold Sync with the usual tools: download, check the digest, unpack.
struct Split {
  double curl = 0, sha = 0, unzip = 0;
};

double baseline(const Published& pack, const fs::path& dir, Split& split) {
  fs::remove_all(dir);
  fs::create_directories(dir / "cache");
  fs::create_directories(dir / "profile");
  auto start = Clock::now();
  for (const auto& [stem, url] : pack.archives) {
    std::string zip = (dir / "cache" / (stem + ".zip")).string();
    auto t = Clock::now();
    need(run({"curl", "-sSf", "-o", zip, url}).status == 0, "curl failed for " + url);
    split.curl += msSince(t);
    t = Clock::now();
    Ran sum = run({"sha256sum", zip});
    split.sha += msSince(t);
    need(sum.status == 0, "sha256sum failed");
    std::string want = stem == pack.m.Loader.FullName() ? pack.m.Loader.SHA256
                       : stem.starts_with("configs-") ? pack.m.Configs.SHA256
                                                      : "";
    for (const auto& p : pack.m.Mods)
      if (p.FullName() == stem) want = p.SHA256;
    need(sum.out.substr(0, 64) == want, "digest mismatch for " + stem);
    t = Clock::now();
    need(run({"unzip", "-qq", "-o", zip, "-d", (dir / "profile" / stem).string()}).status == 0, "unzip failed");
    split.unzip += msSince(t);
  }
  return msSince(start);
}

// The machine floor of a cold Sync: every archive read through SHA-256, then unpacked with each entry
// written to its own file, on this one thread, and the written files flushed to the disk.
double machineFloor(const Published& pack, const fs::path& cache, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::sync();
  auto start = Clock::now();
  for (const auto& [stem, url] : pack.archives) {
    const fs::path archive = cache / (stem + ".zip");
    need(core::Sha256File(archive).has_value(), "cannot read " + archive.string());
    auto zip = install::ZipArchive::Open(archive);
    need(zip.has_value(), "cannot open " + archive.string());
    for (std::int64_t i = 0; i < zip->Count(); ++i) {
      const std::string name = zip->Name(i);
      const fs::path target = dir / stem / name;
      if (name.ends_with("/")) {
        fs::create_directories(target);
        continue;
      }
      fs::create_directories(target.parent_path());
      auto out = core::FileWriter::Open(target, core::FileWriter::Mode::Truncate);
      need(out.has_value(), "cannot write " + target.string());
      auto read = zip->Read(i, [&](std::string_view chunk) { return out->Write(chunk); });
      need(read.has_value() && out->Close().has_value(), "cannot unpack " + name);
    }
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  need(fd >= 0 && ::syncfs(fd) == 0, "cannot flush " + dir.string());
  ::close(fd);
  return msSince(start);
}

// ---- The child: the measured Sync --------------------------------------------------------------------

// A cold Sync of the manifest into the work folder, then `repeats` up-to-date ones. Prints the cold time,
// the medians of the up-to-date Sync, of Complete and of their CPU time, and the peak memory.
int child(const fs::path& manifestFile, const fs::path& work, int repeats, core::ConnectionReuse reuse, int downloads) {
  auto text = core::ReadFile(manifestFile);
  need(text.has_value(), "no manifest");
  auto m = manifest::Parse(*text);
  need(m.has_value(), m ? "" : m.error().Message());
  core::HttpClient client(std::chrono::minutes(10), reuse);
  auto make = [&] {
    install::Installer in;
    in.Profile = work / "profile";
    in.Cache = work / "cache";
    in.HTTP = &client;
    in.Downloads = downloads;
    return in;
  };
  auto ctx = core::Context::Background();

  auto start = Clock::now();
  auto cold = make();
  auto done = cold.Sync(ctx, *m);
  need(done.has_value(), done ? "" : done.error().Message());
  double coldMs = msSince(start);

  std::vector<double> sync, complete, cpu;
  for (int i = 0; i < repeats; ++i) {
    auto in = make();
    double cpuStart = cpuMs();
    start = Clock::now();
    auto again = in.Sync(ctx, *m);
    sync.push_back(msSince(start));
    need(again.has_value() && in.Changes.Empty(), "up-to-date sync changed something");
    start = Clock::now();
    need(in.Complete(*m), "profile not complete");
    complete.push_back(msSince(start));
    cpu.push_back(cpuMs() - cpuStart);
  }
  std::printf("%.3f %.3f %.3f %.3f %ld\n", coldMs, median(sync), median(complete), median(cpu), peakKiB());
  return 0;
}

struct ChildRun {
  double coldMs = 0, syncMs = 0, completeMs = 0, cpuMs = 0;
  long peakKiB = 0;
  int connections = 0;  // that the server accepted during the run
};

// Runs the child on the manifest with a fresh work folder.
std::vector<std::string> childArgs(const fs::path& manifestFile, const fs::path& work, int repeats, bool reuse,
                                   int downloads) {
  return {fs::read_symlink("/proc/self/exe").string(), "--child", manifestFile.string(), work.string(),
          std::to_string(repeats), reuse ? "on" : "off", std::to_string(downloads)};
}

ChildRun runChild(const fs::path& manifestFile, const fs::path& work, int repeats, bool reuse,
                  const testing::PackageServer& server, int downloads = 0) {
  fs::remove_all(work);
  ::sync();  // the run flushes its own writes, not what the runs before it left unflushed
  const int before = server.Connections();
  Ran c = run(childArgs(manifestFile, work, repeats, reuse, downloads));
  need(c.status == 0, "the sync child failed");
  ChildRun r;
  need(std::sscanf(c.out.c_str(), "%lf %lf %lf %lf %ld", &r.coldMs, &r.syncMs, &r.completeMs, &r.cpuMs, &r.peakKiB) == 5,
       "child output: " + c.out);
  r.connections = server.Connections() - before;
  return r;
}

// The flush barriers of one cold Sync: the child run under strace, which counts its calls of fsync,
// fdatasync and syncfs (on every thread).
int flushBarriers(const fs::path& manifestFile, const fs::path& work) {
  fs::remove_all(work);
  const fs::path counts = work.parent_path() / "strace-counts";
  std::vector<std::string> args = {"strace", "-f", "-c", "-o", counts.string(), "-e", "trace=fsync,fdatasync,syncfs"};
  auto childArgv = childArgs(manifestFile, work, 0, true, 0);
  args.insert(args.end(), childArgv.begin(), childArgv.end());
  need(run(args).status == 0, "the counted sync child failed");
  // strace's table: "% time  seconds  usecs/call  calls  errors syscall"; the calls of every row.
  std::ifstream table(counts);
  int calls = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream row(line);
    double pct = 0, secs = 0;
    long perCall = 0, n = 0;
    std::string name;
    if ((row >> pct >> secs >> perCall >> n >> name) && (name == "fsync" || name == "fdatasync" || name == "syncfs"))
      calls += static_cast<int>(n);
  }
  return calls;
}

// ---- The application's sync ---------------------------------------------------------------------

// Counts the page's events and wakes the waiter at the end of each sync.
struct PageEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> count;
  int ends = 0;
  bool failed = false;

  app::Emitter Sink() {
    return [this](const std::string& type, const core::OrderedJson& payload) {
      std::lock_guard lock(mu);
      ++count[type];
      if (type == "ready" || type == "error") {
        ++ends;
        failed = failed || type == "error";
        if (type == "error") std::fprintf(stderr, "bench: sync error: %s\n", core::Dump(payload).c_str());
        cv.notify_all();
      }
    };
  }
  // Starts a sync and waits for its "ready" event; gives the time from the call to the event.
  double SyncMs(app::App& a) {
    std::unique_lock lock(mu);
    const int before = ends;
    lock.unlock();
    auto start = Clock::now();
    a.Sync(false);
    lock.lock();
    cv.wait(lock, [&] { return ends > before; });
    double ms = msSince(start);
    need(!failed, "the application's sync failed");
    lock.unlock();
    while (a.Syncing()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return ms;
  }
};

// Runs the application's sync over the pack (its journal's standard error output silenced) and gives the
// summary lines.
std::string appBench(const Published& pack, testing::PackageServer& server, const fs::path& dir, int repeats) {
  const fs::path home = dir / "app" / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::unsetenv("USERPROFILE");
  testing::SteamSandbox steam(home, "/proc/self/exe");
  server.Serve("/modpack/manifest.json", core::Dump(manifest::ToJson(pack.m), 1));
  const int savedStderr = ::dup(2);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 2);
  auto made = app::App::New(dir / "app" / "data",
                            app::Config{.Version = "1.2.2", .ManifestURL = server.URL("/modpack/manifest.json"), .SiteURL = server.URL("/")});
  need(made.has_value(), "the application object");
  app::App& a = **made;
  PageEvents events;
  a.SetEmitter(events.Sink());

  const double coldMs = events.SyncMs(a);
  std::map<std::string, int> cold;
  {
    std::lock_guard lock(events.mu);
    cold = events.count;
  }
  std::vector<double> upToDate;
  for (int i = 0; i < repeats; ++i) upToDate.push_back(events.SyncMs(a));
  made->reset();
  ::dup2(savedStderr, 2);
  ::close(savedStderr);
  ::close(devNull);

  const double progressPerSecond = cold["progress"] / (coldMs / 1000.0);
  int total = 0;
  for (const auto& [type, n] : cold) total += n;
  const double up = median(upToDate);
  return fmt::format(
      "application cold sync: {:.0f} ms, {} events to the page ({} status, {} progress, {} log)\n"
      "progress events during the cold sync: {:.1f} per second  (goal <= ~4, ratio {:.2f}) {}\n"
      "application up-to-date sync, Sync to \"ready\": {:.1f} ms  (goal < 15 ms, ratio {:.2f}) {}\n",
      coldMs, total, cold["status"], cold["progress"], cold["log"], progressPerSecond, progressPerSecond / 4.0,
      progressPerSecond <= 4.5 ? "ok" : "MISSED", up, up / 15.0, up < 15.0 ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--child")
    return child(argv[2], argv[3], std::atoi(argv[4]),
                 std::string(argv[5]) == "on" ? core::ConnectionReuse::On : core::ConnectionReuse::Off, std::atoi(argv[6]));
  // "app" measures only the application's sync.
  const bool appOnly = argc > 1 && std::string(argv[1]) == "app";
  const int rounds = appOnly ? 0 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
  need(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  const fs::path dir = pattern;

  testing::PackageServer server(kLoopback);
  testing::PackageServer slow(kSlowLink);
  std::printf("building the modpack...\n");
  std::fflush(stdout);
  Published pack = buildPack(server, slow);
  const fs::path fastManifest = dir / "manifest.json", slowManifest = dir / "manifest-slow.json";
  need(core::WriteFile(fastManifest, core::Dump(manifest::ToJson(pack.m), 1)).has_value(), "manifest");
  need(core::WriteFile(slowManifest, core::Dump(manifest::ToJson(rebased(pack.m, server, slow)), 1)).has_value(),
       "manifest");
  std::printf("modpack: %zu archives, %.1f MB, %d archive entries\n", pack.archives.size(),
              static_cast<double>(pack.bytes) / 1048576.0, pack.files);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::vector<double> base, cold, upSync, upComplete, upCpu, floorMs, slowOff, slowOn;
  std::map<int, std::vector<double>> slowLanes;  // downloads at a time -> cold Sync on the slow link
  long peakKB = 0;
  int coldConnections = 0, slowOffConnections = 0, slowOnConnections = 0;
  for (int r = 1; r <= rounds; ++r) {
    Split split;
    base.push_back(baseline(pack, dir / "baseline", split));
    std::printf("baseline: curl %.0f ms, sha256sum %.0f ms, unzip %.0f ms\n", split.curl, split.sha, split.unzip);
    ChildRun c = runChild(fastManifest, dir / "sync", 20, true, server);
    cold.push_back(c.coldMs);
    upSync.push_back(c.syncMs);
    upComplete.push_back(c.completeMs);
    upCpu.push_back(c.cpuMs);
    peakKB = std::max(peakKB, c.peakKiB);
    coldConnections = c.connections;
    floorMs.push_back(machineFloor(pack, dir / "sync" / "cache", dir / "floor"));
    std::printf("round %d: baseline %.0f ms, cold Sync %.0f ms (%d connections), machine floor %.0f ms, "
                "up-to-date Sync %.1f ms + Complete %.1f ms (CPU %.1f ms), peak %.1f MB\n",
                r, base.back(), c.coldMs, c.connections, floorMs.back(), c.syncMs, c.completeMs, c.cpuMs,
                static_cast<double>(c.peakKiB) / 1024.0);
    std::fflush(stdout);
    ChildRun off = runChild(slowManifest, dir / "slow", 0, false, slow);
    ChildRun on = runChild(slowManifest, dir / "slow", 0, true, slow);
    slowOff.push_back(off.coldMs);
    slowOn.push_back(on.coldMs);
    slowOffConnections = off.connections;
    slowOnConnections = on.connections;
    std::printf("round %d, slow link: cold Sync with reuse off %.0f ms (%d connections), on %.0f ms (%d connections)\n",
                r, off.coldMs, off.connections, on.coldMs, on.connections);
    for (int lanes : {1, 2, 4}) {
      ChildRun laned = runChild(slowManifest, dir / "slow", 0, true, slow, lanes);
      slowLanes[lanes].push_back(laned.coldMs);
      std::printf("round %d, slow link, reuse on, %d download(s) at a time: %.0f ms (%d connections)\n", r, lanes,
                  laned.coldMs, laned.connections);
    }
    std::fflush(stdout);
  }
  const int barriers = rounds > 0 ? flushBarriers(fastManifest, dir / "counted") : 0;
  std::printf("the application's sync over the same pack...\n");
  std::fflush(stdout);
  const std::string appSummary = appBench(pack, server, dir, 20);
  if (appOnly) {
    fs::remove_all(dir);
    std::printf("\n%s", appSummary.c_str());
    return 0;
  }
  int installed = static_cast<int>(install::Installer{.Profile = dir / "sync" / "profile"}.LoadState()->Mods.size());
  fs::remove_all(dir);

  double ratio = median(cold) / median(base);
  double upToDate = median(upSync) + median(upComplete);
  double peakMB = static_cast<double>(peakKB) / 1024.0;
  getloadavg(load, 3);
  std::printf("\n%d mods installed; medians of %d rounds; load average at the end %.2f %.2f %.2f on %ld cores\n",
              installed, rounds, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("cold Sync / baseline (curl + sha256sum + unzip): %.0f ms / %.0f ms = %.2f  (goal <= 1.00) %s\n",
              median(cold), median(base), ratio, ratio <= 1.0 ? "ok" : "MISSED");
  std::printf("up-to-date Sync + Complete: %.1f ms + %.1f ms = %.1f ms, CPU %.1f ms  (goal < 15 ms, ratio %.2f) %s\n",
              median(upSync), median(upComplete), upToDate, median(upCpu), upToDate / 15.0,
              upToDate < 15.0 ? "ok" : "MISSED");
  std::printf("peak resident memory of the syncing process: %.1f MB  (goal < 40 MB, ratio %.2f) %s\n", peakMB,
              peakMB / 40.0, peakMB < 40.0 ? "ok" : "MISSED");
  double floorRatio = median(cold) / median(floorMs);
  std::printf("cold Sync / machine floor (SHA-256 + unpack + write, one thread, no network): %.0f ms / %.0f ms = %.2f  "
              "(goal <= 1.30) %s; the cold Sync opened %d connection(s) for %zu archives\n",
              median(cold), median(floorMs), floorRatio, floorRatio <= 1.3 ? "ok" : "MISSED", coldConnections,
              pack.archives.size());
  std::printf("flush barriers (fsync, fdatasync, syncfs) of one cold Sync of %zu archives: %d\n", pack.archives.size(),
              barriers);
  double slowRatio = median(slowOn) / median(slowOff);
  std::printf("slow link (+%lld ms per new connection, +%lld ms per response head), cold Sync with connection reuse "
              "on / off: %.0f ms (%d connections) / %.0f ms (%d connections) = %.2f  (goal <= 0.50) %s\n",
              static_cast<long long>(kSlowLink.connectDelay.count()), static_cast<long long>(kSlowLink.headDelay.count()),
              median(slowOn), slowOnConnections, median(slowOff), slowOffConnections, slowRatio,
              slowRatio <= 0.5 ? "ok" : "MISSED");
  for (const auto& [lanes, ms] : slowLanes)
    std::printf("slow link, reuse on, %d download(s) at a time: %.0f ms = %.2f of one at a time\n", lanes, median(ms),
                median(ms) / median(slowLanes[1]));
  std::printf("%s", appSummary.c_str());
  return 0;
}
