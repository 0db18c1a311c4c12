/*
 * Expresses new code lengths as pretree operations against the previous ones, and replays such
 * operations onto a length array. Planning is greedy from left to right, while replaying works in
 * place, so each operation takes its base from the old value at its first entry. Both throw
 * std::logic_error on input they cannot handle.
 */
#include "support/lzx_writer/length_runs.h"

#include <algorithm>
#include <stdexcept>

namespace quire::test {

namespace {

void check_op(const PretreeOp& op) {
  const bool ok = (op.symbol <= 16 && op.count == 1) ||
                  (op.symbol == 17 && op.count >= 4 && op.count <= 19) ||
                  (op.symbol == 18 && op.count >= 20 && op.count <= 51) ||
                  (op.symbol == 19 && op.count >= 4 && op.count <= 5 && op.diff <= 19);
  if (!ok) throw std::logic_error("length_runs: malformed pretree op");
}

// Entries from x on, within the span, equal to the value at x.
std::size_t run_length(std::span<const std::uint8_t> v, std::size_t x) {
  std::size_t n = 1;
  while (x + n < v.size() && v[x + n] == v[x]) ++n;
  return n;
}

}  // namespace

std::vector<PretreeOp> plan_length_ops(std::span<const std::uint8_t> old_lengths,
                                       std::span<const std::uint8_t> new_lengths, bool use_runs) {
  if (old_lengths.size() != new_lengths.size()) throw std::logic_error("length_runs: size mismatch");
  std::vector<PretreeOp> ops;
  std::size_t x = 0;
  while (x < new_lengths.size()) {
    if (new_lengths[x] > 16) throw std::logic_error("length_runs: lengths are 0 to 16");
    const std::size_t run = use_runs ? run_length(new_lengths, x) : 1;
    if (run >= 4 && new_lengths[x] == 0) {
      // A run of 53 zeros becomes one operation for 51 and two single deltas.
      const auto n = static_cast<unsigned>(std::min<std::size_t>(run, 51));
      ops.push_back(PretreeOp::zeros(n));
      x += n;
    } else if (run >= 4) {
      // A run of 9 equal lengths splits into 5 and 4, one of 8 into 5 and three deltas. Only the
      // old length at x matters, because the whole run takes the value computed there.
      const unsigned n = run >= 5 ? 5 : 4;
      ops.push_back(PretreeOp::same(n, delta_symbol(old_lengths[x], new_lengths[x])));
      x += n;
    } else {
      ops.push_back(PretreeOp::delta(delta_symbol(old_lengths[x], new_lengths[x])));
      ++x;
    }
  }
  return ops;
}

// Returns the position after the last operation. This can lie beyond `last`, since a final run may
// cross the end of the range but not the end of the array.
std::size_t apply_length_ops(std::span<std::uint8_t> lengths, std::size_t first, std::size_t last,
                             std::span<const PretreeOp> ops) {
  std::size_t x = first;
  for (const PretreeOp& op : ops) {
    check_op(op);
    // Each operation must start inside the range, so extra ones after it is filled are refused.
    if (x >= last) throw std::logic_error("length_runs: op after the end of its range");
    if (x + op.count > lengths.size()) throw std::logic_error("length_runs: run past the length array");
    if (op.symbol == 17 || op.symbol == 18) {
      std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(x), op.count, std::uint8_t{0});
    } else {
      // 0-16 subtract the symbol itself, 19 its second symbol; both from
      // the entry at x, modulo 17 while the old value is a real length.
      int v = lengths[x] - (op.symbol == 19 ? op.diff : op.symbol);
      // An old length of 3 with symbol 5 gives -2, which wraps to 15.
      if (v < 0) v += 17;
      std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(x), op.count, static_cast<std::uint8_t>(v));
    }
    x += op.count;
  }
  if (x < last) throw std::logic_error("length_runs: ops end before their range");
  return x;
}

}  // namespace quire::test
