#pragma once
// The order of an object's members: ascending bytes of their names, each
// name once (of a name given twice, the later member stays).

#include <cstddef>
#include <cstdint>

#include "lib/json_value.h"

namespace tarnwick {

// Puts members in that order in place. Objects of one kind come again and
// again with the same names in the same order: the sorted order of recent
// small objects' names is remembered and taken from there next time, so
// one MemberOrder serves one document's reading.
class MemberOrder {
 public:
  // Writes the n members at first to out (room for n) sorted by name,
  // without the earlier of repeated names; returns how many are written.
  // The members at first may be reordered on the way.
  size_t arrange(Member* first, size_t n, Member* out);

 private:
  // The sorted order of the names of a recent small object, by their keys
  // (see member_order.cc).
  struct Shape {
    size_t n = 0;
    uint64_t keys[16];
    uint8_t order[16];
  };
  static constexpr size_t kShapes = 64;
  Shape shapes_[kShapes];
};

}  // namespace tarnwick
