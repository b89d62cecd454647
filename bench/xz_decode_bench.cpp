// SPDX-License-Identifier: BSD-2-Clause
// Decoding kernel-sized payloads compressed as the image payload is: this
// decoder (single call into the final buffer) against liblzma's buffer
// decoder, plus the decoder's state. On a shared, noisy machine the two
// alternate in rounds within one run, and each round gives a ratio: the
// summary shows their median and range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "decompress/heap.h"
#include "tests/support/xz_streams.h"
#include "xz/xz.h"

namespace {

// Compresses two payloads once, then times both decoders on them through Google Benchmark. main
// registers the runs round by round, rate_reporter stores each run's output rate under its name,
// and main rebuilds the same names to pair the rates into ratios. The image decoder's state is
// allocated in heap_arena, and its size reaches the last printed line through state_bytes.
struct payload {
  std::string name;
  boot_test::xz_bytes data;
  boot_test::xz_bytes stream;
};

constexpr std::size_t text_bytes = 8u << 20;
// Odd, so that after sorting index rounds / 2 = 3 is the true middle of the seven values.
constexpr int rounds = 7;

payload make_payload(const char* name, boot_test::xz_bytes data) {
  payload p{name, std::move(data), {}};
  // Reads p.data, not data: the move above has taken the parameter's bytes.
  p.stream = boot_test::xz_compress(p.data, boot_test::image_payload_settings());
  return p;
}

alignas(8) std::uint8_t heap_arena[0x10000];
std::size_t state_bytes = 0;

// With heap_next at 0 the next heap_alloc starts from heap_base, so every iteration lays out the
// decoder's state alike.
void reset_heap() {
  heap_base = reinterpret_cast<uintptr_t>(heap_arena);
  heap_limit = heap_base + sizeof heap_arena;
  heap_next = 0;
  heap_live_count = 0;
}

void bm_xz_single_call(benchmark::State& st, const payload* p) {
  boot_test::xz_bytes out(p->data.size());
  xz_crc32_init();
  for (auto _ : st) {
    reset_heap();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    // Read before xz_dec_end: once the live count falls to 0, heap_release sets heap_next back to
    // heap_base and the difference would be 0.
    state_bytes = heap_next - heap_base;
    xz_buf b{p->stream.data(), 0, p->stream.size(), out.data(), 0, out.size()};
    const xz_ret r = xz_dec_run(s, &b);
    xz_dec_end(s);
    if (r != XZ_STREAM_END || b.out_pos != p->data.size()) st.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared after the timed loop, so it adds no measured time; it sees the last iteration's
  // output.
  if (out != p->data) st.SkipWithError("output differs");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p->data.size()));
}

void bm_liblzma(benchmark::State& st, const payload* p) {
  boot_test::xz_bytes out(p->data.size());
  for (auto _ : st) {
    uint64_t memlimit = UINT64_MAX;
    // The call advances both positions, so each iteration starts them at 0 again.
    size_t in_pos = 0;
    size_t out_pos = 0;
    const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, p->stream.data(), &in_pos,
                                                 p->stream.size(), out.data(), &out_pos, out.size());
    if (r != LZMA_OK || out_pos != p->data.size()) st.SkipWithError("liblzma failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p->data.size()));
}

// Keeps each benchmark's output rate for the summary.
class rate_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // function_name is the registered name without the min_time suffix, so it equals the string
      // main builds, such as image/c_headers/3.
      if (it != r.counters.end()) rate[r.run_name.function_name] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must outlive RunSpecifiedBenchmarks: the registered benchmarks keep pointers to these
  // elements.
  const std::vector<payload> payloads = {
      make_payload("armhf_libraries", boot_test::armhf_libraries()),
      make_payload("c_headers", boot_test::c_headers(text_bytes))};
  for (const payload& p : payloads)
    std::printf("%s: %zu bytes, %zu compressed (image payload settings)\n", p.name.c_str(),
                p.data.size(), p.stream.size());
  auto name = [](const char* decoder, const payload& p, int round) {
    return std::string(decoder) + "/" + p.name + "/" + std::to_string(round);
  };
  // Rounds form the outer loop because benchmarks run in registration order by default: the two
  // decoders take turns, so a slow spell of the machine tends to hit both.
  for (int round = 0; round < rounds; ++round) {
    for (const payload& p : payloads) {
      benchmark::RegisterBenchmark(name("image", p, round).c_str(), bm_xz_single_call, &p)
          ->Unit(benchmark::kMillisecond)->MinTime(0.5);
      benchmark::RegisterBenchmark(name("liblzma", p, round).c_str(), bm_liblzma, &p)
          ->Unit(benchmark::kMillisecond)->MinTime(0.5);
    }
  }
  rate_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const payload& p : payloads) {
    std::vector<double> ratios, ours, theirs;
    for (int round = 0; round < rounds; ++round) {
      ours.push_back(reporter.rate[name("image", p, round)] / 1e6);
      theirs.push_back(reporter.rate[name("liblzma", p, round)] / 1e6);
      // A run that was filtered out reads as rate 0 from the map; the test keeps it from becoming
      // a divisor.
      if (theirs.back() > 0) ratios.push_back(ours.back() / theirs.back());
    }
    if (ratios.empty()) continue;  // filtered out
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("%s output MB/s (median of %d rounds): this decoder %.1f, liblzma %.1f; "
                "ratio median %.2f, range %.2f-%.2f\n",
                p.name.c_str(), rounds, ours[rounds / 2], theirs[rounds / 2],
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }
  std::printf("decoder state from the heap: %zu bytes (budget 29720)\n", state_bytes);
  benchmark::Shutdown();
  return 0;
}
