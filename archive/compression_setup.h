// Preparing the compressed section at open, and sizing the block cache.
#ifndef QUIRE_ARCHIVE_COMPRESSION_SETUP_H
#define QUIRE_ARCHIVE_COMPRESSION_SETUP_H

#include "archive/handle.h"

namespace quire {

// The fixed paths of the compressed section's objects.
inline constexpr char _CHMU_RESET_TABLE[] =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
inline constexpr char _CHMU_CONTENT[] = "::DataSpace/Storage/MSCompressed/Content";
inline constexpr char _CHMU_LZXC_CONTROLDATA[] = "::DataSpace/Storage/MSCompressed/ControlData";

// Finds and checks the reset table, the content object and the control data
// and derives the decoder parameters; any fault there only clears
// compression_ready. Then sizes the cache to CHM_DEFAULT_CACHE_BLOCKS.
// Returns false only when the open must fail (control data over 256 bytes).
bool setup_compression(chmArchive* h);

// Changes the number of cache slots to n (>= 1), keeping each cached block
// whose new slot is still free. Takes decoder_lock, then cache_lock.
void resize_cache(chmArchive* h, std::int32_t n);

}  // namespace quire

#endif
