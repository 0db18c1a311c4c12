// Opens the input as an archive and drives every operation on it:
// enumerations, lookups of every path found and of mangled ones, whole and
// piecewise reads of every object, cache resizes between reads.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/chm.h"
#include "fuzz/input_file.h"

namespace {

constexpr std::uint64_t kMaxRead = 1 << 20;  // keep each read's buffer small

int collect(chmArchive*, chmUnitInfo* ui, void* context) {
  auto* entries = static_cast<std::vector<chmUnitInfo>*>(context);
  if (entries->size() < 4096) entries->push_back(*ui);
  return CHM_VISIT_NEXT;
}

int stop_at_third(chmArchive*, chmUnitInfo*, void* context) {
  return ++*static_cast<int*>(context) >= 3 ? CHM_VISIT_STOP : CHM_VISIT_NEXT;
}

void read_object(chmArchive* h, const chmUnitInfo& ui, std::vector<unsigned char>& buf) {
  std::uint64_t len = ui.length < kMaxRead ? ui.length : kMaxRead;
  buf.resize(len + 1);
  chm_retrieve_object(h, &ui, buf.data(), 0, static_cast<std::int64_t>(len));
  // A few pieces, from the end backwards so the cache sees a hard pattern.
  for (std::uint64_t piece = 1; piece <= 3; ++piece) {
    std::uint64_t addr = ui.length / 4 * (4 - piece);
    chm_retrieve_object(h, &ui, buf.data(), addr, static_cast<std::int64_t>(len / 4 + 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  chmArchive* h = open_input(data, size, chm_open, static_cast<chmArchive*>(nullptr));
  if (h == nullptr) return 0;

  std::vector<chmUnitInfo> entries;
  chm_enumerate(h, CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL, collect, &entries);
  int seen = 0;
  chm_enumerate(h, CHM_KIND_NORMAL | CHM_KIND_FILE, stop_at_third, &seen);
  std::vector<chmUnitInfo> children;
  chm_enumerate_dir(h, "/", 7, collect, &children);
  chm_enumerate_dir(h, "", 7 | CHM_KIND_DIR, collect, &children);

  // The first entries are looked up and read; the costlier probes (mangled
  // paths, folder walks) are kept to fewer still, so one input stays fast.
  std::vector<unsigned char> buf;
  int k = 0;
  if (entries.size() > 64) entries.resize(64);
  for (const auto& e : entries) {
    chmUnitInfo ui;
    if (chm_resolve_object(h, e.path, &ui) == CHM_FOUND) read_object(h, ui, buf);
    std::string mangled = e.path;
    if (!mangled.empty() && k < 16) {
      mangled.back() ^= 0x20;
      chm_resolve_object(h, mangled.c_str(), &ui);
      if (mangled.back() != '/') chm_enumerate_dir(h, mangled.c_str(), 7, stop_at_third, &seen);
    }
    read_object(h, e, buf);
    if (++k % 7 == 0) chm_set_param(h, CHM_OPT_CACHE_BLOCKS, 1 + k % 5);
  }
  chm_close(h);
  return 0;
}
