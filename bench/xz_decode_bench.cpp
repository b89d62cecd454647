// Decoding a kernel-sized ARM payload: this decoder (single call into the
// final buffer) against liblzma's buffer decoder, plus the decoder's state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "decompress/heap.h"
#include "tests/support/xz_streams.h"
#include "xz/xz.h"

namespace {

struct payload {
  boot_test::xz_bytes data;
  boot_test::xz_bytes stream;
};

// The armhf libraries compressed as the image payload is, at preset 6.
const payload& bench_payload() {
  // Built on the first call and shared by both benchmarks, so they decode the same stream and the
  // compression runs only once.
  static const payload p = [] {
    payload q;
    q.data = boot_test::armhf_libraries();
    boot_test::xz_settings s;
    s.preset = 6;
    q.stream = boot_test::xz_compress(q.data, s);
    return q;
  }();
  return p;
}

alignas(8) std::uint8_t heap_arena[0x10000];
std::size_t state_bytes = 0;

// Zeroing heap_next makes the next heap_alloc start from heap_base, and zeroing the live count
// drops blocks left over from an earlier round. Each decode therefore begins with the whole 64 KB
// arena.
void reset_heap() {
  heap_base = reinterpret_cast<uintptr_t>(heap_arena);
  heap_limit = heap_base + sizeof heap_arena;
  heap_next = 0;
  heap_live_count = 0;
}

void bm_xz_single_call(benchmark::State& st) {
  const payload& p = bench_payload();
  boot_test::xz_bytes out(p.data.size());
  xz_crc32_init();
  for (auto _ : st) {
    reset_heap();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    // Must be read before xz_dec_end: releasing the last live block moves heap_next back to
    // heap_base, and the difference would then be 0. Alignment padding between blocks is included.
    state_bytes = heap_next - heap_base;
    xz_buf b{p.stream.data(), 0, p.stream.size(), out.data(), 0, out.size()};
    const xz_ret r = xz_dec_run(s, &b);
    xz_dec_end(s);
    if (r != XZ_STREAM_END || b.out_pos != p.data.size()) st.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared after the timed loop so that the check costs no measured time; it sees the output of
  // the last iteration.
  if (out != p.data) st.SkipWithError("output differs");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.data.size()));
}

void bm_liblzma(benchmark::State& st) {
  const payload& p = bench_payload();
  boot_test::xz_bytes out(p.data.size());
  for (auto _ : st) {
    // The largest limit switches off liblzma's memory check. Both positions are advanced by the
    // call, so they start from 0 in each iteration.
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0;
    size_t out_pos = 0;
    const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, p.stream.data(), &in_pos,
                                                 p.stream.size(), out.data(), &out_pos, out.size());
    // The buffer decoder reports a complete stream as LZMA_OK, where the single-call decoder gives
    // XZ_STREAM_END.
    if (r != LZMA_OK || out_pos != p.data.size()) st.SkipWithError("liblzma failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decompressed bytes, as the other benchmark does, so the two rates compare directly.
  // This call creates the bytes_per_second counter that rate_reporter collects.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.data.size()));
}

BENCHMARK(bm_xz_single_call)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(bm_liblzma)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's output rate for the summary.
class rate_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Keyed by the bare function name, since the full run name also carries the minimum-time
      // suffix and main looks rates up without it.
      if (it != r.counters.end()) rate[r.run_name.function_name] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the payload before any benchmark starts, which keeps compression out of the timings.
  const payload& p = bench_payload();
  std::printf("payload: %zu bytes of armhf libraries, %zu bytes compressed\n", p.data.size(),
              p.stream.size());
  rate_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a command-line filter has no entry, so the lookup yields 0. A rate of
  // 250000000 bytes per second prints as 250.0.
  const double ours = reporter.rate["bm_xz_single_call"] / 1e6;
  const double theirs = reporter.rate["bm_liblzma"] / 1e6;
  std::printf("output MB/s: this decoder %.1f, liblzma %.1f, ratio %.2f\n", ours, theirs,
              theirs > 0 ? ours / theirs : 0.0);
  std::printf("decoder state from the heap: %zu bytes (budget 29720)\n", state_bytes);
  benchmark::Shutdown();
  return 0;
}
