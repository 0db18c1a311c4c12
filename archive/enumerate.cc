// Walks of the listing-chunk chain: every entry (chm_enumerate) or the
// direct children of one folder (chm_enumerate_dir).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archive/chunks.h"
#include "archive/path_compare.h"

namespace {

// Chunk numbers are signed 32-bit: no chunk at 2^31 or past it can be named.
constexpr std::uint64_t kNameableChunks = std::uint64_t{1} << 31;

// The chunks a walk has read, one bit per chunk the file can hold and a
// chunk number can name. (Bounding the count by what can be named also keeps
// the number of words within what a 32-bit size_t holds: a file of some TiB
// holds more than 2^38 small chunks.)
class VisitedChunks {
 public:
  explicit VisitedChunks(std::uint64_t capacity)
      : capacity_(std::min(capacity, kNameableChunks)), bits_(new (std::nothrow) std::uint64_t[words(capacity_)]()) {}
  bool ok() const { return bits_ != nullptr; }
  // Marks chunk n; false when it was marked already (or cannot be a chunk).
  bool mark(std::int32_t n) {
    if (n < 0 || static_cast<std::uint64_t>(n) >= capacity_) return false;
    std::uint64_t& word = bits_[static_cast<std::uint64_t>(n) / 64];
    std::uint64_t bit = std::uint64_t{1} << (n % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  }

 private:
  static std::size_t words(std::uint64_t chunks) { return static_cast<std::size_t>((chunks + 63) / 64); }
  std::uint64_t capacity_;
  std::unique_ptr<std::uint64_t[]> bits_;
};

// What an entry handler tells the walk.
enum class Step { kNext, kStopOk, kStopFail };

int kind_bits(const char* path) {
  std::size_t len = std::strlen(path);
  int flags = (len > 0 && path[len - 1] == '/') ? CHM_KIND_DIR : CHM_KIND_FILE;
  if (path[0] == '/')
    flags |= (path[1] == '#' || path[1] == '$') ? CHM_KIND_SPECIAL : CHM_KIND_NORMAL;
  else
    flags |= CHM_KIND_META;
  return flags;
}

// Classifies the entry, and reports it to the callback when `what` selects it.
Step select_and_report(chmArchive* h, chmUnitInfo& ui, int what, chmEntryVisitor e, void* context) {
  ui.flags = kind_bits(ui.path);
  if ((ui.flags & what & 7) == 0) return Step::kNext;
  if ((what & 0xF8) != 0 && (ui.flags & what & 0xF8) == 0) return Step::kNext;
  int status = e(h, &ui, context);
  if (status == CHM_VISIT_FAIL) return Step::kStopFail;
  if (status == CHM_VISIT_STOP) return Step::kStopOk;
  return Step::kNext;
}

// Some writers name a chunk in the middle of the chain as the first listing
// chunk. Starting from the chunk held in `chunk` (number `page`), steps back
// through block_prev while the previous chunk is a listing chunk whose
// block_next names the current one, and leaves the true head in `chunk`.
// Returns its number.
std::int32_t find_chain_head(chmArchive* h, quire::ChunkBuffer& chunk, std::int32_t page) {
  // The usual case, a true head, costs no second buffer.
  if (std::memcmp(chunk.data(), "PMGL", 4) != 0 || quire::load_le32(chunk.data() + 12) == 0xFFFFFFFF) return page;
  quire::ChunkBuffer prev_chunk(h);
  if (!prev_chunk.usable()) return page;
  std::int32_t head = page;
  const std::uint64_t capacity = quire::chunk_capacity(h);
  for (std::uint64_t steps = 0; steps < capacity; ++steps) {
    std::int32_t prev = static_cast<std::int32_t>(quire::load_le32(chunk.data() + 12));
    if (prev == -1 || prev == head || !prev_chunk.fetch(prev)) break;
    chmPmglHeader header;
    const unsigned char* cur = prev_chunk.data();
    unsigned int remain = quire::kPmglHeaderLength;
    if (!_unmarshal_pmgl_header(&cur, &remain, &header) || header.block_next != head) break;
    std::swap(chunk, prev_chunk);
    head = prev;
  }
  return head;
}

// Reads the chain from its head and hands every parsed entry, its flags
// cleared, to `on_entry`. Returns 1 at the chain's end or on kStopOk, 0 on
// any failure, a chunk read twice, or kStopFail.
template <class OnEntry>
int walk_listing_chain(chmArchive* h, OnEntry&& on_entry) {
  if (h->chunk_size < quire::kPmglHeaderLength) return 0;
  std::int32_t page = h->first_leaf_chunk;
  if (page == -1) return 1;
  quire::ChunkBuffer chunk(h);
  if (!chunk.usable() || !chunk.fetch(page)) return 0;
  page = find_chain_head(h, chunk, page);
  VisitedChunks visited(quire::chunk_capacity(h));
  if (!visited.ok()) return 0;
  chmUnitInfo ui;
  for (bool fetched = true;; fetched = false) {
    if (!visited.mark(page)) return 0;
    if (!fetched && !chunk.fetch(page)) return 0;
    chmPmglHeader header;
    const unsigned char* cur = chunk.data();
    unsigned int remain = quire::kPmglHeaderLength;
    if (!_unmarshal_pmgl_header(&cur, &remain, &header)) return 0;
    const unsigned char* end = chunk.data() + quire::entries_end(chunk.size(), header.free_space);
    while (cur < end) {
      ui.flags = 0;
      if (!_chm_parse_PMGL_entry(&cur, chunk.end(), &ui)) return 0;
      Step step = on_entry(ui);
      if (step == Step::kStopOk) return 1;
      if (step == Step::kStopFail) return 0;
    }
    page = header.block_next;
    if (page == -1) return 1;
  }
}

}  // namespace

int chm_enumerate(chmArchive* h, int what, chmEntryVisitor e, void* context) {
  if (h == nullptr || e == nullptr) return 0;
  return walk_listing_chain(h, [&](chmUnitInfo& ui) { return select_and_report(h, ui, what, e, context); });
}

int chm_enumerate_dir(chmArchive* h, const char* prefix, int what, chmEntryVisitor e, void* context) {
  if (h == nullptr || prefix == nullptr || e == nullptr) return 0;

  // The prefix as compared: at most CHM_PATH_MAX bytes, '/'-terminated unless empty.
  char prefix_rectified[CHM_PATH_MAX + 2];
  std::size_t prefix_len = strnlen(prefix, CHM_PATH_MAX);
  std::memcpy(prefix_rectified, prefix, prefix_len);
  if (prefix_len > 0 && prefix_rectified[prefix_len - 1] != '/') prefix_rectified[prefix_len++] = '/';
  prefix_rectified[prefix_len] = '\0';

  // The last path passed on; entries beginning with it lie below it.
  char last_path[CHM_PATH_MAX + 1];
  std::ptrdiff_t last_path_len = -1;
  bool it_has_begun = false;

  return walk_listing_chain(h, [&](chmUnitInfo& ui) {
    std::size_t path_len = std::strlen(ui.path);
    bool in_prefix = quire::path_begins_with(ui.path, prefix_rectified, prefix_len);
    if (!it_has_begun) {
      if (ui.length != 0 || !in_prefix) return Step::kNext;
      it_has_begun = true;
      if (path_len == prefix_len) return Step::kNext;  // the folder's own entry
    } else if (!in_prefix) {
      return Step::kStopOk;
    }
    if (last_path_len >= 0 &&
        quire::path_begins_with(ui.path, last_path, static_cast<std::size_t>(last_path_len)))
      return Step::kNext;
    std::memcpy(last_path, ui.path, path_len + 1);
    last_path_len = static_cast<std::ptrdiff_t>(path_len);
    return select_and_report(h, ui, what, e, context);
  });
}
