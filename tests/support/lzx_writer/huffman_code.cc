#include "support/lzx_writer/huffman_code.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>
#include <utility>

namespace quire::test {

namespace {

// Depth of every leaf of an ordinary Huffman tree over `used` (symbol,
// count) pairs; at least two pairs.
std::vector<unsigned> huffman_depths(const std::vector<std::pair<unsigned, std::uint32_t>>& used) {
  const std::size_t num_leaves = used.size();
  // Nodes 0 .. num_leaves-1 are leaves, the rest internal; parent[] links up.
  std::vector<std::size_t> parent(2 * num_leaves - 1, 0);
  using Entry = std::pair<std::uint64_t, std::size_t>;  // weight, node
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (std::size_t i = 0; i < num_leaves; ++i) heap.emplace(used[i].second, i);
  std::size_t next_node = num_leaves;
  while (heap.size() > 1) {
    const Entry a = heap.top();
    heap.pop();
    const Entry b = heap.top();
    heap.pop();
    parent[a.second] = parent[b.second] = next_node;
    heap.emplace(a.first + b.first, next_node++);
  }
  const std::size_t root = next_node - 1;
  std::vector<unsigned> depth(2 * num_leaves - 1, 0);
  for (std::size_t node = root; node-- > 0;) depth[node] = depth[parent[node]] + 1;  // parents come later
  depth.resize(num_leaves);
  return depth;
}

}  // namespace

std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freqs,
                                               unsigned max_codeword_len) {
  if (max_codeword_len < 1 || max_codeword_len > 16)
    throw std::logic_error("huffman: codeword limit must be 1 to 16");
  std::vector<std::uint8_t> lengths(freqs.size(), 0);
  std::vector<std::pair<unsigned, std::uint32_t>> used;
  for (unsigned s = 0; s < freqs.size(); ++s)
    if (freqs[s] != 0) used.emplace_back(s, freqs[s]);
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    if (freqs.size() < 2) throw std::logic_error("huffman: a lone symbol needs a partner");
    lengths[used[0].first] = 1;
    lengths[used[0].first == 0 ? 1 : 0] = 1;
    return lengths;
  }
  if (used.size() > (std::size_t{1} << max_codeword_len))
    throw std::logic_error("huffman: more symbols than the codeword limit allows");

  // Count codewords per length, then move the too-long ones up: each step
  // takes two codewords of the longest length i, gives one of them length
  // i - 1 and splits a shorter codeword of length j into two of length
  // j + 1, which keeps the Kraft sum at exactly 1.
  const std::vector<unsigned> depth = huffman_depths(used);
  const unsigned max_depth = *std::max_element(depth.begin(), depth.end());
  std::vector<std::uint32_t> len_count(std::max(max_depth, max_codeword_len) + 1, 0);
  for (unsigned d : depth) ++len_count[d];
  for (unsigned i = max_depth; i > max_codeword_len; --i) {
    while (len_count[i] > 0) {
      unsigned j = i - 2;
      while (len_count[j] == 0) {
        if (j == 0) throw std::logic_error("huffman: cannot limit codeword lengths");
        --j;
      }
      len_count[i] -= 2;
      len_count[i - 1] += 1;
      len_count[j + 1] += 2;
      len_count[j] -= 1;
    }
  }

  // The most frequent symbols get the shortest codewords.
  std::stable_sort(used.begin(), used.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::size_t k = 0;
  for (unsigned len = 1; len <= max_codeword_len; ++len)
    for (std::uint32_t n = 0; n < len_count[len]; ++n) lengths[used[k++].first] = static_cast<std::uint8_t>(len);
  return lengths;
}

std::uint64_t kraft_sum(std::span<const std::uint8_t> lengths) {
  std::uint64_t sum = 0;
  for (std::uint8_t len : lengths) {
    if (len == 0) continue;
    sum += len > 16 ? (std::uint64_t{1} << 17) : (std::uint64_t{1} << (16 - len));
  }
  return sum;
}

CanonicalCode canonical_code(std::span<const std::uint8_t> lengths) {
  const std::uint64_t sum = kraft_sum(lengths);
  if (sum != 0 && sum != (std::uint64_t{1} << 16))
    throw std::logic_error("huffman: lengths are neither all zero nor a complete code");
  CanonicalCode code;
  code.lengths.assign(lengths.begin(), lengths.end());
  code.codes.assign(lengths.size(), 0);
  std::uint32_t next = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) code.codes[s] = static_cast<std::uint16_t>(next++);
    next <<= 1;
  }
  return code;
}

}  // namespace quire::test
