#include "lib/page_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwick {
namespace {

// Arrays grow from heap memory into whole huge pages and shrink back; each
// block must go back the way it came (the sanitizer build catches a
// mismatch) and the contents must survive every move.
TEST(ScratchVectorTest, GrowsIntoHugePagesAndBackKeepingItsContents) {
  ScratchVector<uint64_t> v;
  constexpr uint64_t kCount = (uint64_t{5} << 20) / sizeof(uint64_t);  // 5 MiB: past a huge page
  for (uint64_t i = 0; i < kCount; ++i) v.push_back(i * 7);
  for (uint64_t i = 0; i < kCount; i += 4099) ASSERT_EQ(v[i], i * 7);
  EXPECT_EQ(v.back(), (kCount - 1) * 7);

  v.resize(100);
  v.shrink_to_fit();
  for (uint64_t i = 0; i < 100; ++i) ASSERT_EQ(v[i], i * 7);

  ScratchVector<uint64_t> big(kCount, 1);
  big = v;  // the large block goes, a small one takes its place
  EXPECT_EQ(big.size(), 100u);
  EXPECT_EQ(big[99], 99u * 7);
}

}  // namespace
}  // namespace tarnwick
