/*
 * Finds earlier copies of the bytes at a position through hash chains: insert makes a position the
 * head of its chain, and longest walks from there to older ones. Positions must be inserted in
 * ascending order.
 */
#include "support/lzx_writer/match_finder.h"

namespace quire::test {

MatchFinder::MatchFinder(std::span<const std::uint8_t> data, std::uint32_t max_offset, unsigned max_chain)
    : data_(data),
      max_offset_(max_offset),
      max_chain_(max_chain),
      head_(std::size_t{1} << kHashBits, -1),
      prev_(data.size(), -1) {}

std::uint32_t MatchFinder::hash_at(std::size_t pos) const {
  const std::uint32_t v = std::uint32_t{data_[pos]} << 16 | std::uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
  // Keeps the product's top kHashBits bits, so the result always indexes head_.
  return (v * 2654435761u) >> (32 - kHashBits);
}

void MatchFinder::insert(std::size_t pos) {
  if (pos + 3 > data_.size()) return;
  const std::uint32_t h = hash_at(pos);
  prev_[pos] = head_[h];
  head_[h] = static_cast<std::int64_t>(pos);
}

// The source may overlap the match: in "aaaa", position 1 with offset 1 gives 3.
std::uint32_t MatchFinder::match_length(std::size_t pos, std::uint32_t offset, std::uint32_t limit) const {
  if (offset == 0 || offset > pos) return 0;
  std::uint32_t n = 0;
  const std::size_t avail = data_.size() - pos;
  if (limit > avail) limit = static_cast<std::uint32_t>(avail);
  while (n < limit && data_[pos + n] == data_[pos + n - offset]) ++n;
  return n;
}

Match MatchFinder::longest(std::size_t pos, std::uint32_t limit) const {
  Match best;
  if (pos + 3 > data_.size() || limit < 3) return best;
  unsigned chain = max_chain_;
  // If pos itself is already inserted, it yields offset 0 and length 0, costing one chain step.
  for (std::int64_t cand = head_[hash_at(pos)]; cand >= 0 && chain-- > 0; cand = prev_[cand]) {
    const std::size_t offset = pos - static_cast<std::size_t>(cand);
    if (offset > max_offset_) break;  // older candidates are further away still
    const std::uint32_t len = match_length(pos, static_cast<std::uint32_t>(offset), limit);
    // Shorter results are hash collisions; on equal lengths the nearer candidate stays.
    if (len >= 3 && len > best.length) {
      best = {len, static_cast<std::uint32_t>(offset)};
      if (len == limit) break;
    }
  }
  return best;
}

}  // namespace quire::test
