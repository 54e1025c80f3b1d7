/*
 * Lower-cases UTF-8 text from a table fixed at compile time, so the result does not depend on the
 * locale. Lower takes the text apart one character at a time with decodeUtf8, maps each through
 * lowerChar and writes it back with appendUtf8. Bytes that do not decode skip the mapping and are
 * copied, so no input makes it fail. Nothing here keeps state between calls.
 */
#include <algorithm>
#include <cstdint>

#include "vdf/vdf.hpp"

namespace tavrin::vdf {

namespace {

// Unicode 14.0's lower-case mappings of single characters, as runs: `count` characters from `first` on,
// `stride` apart, each mapped to itself plus `delta`. Sorted by `first`.
struct Run {
  char32_t first;
  std::uint16_t count;
  // Signed, because some lower-case forms come before their capitals: 0x0178 with -121 gives
  // 0x00FF.
  std::int32_t delta;
  // 2 fits blocks where capitals and small letters alternate: {0x0100, 24, 1, 2} covers 0x0100,
  // 0x0102 and so on up to 0x012E. It must not be 0, since lowerChar divides by it.
  std::uint8_t stride;
};

// Runs must stay sorted and must not interleave: lowerChar looks only at the last run that starts
// at or before the character. 0x0130 has no entry, because Lower handles it before the lookup.
constexpr Run kRuns[] = {
    {0x0041, 26, 32, 1}, {0x00C0, 23, 32, 1}, {0x00D8, 7, 32, 1}, {0x0100, 24, 1, 2}, {0x0132, 3, 1, 2},
    {0x0139, 8, 1, 2}, {0x014A, 23, 1, 2}, {0x0178, 1, -121, 1}, {0x0179, 3, 1, 2}, {0x0181, 1, 210, 1},
    {0x0182, 2, 1, 2}, {0x0186, 1, 206, 1}, {0x0187, 1, 1, 1}, {0x0189, 2, 205, 1}, {0x018B, 1, 1, 1},
    {0x018E, 1, 79, 1}, {0x018F, 1, 202, 1}, {0x0190, 1, 203, 1}, {0x0191, 1, 1, 1}, {0x0193, 1, 205, 1},
    {0x0194, 1, 207, 1}, {0x0196, 1, 211, 1}, {0x0197, 1, 209, 1}, {0x0198, 1, 1, 1}, {0x019C, 1, 211, 1},
    {0x019D, 1, 213, 1}, {0x019F, 1, 214, 1}, {0x01A0, 3, 1, 2}, {0x01A6, 1, 218, 1}, {0x01A7, 1, 1, 1},
    {0x01A9, 1, 218, 1}, {0x01AC, 1, 1, 1}, {0x01AE, 1, 218, 1}, {0x01AF, 1, 1, 1}, {0x01B1, 2, 217, 1},
    {0x01B3, 2, 1, 2}, {0x01B7, 1, 219, 1}, {0x01B8, 1, 1, 1}, {0x01BC, 1, 1, 1}, {0x01C4, 1, 2, 1},
    {0x01C5, 1, 1, 1}, {0x01C7, 1, 2, 1}, {0x01C8, 1, 1, 1}, {0x01CA, 1, 2, 1}, {0x01CB, 9, 1, 2},
    {0x01DE, 9, 1, 2}, {0x01F1, 1, 2, 1}, {0x01F2, 2, 1, 2}, {0x01F6, 1, -97, 1}, {0x01F7, 1, -56, 1},
    {0x01F8, 20, 1, 2}, {0x0220, 1, -130, 1}, {0x0222, 9, 1, 2}, {0x023A, 1, 10795, 1}, {0x023B, 1, 1, 1},
    {0x023D, 1, -163, 1}, {0x023E, 1, 10792, 1}, {0x0241, 1, 1, 1}, {0x0243, 1, -195, 1}, {0x0244, 1, 69, 1},
    {0x0245, 1, 71, 1}, {0x0246, 5, 1, 2}, {0x0370, 2, 1, 2}, {0x0376, 1, 1, 1}, {0x037F, 1, 116, 1},
    {0x0386, 1, 38, 1}, {0x0388, 3, 37, 1}, {0x038C, 1, 64, 1}, {0x038E, 2, 63, 1}, {0x0391, 17, 32, 1},
    {0x03A3, 9, 32, 1}, {0x03CF, 1, 8, 1}, {0x03D8, 12, 1, 2}, {0x03F4, 1, -60, 1}, {0x03F7, 1, 1, 1},
    {0x03F9, 1, -7, 1}, {0x03FA, 1, 1, 1}, {0x03FD, 3, -130, 1}, {0x0400, 16, 80, 1}, {0x0410, 32, 32, 1},
    {0x0460, 17, 1, 2}, {0x048A, 27, 1, 2}, {0x04C0, 1, 15, 1}, {0x04C1, 7, 1, 2}, {0x04D0, 48, 1, 2},
    {0x0531, 38, 48, 1}, {0x10A0, 38, 7264, 1}, {0x10C7, 1, 7264, 1}, {0x10CD, 1, 7264, 1},
    {0x13A0, 80, 38864, 1}, {0x13F0, 6, 8, 1}, {0x1C90, 43, -3008, 1}, {0x1CBD, 3, -3008, 1},
    {0x1E00, 75, 1, 2}, {0x1E9E, 1, -7615, 1}, {0x1EA0, 48, 1, 2}, {0x1F08, 8, -8, 1}, {0x1F18, 6, -8, 1},
    {0x1F28, 8, -8, 1}, {0x1F38, 8, -8, 1}, {0x1F48, 6, -8, 1}, {0x1F59, 4, -8, 2}, {0x1F68, 8, -8, 1},
    {0x1F88, 8, -8, 1}, {0x1F98, 8, -8, 1}, {0x1FA8, 8, -8, 1}, {0x1FB8, 2, -8, 1}, {0x1FBA, 2, -74, 1},
    {0x1FBC, 1, -9, 1}, {0x1FC8, 4, -86, 1}, {0x1FCC, 1, -9, 1}, {0x1FD8, 2, -8, 1}, {0x1FDA, 2, -100, 1},
    {0x1FE8, 2, -8, 1}, {0x1FEA, 2, -112, 1}, {0x1FEC, 1, -7, 1}, {0x1FF8, 2, -128, 1}, {0x1FFA, 2, -126, 1},
    {0x1FFC, 1, -9, 1}, {0x2126, 1, -7517, 1}, {0x212A, 1, -8383, 1}, {0x212B, 1, -8262, 1},
    {0x2132, 1, 28, 1}, {0x2160, 16, 16, 1}, {0x2183, 1, 1, 1}, {0x24B6, 26, 26, 1}, {0x2C00, 48, 48, 1},
    {0x2C60, 1, 1, 1}, {0x2C62, 1, -10743, 1}, {0x2C63, 1, -3814, 1}, {0x2C64, 1, -10727, 1},
    {0x2C67, 3, 1, 2}, {0x2C6D, 1, -10780, 1}, {0x2C6E, 1, -10749, 1}, {0x2C6F, 1, -10783, 1},
    {0x2C70, 1, -10782, 1}, {0x2C72, 1, 1, 1}, {0x2C75, 1, 1, 1}, {0x2C7E, 2, -10815, 1}, {0x2C80, 50, 1, 2},
    {0x2CEB, 2, 1, 2}, {0x2CF2, 1, 1, 1}, {0xA640, 23, 1, 2}, {0xA680, 14, 1, 2}, {0xA722, 7, 1, 2},
    {0xA732, 31, 1, 2}, {0xA779, 2, 1, 2}, {0xA77D, 1, -35332, 1}, {0xA77E, 5, 1, 2}, {0xA78B, 1, 1, 1},
    {0xA78D, 1, -42280, 1}, {0xA790, 2, 1, 2}, {0xA796, 10, 1, 2}, {0xA7AA, 1, -42308, 1},
    {0xA7AB, 1, -42319, 1}, {0xA7AC, 1, -42315, 1}, {0xA7AD, 1, -42305, 1}, {0xA7AE, 1, -42308, 1},
    {0xA7B0, 1, -42258, 1}, {0xA7B1, 1, -42282, 1}, {0xA7B2, 1, -42261, 1}, {0xA7B3, 1, 928, 1},
    {0xA7B4, 8, 1, 2}, {0xA7C4, 1, -48, 1}, {0xA7C5, 1, -42307, 1}, {0xA7C6, 1, -35384, 1}, {0xA7C7, 2, 1, 2},
    {0xA7D0, 1, 1, 1}, {0xA7D6, 2, 1, 2}, {0xA7F5, 1, 1, 1}, {0xFF21, 26, 32, 1}, {0x10400, 40, 40, 1},
    {0x104B0, 36, 40, 1}, {0x10570, 11, 39, 1}, {0x1057C, 15, 39, 1}, {0x1058C, 7, 39, 1},
    {0x10594, 2, 39, 1}, {0x10C80, 51, 64, 1}, {0x118A0, 32, 32, 1}, {0x16E40, 32, 32, 1},
    {0x1E900, 34, 34, 1},
};

// Finds the one run that could hold `c` by binary search, then checks that `c` is really a member.
// 0x0102 has offset 2 in the run from 0x0100, so it is member 1 of 24 and becomes 0x0103; 0x0103
// has the odd offset 3 and stays.
char32_t lowerChar(char32_t c) {
  auto it = std::upper_bound(std::begin(kRuns), std::end(kRuns), c, [](char32_t v, const Run& r) { return v < r.first; });
  // Characters below 0x0041 come before every run, and stepping back from the first would leave
  // the table.
  if (it == std::begin(kRuns)) return c;
  const Run& r = *--it;
  const char32_t offset = c - r.first;
  // The first test drops characters between two members, the second those past the run's end: 'a'
  // is 32 after 'A', beyond the 26 capitals.
  if (offset % r.stride != 0 || offset / r.stride >= r.count) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// Does not check its argument: `c` must be a valid code point, which decodeUtf8 and the table
// ensure. U+0436 takes the two-byte branch and becomes D0 B6.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one well-formed UTF-8 sequence at the front of `s` into `c`; gives its length, or 0 when the
// bytes there are not well-formed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decodeUtf8(std::string_view s, char32_t& c) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and spoil the
  // comparisons below.
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Needs a non-empty `s`; the loop in Lower guarantees it.
  const unsigned char b0 = byte(0);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // `min` is the smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused at the end as overlong.
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte or 0xF8 and above cannot start a sequence.
    return 0;
  }
  // Must come before the loop, which reads up to `len` bytes without looking at the size.
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// Maps each character without regard to its neighbours, so a capital sigma becomes U+03C3 even at
// the end of a word. Node keys are stored and looked up through this function, so a change here
// affects both sides.
std::string Lower(std::string_view text) {
  std::string out;
  // Only an estimate, as the result can be longer: U+023A takes two bytes and its lower case
  // U+2C65 three.
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    std::size_t len = decodeUtf8(text, c);
    if (len == 0) {
      // Skipping a single byte lets decoding resume at the very next one: in E2 41 the E2 is kept
      // and the 41 still becomes 'a'.
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(len);
    if (c == 0x130) {
      // Capital I with dot above is the one character whose lower case is two: i and a combining dot.
      out += "i\xCC\x87";
    } else {
      appendUtf8(out, lowerChar(c));
    }
  }
  return out;
}

}  // namespace tavrin::vdf
