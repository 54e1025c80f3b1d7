#include "core/files.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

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

TEST(Files, StagedFilesTakeTheirPlaceOnlyWhenCommitted) {
  testing::Sandbox box;
  box.Write("a.dll", "old a");
  auto stage = [](StagedFiles& set, const fs::path& target, std::string_view bytes) {
    auto w = set.Stage(target);
    ASSERT_TRUE(w) << w.error().Message();
    ASSERT_TRUE(w->Write(bytes));
    ASSERT_TRUE(w->Close());
  };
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
