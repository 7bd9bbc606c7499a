#include "lib/member_order.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "lib/byte_scan.h"

namespace tarnwick {

namespace {

[[gnu::always_inline]] inline bool nameLess(const Member& a, const Member& b) { return nameBefore(a.name.asString(), b.name.asString()); }

// Copies members sorted stably by name to out, of each name only the last
// (a name given twice keeps its later value); returns how many are copied.
size_t keepLastOfEach(const Member* first, size_t n, Member* out) {
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && first[i].name.asString() == first[i + 1].name.asString()) continue;
    out[kept++] = first[i];
  }
  return kept;
}

// The first eight bytes of a name as a number that orders as the bytes do
// (missing bytes count as zero): names whose keys differ are ordered by
// their keys alone.
inline uint64_t nameKey(const Name& name) {
  const std::string_view s = name.asString();
  const size_t n = s.size();
  uint64_t w = 0;
  if (n >= 8) {
    w = loadWord(s.data());
  } else if (n >= 4) {  // two loads of four that overlap
    uint32_t head, tail;
    std::memcpy(&head, s.data(), 4);
    std::memcpy(&tail, s.data() + n - 4, 4);
    w = littleEndian(head) | static_cast<uint64_t>(littleEndian(tail)) << (8 * (n - 4));
  } else if (n > 0) {  // the first, middle and last byte cover all
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i); };
    w = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return __builtin_bswap64(w);
}

}  // namespace

size_t MemberOrder::arrange(Member* first, size_t n, Member* out) {
  if (n <= 16) {
    // Small objects, the common case, are sorted by insertion, comparing
    // the names' first eight bytes as numbers before whole names.
    uint64_t keys[16];
    bool sorted = true;
    for (size_t i = 0; i < n; ++i) {
      keys[i] = nameKey(first[i].name);
      if (i > 0 && (keys[i - 1] > keys[i] || (keys[i - 1] == keys[i] && !nameLess(first[i - 1], first[i])))) {
        sorted = false;
      }
    }
    if (sorted) {
      std::memcpy(static_cast<void*>(out), first, n * sizeof(Member));
      return n;
    }
    // Objects of one kind come again and again with the same names in the
    // same order. Where all keys differ, the keys alone give the order:
    // it is remembered for the keys, and taken from there next time.
    Shape& shape = shapes_[(keys[0] ^ keys[n - 1] >> 3 ^ n * 0x9E3779B97F4A7C15ull) % kShapes];
    if (shape.n == n) {
      uint64_t differ = 0;
      for (size_t i = 0; i < n; ++i) differ |= shape.keys[i] ^ keys[i];
      if (differ == 0) {
        for (size_t i = 0; i < n; ++i) out[i] = first[shape.order[i]];
        return n;
      }
    }
    uint64_t given[16];
    std::memcpy(given, keys, n * sizeof keys[0]);
    uint8_t order[16];
    order[0] = 0;
    for (size_t i = 1; i < n; ++i) {
      const Member m = first[i];
      const uint64_t key = keys[i];
      size_t j = i;
      // Stable: of equal names, the later one stays last.
      for (; j > 0 && (key < keys[j - 1] || (key == keys[j - 1] && nameLess(m, first[j - 1]))); --j) {
        first[j] = first[j - 1];
        keys[j] = keys[j - 1];
        order[j] = order[j - 1];
      }
      first[j] = m;
      keys[j] = key;
      order[j] = static_cast<uint8_t>(i);
    }
    // Names given twice are next to each other, with equal keys.
    for (size_t i = 1; i < n; ++i) {
      if (keys[i] == keys[i - 1]) return keepLastOfEach(first, n, out);
    }
    shape.n = n;
    std::memcpy(shape.keys, given, n * sizeof given[0]);
    std::memcpy(shape.order, order, n);
    std::memcpy(static_cast<void*>(out), first, n * sizeof(Member));
    return n;
  }
  for (size_t i = 1; i < n; ++i) {
    if (!nameLess(first[i - 1], first[i])) {
      std::stable_sort(first, first + n, [](const Member& a, const Member& b) { return nameLess(a, b); });
      return keepLastOfEach(first, n, out);
    }
  }
  std::memcpy(static_cast<void*>(out), first, n * sizeof(Member));
  return n;
}

}  // namespace tarnwick
