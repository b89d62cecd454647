// SPDX-License-Identifier: BSD-2-Clause
// Counts the guest instructions that qemu-arm executes, from its log of
// `-d in_asm,exec,nochain` on standard input: every translated block is
// listed once ("IN:" and one line per instruction), and with chaining off
// every execution of a block prints a "Trace" line. A block's instructions
// times its executions is the count.
//
//   guest_instruction_count [--from ADDR --to ADDR] [--symbols N] [--blocks N] < log
//
// --from/--to count only what runs after a block starting at ADDR and before
// the next block starting at the second ADDR (the decode between two marker
// calls). --symbols N adds the N functions that ran the most instructions,
// --blocks N the N blocks (by guest address).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct block {
  uint64_t start = 0;
  uint32_t instructions = 0;
  uint64_t executions = 0;  // inside the counted window
  std::string symbol;
};

struct options {
  uint64_t from = 0, to = 0;
  bool window = false;
  size_t symbols = 0;
  size_t blocks = 0;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: guest_instruction_count [--from ADDR --to ADDR] [--symbols N] [--blocks N] < log\n");
  std::exit(2);
}

options parse(int argc, char** argv) {
  options o;
  bool from = false, to = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage();
    if (a == "--from") {
      o.from = std::strtoull(argv[++i], nullptr, 16);
      from = true;
    } else if (a == "--to") {
      o.to = std::strtoull(argv[++i], nullptr, 16);
      to = true;
    } else if (a == "--symbols") {
      o.symbols = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--blocks") {
      o.blocks = std::strtoul(argv[++i], nullptr, 10);
    } else {
      usage();
    }
  }
  if (from != to) usage();
  o.window = from;
  return o;
}

bool starts_with(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// "0x00010340:  f04f 0b00  mov.w ..." is an instruction line of a listing.
bool instruction_line(const char* line, uint64_t& address) {
  if (!starts_with(line, "0x")) return false;
  char* end = nullptr;
  address = std::strtoull(line + 2, &end, 16);
  return end != line + 2 && *end == ':';
}

// "KIND COUNT SHARE NAME" lines, the largest first.
void print_top(const char* kind, std::vector<std::pair<uint64_t, std::string>>& top, size_t n,
               uint64_t total) {
  std::sort(top.rbegin(), top.rend());
  if (top.size() > n) top.resize(n);
  for (const auto& [count, name] : top)
    std::printf("%s %llu %.2f%% %s\n", kind, static_cast<unsigned long long>(count),
                total ? 100.0 * static_cast<double>(count) / static_cast<double>(total) : 0.0,
                name.c_str());
}

class counter {
 public:
  explicit counter(const options& o) : opt_(o), counting_(!o.window) {}

  void line(const char* s) {
    uint64_t address = 0;
    if (starts_with(s, "Trace ")) {
      trace(s);
    } else if (starts_with(s, "IN:")) {
      pending_ = {};
      pending_start_ = UINT64_MAX;
      const char* name = s + 3;
      while (*name == ' ') ++name;
      pending_.symbol.assign(name, std::strcspn(name, "\r\n"));
      in_listing_ = true;
    } else if (in_listing_ && instruction_line(s, address)) {
      if (pending_start_ == UINT64_MAX) pending_start_ = pending_.start = address;
      ++pending_.instructions;
    } else if (s[0] == '\n' || s[0] == '\0') {
      in_listing_ = false;
    }
  }

  void report() const {
    if (opt_.window && !window_seen_) {
      std::fprintf(stderr, "guest_instruction_count: the window's start was never executed\n");
      std::exit(1);
    }
    uint64_t total = 0;
    std::unordered_map<std::string, uint64_t> by_symbol;
    for (const block& b : blocks_) {
      total += b.instructions * b.executions;
      if (opt_.symbols != 0) by_symbol[b.symbol.empty() ? "?" : b.symbol] += b.instructions * b.executions;
    }
    std::printf("instructions %llu\n", static_cast<unsigned long long>(total));
    std::vector<std::pair<uint64_t, std::string>> top;
    for (const auto& [name, n] : by_symbol) top.emplace_back(n, name);
    print_top("symbol", top, opt_.symbols, total);
    top.clear();
    if (opt_.blocks != 0) {
      for (const block& b : blocks_) {
        char name[64];
        std::snprintf(name, sizeof name, "%#llx %u", static_cast<unsigned long long>(b.start),
                      b.instructions);
        if (b.executions != 0) top.emplace_back(b.instructions * b.executions, name + (" " + b.symbol));
      }
    }
    print_top("block", top, opt_.blocks, total);
  }

 private:
  // "Trace 0: 0x7fb3f42005c0 [00800480/00010530/00000000/00000200] sym"
  void trace(const char* s) {
    const char* p = std::strchr(s, ':');
    if (p == nullptr) return;
    char* end = nullptr;
    const uint64_t host = std::strtoull(p + 1, &end, 16);
    const char* open = std::strchr(end, '[');
    const char* slash = open ? std::strchr(open, '/') : nullptr;
    if (slash == nullptr) return;
    const uint64_t pc = std::strtoull(slash + 1, nullptr, 16);
    // A block's first execution follows its listing; the host address then
    // names it (translations of one address can differ in their flags).
    // A flushed translation cache reuses host addresses for new blocks.
    if (pending_start_ == pc) {
      index_[host] = blocks_.size();
      blocks_.push_back(pending_);
      pending_start_ = UINT64_MAX;
    }
    if (opt_.window) {
      if (pc == opt_.from) {
        counting_ = true;
        window_seen_ = true;
      } else if (pc == opt_.to) {
        counting_ = false;
      }
    }
    if (!counting_) return;
    auto it = index_.find(host);
    if (it == index_.end()) {
      std::fprintf(stderr, "guest_instruction_count: block %s executed before its listing\n", s);
      std::exit(1);
    }
    ++blocks_[it->second].executions;
  }

  options opt_;
  bool counting_;
  bool window_seen_ = false;
  bool in_listing_ = false;
  block pending_;
  uint64_t pending_start_ = UINT64_MAX;
  std::vector<block> blocks_;
  std::unordered_map<uint64_t, size_t> index_;  // host address of a block's code

};

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  counter c(o);
  static char buf[1 << 16];
  while (std::fgets(buf, sizeof buf, stdin) != nullptr) c.line(buf);
  c.report();
  return 0;
}
