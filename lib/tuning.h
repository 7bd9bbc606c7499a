#pragma once
// The sizes that tune tarnwick's memory use and system calls, in one place.

#include <cstddef>

namespace tarnwick {

// The huge page size: large mappings are rounded to it and advised to use
// it, so a 60 MB document costs a few dozen page faults instead of tens of
// thousands.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Room past a regular file's size in its input buffer, for a file that
// grows while it is read.
inline constexpr size_t kFileGrowthRoom = size_t{1} << 20;
// A stream is read in chunks that start at kFirstStreamChunk and double,
// up to kMaxStreamChunk, each time a read fills the whole chunk.
inline constexpr size_t kFirstStreamChunk = size_t{64} << 10;
inline constexpr size_t kMaxStreamChunk = size_t{64} << 20;

// The writer's output chunk: text is handed to the file in pieces of about
// this size.
inline constexpr size_t kOutputChunk = size_t{256} << 10;

// Arena blocks: they start at kFirstArenaBlock (kLargeArenaBlock when a
// large document is expected) and double up to kMaxArenaBlock.
inline constexpr size_t kFirstArenaBlock = size_t{64} << 10;
inline constexpr size_t kLargeArenaBlock = size_t{1} << 20;
inline constexpr size_t kMaxArenaBlock = size_t{16} << 20;

// Working arrays from this size on are mapped from the kernel, their pages
// arriving as they are touched; smaller ones come from the heap.
inline constexpr size_t kScratchLarge = size_t{64} << 10;

}  // namespace tarnwick
