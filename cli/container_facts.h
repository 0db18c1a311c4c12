// What the container's own headers say: the ITSF and ITSP headers at the
// front of the file, and the compressed section's reset table and control
// data, read through the archive.
#ifndef QUIRE_CLI_CONTAINER_FACTS_H
#define QUIRE_CLI_CONTAINER_FACTS_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "quire/archive.hpp"

namespace quire::cli {

struct ResetTableFacts {
  std::uint32_t table_entries;  // block offsets in the table
  std::uint64_t block_length;   // uncompressed bytes per block
  std::uint64_t compressed_size;
  std::uint64_t uncompressed_size;
  std::uint64_t table_start;     // the table object's start in section 0
  std::uint32_t entries_offset;  // of the first block offset, from the object's start
  // The blocks the stream fills: writers often end the table with one more
  // entry, at the end of the compressed data, that starts no block.
  std::uint64_t content_blocks() const {
    if (block_length == 0) return 0;
    std::uint64_t filled = uncompressed_size / block_length + (uncompressed_size % block_length != 0);
    return std::min<std::uint64_t>(filled, table_entries);
  }
};

struct ControlDataFacts {
  std::uint32_t window_size;        // bytes
  std::uint32_t reset_interval;     // uncompressed bytes between decoder resets
  std::uint32_t windows_per_reset;  // multiplier of the reset spacing
  // Content blocks from one reset point to the next, as the reader derives
  // it (32-bit arithmetic, remainders dropped); 0 when no reset spacing
  // can be derived.
  std::uint32_t blocks_per_reset() const {
    std::uint32_t half_window = window_size / 2;
    return half_window == 0 ? 0 : reset_interval / half_window * windows_per_reset;
  }
};

struct ContainerFacts {
  std::optional<std::int32_t> itsf_version;
  std::optional<std::uint32_t> chunk_size;       // bytes per directory chunk
  std::optional<ResetTableFacts> reset_table;    // absent: missing or not version 2
  std::optional<ControlDataFacts> control_data;  // absent: missing or not "LZXC"
};

// How many of the table's 8-byte block offsets lie inside the file, from the
// first on: the reader takes them from the file wherever they lie, so a
// block past these cannot be read, whatever the table's header claims.
std::uint64_t reset_entries_in_file(const ResetTableFacts& table, const Archive& archive);

// Reads the facts of the archive at `path`, already opened as `archive`.
// Each part is absent when its record cannot be read.
ContainerFacts read_container_facts(const std::string& path, const Archive& archive);

// The compressed section's two records alone, read through `archive`.
std::optional<ResetTableFacts> read_reset_table_facts(const Archive& archive);
std::optional<ControlDataFacts> read_control_data_facts(const Archive& archive);

}  // namespace quire::cli

#endif
