// SPDX-License-Identifier: BSD-2-Clause
// XZ streams made by liblzma for the decoder's tests, fuzzers and benchmark,
// and buffers fenced by inaccessible pages.
#pragma once
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace boot_test {

using xz_bytes = std::vector<std::uint8_t>;

// Encoder choices for one stream; the defaults put the ARM converter before LZMA2 and make one
// block.
struct xz_settings {
  lzma_check check = LZMA_CHECK_CRC32;
  bool arm = true;           // the ARM branch converter before LZMA2
  std::uint32_t preset = 6;
  std::uint32_t dict_size = 32u << 20;
  std::uint32_t lc = 3, lp = 0, pb = 2;
  // When set, this filter takes the converter's place and the arm flag is not looked at.
  lzma_vli extra_filter = LZMA_VLI_UNKNOWN;  // e.g. LZMA_FILTER_X86 instead of ARM
  std::size_t block_size = 0;  // > 0: a new block after every block_size bytes
};

// The image build's payload settings: xz --check=crc32 --arm --lzma2=preset=9,dict=32MiB.
inline xz_settings image_payload_settings() {
  xz_settings s;
  s.preset = 9;
  return s;
}

inline xz_bytes xz_compress(const xz_bytes& data, const xz_settings& s = {}) {
  // The preset fills the whole structure, so the individual settings must be assigned after it or
  // they would be overwritten.
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, s.preset)) throw std::runtime_error("lzma preset");
  lzma2.dict_size = s.dict_size;
  lzma2.lc = s.lc;
  lzma2.lp = s.lp;
  lzma2.pb = s.pb;
  // Used only when extra_filter is the delta filter; other extra filters get no options.
  lzma_options_delta delta{};
  delta.type = LZMA_DELTA_TYPE_BYTE;
  delta.dist = 4;
  lzma_filter filters[4];
  int n = 0;
  if (s.extra_filter != LZMA_VLI_UNKNOWN)
    filters[n++] = {s.extra_filter, s.extra_filter == LZMA_FILTER_DELTA ? &delta : nullptr};
  else if (s.arm)
    filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
  // liblzma reads the array up to this terminator.
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&strm, filters, s.check) != LZMA_OK)
    throw std::runtime_error("lzma_stream_encoder");
  // The buffer does not grow: half the input size plus 4096 bytes is the allowance for overhead,
  // and running out of it ends in the lzma_code exception.
  xz_bytes out(data.size() + data.size() / 2 + 4096);
  strm.next_out = out.data();
  strm.avail_out = out.size();
  std::size_t fed = 0;
  // Each pass feeds one block. Ten bytes with a block_size of 4 go in as 4, 4 and 2: the first two
  // passes end their block with LZMA_FULL_FLUSH, the last ends the stream with LZMA_FINISH. Empty
  // data finishes in the first pass.
  for (;;) {
    std::size_t part = data.size() - fed;
    if (s.block_size != 0 && part > s.block_size) part = s.block_size;
    strm.next_in = data.data() + fed;
    strm.avail_in = part;
    fed += part;
    const lzma_action action = fed == data.size() ? LZMA_FINISH : LZMA_FULL_FLUSH;
    lzma_ret ret;
    // LZMA_OK means the action is still in progress. LZMA_STREAM_END reports a completed flush as
    // well as a completed stream, so the action decides whether to leave the loop.
    do ret = lzma_code(&strm, action);
    while (ret == LZMA_OK);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
    if (action == LZMA_FINISH) break;
  }
  out.resize(strm.total_out);
  lzma_end(&strm);
  return out;
}

// Single-block stream from the buffer encoder (its block header carries both
// size fields).
inline xz_bytes xz_compress_buffer(const xz_bytes& data, const xz_settings& s = {}) {
  // Of the settings, only check, arm, preset and dict_size take effect here.
  lzma_options_lzma lzma2{};
  lzma_lzma_preset(&lzma2, s.preset);
  lzma2.dict_size = s.dict_size;
  lzma_filter filters[3];
  int n = 0;
  if (s.arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  // liblzma's upper bound for a single-call encode, trimmed to the real size afterwards.
  xz_bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t out_pos = 0;
  if (lzma_stream_buffer_encode(filters, s.check, nullptr, data.data(), data.size(), out.data(),
                                &out_pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_stream_buffer_encode");
  out.resize(out_pos);
  return out;
}

// Deterministic pseudo-random bytes.
inline xz_bytes random_bytes(std::size_t n, std::uint32_t seed) {
  xz_bytes out(n);
  // Seed 0 starts at state 1; a zero state would stay zero through the shifts and xors.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Short repeats: runs of a pattern of 1 to 7 bytes, each run a few bytes to
// about a hundred long, some with a byte of noise after them. The encoder
// answers with matches at distances 1 to 7 of all lengths, where a match copy
// that reads a group of bytes before writing them must not reach bytes that
// it has yet to write.
inline xz_bytes short_periods(std::size_t n, std::uint32_t seed) {
  constexpr std::uint32_t max_period = 7;
  constexpr std::uint32_t max_extra = 96;  // bytes of a run after its first period
  const xz_bytes noise = random_bytes(n, seed);
  std::size_t next = 0;
  auto pick = [&] { return noise[next++ % noise.size()]; };
  xz_bytes out;
  out.reserve(n + max_period + max_extra + 1);
  while (out.size() < n) {
    const std::uint32_t period = 1 + pick() % max_period;
    xz_bytes pattern(period);
    for (auto& b : pattern) b = pick();
    const std::uint32_t length = period + pick() % max_extra;
    for (std::uint32_t i = 0; i < length; ++i) out.push_back(pattern[i % period]);
    if (pick() % 4 == 0) out.push_back(pick());
  }
  out.resize(n);
  return out;
}

// The armhf shared libraries of libc6:armhf, concatenated in name order: ARM
// code and data of about kernel size.
inline xz_bytes armhf_libraries() {
  // Without dpkg or the package the list is empty and so is the result, which callers have to
  // expect.
  FILE* list = popen("dpkg -L libc6:armhf 2>/dev/null | grep '\\.so' | sort", "r");
  if (list == nullptr) return {};
  xz_bytes all;
  char line[4096];
  while (fgets(line, sizeof line, list) != nullptr) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    std::error_code ec;
    // symlink_status does not follow links, so a library reached through several names is added
    // once, from its regular file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) continue;
    std::ifstream f(path, std::ios::binary);
    if (!f.good()) continue;
    all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  pclose(list);
  return all;
}

// Text: the headers under /usr/include in path order, cut at `limit` bytes.
inline xz_bytes c_headers(std::size_t limit) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".h" && it->is_regular_file(ec) && !it->is_symlink(ec))
      paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  xz_bytes all;
  for (const auto& path : paths) {
    if (all.size() >= limit) break;
    std::ifstream f(path, std::ios::binary);
    all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (all.size() > limit) all.resize(limit);
  return all;
}

// Bytes placed right before an inaccessible page (and after another), so any
// access past either end faults even without a sanitizer.
class fenced_buffer {
 public:
  explicit fenced_buffer(std::size_t size) : size_(size) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages, size 5000 gives a body of 8192 and a mapping
    // of 16384 bytes.
    const std::size_t body = (size + page_ - 1) / page_ * page_;
    map_size_ = body + 2 * page_;
    void* m = mmap(nullptr, map_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    map_ = static_cast<std::uint8_t*>(m);
    // The mapping starts out inaccessible and only the body is opened; for size 0 nothing is.
    if (body != 0 && mprotect(map_ + page_, body, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect");
    // Right-aligns the data: for size 5000 it starts at offset 7288 and ends at 12288, where the
    // last page begins. The start is therefore only as aligned as the size allows.
    data_ = map_ + page_ + body - size;
  }
  explicit fenced_buffer(const xz_bytes& bytes) : fenced_buffer(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  // The destructor unmaps the pages, so a copy would unmap them twice.
  fenced_buffer(const fenced_buffer&) = delete;
  fenced_buffer& operator=(const fenced_buffer&) = delete;
  ~fenced_buffer() { munmap(map_, map_size_); }

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  // n must not exceed size(), or the copy runs into the fence.
  xz_bytes bytes(std::size_t n) const { return xz_bytes(data_, data_ + n); }

 private:
  std::size_t size_;
  std::size_t page_ = 0;
  std::size_t map_size_ = 0;
  std::uint8_t* map_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

}  // namespace boot_test
