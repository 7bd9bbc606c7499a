#include "lib/unicode_lower.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "lib/utf8.h"

namespace tarnwick {
namespace {

// Every stride-th code point from first to last lower-cases to itself + delta.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;  // 1 or 2
  std::int32_t delta;
};

#include "lib/unicode_lower_table.inc"

char32_t lowerCodePoint(char32_t c) {
  const auto* run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                     [](char32_t value, const LowerRun& r) { return value < r.first; });
  if (run == std::begin(kLowerRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return c + static_cast<std::uint32_t>(run->delta);  // modular, so a negative delta subtracts
}

}  // namespace

std::string toLowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char byte = text[i];
    if (static_cast<unsigned char>(byte) < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.data() + i, text.data() + text.size());
    if (length == 0) {
      out += byte;  // not well-formed: kept, and decoding resumes at the next byte
      ++i;
      continue;
    }
    char buf[4];
    out.append(buf, encodeUtf8(lowerCodePoint(utf8Decode(text.data() + i, length)), buf));
    i += length;
  }
  return out;
}

}  // namespace tarnwick
