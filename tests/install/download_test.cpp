/*
 * Tests Installer::download against a scripted package server: cached archives, resuming, retries
 * and their pauses, cancelling, size limits and the texts reported. serve has to come first in
 * most tests, as it sets the bytes and the digest that download() asks for. A test may then plant
 * a finished zip or a .part file in the cache, or script bad replies that come before the normal
 * one. The outcome is judged from the returned path or error, the files in the cache, the server's
 * request log, and the journal lines and progress caught by the recorder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include <fmt/chrono.h>

#include "core/sha256.hpp"
#include "install/installer.hpp"
#include "recorder.hpp"
#include "support/package_server.hpp"
#include "support/wait.hpp"

namespace tavrin::install {
namespace {

using namespace std::chrono_literals;
using testing::PackageServer;
using testing::Reply;

// Bytes that differ at every position, so that a wrong offset shows as a digest mismatch.
std::string payload(std::size_t size) {
  std::string s(size, '\0');
  // The start value must not be 0, since the shifts and xors below would then give only zeros. It
  // is fixed, so the same size always gives the same bytes.
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(box / "cache");
    in.Cache = box / "cache";
    in.Profile = box / "profile";
    in.HTTP = &client;
    // Keeps retries quick; the journal shows this value as "10ms" in the tests that do not change
    // it.
    in.RetryPause = 10ms;
    rec.Attach(in);
  }

  // `normal` is the reply given once the scripted ones are used up.
  void serve(std::size_t size, Reply normal = {}) {
    bytes = payload(size);
    sha = core::Sha256Hex(bytes);
    server.Serve("/p.zip", bytes, normal);
  }
  // A size of 0 means that the manifest states none.
  core::Result<fs::path> download(std::int64_t size = 0) { return in.download(ctx, server.URL("/p.zip"), "A-B-1.0", sha, size); }
  fs::path zip() const { return box / "cache" / "A-B-1.0.zip"; }
  fs::path part() const { return box / "cache" / "A-B-1.0.zip.part"; }

  testing::Sandbox box;
  PackageServer server;
  // The installer holds a pointer to this client, which is declared before it and so outlives it.
  core::HttpClient client;
  core::Context ctx = core::Context::Background();
  Installer in;
  Recorder rec;
  std::string bytes, sha;
};

// The planted zip has the right digest, so it is returned as it is: no request and no journal
// line.
TEST_F(DownloadTest, VerifiedCachedArchiveNeedsNoRequest) {
  serve(1000);
  box.Write("cache/A-B-1.0.zip", bytes);
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, zip());
  EXPECT_EQ(server.TotalRequests(), 0);
  EXPECT_TRUE(rec.lines.empty());
}

TEST_F(DownloadTest, FreshDownloadIsVerifiedThenRenamed) {
  serve(700 * 1024);
  box.Write("cache/A-B-1.0.zip", "stale");  // a wrong cached file is replaced
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
  EXPECT_FALSE(fs::exists(part()));
  ASSERT_EQ(rec.Keys(), std::vector<std::string>{"get"});
  EXPECT_EQ(rec.lines[0].format, "%s: GET %s -> %d, %s");
  // 700 KiB are 0.68 MiB, shown as "0.7 MB".
  EXPECT_EQ(rec.lines[0].args, (std::vector<std::string>{"A-B-1.0", server.URL("/p.zip"), "200", "0.7 MB"}));
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_EQ(rec.progress.back().done, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(rec.progress.back().total, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(rec.progress.back().name, "A-B-1.0");
  // Without a .part file no range is asked for.
  EXPECT_EQ(server.Log("/p.zip")[0].range, "");
}

// A host that sends more than the manifest's size, or without one more than the cap, is cut off at
// that size: nothing is retried and nothing of it stays in the cache.
TEST_F(DownloadTest, AnArchivePastItsSizeIsCutOffAndLeavesNothing) {
  struct Case {
    std::string name;
    Reply reply;
    std::int64_t size;      // the manifest's; 0: none
    std::int64_t cap;       // the installer's MaxArchiveBytes
    std::size_t kept = 0;   // bytes of a partial file from an earlier run
  };
  // The first reply announces 262144 bytes against a size of 1000; the chunked ones announce
  // nothing, so the excess shows only while bytes arrive. In the third case the cap of 4096 takes
  // the place of the missing size. In the last, the 3000 bytes kept from before are already too
  // many.
  const std::vector<Case> cases = {
      {"longer than its size, announced", {}, 1000, 0},
      {"longer than its size, chunked", {.noLength = true}, 1000, 0},
      {"no size, past the cap, chunked", {.noLength = true}, 0, 4096},
      {"a kept part already past its size", {}, 1000, 0, 3000},
  };
  for (const auto& c : cases) {
    rec.lines.clear();
    serve(256 * 1024, c.reply);
    // Taken just before the download, so that the difference below counts this case's requests
    // alone.
    const int before = server.Requests("/p.zip");
    in.MaxArchiveBytes = c.cap;
    if (c.kept > 0) box.Write("cache/A-B-1.0.zip.part", bytes.substr(0, c.kept));
    auto got = download(c.size);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error().Message(), ::testing::HasSubstr("the most it may weigh")) << c.name;
    EXPECT_EQ(server.Requests("/p.zip") - before, 1) << c.name << ": not asked again";
    EXPECT_FALSE(fs::exists(part())) << c.name;
    EXPECT_FALSE(fs::exists(zip())) << c.name;
  }
  // Exactly its size is whole.
  in.MaxArchiveBytes = 0;
  // The limit itself is allowed: 5000 bytes with a size of 5000 pass.
  serve(5000);
  auto got = download(5000);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
}

// The part holds 10 * 1048576 = 10485760 bytes, which is the offset the request must name. The
// journal and the progress then speak of the whole archive, 10.3 MB, and not of the 300 KiB still
// to come.
TEST_F(DownloadTest, ResumesPartialFileOfEarlierRun) {
  const std::size_t tenMiB = 10 * 1024 * 1024;
  serve(tenMiB + 300 * 1024);
  box.Write("cache/A-B-1.0.zip.part", bytes.substr(0, tenMiB));
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
  ASSERT_EQ(server.Log("/p.zip").size(), 1u);
  EXPECT_EQ(server.Log("/p.zip")[0].range, "bytes=10485760-");
  ASSERT_EQ(rec.Keys(), (std::vector<std::string>{"resume", "get"}));
  EXPECT_EQ(rec.lines[0].args, (std::vector<std::string>{"A-B-1.0", "10.0 MB"}));
  EXPECT_EQ(rec.lines[1].args[2], "206");
  EXPECT_EQ(rec.lines[1].args[3], "10.3 MB");
  ASSERT_FALSE(rec.progress.empty());
  // Counting starts from the kept bytes, so the first report is already above 10 MiB.
  EXPECT_GT(rec.progress.front().done, static_cast<std::int64_t>(tenMiB));
  EXPECT_EQ(rec.progress.front().total, static_cast<std::int64_t>(bytes.size()));
}

// The server answers with the whole archive despite the range. Appending it to the kept 1 MiB
// would spoil the file, so the part has to be started anew.
TEST_F(DownloadTest, ServerIgnoringRangeStartsOver) {
  serve(2 * 1024 * 1024, Reply{.ignoreRange = true});
  box.Write("cache/A-B-1.0.zip.part", bytes.substr(0, 1024 * 1024));
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
  EXPECT_EQ(server.Log("/p.zip")[0].range, "bytes=1048576-");
  ASSERT_EQ(rec.Keys(), (std::vector<std::string>{"norange", "get"}));
  EXPECT_EQ(rec.lines[0].args, std::vector<std::string>{"A-B-1.0"});
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_LE(rec.progress.front().done, 256 * 1024);  // the count restarted at 0
}

// The part is whole, so the request asks for bytes from 5000 on, one past the last byte, 4999. The
// server's 416 then leads to the part becoming the zip, without a "get" line or progress.
TEST_F(DownloadTest, CompletePartAnswered416IsPromotedWithoutBytes) {
  serve(5000);
  box.Write("cache/A-B-1.0.zip.part", bytes);
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
  EXPECT_EQ(server.Log("/p.zip")[0].range, "bytes=5000-");
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_TRUE(rec.progress.empty());
}

TEST_F(DownloadTest, StallFailsTheAttemptAndTheNextResumes) {
  in.StallTimeout = 300ms;
  serve(3 * 1024 * 1024);
  // The first reply falls silent after 1 MiB. What arrived until then stays in the part file, so
  // the second request starts at 1048576.
  server.Script("/p.zip", {Reply{.stallAfter = 1024 * 1024}});
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
  auto log = server.Log("/p.zip");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].range, "bytes=1048576-");
  auto retry = rec.Keyed("retry");
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0].format, "%s: attempt %d/%d in %s (%v)");
  // The line names the attempt about to start, 2, out of the installer's default of 6.
  EXPECT_EQ(retry[0].args, (std::vector<std::string>{"A-B-1.0", "2", "6", "10ms", "A-B-1.0: no data for 300ms"}));
  EXPECT_EQ(rec.Keyed("resume").size(), 1u);
}

// Bytes with a wrong digest cannot be resumed from, as the bad ones would stay in the file. The
// part is deleted, and the second request therefore asks for no range.
TEST_F(DownloadTest, CorruptDownloadIsDeletedAndFetchedAgainFromZero) {
  serve(600 * 1024);
  server.Script("/p.zip", {Reply{.corrupt = true}});
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(zip()), bytes);
  auto log = server.Log("/p.zip");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].range, "");
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"get", "checksum", "retry", "get"}));
  EXPECT_EQ(rec.Keyed("checksum")[0].args, std::vector<std::string>{"A-B-1.0"});
  EXPECT_EQ(rec.Keyed("retry")[0].args.back(), "A-B-1.0: checksum mismatch");
}

TEST_F(DownloadTest, SixFailuresWithGrowingPausesEndInTheLastError) {
  in.RetryPause = 20ms;
  serve(100);
  server.FailFirst("/p.zip", 6, 503);
  auto start = std::chrono::steady_clock::now();
  auto got = download();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "A-B-1.0: HTTP 503 Service Unavailable");
  EXPECT_EQ(server.Requests("/p.zip"), 6);
  auto retry = rec.Keyed("retry");
  ASSERT_EQ(retry.size(), 5u);
  // The pause grows by RetryPause with each failure. Six attempts have five pauses between them,
  // 20 + 40 + 60 + 80 + 100 = 300 ms, and none follows the last failure.
  std::vector<std::string> pauses = {"20ms", "40ms", "60ms", "80ms", "100ms"};
  for (std::size_t i = 0; i < retry.size(); ++i) {
    // The first retry line, i = 0, announces attempt 2.
    EXPECT_EQ(retry[i].args[1], std::to_string(i + 2));
    EXPECT_EQ(retry[i].args[2], "6");
    EXPECT_EQ(retry[i].args[3], pauses[i]);
  }
  EXPECT_GE(took, 300ms);  // the pauses were really waited
  EXPECT_FALSE(fs::exists(zip()));
}

TEST_F(DownloadTest, CancellingDuringAPauseReturnsAtOnce) {
  // Long enough that the test could not end quickly if cancelling did not break the pause.
  in.RetryPause = 30s;
  serve(100);
  server.FailFirst("/p.zip", 1, 500);
  auto cancel = ctx.WithCancel();
  std::thread canceller([&] {
    // The retry line is written before the pause begins, so seeing it means that the first attempt
    // is over.
    testing::WaitUntil([&] { return !rec.Keyed("retry").empty(); });
    cancel.Cancel();
  });
  auto got = in.download(cancel, server.URL("/p.zip"), "A-B-1.0", sha, 0);
  // Joined before the first ASSERT, which may leave the test: destroying a thread that is still
  // joinable would end the whole program.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(core::ErrorKind::Cancelled)) << got.error().Message();
  EXPECT_EQ(server.Requests("/p.zip"), 1);
}

// An HTTP date the given time from now.
std::string httpDate(std::chrono::seconds fromNow) {
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(std::time(nullptr) + fromNow.count()));
}

TEST_F(DownloadTest, BusyServerIsGivenTheWaitItAsksFor) {
  struct Case {
    int status;
    std::string retryAfter;           // "date": an HTTP date two seconds ahead
    std::vector<std::string> pauses;  // the pause the retry line may name
    std::string asked;                // what the retry line says the server asked for; "" for nothing
  };
  // Only 429 and 503 have their wait honoured: the 500 also asks for a second but gets the usual
  // 10ms. An HTTP date drops the fraction of the current second, so one made two seconds ahead may
  // be less than two away, and either "1s" or "2s" may be named.
  const Case cases[] = {
      {429, "1", {"1s"}, "1s"},
      {503, "date", {"1s", "2s"}, "?"},  // the date has whole seconds
      {500, "1", {"10ms"}, ""},          // other answers keep the growing pause
      {429, "", {"10ms"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, c.retryAfter));
    // The archive fetched in the case before would otherwise be found in the cache and no request
    // made.
    fs::remove_all(box / "cache");
    fs::create_directories(box / "cache");
    rec.Clear();
    serve(1000);
    std::string after = c.retryAfter == "date" ? httpDate(2s) : c.retryAfter;
    server.Script("/p.zip", {Reply{.status = c.status, .retryAfter = after}});
    auto start = std::chrono::steady_clock::now();
    auto got = download();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got) << got.error().Message();
    auto retry = rec.Keyed("retry");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].format, "%s: attempt %d/%d in %s (%v)");
    EXPECT_THAT(c.pauses, ::testing::Contains(retry[0].args[3]));
    const std::string error = fmt::format("A-B-1.0: HTTP {} {}", c.status, core::StatusText(c.status));
    if (c.asked.empty()) {
      EXPECT_EQ(retry[0].args[4], error);
    } else {
      // For the date the server's wait is known only from the line itself, so its two mentions are
      // compared with each other.
      EXPECT_EQ(retry[0].args[4], error + "; the server asked to wait " + (c.asked == "?" ? retry[0].args[3] : c.asked));
      EXPECT_GE(took, 900ms);  // the wait was really kept
    }
  }
}

TEST_F(DownloadTest, ServerWaitIsCutAtAMinuteAndAtTheDeadline) {
  serve(1000);
  {
    // A longer wait is cut to a minute; cancelling during it ends the download at once.
    server.Script("/p.zip", {Reply{.status = 503, .retryAfter = "3600"}});
    auto cancel = ctx.WithCancel();
    // Cancels from within the journal call, which comes before the pause, so the test does not sit
    // through the minute. It still records the line for the checks below.
    in.Journal = [&](const std::string& key, const std::string& format, const std::vector<std::string>& args) {
      rec.lines.push_back({key, format, args});
      if (key == "retry") cancel.Cancel();
    };
    auto got = in.download(cancel, server.URL("/p.zip"), "A-B-1.0", sha, 0);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(core::ErrorKind::Cancelled)) << got.error().Message();
    ASSERT_EQ(rec.Keyed("retry").size(), 1u);
    // The pause is cut to 60 s, while the error text keeps the full 3600 s that the server asked
    // for.
    EXPECT_EQ(rec.Keyed("retry")[0].args[3], "1m0s");
    EXPECT_EQ(rec.Keyed("retry")[0].args[4], "A-B-1.0: HTTP 503 Service Unavailable; the server asked to wait 1h0m0s");
  }
  {
    // A wait beyond the deadline ends the download at the deadline, not after the wait.
    rec.Attach(in);
    // The recorder has just been attached again because the journal function above refers to
    // `cancel`, which ended with its block.
    rec.Clear();
    const int before = server.Requests("/p.zip");
    server.Script("/p.zip", {Reply{.status = 429, .retryAfter = "30"}});
    auto start = std::chrono::steady_clock::now();
    auto got = in.download(ctx.WithTimeout(1500ms), server.URL("/p.zip"), "A-B-1.0", sha, 0);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(core::ErrorKind::DeadlineExceeded)) << got.error().Message();
    EXPECT_GE(took, 1400ms);
    // Far below the 30 s the server asked for, with room for a slow machine.
    EXPECT_LT(took, 20s);
    ASSERT_EQ(rec.Keyed("retry").size(), 1u);
    EXPECT_EQ(rec.Keyed("retry")[0].args[3], "1s");  // what was left of the 1.5 s
    EXPECT_EQ(server.Requests("/p.zip"), before + 1);
  }
}

// The server's bytes match a digest written in capitals.
TEST_F(DownloadTest, DigestComparedWithoutLetterCase) {
  serve(1000);
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto got = in.download(ctx, server.URL("/p.zip"), "A-B-1.0", upper, 0);
  ASSERT_TRUE(got) << got.error().Message();
  // An empty digest is not an error but matches nothing: the call succeeds and its answer is
  // false.
  auto empty = Installer::verify(*got, "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
}

// Without an announced length the total is -1 in each progress report and "? MB" in the journal,
// while the bytes done are still counted.
TEST_F(DownloadTest, MissingLengthShowsAsUnknownTotal) {
  serve(400 * 1024, Reply{.noLength = true});
  auto got = download();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(rec.Keyed("get")[0].args.back(), "? MB");
  ASSERT_FALSE(rec.progress.empty());
  for (const auto& p : rec.progress) EXPECT_EQ(p.total, -1);
  EXPECT_EQ(rec.progress.back().done, static_cast<std::int64_t>(bytes.size()));
}

TEST_F(DownloadTest, OtherStatusAndUnsafeStem) {
  // A single attempt, so the 404 comes back at once without a retry.
  in.Attempts = 1;
  auto missing = in.download(ctx, server.URL("/none.zip"), "A-B-1.0", "00", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "A-B-1.0: HTTP 404 Not Found");

  // These stems would lead out of the cache folder, into a subfolder, or name nothing. They are
  // refused before any request, so the total below stays at the one for none.zip.
  for (std::string stem : {"../A-B-1.0", "a/b", "a\\b", ""}) {
    auto bad = in.download(ctx, server.URL("/p.zip"), stem, "00", 0);
    ASSERT_FALSE(bad) << stem;
    EXPECT_EQ(bad.error().Message(), stem + ": unsafe archive name");
  }
  EXPECT_EQ(server.TotalRequests(), 1);
}

// Megabytes have one decimal and gigabytes two, with the change at 1073741824 bytes; one byte less
// still counts as megabytes and rounds to "1024.0 MB". Minutes always show their seconds, as in
// "2m0s".
TEST(FormatTest, BytesAndDurations) {
  EXPECT_EQ(fmtBytes(-1), "? MB");
  EXPECT_EQ(fmtBytes(0), "0.0 MB");
  EXPECT_EQ(fmtBytes(10 * 1048576), "10.0 MB");
  EXPECT_EQ(fmtBytes(1073741823), "1024.0 MB");
  EXPECT_EQ(fmtBytes(1073741824), "1.00 GB");
  EXPECT_EQ(fmtBytes(1610612736), "1.50 GB");
  EXPECT_EQ(fmtDuration(4s), "4s");
  EXPECT_EQ(fmtDuration(45s), "45s");
  EXPECT_EQ(fmtDuration(90s), "1m30s");
  EXPECT_EQ(fmtDuration(120s), "2m0s");
  EXPECT_EQ(fmtDuration(250ms), "250ms");
}

}  // namespace
}  // namespace tavrin::install
