// The minisign verifier: signatures made by minisign itself and by the tests' signer, and every way a
// signature file, a manifest or a key set can be wrong.

#include <gmock/gmock.h>

#include <functional>
#include <vector>

#include "core/base64.hpp"
#include "sign/minisign.hpp"
#include "support/signing.hpp"

namespace tavrin::sign {
namespace {

using ::testing::HasSubstr;
using testing::SigningKey;
using testing::TestKey;

// Made by "minisign -G -W", then "minisign -S" (prehashed) and "minisign -S -l" (plain) over "hello\n".
constexpr std::string_view kMinisignKey =
    "untrusted comment: minisign public key C1623E94A38AF1E9\n"
    "RWTp8YqjlD5iwQxp/eKsgit6+67RJxGMG1Hj1SLuPxSDUUaS5uSLtacV\n";
constexpr std::string_view kMinisignHashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUTp8YqjlD5iwT9sfjSA/Bc7WkCHKvY9cV3p07B4YRQs5T3WGj23noLANx562MqEhx76BWzPNRB2ThJJoyhhS7HZxgTUor3eVgY=\n"
    "trusted comment: timestamp:1797370278\tfile:f\thashed\n"
    "ld384jMjrZUto52CJhwKY5XXsldnWvseyNH70MMjQD9mvqbvjri8uSFvLlHpyQM7CZMDrl879u7aydc+etRCAQ==\n";
constexpr std::string_view kMinisignLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWTp8YqjlD5iwTML+jdA6tG561t16PhBX49SxXSb2H83tfcxyltR2DeYVA1AgY6G5xoX5UQYOzbxKGtfopw+/fDeq1spUoH43wU=\n"
    "trusted comment: timestamp:1797370278\tfile:f\n"
    "4ZLRRC3P0pZN5FrYZuSkxeHaJFjXmJb8x+Bb3PaMw/1hAqstEsx3BPUnJmpSwbmpOAkrp3t+3XfFy8ShBZU9DQ==\n";

// EXPECT is used because ASSERT needs a void function. A text that does not parse is reported and
// gives a default PublicKey, so the calling test goes on and may fail again further down; the
// first failure is the one to read.
PublicKey key(std::string_view text) {
  auto k = ParsePublicKey(text);
  EXPECT_TRUE(k) << (k ? "" : k.error().Message());
  return k.value_or(PublicKey{});
}

// Gives each piece that ends in a line feed, without that line feed. Text after the last one is
// dropped, so "a\nb" gives only "a"; a carriage return stays part of its line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

// Undoes splitLines for a text that ends in a line feed, since each line gets one back, the last
// included.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Line `index` of a signature file decoded, changed and encoded again.
std::string rewriteLine(const std::string& file, std::size_t index, const std::function<void(std::string&)>& change) {
  // The index counts from 0 and must name a base64 line: 1 is the signature, 3 the global
  // signature. Changing the decoded bytes keeps the line valid base64, so the file is refused for
  // its bytes or their number and not for its encoding.
  auto lines = splitLines(file);
  auto bytes = core::Base64Decode(lines.at(index));
  EXPECT_TRUE(bytes);
  change(*bytes);
  lines[index] = core::Base64Encode(*bytes);
  return joinLines(lines);
}

TEST(Minisign, TestKeyIsTheTestBuildsKey) {
  // The key comes from two places, the signer's code and the build's macro. If they drift apart,
  // what TestKey() signs no longer verifies under the macro's key.
  EXPECT_EQ(TestKey().PublicKey(), TAVRIN_TEST_MANIFEST_KEY);
  // IdText has to give the sixteen hex digits that minisign itself wrote in the key's untrusted
  // comment, which pins the byte order too.
  EXPECT_EQ(key(kMinisignKey).IdText(), "C1623E94A38AF1E9");
}

TEST(Minisign, VerifiesOrRefuses) {
  // The characters '1' and '3' are 0x31 and 0x33, so the rows with schema 3 differ from this
  // manifest in a single bit.
  const std::string manifest = "{\"schema\": 1}\n";
  const SigningKey other("another maintainer");
  const PublicKey test = key(TestKey().PublicKey());
  const PublicKey second = key(other.PublicKey());
  // The test key's id with another key's bytes: the id matches, the key does not.
  PublicKey impostor = second;
  // Without this copy the row would end at "not one of the trusted keys", as the row with `second`
  // does, and would not reach the signature check.
  impostor.id = test.id;
  const std::string hashed = TestKey().Sign(manifest, testing::TrustedComment(1700000000));
  // The last argument turns prehashing off: the signature then covers the message itself and not
  // its BLAKE2b-512 hash.
  const std::string plain = TestKey().Sign(manifest, testing::TrustedComment(1700000000), false);

  struct Case {
    std::string name;
    std::string message;
    std::string signature;
    std::vector<PublicKey> keys;
    std::string refusal;  // empty: verifies
  };
  // Offsets in the rows follow minisign's layout: the signature line decodes to 2 algorithm bytes,
  // 8 key id bytes and 64 signature bytes, 74 in all. So b[1] is the second algorithm letter,
  // b[20] is byte 10 of the signature, and pop_back leaves 73. The final line feed is optional,
  // but a second one counts as an empty fifth line.
  const std::vector<Case> cases = {
      {"prehashed ED", manifest, hashed, {test}, ""},
      {"plain Ed", manifest, plain, {test}, ""},
      {"minisign's own prehashed signature", "hello\n", std::string(kMinisignHashed), {key(kMinisignKey)}, ""},
      {"minisign's own legacy signature", "hello\n", std::string(kMinisignLegacy), {key(kMinisignKey)}, ""},
      {"line ends with carriage returns", manifest,
       [&] {
         std::string crlf;
         // This row must verify, so the carriage return may not count as part of the trusted
         // comment, which the global signature covers.
         for (const auto& l : splitLines(hashed)) crlf += l + "\r\n";
         return crlf;
       }(),
       {test}, ""},
      {"last line without its line feed", manifest, hashed.substr(0, hashed.size() - 1), {test}, ""},
      {"two keys, the first verifies", manifest, hashed, {test, second}, ""},
      {"two keys, the second verifies", manifest, other.Sign(manifest, "timestamp:1"), {test, second}, ""},
      {"wrong key with the same id", manifest, hashed, {impostor}, "does not match the signed file"},
      {"key id of no trusted key", manifest, hashed, {second}, "not one of the trusted keys"},
      {"no key at all", manifest, hashed, {}, "not one of the trusted keys"},
      {"a bit flipped in the manifest", "{\"schema\": 3}\n", hashed, {test}, "does not match the signed file"},
      {"a bit flipped in the plain-signed manifest", "{\"schema\": 3}\n", plain, {test}, "does not match the signed file"},
      {"a byte added to the manifest", manifest + " ", hashed, {test}, "does not match the signed file"},
      {"a bit flipped in the signature", manifest, rewriteLine(hashed, 1, [](std::string& b) { b[20] ^= 0x01; }), {test},
       "does not match the signed file"},
      {"a bit flipped in the trusted comment", manifest,
       [&] {
         auto lines = splitLines(hashed);
         // The prefix and the manifest's own signature stay valid, so only the global signature
         // can give this change away.
         lines[2].back() ^= 0x01;
         return joinLines(lines);
       }(),
       {test}, "trusted comment does not match"},
      {"a bit flipped in the global signature", manifest, rewriteLine(hashed, 3, [](std::string& b) { b[5] ^= 0x80; }), {test},
       "trusted comment does not match"},
      {"prehashed marked plain", manifest, rewriteLine(hashed, 1, [](std::string& b) { b[1] = 'd'; }), {test},
       "does not match the signed file"},
      {"unknown algorithm", manifest, rewriteLine(hashed, 1, [](std::string& b) { b[1] = 'x'; }), {test}, "unknown signature algorithm"},
      {"signature line one byte short", manifest, rewriteLine(hashed, 1, [](std::string& b) { b.pop_back(); }), {test},
       "not base64 of 74 bytes"},
      {"signature line not base64", manifest,
       [&] {
         auto lines = splitLines(hashed);
         // '*' is outside the base64 alphabet, and replacing a character keeps the line's length,
         // so it is the decoding that fails.
         lines[1][10] = '*';
         return joinLines(lines);
       }(),
       {test}, "not base64"},
      {"truncated to three lines", manifest,
       [&] {
         auto lines = splitLines(hashed);
         lines.pop_back();
         return joinLines(lines);
       }(),
       {test}, "3 lines instead of 4"},
      {"an extra line", manifest, hashed + "untrusted comment: more\n", {test}, "5 lines instead of 4"},
      {"an empty line at the end", manifest, hashed + "\n", {test}, "5 lines instead of 4"},
      {"empty file", manifest, "", {test}, "0 lines instead of 4"},
      {"no untrusted comment", manifest,
       [&] {
         auto lines = splitLines(hashed);
         lines[0] = "comment: x";
         return joinLines(lines);
       }(),
       {test}, "not an untrusted comment"},
      {"no trusted comment prefix", manifest,
       [&] {
         auto lines = splitLines(hashed);
         // Cuts 8 characters, which leaves a line that starts with "comment: ".
         lines[2] = lines[2].substr(std::string_view("trusted ").size());
         return joinLines(lines);
       }(),
       {test}, "not a trusted comment"},
  };
  for (const auto& c : cases) {
    auto verified = Verify(c.message, c.signature, c.keys);
    if (c.refusal.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << (verified ? "" : verified.error().Message());
    } else {
      // ASSERT, because the next line needs an error to read. It ends the whole test, so rows
      // after a wrongly accepted one do not run, while the EXPECT above lets them.
      ASSERT_FALSE(verified) << c.name;
      EXPECT_THAT(verified.error().Message(), HasSubstr(c.refusal)) << c.name;
    }
  }
}

TEST(Minisign, VerifiedCarriesKeyCommentAndTime) {
  auto verified = Verify("hello\n", kMinisignHashed, std::vector{key(kMinisignKey)});
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_EQ(verified->keyId, "C1623E94A38AF1E9");
  // The comment comes back without its "trusted comment: " prefix and with its tabs kept.
  EXPECT_EQ(verified->trustedComment, "timestamp:1797370278\tfile:f\thashed");
  EXPECT_EQ(verified->timestamp, 1797370278);
}

TEST(Minisign, TimestampOfTrustedComment) {
  // The field must start the comment or follow a blank or tab, and its value, up to the next blank
  // or tab, must be digits only: no sign, no trailing letter, not empty. Twenty nines exceed the
  // int64 limit of about 9.2e18 and give nullopt, not a clipped number.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"timestamp:1700000000\tfile:manifest.json\thashed", 1700000000},
      {"timestamp:0", 0},
      {"file:manifest.json\ttimestamp:42", 42},
      {"pack 41 timestamp:42 by anna", 42},
      {"timestamp:", std::nullopt},
      {"timestamp:-5", std::nullopt},
      {"timestamp:+5", std::nullopt},
      {"timestamp:12x", std::nullopt},
      {"timestamp:99999999999999999999", std::nullopt},
      {"mytimestamp:5", std::nullopt},
      {"signed by anna", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, expected] : cases) EXPECT_EQ(Timestamp(comment), expected) << comment;
}

TEST(Minisign, FieldOfTrustedComment) {
  // The first whole field wins, and a match inside "subchannel" must not end the search, as
  // "channel:main" may still follow. An empty value is found and differs from a missing field.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"timestamp:1700000000\tchannel:main", "main"},
      {"channel:stand timestamp:1", "stand"},
      {"channel:", ""},
      {"channel:main channel:stand", "main"},
      {"subchannel:stand\tchannel:main", "main"},
      {"subchannel:stand", std::nullopt},
      {"timestamp:1", std::nullopt},
  };
  for (const auto& [comment, expected] : cases) {
    const auto found = Field(comment, "channel");
    // Copies the value into a string so that both sides have one type, with nullopt kept apart
    // from "".
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, expected) << comment;
  }
}

TEST(Minisign, PublicKeys) {
  const std::string line(TAVRIN_TEST_MANIFEST_KEY);
  EXPECT_TRUE(ParsePublicKey(line));
  EXPECT_TRUE(ParsePublicKey(line + "\n"));
  EXPECT_TRUE(ParsePublicKey("untrusted comment: minisign public key\r\n" + line + "\r\n"));
  // A key is 2 algorithm, 8 id and 32 key bytes, 42 in all, so its line has 42 / 3 * 4 = 56
  // characters; 55 and 57 must fail. Starting with "RU" changes the algorithm letters. The other
  // rows are no key, a first line that is no untrusted comment, and two keys.
  for (const std::string& bad : {std::string(""), "comment\n" + line, line + "\n" + line, line.substr(0, 55),
                                std::string("RU") + line.substr(2), line + "A"}) {
    EXPECT_FALSE(ParsePublicKey(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavrin::sign
