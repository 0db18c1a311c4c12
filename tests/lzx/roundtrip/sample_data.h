// Deterministic inputs for round trips, each from a seed: text (words and
// markup, highly repetitive), random bytes (incompressible), x86-like code
// (CALL opcodes 0xE8 with near and far operands among other instructions),
// and a mix of those with long runs of one byte.
#ifndef QUIRE_TESTS_LZX_ROUNDTRIP_SAMPLE_DATA_H
#define QUIRE_TESTS_LZX_ROUNDTRIP_SAMPLE_DATA_H

#include <cstddef>
#include <cstdint>

#include "support/test_files.h"

namespace quire::test {

enum class SampleKind { kText, kRandom, kX86, kMixed };

const char* sample_name(SampleKind kind);
Bytes sample_data(SampleKind kind, std::size_t size, std::uint32_t seed);

}  // namespace quire::test

#endif
