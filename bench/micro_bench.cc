// In-process benchmarks of tarnwick's reader, writer and merge on a
// generated workload of about 10 MB, without process start, file I/O or the
// run log. Each reports bytes per second: the reader and the merge per byte
// of source text, the writer per byte of text written. Set-up that is not
// the operation itself (filling the input buffer, copying the source for a
// merge, releasing documents) runs with the timer paused.
//
//   tarnwick_micro_bench [--benchmark_filter=Merge] [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arena.h"
#include "lib/input_buffer.h"
#include "lib/json_reader.h"
#include "lib/json_value.h"
#include "lib/json_writer.h"
#include "lib/number.h"
#include "lib/output_buffer.h"
#include "service.h"
#include "workload.h"

namespace {

constexpr size_t kWorkloadBytes = 10'000'000;

const tarnwick_bench::Workload& workload() {
  static const tarnwick_bench::Workload w = tarnwick_bench::generateWorkload(1, kWorkloadBytes);
  return w;
}

// The document read from text, or nullptr (with the error in *error).
std::unique_ptr<tarnwick::Document> parse(std::string_view text, std::string* error) {
  auto doc = std::make_unique<tarnwick::Document>();
  if (int e = doc->input().startFromMemory(text); e != 0) {
    *error = std::string("startFromMemory: ") + std::strerror(e);
    return nullptr;
  }
  if (tarnwick::Error e = tarnwick::readDocument(*doc, "workload"); !e.ok()) {
    *error = std::string(e.text());
    return nullptr;
  }
  return doc;
}

// The parsed workload documents, read once and never changed.
struct Parsed {
  std::unique_ptr<tarnwick::Document> source;
  std::unique_ptr<tarnwick::Document> objectDelta;
  std::unique_ptr<tarnwick::Document> arrayDelta;
  std::string error;
};

const Parsed& parsed() {
  static const Parsed p = [] {
    Parsed r;
    const tarnwick_bench::Workload& w = workload();
    r.source = parse(w.source, &r.error);
    if (r.source) r.objectDelta = parse(w.objectDelta, &r.error);
    if (r.objectDelta) r.arrayDelta = parse(w.arrayDelta, &r.error);
    return r;
  }();
  return p;
}

// A copy of v whose arrays and objects are new (in arena); strings are
// shared. The merge changes arrays and objects in place, so every merge
// starts from a fresh copy.
tarnwick::Value copyValue(const tarnwick::Value& v, tarnwick::Arena& arena) {
  switch (v.kind()) {
    case tarnwick::Kind::kArray: {
      tarnwick::Value* elems = v.size() > 0 ? arena.allocate<tarnwick::Value>(v.size()) : nullptr;
      for (size_t i = 0; i < v.size(); ++i) elems[i] = copyValue(v.elements()[i], arena);
      return tarnwick::Value::array(elems, v.size());
    }
    case tarnwick::Kind::kObject: {
      tarnwick::Member* members = v.size() > 0 ? arena.allocate<tarnwick::Member>(v.size()) : nullptr;
      for (size_t i = 0; i < v.size(); ++i) {
        members[i].name = v.members()[i].name;
        members[i].value = copyValue(v.members()[i].value, arena);
      }
      return tarnwick::Value::object(members, v.size());
    }
    default:
      return v;
  }
}

// readDocument alone: the copy into the input buffer (fresh pages, which
// cost page faults) and the document's release happen with the timer paused.
void BM_ReadDocument(benchmark::State& state) {
  const std::string& text = workload().source;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<tarnwick::Document>();
    if (doc->input().startFromMemory(text) != 0) {
      state.SkipWithError("startFromMemory failed");
      break;
    }
    state.ResumeTiming();
    if (tarnwick::Error e = tarnwick::readDocument(*doc, "workload"); !e.ok()) {
      state.SkipWithError(std::string(e.text()).c_str());
      break;
    }
    benchmark::DoNotOptimize(doc->root());
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);

void BM_WriteDocument(benchmark::State& state) {
  const Parsed& p = parsed();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    tarnwick::OutputBuffer out;
    tarnwick::writeDocument(p.source->root(), out);
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
  state.counters["written_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond);

// mergeMaps of one delta into a fresh copy of the source. The copy is made
// with the timer paused; the merge allocates in the copy's arena.
void BM_MergeMaps(benchmark::State& state, bool arrays, const char* modeName) {
  const Parsed& p = parsed();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const tarnwick::Value& delta = arrays ? p.arrayDelta->root() : p.objectDelta->root();
  const tarnwick::IMergeMode& mode = tarnwick::modeFor(modeName);
  const tarnwick::mergeServiceImpl service;
  for (auto _ : state) {
    state.PauseTiming();
    auto arena = std::make_unique<tarnwick::Arena>();
    tarnwick::Value root = copyValue(p.source->root(), *arena);
    state.ResumeTiming();
    if (tarnwick::Error e = service.mergeMaps(root, delta, mode, *arena); !e.ok()) {
      state.SkipWithError(std::string(e.text()).c_str());
      break;
    }
    benchmark::DoNotOptimize(root);
    state.PauseTiming();
    arena.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload().source.size()));
}
BENCHMARK_CAPTURE(BM_MergeMaps, object_add, false, "add")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeMaps, array_add, true, "add")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeMaps, array_remove, true, "remove")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeMaps, array_equal, true, "equal")->Unit(benchmark::kMillisecond);

// Takes the written text and drops it, as a file would take it.
class Discard final : public tarnwick::ByteSink {
 public:
  void consume(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

constexpr int kNumbers = 10000;

// Full-precision doubles as most programs print them (17 significant
// digits), of magnitudes from 1e-5 to 1e7.
std::vector<std::string> fullPrecisionDoubles() {
  std::vector<std::string> texts;
  std::mt19937_64 rng(17);
  for (int i = 0; i < kNumbers; ++i) {
    const double d = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, static_cast<int>(rng() % 12) - 4);
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.17g", d);
    texts.emplace_back(buf, static_cast<size_t>(n));
  }
  return texts;
}

// The round trip of one such number: its written text worked out from the
// text it was read from.
void BM_NumberTextRoundTrip(benchmark::State& state) {
  const std::vector<std::string> texts = fullPrecisionDoubles();
  char buf[tarnwick::kNumberRoom];
  for (auto _ : state) {
    for (const std::string& t : texts) {
      const size_t n = tarnwick::formatNumberText(t, buf);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
    }
  }
  state.counters["ns_per_number"] =
      benchmark::Counter(static_cast<double>(kNumbers) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_NumberTextRoundTrip)->Unit(benchmark::kMicrosecond);

// The same numbers in one array of a document, read and written with the
// scanning, the nodes and the layout around them, reported per number.
void BM_NumberRoundTrip(benchmark::State& state) {
  std::string text = "{\"n\":[";
  for (const std::string& t : fullPrecisionDoubles()) {
    if (text.back() != '[') text += ',';
    text += t;
  }
  text += "]}";
  constexpr int kCount = kNumbers;
  Discard discard;
  tarnwick::OutputBuffer out(&discard);
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<tarnwick::Document>();
    const int err = doc->input().startFromMemory(text);
    state.ResumeTiming();
    if (err != 0 || !tarnwick::readDocument(*doc, "numbers").ok()) {
      state.SkipWithError("the numbers do not read");
      return;
    }
    tarnwick::writeDocument(doc->root(), out);
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_number"] =
      benchmark::Counter(static_cast<double>(kCount) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_NumberRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
