#include "cli/container_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace quire::cli {

namespace {

// ITSF header: "ITSF" | s32 version @4 | ... | u64 dir_offset @72 | ...
// ITSP header at dir_offset: "ITSP" | s32 version @4 | ... | u32 block_len @16
constexpr std::size_t kItsfBytesRead = 80;
constexpr std::size_t kItsfVersionAt = 4;
constexpr std::size_t kItsfDirOffsetAt = 72;
constexpr std::size_t kItspBytesRead = 20;
constexpr std::size_t kItspChunkSizeAt = 16;

// Reset table: u32 version @0 (2) | u32 entry_count @4 | u32 @8 |
//   u32 entries_offset @12 | u64 uncompressed_length @16 |
//   u64 compressed_length @24 | u64 block_length @32
constexpr std::size_t kResetTableBytes = 40;
// Control data: u32 size @0 | "LZXC" @4 | u32 version @8 |
//   u32 resetInterval @12 | u32 windowSize @16 | u32 windowsPerReset @20 |
//   ... ; version 2 counts the first two in units of 32 KiB.
constexpr std::size_t kControlDataBytes = 20;
constexpr std::size_t kControlDataWithSpacingBytes = 24;

constexpr const char* kResetTablePath =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
constexpr const char* kControlDataPath = "::DataSpace/Storage/MSCompressed/ControlData";

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

bool read_exact(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void read_headers(const std::string& path, ContainerFacts& facts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::uint8_t itsf[kItsfBytesRead];
  if (read_exact(fd, itsf, sizeof itsf, 0) && std::memcmp(itsf, "ITSF", 4) == 0) {
    facts.itsf_version = static_cast<std::int32_t>(le32(itsf + kItsfVersionAt));
    std::uint8_t itsp[kItspBytesRead];
    if (read_exact(fd, itsp, sizeof itsp, le64(itsf + kItsfDirOffsetAt)) && std::memcmp(itsp, "ITSP", 4) == 0)
      facts.chunk_size = le32(itsp + kItspChunkSizeAt);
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
  std::uint8_t buf[kResetTableBytes];
  std::optional<Entry> table = archive.resolve(kResetTablePath);
  if (!table || archive.read(*table, buf) != kResetTableBytes || le32(buf) != 2) return std::nullopt;
  return ResetTableFacts{le32(buf + 4), le64(buf + 32), le64(buf + 24), le64(buf + 16)};
}

std::optional<ControlDataFacts> read_control_data_facts(const Archive& archive) {
  std::uint8_t buf[kControlDataWithSpacingBytes];
  std::optional<Entry> control = archive.resolve(kControlDataPath);
  if (!control) return std::nullopt;
  std::uint64_t got = archive.read(*control, buf);
  if (got < kControlDataBytes || std::memcmp(buf + 4, "LZXC", 4) != 0) return std::nullopt;
  std::uint32_t reset_interval = le32(buf + 12), window_size = le32(buf + 16);
  if (le32(buf + 8) == 2) {
    reset_interval <<= 15;
    window_size <<= 15;
  }
  // Too short for windowsPerReset: the reader takes no such object, and
  // no reset spacing follows from it.
  std::uint32_t windows_per_reset = got == kControlDataWithSpacingBytes ? le32(buf + 20) : 0;
  return ControlDataFacts{window_size, reset_interval, windows_per_reset};
}

}  // namespace quire::cli
