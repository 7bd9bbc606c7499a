// tarnwick_gen_workload: writes one benchmark workload into a directory.
//
//   tarnwick_gen_workload --mb 60 [--seed 1] [--minified] [--full-precision] --out DIR
//
// --minified        no whitespace between tokens (source and deltas)
// --full-precision  fractional numbers with 17 significant digits (%.17g)
//
// DIR/source.json        the source, about the asked size (1 MB = 10^6 bytes)
// DIR/delta_object.json  nested objects only
// DIR/delta_array.json   arrays of objects by "name", and one by "id"
// DIR/delta_empty.json   {}
//
// The same seed and size give the same bytes every time. Nothing but the
// files is written; a summary goes to standard output.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "workload.h"

namespace {

int usage() {
  std::fputs("usage: tarnwick_gen_workload (--mb N | --bytes N) [--seed S] [--minified] [--full-precision] --out DIR\n",
             stderr);
  return 2;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "tarnwick_gen_workload: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "tarnwick_gen_workload: %s: %s\n", path.c_str(), std::strerror(ok ? errno : err));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double bytes = 0;
  unsigned long long seed = 1;
  std::string out;
  tarnwick_bench::WorkloadOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--minified") {
      options.minified = true;
      continue;
    }
    if (arg == "--full-precision") {
      options.fullPrecision = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--mb") {
      bytes = std::strtod(value, &end) * 1e6;
    } else if (arg == "--bytes") {
      bytes = std::strtod(value, &end);
    } else if (arg == "--seed") {
      seed = std::strtoull(value, &end, 10);
    } else if (arg == "--out") {
      out = value;
      continue;
    } else {
      return usage();
    }
    if (end == value || *end != '\0') return usage();
  }
  if (bytes <= 0 || out.empty()) return usage();

  const auto start = std::chrono::steady_clock::now();
  const tarnwick_bench::Workload w = tarnwick_bench::generateWorkload(seed, static_cast<size_t>(bytes), options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!writeFile(out + "/source.json", w.source) || !writeFile(out + "/delta_object.json", w.objectDelta) ||
      !writeFile(out + "/delta_array.json", w.arrayDelta) || !writeFile(out + "/delta_empty.json", "{}\n")) {
    return 1;
  }
  std::printf(
      "seed %llu: source.json %zu bytes, delta_object.json %zu bytes (%zu changes), "
      "delta_array.json %zu bytes (%zu changes, %zu new elements, source has %zu elements); "
      "generated in %.2f s\n",
      seed, w.source.size(), w.objectDelta.size(), w.stats.objectChanges, w.arrayDelta.size(),
      w.stats.arrayChanges, w.stats.newElements, w.stats.sourceElements, seconds);
  return 0;
}
