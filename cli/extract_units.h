// Sharing the file jobs of an extraction out among workers.
//
// Each worker has its own Archive, and so its own decoder and block cache.
// A content block can only be decoded after the blocks before it back to
// its reset point, so units of compressed files begin at reset points: a
// unit holds the files that begin in a run of consecutive reset intervals,
// and its worker decodes that run from its first reset point, in order. A
// file that runs on past the unit's last interval stays whole in the unit;
// its worker reads on through the blocks it needs.
//
// Where a reset point lies between two files, cutting there costs nothing.
// Files are usually packed end to end, though, so most reset points lie
// inside a file; cutting at one makes two workers decode the blocks from
// that reset point to the end of the file (one block or two, at most an
// interval). Such cuts are made only once a unit weighs enough (UnitSize),
// which keeps that work small beside the unit's. A unit's weight stands
// for what writing its files costs: their bytes, plus a fixed weight for
// each file for creating it, so that a run of many small files is cut as
// often as a run of fewer large ones that takes as long. Plain files need
// no decoding; each is a unit of its own.
//
// The cuts only decide how much decoding is shared out or repeated; a
// worker reads any file correctly whatever unit it is in. So a stream whose
// reset spacing cannot be read is simply not cut.
#ifndef QUIRE_CLI_EXTRACT_UNITS_H
#define QUIRE_CLI_EXTRACT_UNITS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cli/extract_plan.h"
#include "quire/archive.hpp"

namespace quire::cli {

// The shape of the content stream: both counts are above 0.
struct StreamGeometry {
  std::uint64_t block_length;      // uncompressed bytes per content block
  std::uint64_t blocks_per_reset;  // blocks from one reset point to the next
};

// The geometry the reader uses for `archive`, or nothing when its reset
// table or control data cannot be read or give a count of 0.
std::optional<StreamGeometry> read_stream_geometry(const Archive& archive);

// When a unit may be cut: once its compressed files weigh `weight` or more,
// each file weighing its length plus `per_file`.
struct UnitSize {
  std::uint64_t weight;
  std::uint64_t per_file;
};

// The weight of all compressed files in `files`, at most UINT64_MAX.
std::uint64_t compressed_weight(std::span<const ExtractJob> files, std::uint64_t per_file);

// files[first, end) of the plan, for one worker, written in that order.
struct WorkUnit {
  std::size_t first;
  std::size_t end;
};

struct WorkSplit {
  std::vector<WorkUnit> units;  // in stream order, covering every file once
  // Files whose output path clashes with another file's (the same path, or
  // one that is a folder on the other's path) or lies on a folder entry's
  // (its very path, or a folder above it), ASCII case ignored (paths that
  // differ in case alone are one file where the file system ignores case).
  // What such files leave depends on the order they are written in, and
  // folder entries are made while the workers write, so workers skip them;
  // they are written afterwards, once the folders are made, one after
  // another in stream order, as a single worker would have written them. No
  // other file's outcome depends on them.
  std::vector<bool> deferred;  // by file index
  // Files whose output path is, byte for byte, that of a file before them
  // in stream order: only the first is written, the others are reported.
  std::vector<bool> repeated;  // by file index
};

// The `repeated` marks of a split of `files` (in stream order). Only the
// files marked in `candidates` are compared, when it is given: a file that
// clashes with none has a path of its own.
std::vector<bool> find_repeated_paths(std::span<const ExtractJob> files, const std::vector<bool>* candidates);

// Splits `files` (in stream order, as the plan holds them) into units;
// `folders` are the plan's folder entries.
WorkSplit split_work(std::span<const ExtractJob> files, const std::optional<StreamGeometry>& geometry,
                     UnitSize size, std::span<const ExtractJob> folders = {});

}  // namespace quire::cli

#endif
