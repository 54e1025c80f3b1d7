#include "core/files.hpp"
#include "core/files_system.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"

#include <map>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "platform/platform.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"

namespace tavrin::core {
namespace {

namespace fs = std::filesystem;

TEST(Sha256, KnownDigestsOfBytesAndFiles) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testing::Sandbox box;
  std::string big(1 << 20, 'a');  // spans several read buffers
  auto file = box.Write("big.bin", big);
  auto digest = Sha256File(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, Sha256Hex(big));
  auto missing = Sha256File(box / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
}

TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  EXPECT_NE(a, b);
  // 32 random bytes that are all zero, or that end in eight zeros, are as good as impossible.
  EXPECT_NE(std::count(a.begin(), a.end(), 0), 32);
  EXPECT_FALSE(std::all_of(a.end() - 8, a.end(), [](unsigned char c) { return c == 0; }));
}

TEST(Files, WritesInPlaceAndAtomicallyWithPermissions) {
  testing::Sandbox box;
  auto plain = box / "plain.json";
  ASSERT_TRUE(WriteFile(plain, "first and longer", fs::perms(0600)));
  ASSERT_TRUE(WriteFile(plain, "second", fs::perms(0600)));
  EXPECT_EQ(*ReadFile(plain), "second");
  if (testing::kModeBits) {
    EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, fs::perms(0600));
  }

  auto atomic = box / "atomic.bin";
  ASSERT_TRUE(WriteFileAtomic(atomic, "one"));
  ASSERT_TRUE(WriteFileAtomic(atomic, "two"));
  EXPECT_EQ(*ReadFile(atomic), "two");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(box.Root())) ++entries;
  EXPECT_EQ(entries, 2) << "no temporary file may be left behind";

  auto bad = WriteFileAtomic(box / "no-such-dir" / "x", "y");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrorKind::NotFound));
}

// Stages the bytes for the target in the set.
void stage(StagedFiles& set, const fs::path& target, std::string_view bytes) {
  auto w = set.Stage(target);
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_TRUE(w->Write(bytes));
  ASSERT_TRUE(w->Close());
}

TEST(Files, StagedFilesTakeTheirPlaceOnlyWhenCommitted) {
  testing::Sandbox box;
  box.Write("a.dll", "old a");
  {
    StagedFiles set;
    stage(set, box / "a.dll", "new a");
    stage(set, box / "b.dll", "b");
    EXPECT_EQ(testing::Sandbox::Read(box / "a.dll"), "old a") << "nothing moves before the commit";
    EXPECT_FALSE(fs::exists(box / "b.dll"));
  }  // dropped without a commit: the targets stay, the temporary files go
  EXPECT_EQ(testing::Sandbox::Read(box / "a.dll"), "old a");
  EXPECT_FALSE(fs::exists(box / "a.dll.tavrin-tmp"));
  EXPECT_FALSE(fs::exists(box / "b.dll.tavrin-tmp"));

  StagedFiles set;
  stage(set, box / "a.dll", "first try");
  stage(set, box / "a.dll", "new a");  // staged again: starts over
  stage(set, box / "b.dll", "b");
  ASSERT_TRUE(set.Commit());
  EXPECT_EQ(testing::Sandbox::Read(box / "a.dll"), "new a");
  EXPECT_EQ(testing::Sandbox::Read(box / "b.dll"), "b");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(box.Root())) ++entries;
  EXPECT_EQ(entries, 2);

  // A rename that fails (a folder in the way) is reported and leaves that target as it was.
  StagedFiles blocked;
  stage(blocked, box / "c.dll", "c");
  fs::create_directories(box / "d.dll/inside");
  stage(blocked, box / "d.dll", "d");
  auto done = blocked.Commit();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("rename ")) << done.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(box / "c.dll"), "c");
  EXPECT_TRUE(fs::is_directory(box / "d.dll/inside"));
}

// Where the file system takes names that differ only in letter case for one file (Windows), two such
// targets are one staged file: the one staged later wins, under the first one's name, whether or not a
// sealed round lies between them. Elsewhere they are two files.
TEST(Files, TargetsDifferingOnlyInLetterCaseAreOneFileWhereTheSystemSaysSo) {
#ifdef _WIN32
  constexpr bool folded = true;
#else
  constexpr bool folded = false;
#endif
  for (const bool sealed : {false, true}) {
    testing::Sandbox box;
    fs::create_directories(box / "plugins/Sub");
    fs::create_directories(box / "plugins/sub");
    StagedFiles set;
    stage(set, box / "plugins/Sub/a.dll", "first");
    if (sealed) ASSERT_TRUE(set.Seal());
    stage(set, box / "plugins/sub/a.dll", "second");
    EXPECT_EQ(set.Holds(box / "plugins/SUB/A.DLL"), folded) << sealed;
    auto done = set.Commit();
    ASSERT_TRUE(done) << sealed << ": " << done.error().Message();
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(box / "plugins"))
      if (e.is_regular_file()) files[fs::relative(e.path(), box.Root()).generic_string()] = testing::Sandbox::Read(e.path());
    if (folded) {
      EXPECT_EQ(files, (std::map<std::string, std::string>{{"plugins/Sub/a.dll", "second"}})) << sealed;
    } else {
      EXPECT_EQ(files, (std::map<std::string, std::string>{{"plugins/Sub/a.dll", "first"}, {"plugins/sub/a.dll", "second"}}))
          << sealed;
    }
  }
}

// Rounds of staging that share one flush: what a failed round staged is forgotten, and the rounds before
// it still take their place, unless the failed round wrote over one of their files.
TEST(Files, StagedFilesGoBackToAMark) {
  testing::Sandbox box;
  StagedFiles set;
  stage(set, box / "a.dll", "a");
  std::size_t mark = set.Mark();
  stage(set, box / "b.dll", "b");
  stage(set, box / "b.dll", "b again");  // staged twice after the mark: still the failed round's own
  EXPECT_TRUE(set.Discard(mark));
  EXPECT_FALSE(fs::exists(box / "b.dll.tavrin-tmp"));
  ASSERT_TRUE(set.Commit());
  EXPECT_EQ(testing::Sandbox::Read(box / "a.dll"), "a");
  EXPECT_FALSE(fs::exists(box / "b.dll"));
  EXPECT_TRUE(set.Empty());

  // A round that stages a file of an earlier round again has overwritten its bytes: everything goes.
  stage(set, box / "c.dll", "c");
  mark = set.Mark();
  stage(set, box / "c.dll", "half of another c");
  EXPECT_FALSE(set.Discard(mark));
  EXPECT_TRUE(set.Empty());
  EXPECT_FALSE(fs::exists(box / "c.dll.tavrin-tmp"));
  ASSERT_TRUE(set.Commit());
  EXPECT_FALSE(fs::exists(box / "c.dll"));
  EXPECT_EQ(testing::Sandbox::Read(box / "a.dll"), "a");
}

// Rounds whose flush runs while the next is staged: a sealed round takes its place only when asked (or
// when the next round stages one of its files again, before that file's temporary is written over), in
// order; a set that ends with a sealed round removes its temporary files.
TEST(Files, SealedRoundsTakeTheirPlaceBeforeTheNext) {
  testing::Sandbox box;
  {
    StagedFiles set;
    stage(set, box / "a.dll", "a1");
    stage(set, box / "b.dll", "b1");
    ASSERT_TRUE(set.Seal());
    stage(set, box / "c.dll", "c2");
    EXPECT_FALSE(fs::exists(box / "a.dll"));
    EXPECT_TRUE(fs::exists(box / "a.dll.tavrin-tmp"));

    // The next round writes b.dll again: the sealed round is put in place first, with its own bytes.
    stage(set, box / "b.dll", "b2");
    EXPECT_EQ(testing::Sandbox::Read(box / "a.dll"), "a1");
    EXPECT_EQ(testing::Sandbox::Read(box / "b.dll"), "b1");
    EXPECT_FALSE(fs::exists(box / "c.dll"));

    ASSERT_TRUE(set.Seal());
    ASSERT_TRUE(set.PlaceSealed());
    EXPECT_EQ(testing::Sandbox::Read(box / "b.dll"), "b2");
    EXPECT_EQ(testing::Sandbox::Read(box / "c.dll"), "c2");

    stage(set, box / "d.dll", "d3");
    ASSERT_TRUE(set.Seal());
    stage(set, box / "e.dll", "e4");
    ASSERT_TRUE(set.Commit());  // the sealed round, then this one
    EXPECT_EQ(testing::Sandbox::Read(box / "d.dll"), "d3");
    EXPECT_EQ(testing::Sandbox::Read(box / "e.dll"), "e4");

    stage(set, box / "f.dll", "f5");
    ASSERT_TRUE(set.Seal());
    stage(set, box / "g.dll", "g6");
  }
  EXPECT_FALSE(fs::exists(box / "f.dll"));
  EXPECT_FALSE(fs::exists(box / "g.dll"));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(box.Root())) ++entries;
  EXPECT_EQ(entries, 5);  // a to e, no temporary file
}

// A user folder or a game library named in Cyrillic: paths made from UTF-8 text and text made from
// paths keep every character on every system.
TEST(Files, UnicodeNamesFromAndToText) {
  testing::Sandbox box;
  const std::string folder = "Иван/Игры ǆ";
  const std::string name = "файл ☃.json";
  const fs::path dir = box / PathFromUtf8(folder);
  ASSERT_TRUE(MakeDirs(dir));
  ASSERT_TRUE(WriteFileAtomic(dir / PathFromUtf8(name), "данные"));
  EXPECT_EQ(*ReadFile(dir / PathFromUtf8(name)), "данные");
  EXPECT_EQ(*Sha256File(dir / PathFromUtf8(name)), Sha256Hex("данные"));

  StagedFiles set;
  auto w = set.Stage(dir / PathFromUtf8("второй.dll"));
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_TRUE(w->Write("x"));
  ASSERT_TRUE(w->Close());
  ASSERT_TRUE(set.Commit());

  FolderProbe probe(box.Root());
  EXPECT_TRUE(probe.Exists(folder + "/" + name));
  EXPECT_TRUE(probe.Exists(folder + "/второй.dll"));
  EXPECT_FALSE(probe.Exists(folder + "/третий.dll"));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(Utf8FromPath(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"второй.dll", name}));
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(folder)), folder);

  auto missing = ReadFile(dir / PathFromUtf8("нет.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
  EXPECT_NE(missing.error().Message().find("нет.json"), std::string::npos) << missing.error().Message();
}

// A name that no conversion can carry whole (invalid UTF-8 text; on Windows a name in UTF-16 with an
// unpaired surrogate) never throws: on Windows what does not convert becomes U+FFFD, on Linux a name is
// bytes and keeps them both ways.
TEST(Paths, ConversionsNeverThrowOnOddNames) {
  const bool wide = sizeof(fs::path::value_type) == 2;
  auto native = [](std::initializer_list<unsigned> units) {
    fs::path::string_type s;
    for (unsigned u : units) s.push_back(static_cast<fs::path::value_type>(u));
    return s;
  };
  struct NameCase {
    fs::path::string_type name;
    std::string text;
  };
  const std::vector<NameCase> names =
      wide ? std::vector<NameCase>{{native({'a', 0xD800, 'b'}), "a\xEF\xBF\xBD" "b"},
                                   {native({0xDC00}), "\xEF\xBF\xBD"},
                                   {native({'x', 0xD83D}), "x\xEF\xBF\xBD"},
                                   {native({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
                                   {native({0x418, 0x432}), "Ив"}}
           : std::vector<NameCase>{{native({'a', 0xFF, 'b'}), "a\xFF" "b"},
                                   {native({0xC3}), "\xC3"},
                                   {native({0xED, 0xA0, 0x80}), "\xED\xA0\x80"},
                                   {native({0xD0, 0x98, 0xD0, 0xB2}), "Ив"}};
  for (const auto& c : names) EXPECT_EQ(Utf8FromPath(fs::path(c.name)), c.text) << c.text;

  struct TextCase {
    std::string text;
    fs::path::string_type name;
  };
  const std::vector<TextCase> texts =
      wide ? std::vector<TextCase>{{"a\xFF" "b", native({'a', 0xFFFD, 'b'})},
                                   {"\xC3", native({0xFFFD})},
                                   {"x\xF0\x9F", native({'x', 0xFFFD})},
                                   {"Ив", native({0x418, 0x432})}}
           : std::vector<TextCase>{{"a\xFF" "b", native({'a', 0xFF, 'b'})},
                                   {"\xC3", native({0xC3})},
                                   {"x\xF0\x9F", native({'x', 0xF0, 0x9F})},
                                   {"Ив", native({0xD0, 0x98, 0xD0, 0xB2})}};
  for (const auto& c : texts) EXPECT_EQ(PathFromUtf8(c.text).native(), c.name) << c.text;
}

// A link in a tree being removed goes itself; the folder or file it leads to stays whole. Where the
// tests cannot make links (the Windows build, under Wine), the test run makes one from the Linux side
// before the test: "link-fixture" beside the test program, whose tree/link leads to outside/.
TEST(RemoveTree, RemovesLinksNeverWhatTheyLeadTo) {
  testing::Sandbox box;
  fs::path fixture = box.Root();
  if (testing::kSymlinks) {
    box.Write("outside/kept.txt", "kept");
    box.Write("outside/deep/kept.txt", "kept");
    box.Write("tree/sub/file.txt", "x");
    fs::create_directory_symlink("../outside", box / "tree/link");
    fs::create_symlink("../outside/kept.txt", box / "tree/sub/file-link");
    fs::create_symlink("nowhere", box / "tree/dangling");
    fs::create_directory_symlink("outside", box / "top-link");
  } else {
    fixture = platform::ExecutablePath().value().parent_path() / "link-fixture";
    ASSERT_TRUE(fs::exists(fixture / "tree" / "link" / "kept.txt")) << "the test run's link fixture is missing";
  }
  EXPECT_TRUE(IsFolder(fixture / "tree"));
  EXPECT_FALSE(IsFolder(fixture / "tree" / "link"));

  auto removed = RemoveTree(fixture / "tree");
  EXPECT_EQ(testing::Sandbox::Read(fixture / "outside" / "kept.txt"), "kept");
  EXPECT_EQ(testing::Sandbox::Read(fixture / "outside" / "deep" / "kept.txt"), "kept");
  if (testing::kSymlinks) {
    ASSERT_TRUE(removed) << removed.error().Message();
    EXPECT_FALSE(fs::exists(fixture / "tree" / "sub"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "tree")));
    ASSERT_TRUE(RemoveTree(box / "top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "top-link")));
    EXPECT_EQ(testing::Sandbox::Read(box / "outside" / "kept.txt"), "kept");
  } else if (!removed) {
    // Wine lets no Windows program remove a link of the Linux side: the link stays, the removal stops
    // there and says so.
    EXPECT_NE(removed.error().Message().find("link"), std::string::npos) << removed.error().Message();
  }
  EXPECT_TRUE(RemoveTree(fixture / "no-such-folder"));
}

// Read-only files of ours are removed and replaced all the same (Windows refuses both while the
// attribute is set).
TEST(RemoveTree, ReadOnlyFilesAndFoldersGoToo) {
  testing::Sandbox box;
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  box.Write("tree/sub/locked.cfg", "x");
  box.Write("single.cfg", "x");
  box.Write("target.cfg", "old");
  for (const char* rel : {"tree/sub/locked.cfg", "single.cfg", "target.cfg"}) fs::permissions(box / rel, readOnly);

  auto tree = RemoveTree(box / "tree");
  ASSERT_TRUE(tree) << tree.error().Message();
  EXPECT_FALSE(fs::exists(box / "tree"));
  auto single = RemovePath(box / "single.cfg");
  ASSERT_TRUE(single) << single.error().Message();
  EXPECT_FALSE(fs::exists(box / "single.cfg"));
  auto replaced = WriteFileAtomic(box / "target.cfg", "new");
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(testing::Sandbox::Read(box / "target.cfg"), "new");
}

// A file that another program holds for a moment (an antivirus scanner, the search indexer) is tried
// again with growing pauses for about a second; other failures are answered at once. The system's
// refusals are injected: no system here refuses on its own.
TEST(Files, RefusalsForTheMomentAreTriedAgainForAboutASecond) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    detail::FileOp op;
    int refusals;       // how many tries are refused before the system lets the operation through
    ErrorKind refusal;  // what the refusal is
    bool succeeds;
    int minTries, maxTries;
  };
  const Case cases[] = {
      {"remove, held three times", detail::FileOp::Remove, 3, ErrorKind::Locked, true, 4, 4},
      {"rename, held three times", detail::FileOp::Rename, 3, ErrorKind::Locked, true, 4, 4},
      {"remove, held for good", detail::FileOp::Remove, 1000, ErrorKind::Locked, false, 5, 12},
      {"rename, held for good", detail::FileOp::Rename, 1000, ErrorKind::Locked, false, 5, 12},
      {"remove, another failure", detail::FileOp::Remove, 1000, ErrorKind::Other, false, 1, 1},
      {"rename, another failure", detail::FileOp::Rename, 1000, ErrorKind::Other, false, 1, 1},
      {"flush of a staged file, held three times", detail::FileOp::Flush, 3, ErrorKind::Locked, true, 4, 4},
      {"flush of a staged file, held for good", detail::FileOp::Flush, 1000, ErrorKind::Locked, false, 5, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox box;
    const fs::path file = box.Write("held.cfg", "old");
    const fs::path acted = c.op == detail::FileOp::Remove ? file : TempBeside(file);
    std::atomic<int> tries = 0;
    detail::InjectFileFault([&](detail::FileOp op, const fs::path& path) -> std::optional<Error> {
      if (op != c.op || path != acted || ++tries > c.refusals) return std::nullopt;
      return Error("held by another program", c.refusal);
    });
    const auto start = steady_clock::now();
    auto act = [&]() -> Result<void> {
      switch (c.op) {
        case detail::FileOp::Remove:
          return RemoveTree(box / "held.cfg");
        case detail::FileOp::Rename:
          return WriteFileAtomic(file, "new");
        case detail::FileOp::Flush: {
          StagedFiles set;
          if (auto staged = set.StageWhole(file, "new"); !staged) return staged;
          return set.Commit();
        }
      }
      return {};
    };
    auto done = act();
    const auto took = steady_clock::now() - start;
    detail::InjectFileFault({});

    EXPECT_EQ(done.has_value(), c.succeeds) << (done ? "" : done.error().Message());
    const int attempts = std::min(tries.load(), c.refusals + 1);
    EXPECT_GE(attempts, c.minTries);
    EXPECT_LE(attempts, c.maxTries);
    if (!c.succeeds) {
      EXPECT_TRUE(done.error().Is(c.refusal));
      EXPECT_EQ(testing::Sandbox::Read(file), "old") << "a refused operation changes nothing";
      if (c.refusal == ErrorKind::Locked) {
        EXPECT_GE(took, kBusyPatience);
      }
    } else {
      EXPECT_EQ(fs::exists(file), c.op != detail::FileOp::Remove);
      if (c.op != detail::FileOp::Remove) {
        EXPECT_EQ(testing::Sandbox::Read(file), "new");
      }
    }
    EXPECT_LT(took, kBusyPatience + seconds(2));
  }
}

TEST(Json, GetFollowsZeroValueAndTypeRules) {
  auto doc = ParseJson(R"({"s":"x","n":5,"f":1.5,"b":true,"nul":null,"list":["a",null]})");
  ASSERT_TRUE(doc);
  std::string s = "keep";
  std::int64_t n = 0;
  double f = 0;
  bool b = false;
  std::vector<std::string> list;
  EXPECT_TRUE(Get(*doc, "s", s));
  EXPECT_TRUE(Get(*doc, "n", n));
  EXPECT_TRUE(Get(*doc, "f", f));
  EXPECT_TRUE(Get(*doc, "b", b));
  EXPECT_TRUE(Get(*doc, "list", list));
  EXPECT_EQ(s, "x");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(f, 1.5);
  EXPECT_TRUE(b);
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  std::string untouched = "zero";
  EXPECT_TRUE(Get(*doc, "nul", untouched));
  EXPECT_TRUE(Get(*doc, "absent", untouched));
  EXPECT_EQ(untouched, "zero");
  EXPECT_FALSE(Get(*doc, "f", n)) << "a fraction is not an integer";
  auto big = ParseJson(R"({"max":9223372036854775807,"over":18446744073709551615,"neg":-3})");
  ASSERT_TRUE(big);
  EXPECT_TRUE(Get(*big, "max", n));
  EXPECT_EQ(n, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(Get(*big, "neg", n));
  EXPECT_EQ(n, -3);
  EXPECT_FALSE(Get(*big, "over", n)) << "a number beyond int64 is an error, never a wrapped value";
  EXPECT_FALSE(Get(*doc, "n", s)) << "a number is not a string";
  EXPECT_FALSE(ParseJson("{oops"));
  EXPECT_EQ(Dump(Json(std::string("bad \xff byte"))), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace tavrin::core
