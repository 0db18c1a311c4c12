// Code lengths as a block header sends them: a sequence of pretree symbols
// that rewrite a range of the previous lengths.
//
//   symbol 0-16  one entry: new = old - symbol, plus 17 if negative
//   symbol 17    4 bits z:  z + 4 entries (4-19) become 0
//   symbol 18    5 bits z:  z + 20 entries (20-51) become 0
//   symbol 19    1 bit z, then a pretree symbol d: z + 4 entries (4 or 5)
//                all become old[first of them] - d, plus 17 if negative
//                (kept modulo 256)
//
// A run is never cut at the end of its range: the decoder writes all of its
// entries, up to 50 past the end, and those become the old values of any
// later range or block that covers them.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_LENGTH_RUNS_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_LENGTH_RUNS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quire::test {

struct PretreeOp {
  std::uint8_t symbol;     // 0 to 19
  std::uint8_t count = 1;  // entries written: 1 for 0-16, 4-19 for 17, 20-51 for 18, 4-5 for 19
  std::uint8_t diff = 0;   // the second pretree symbol of a 19 (0 to 19)

  static PretreeOp delta(unsigned q) { return {static_cast<std::uint8_t>(q), 1, 0}; }
  static PretreeOp zeros(unsigned n) {  // 17 or 18 by the count
    return {static_cast<std::uint8_t>(n < 20 ? 17 : 18), static_cast<std::uint8_t>(n), 0};
  }
  static PretreeOp same(unsigned n, unsigned d) {
    return {19, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(d)};
  }
  bool operator==(const PretreeOp&) const = default;
};

// The pretree symbol that turns length `from` into `to` (both 0 to 16).
constexpr unsigned delta_symbol(unsigned from, unsigned to) { return (from + 17 - to) % 17; }

// Ops that turn `old_lengths` into `new_lengths` (same size) without writing
// past their end: zero runs of 4 or more become 17/18, other runs of 4 or
// more equal values become 19, the rest single deltas. With `use_runs`
// false only single deltas are used.
std::vector<PretreeOp> plan_length_ops(std::span<const std::uint8_t> old_lengths,
                                       std::span<const std::uint8_t> new_lengths, bool use_runs = true);

// Applies `ops` to `lengths` from entry `first` on, exactly as the decoder
// reads them for the range [first, last): every op must start below `last`,
// and the last must reach it. Returns the index after the last entry
// written (last, or beyond it when a run overshoots). Throws
// std::logic_error on a malformed op or when `lengths` is too short.
std::size_t apply_length_ops(std::span<std::uint8_t> lengths, std::size_t first, std::size_t last,
                             std::span<const PretreeOp> ops);

}  // namespace quire::test

#endif
