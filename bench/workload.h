#pragma once
// The benchmark workload: a source document shaped like a hand-kept
// inventory and configuration file, and deltas that touch a few percent of
// it. Everything is made from a seed by integer arithmetic alone, so one
// seed and size give the same bytes on every run and every machine.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick_bench {

struct WorkloadStats {
  size_t objectChanges = 0;  // plain members the object delta sets or adds
  size_t arrayChanges = 0;   // plain members the array delta sets inside elements
  size_t newElements = 0;    // elements only the array delta has
  size_t sourceElements = 0; // elements of the arrays of objects in the source
};

struct Workload {
  // About the asked size; two-space indentation, members in no sorted order.
  // Nested objects ("regions", "catalog"), long arrays of objects with a
  // "name" ("services", and "servers" inside every zone), and "accounts",
  // whose elements are identified by their "id".
  std::string source;
  // Nested objects only, no arrays: changes plain members and adds new ones
  // (some holding new objects). The same merge in add mode as a recursive
  // object merge.
  std::string objectDelta;
  // The arrays of objects, elements matched by "name" (nested arrays inside
  // the elements too), and "accounts" as {"prop": "id", "value": [...]}.
  // Changes members of a few percent of the elements and adds new elements;
  // meant for each of the three modes.
  std::string arrayDelta;
  WorkloadStats stats;
};

struct WorkloadOptions {
  // No whitespace at all between tokens, in the source and the deltas.
  bool minified = false;
  // Fractional numbers (decimals, ratios, exponent forms) carry 17
  // significant digits, the way programs print full-precision doubles:
  // the value with a little noise, printed like %.17g ("0.10000000000000001",
  // "1.5000000000173e-07"). The noise comes from its own generator, so the
  // structure is that of the plain workload.
  bool fullPrecision = false;
};

// The workload for seed with a source of about targetBytes bytes (it stops
// at the first whole record past each section's share, so small sizes come
// out a little larger).
Workload generateWorkload(uint64_t seed, size_t targetBytes, WorkloadOptions options = {});

}  // namespace tarnwick_bench
