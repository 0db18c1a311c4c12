#include "cli/container_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "archive/compression_setup.h"
#include "archive/handle.h"
#include "archive/records.h"

namespace quire::cli {

namespace {

// Control data: u32 size @0 | "LZXC" @4 | u32 version @8 |
//   u32 resetInterval @12 | u32 windowSize @16 | u32 windowsPerReset @20 |
//   ... ; version 2 counts the first two in units of 32 KiB. Read here more
// leniently than the reader does, so that `info` shows what a damaged
// record says.
constexpr std::size_t kControlDataBytes = 20;
constexpr std::size_t kControlDataWithSpacingBytes = 24;

bool read_exact(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The archive is already open, so both headers were accepted by the same
// readers; they are read again here because the handle does not expose them.
void read_headers(const std::string& path, ContainerFacts& facts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::uint8_t buf[quire::kItsfV3Length];
  chmItsfHeader itsf{};
  quire::Cursor cur{buf, quire::kItsfV3Length};
  if (read_exact(fd, buf, quire::kItsfV3Length, 0) && quire::read_itsf_header(cur, itsf)) {
    facts.itsf_version = itsf.version;
    chmItspHeader itsp{};
    cur = quire::Cursor{buf, quire::kItspLength};
    if (read_exact(fd, buf, quire::kItspLength, itsf.dir_offset) && quire::read_itsp_header(cur, itsp))
      facts.chunk_size = itsp.block_len;
  }
  ::close(fd);
}

}  // namespace

ContainerFacts read_container_facts(const std::string& path, const Archive& archive) {
  ContainerFacts facts;
  read_headers(path, facts);
  facts.reset_table = read_reset_table_facts(archive);
  facts.control_data = read_control_data_facts(archive);
  return facts;
}

std::optional<ResetTableFacts> read_reset_table_facts(const Archive& archive) {
  std::uint8_t buf[quire::kResetTableHeaderLength];
  std::optional<Entry> table = archive.resolve(quire::_CHMU_RESET_TABLE);
  if (!table || archive.read(*table, buf) != quire::kResetTableHeaderLength) return std::nullopt;
  chmResetTableHeader header{};
  quire::Cursor cur{buf, quire::kResetTableHeaderLength};
  if (!quire::read_reset_table_header(cur, header)) return std::nullopt;
  return ResetTableFacts{header.entry_count, header.block_length, header.compressed_length,
                         header.uncompressed_length, table->start(), header.entries_offset};
}

std::uint64_t reset_entries_in_file(const ResetTableFacts& table, const Archive& archive) {
  const chmArchive* h = archive.handle();
  // Header fields may sum past 2^64: such a table starts past any file.
  std::uint64_t first = h->section0_base;
  for (std::uint64_t part : {table.table_start, std::uint64_t{table.entries_offset}}) {
    if (part > UINT64_MAX - first) return 0;
    first += part;
  }
  return first < h->file_size ? (h->file_size - first) / 8 : 0;
}

std::optional<ControlDataFacts> read_control_data_facts(const Archive& archive) {
  std::uint8_t buf[kControlDataWithSpacingBytes];
  std::optional<Entry> control = archive.resolve(quire::_CHMU_LZXC_CONTROLDATA);
  if (!control) return std::nullopt;
  std::uint64_t got = archive.read(*control, buf);
  if (got < kControlDataBytes || std::memcmp(buf + 4, "LZXC", 4) != 0) return std::nullopt;
  std::uint32_t reset_interval = quire::load_le32(buf + 12), window_size = quire::load_le32(buf + 16);
  if (quire::load_le32(buf + 8) == 2) {
    reset_interval <<= 15;
    window_size <<= 15;
  }
  // Too short for windowsPerReset: the reader takes no such object, and
  // no reset spacing follows from it.
  std::uint32_t windows_per_reset = got == kControlDataWithSpacingBytes ? quire::load_le32(buf + 20) : 0;
  return ControlDataFacts{window_size, reset_interval, windows_per_reset};
}

}  // namespace quire::cli
