#pragma once
// Large anonymous memory straight from the kernel, asked to be backed by
// huge pages: a 60 MB document then costs a few dozen page faults instead of
// tens of thousands.

#include <cstddef>

namespace tarnwick {

// Maps bytes of zeroed read-write memory, or returns nullptr. populate
// faults it all in at once (for memory about to be filled); otherwise pages
// arrive as they are touched, so untouched ones cost nothing.
void* mapPages(size_t bytes, bool populate = true);
// Grows or shrinks a mapping, moving it when needed; nullptr on failure
// (the old mapping then stays).
void* remapPages(void* p, size_t oldBytes, size_t newBytes);
void unmapPages(void* p, size_t bytes);
// Asks for huge pages on [p, p + bytes); advisory only.
void adviseHugePages(void* p, size_t bytes);
// Faults [p, p + bytes) in with one call, far cheaper than a fault per page
// when the memory is about to be filled anyway; advisory only.
void populatePages(void* p, size_t bytes);

}  // namespace tarnwick
