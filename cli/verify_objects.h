// Reading every object of an archive to find those that cannot be read
// whole, each shared byte read once.
#ifndef QUIRE_CLI_VERIFY_OBJECTS_H
#define QUIRE_CLI_VERIFY_OBJECTS_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "cli/copy_object.h"
#include "quire/archive.hpp"

namespace quire::cli {

// Sorts `objects` into stream order, reads each with `buffer` for its
// pieces, and calls `not_whole` for every one that cannot be read whole, in
// stream order, with what a read of that object alone would give. Returns
// how many there were.
std::uint64_t verify_objects(const Archive& archive, std::vector<StoredObject>& objects,
                             std::span<std::uint8_t> buffer,
                             const std::function<void(const StoredObject&, const CopyResult&)>& not_whole);

}  // namespace quire::cli

#endif
