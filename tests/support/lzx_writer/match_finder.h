// Greedy LZ77 match search over a hash chain of 3-byte prefixes, for the
// test compressor. Positions are inserted in increasing order; a search at
// a position sees every inserted position before it within the distance
// limit, newest first, up to a fixed number of candidates.
#ifndef QUIRE_TESTS_SUPPORT_LZX_WRITER_MATCH_FINDER_H
#define QUIRE_TESTS_SUPPORT_LZX_WRITER_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quire::test {

struct Match {
  std::uint32_t length = 0;  // 0: none found
  std::uint32_t offset = 0;  // distance back from the position, 1 or more
};

class MatchFinder {
 public:
  // `data` must outlive the finder; offsets found are at most `max_offset`;
  // a search looks at no more than `max_chain` candidates.
  MatchFinder(std::span<const std::uint8_t> data, std::uint32_t max_offset, unsigned max_chain);

  // Records position `pos` (positions must come in increasing order; those
  // without 3 bytes left are ignored).
  void insert(std::size_t pos);

  // The longest match of at least 3 bytes at `pos`, at most `limit` long,
  // among the chain's candidates; the nearest wins a tie.
  Match longest(std::size_t pos, std::uint32_t limit) const;

  // Length of the match at `pos` with `offset`, at most `limit`.
  std::uint32_t match_length(std::size_t pos, std::uint32_t offset, std::uint32_t limit) const;

 private:
  static constexpr unsigned kHashBits = 16;
  std::uint32_t hash_at(std::size_t pos) const;

  std::span<const std::uint8_t> data_;
  std::uint32_t max_offset_;
  unsigned max_chain_;
  std::vector<std::int64_t> head_;  // newest position per hash, -1 for none
  std::vector<std::int64_t> prev_;  // previous position with the same hash, -1 for none
};

}  // namespace quire::test

#endif
