#include "vdf/vdf.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tavrin::vdf {
namespace {

Node mustParse(const std::string& text) {
  std::istringstream in(text);
  auto root = Parse(in);
  EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().Message());
  return root ? std::move(*root) : Node();
}

std::string parseError(const std::string& text) {
  std::istringstream in(text);
  auto root = Parse(in);
  EXPECT_FALSE(root.has_value());
  return root ? "" : root.error().Message();
}

TEST(VdfTest, OnlyCommentsAndBlankLinesGiveAnEmptyRoot) {
  Node root = mustParse("// Steam\n\n   \t\r\n  // indented comment\r\n");
  EXPECT_TRUE(root.Values.empty());
  EXPECT_TRUE(root.Children.empty());
}

TEST(VdfTest, LinesAreTrimmedOfUnicodeWhiteSpace) {
  // No-break, ideographic and en spaces and NEL around a line count as white space: an indented
  // comment stays a comment, and an unclosed quote does not keep the trailing blanks.
  Node root = mustParse("\xC2\xA0\xE3\x80\x80// comment\n\xE2\x80\x82\"a\" \"open\xC2\xA0\xC2\x85\n\"b\" \"2\"\n");
  EXPECT_EQ(root.Values.size(), 2u);
  EXPECT_EQ(root.Value("a"), "open");
  EXPECT_EQ(root.Value("b"), "2");
}

TEST(VdfTest, KeysMatchWhateverTheirCase) {
  Node root = mustParse("\"Root\"\n{\n\t\"Path\"\t\t\"C:\\\\Games\\\\Steam\"\n}\n");
  const Node* node = root.Child("ROOT");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node, root.Child("root"));
  for (const char* key : {"path", "PATH", "Path"}) EXPECT_EQ(node->Value(key), "C:\\Games\\Steam") << key;
  EXPECT_EQ(node->Values.count("path"), 1u);
}

TEST(VdfTest, ValuesKeepTheirCaseAndMissingOnesAreEmpty) {
  Node root = mustParse("\"a\" \"MiXeD\"\n");
  EXPECT_EQ(root.Value("A"), "MiXeD");
  EXPECT_EQ(root.Value("b"), "");
  EXPECT_EQ(root.Child("a"), nullptr);
}

TEST(VdfTest, KeysAreLowerCasedBeyondAscii) {
  Node root = mustParse("\"ÄÖÜ\" \"1\"\n\"ΣΑΣ\" { \"Ǆ\" \"2\" }\n\"İ\" \"3\"\n");
  EXPECT_EQ(root.Values.count("äöü"), 1u);
  EXPECT_EQ(root.Value("äÖü"), "1");
  ASSERT_NE(root.Child("σασ"), nullptr);
  EXPECT_EQ(root.Child("ΣΑΣ")->Value("ǆ"), "2");
  EXPECT_EQ(root.Values.count("i\xCC\x87"), 1u);
}

TEST(VdfTest, LowerKeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(Lower("AB\xFF\xC3"), "ab\xFF\xC3");
  EXPECT_EQ(Lower("\xC0\x81Z"), "\xC0\x81z");  // an overlong form stays as it is
  EXPECT_EQ(Lower("ÀÉ\xF0\x90\x90\x80"), "àé\xF0\x90\x90\xA8");  // Deseret, four bytes
}

TEST(VdfTest, BackslashRule) {
  struct Case {
    const char* line;
    const char* value;
  };
  const Case cases[] = {
      {R"("k" "a\\b")", R"(a\b)"},
      {R"("k" "say \"hi\"")", R"(say "hi")"},
      {R"("k" "a\nb")", "anb"},
      {R"("k" "end\)", R"(end\)"},  // a backslash at the end of the line stays
      {R"("k" "")", ""},
      {R"("k" bare"quote)", R"(bare"quote)"},
      {R"(k value)", "value"},
  };
  for (const auto& c : cases) {
    Node root = mustParse(std::string(c.line) + "\n");
    EXPECT_EQ(root.Value("k"), c.value) << c.line;
  }
}

TEST(VdfTest, SlashesAfterTheStartOfALineAreNoComment) {
  // Four tokens: the key, the value, "//" and the word; the last two pair as a member of their own.
  Node root = mustParse("\"key\" \"value\" // note\n");
  EXPECT_EQ(root.Value("key"), "value");
  EXPECT_EQ(root.Value("//"), "note");
  EXPECT_EQ(root.Values.size(), 2u);
}

TEST(VdfTest, BareTokensEndAtBlanksAndBraces) {
  Node root = mustParse("outer{inner\tv//x}tail{a b}\n");
  ASSERT_NE(root.Child("outer"), nullptr);
  EXPECT_EQ(root.Child("outer")->Value("inner"), "v//x");
  EXPECT_EQ(root.Child("tail")->Value("a"), "b");
}

TEST(VdfTest, QuotedBracesActAsBraces) {
  // A quoted "}" where a key would stand closes the object; a quoted "{" as a value opens one. Like an
  // unquoted one, a "}" in the place of a value is that member's value.
  Node root = mustParse("\"a\" \"{\" \"x\" \"1\" \"}\" \"b\" \"2\"\n\"c\" \"}\"\n\"d\" }\n");
  ASSERT_NE(root.Child("a"), nullptr);
  EXPECT_EQ(root.Child("a")->Value("x"), "1");
  EXPECT_EQ(root.Child("a")->Value("b"), "");
  EXPECT_EQ(root.Value("b"), "2");
  EXPECT_EQ(root.Value("c"), "}");
  EXPECT_EQ(root.Value("d"), "}");
}

TEST(VdfTest, MissingClosingBracesAreAccepted) {
  Node root = mustParse("\"a\"\n{\n\"b\"\n{\n\"c\" \"1\"\n");
  EXPECT_EQ(root.Child("a", "b")->Value("c"), "1");
}

TEST(VdfTest, ATopLevelClosingBraceEndsTheRoot) {
  Node root = mustParse("\"a\" \"1\"\n}\n\"b\" \"2\"\n");
  EXPECT_EQ(root.Value("a"), "1");
  EXPECT_EQ(root.Value("b"), "");
}

TEST(VdfTest, KeyWithoutValueFails) {
  EXPECT_EQ(parseError("\"a\" \"1\"\n\"b\"\n"), "vdf: key without value");
  EXPECT_EQ(parseError("\"a\" { \"b\" { \"c\"\n"), "vdf: key without value");
}

TEST(VdfTest, AnUnclosedQuoteEndsWithItsLine) {
  Node root = mustParse("\"a\" \"open value\n\"b\" \"2\"\n");
  EXPECT_EQ(root.Value("a"), "open value");
  EXPECT_EQ(root.Value("b"), "2");
}

TEST(VdfTest, RepeatedKeysReplaceAndAKeyMayBeValueAndObject) {
  Node root = mustParse("k 1\nk { x 1 }\nk 2\nk { y 2 }\n");
  EXPECT_EQ(root.Value("k"), "2");
  ASSERT_NE(root.Child("k"), nullptr);
  EXPECT_EQ(root.Child("k")->Value("x"), "");
  EXPECT_EQ(root.Child("k")->Value("y"), "2");
}

TEST(VdfTest, ChildFollowsAPathAndStopsAtAMissingKey) {
  Node root = mustParse("a { b { c { d 1 } } }\n");
  ASSERT_NE(root.Child("A", "B", "C"), nullptr);
  EXPECT_EQ(root.Child("a", "b", "c")->Value("d"), "1");
  EXPECT_EQ(root.Child("a", "x", "c"), nullptr);
  EXPECT_EQ(root.Child("a", "b", "c", "d"), nullptr);
}

TEST(VdfTest, LineLengthLimit) {
  // A line of exactly the limit is read, also with a CR LF end; one byte more fails.
  std::string longest = "k \"" + std::string(kMaxLine - 4, 'x') + "\"";
  ASSERT_EQ(longest.size(), kMaxLine);
  Node root = mustParse(longest + "\r\nnext 1\n");
  EXPECT_EQ(root.Value("k").size(), kMaxLine - 4);
  EXPECT_EQ(root.Value("next"), "1");
  EXPECT_EQ(parseError(longest + "x\nnext 1\n"), "vdf: line longer than 16 MiB");
  EXPECT_EQ(parseError(longest + "x"), "vdf: line longer than 16 MiB");
}

TEST(VdfTest, DeepNestingNeitherRecursesNorFails) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "k{";
  Node root = mustParse(text);
  const Node* node = &root;
  int depth = 0;
  while ((node = node->Child("k")) != nullptr) ++depth;
  EXPECT_EQ(depth, 200000);
}

TEST(VdfTest, AStreamReadErrorIsReturned) {
  std::istringstream in("a 1\n");
  in.setstate(std::ios::badbit);
  auto root = Parse(in);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(), "vdf: read error");
}

}  // namespace
}  // namespace tavrin::vdf
