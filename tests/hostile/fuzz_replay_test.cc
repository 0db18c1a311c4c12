// Runs every kept input of one fuzz target through the target's own entry
// point, in the normal build and under the sanitizers of the suite.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quire::test {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsCleanly) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUIRE_REPLAY_DIR)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    Bytes input = read_file(entry.path().string());
    // An exact-size copy, so that any read past the input shows.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), exact.get());
    EXPECT_EQ(LLVMFuzzerTestOneInput(exact.get(), input.size()), 0);
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no kept inputs in " << QUIRE_REPLAY_DIR;
}

}  // namespace
}  // namespace quire::test
