// Reading code lengths through the pretree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lzx/bit_reader.h"
#include "lzx/decoder_state.h"
#include "lzx/read_lens.h"
#include "stream_builder.h"
#include "support/lzx_writer/bit_writer.h"

namespace {

using namespace quire::lzx;
using quire::test::BitWriter;
using quire::test::Bytes;
using quire::test::Code;
using quire::test::Lengths;

using quire::test::Decoder;

constexpr std::uint32_t kMarker = 0xA5C3;  // 16 bits that follow the lengths

// One pretree symbol and its extra fields: z for 17, 18 and 19, d for 19.
struct Op {
  unsigned q;
  unsigned z = 0;
  unsigned d = 0;
};

// The result has the layout lzx_read_lens expects: 20 pretree lengths of 4 bits, then the coded
// symbols. The marker behind them shows whether the reader stopped at the right bit.
Bytes encode(const std::vector<Op>& ops) {
  const Code pretree(quire::test::builder_pretree_lengths());
  BitWriter w;
  for (unsigned k = 0; k < 20; ++k) w.put(pretree.lengths[k], 4);
  for (const Op& op : ops) {
    pretree.put(w, op.q);
    if (op.q == 17) w.put(op.z, 4);
    if (op.q == 18) w.put(op.z, 5);
    if (op.q == 19) {
      w.put(op.z, 1);
      // The value after a 19 is itself a pretree symbol, so it goes through the pretree code and
      // not out as plain bits.
      pretree.put(w, op.d);
    }
  }
  w.put(kMarker, 16);
  w.align16();
  return w.bytes();
}

struct ReadLensCase {
  const char* what;
  // Filling everything else with 7 makes a write outside the expected entries visible.
  Lengths before;  // the rest of the array is 7
  unsigned first, last;
  std::vector<Op> ops;
  Lengths after;   // the rest of the array is still 7
};

TEST(ReadLens, PretreeSymbolsRewriteLengthsAsDifferencesAndRuns) {
  // In the first case 3 - 3 = 0, 2 - 5 + 17 = 14, 16 - 0 = 16 and 5 - 16 + 17 = 6. A 19 computes
  // one value from the first entry and repeats it: 9 - 2 = 7, 9 - 12 + 17 = 14, and 0 - 19 + 17 =
  // -2, stored as 254.
  const ReadLensCase cases[] = {
      {"0-16 subtract modulo 17", {3, 2, 16, 5}, 0, 4, {{3}, {5}, {0}, {16}}, {0, 14, 16, 6}},
      {"17 with z = 15 writes 19 zeros", {}, 0, 19, {{17, 15}}, Lengths(19, 0)},
      {"17 with z = 0 writes 4 zeros", {}, 0, 4, {{17, 0}}, Lengths(4, 0)},
      {"18 with z = 31 writes 51 zeros", {}, 0, 51, {{18, 31}}, Lengths(51, 0)},
      {"19 with z = 1 writes 5 entries from the first's old value", {9, 1, 2, 3, 4, 5}, 0, 5, {{19, 1, 2}},
       {7, 7, 7, 7, 7, 5}},
      {"19 with z = 0 writes 4 entries", {9, 1, 2, 3, 4}, 0, 4, {{19, 0, 12}}, {14, 14, 14, 14, 4}},
      {"19 below zero after adding 17 is taken modulo 256", {0}, 0, 4, {{19, 0, 19}}, {254, 254, 254, 254}},
      {"a run from last - 1 writes past last and ends the loop", {}, 0, 3, {{0}, {0}, {18, 31}},
       [] {
         // Two zero differences keep the 7s at 0 and 1, then the run writes 20 + 31 = 51 zeros
         // from index 2. That touches 53 entries although last is 3, so callers need spare room
         // behind the range.
         Lengths l(53, 0);
         l[0] = l[1] = 7;
         return l;
       }()},
      {"the range starts at first", {1, 1, 1, 1}, 2, 4, {{1}, {17, 0}}, {1, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder d(LZXinit(15));
    ASSERT_TRUE(d);
    Lengths lengths(MAINTREE_LENGTH_ENTRIES, 7);
    std::copy(c.before.begin(), c.before.end(), lengths.begin());
    const Bytes in = encode(c.ops);
    lzx_bits b = start_bits(in.data(), static_cast<std::int64_t>(in.size()));
    ASSERT_EQ(lzx_read_lens(d.get(), lengths.data(), c.first, c.last, &b), LZX_RESULT_OK);
    Lengths expected(MAINTREE_LENGTH_ENTRIES, 7);
    std::copy(c.after.begin(), c.after.end(), expected.begin());
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(get_bits(b, 16), kMarker);  // exactly the lengths' bits were consumed
  }
}

TEST(ReadLens, AllZeroPretreeKeepsEveryLengthAndReadsOnlyItsOwnBits) {
  Decoder d(LZXinit(15));
  ASSERT_TRUE(d);
  BitWriter w;
  // A pretree without codes is accepted and no symbols follow it, so the marker comes right after
  // these 80 bits.
  for (int k = 0; k < 20; ++k) w.put(0, 4);  // 20 pretree lengths of 0
  w.put(kMarker, 16);
  Lengths lengths(MAINTREE_LENGTH_ENTRIES);
  // Varied lengths from 0 to 16 make an unwanted change show up.
  for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = static_cast<std::uint8_t>(i % 17);
  const Lengths before = lengths;
  lzx_bits b = start_bits(w.bytes().data(), static_cast<std::int64_t>(w.size()));
  ASSERT_EQ(lzx_read_lens(d.get(), lengths.data(), 0, 256, &b), LZX_RESULT_OK);
  EXPECT_EQ(lengths, before);
  EXPECT_EQ(get_bits(b, 16), kMarker);
}

TEST(ReadLens, AnUnusablePretreeFailsAndLeavesTheReaderAsItWas) {
  Decoder d(LZXinit(15));
  ASSERT_TRUE(d);
  BitWriter w;
  w.put(1, 4);  // one code of length 1: incomplete
  for (int k = 1; k < 20; ++k) w.put(0, 4);
  w.put(0, 16);
  Lengths lengths(MAINTREE_LENGTH_ENTRIES, 3);
  lzx_bits b = start_bits(w.bytes().data(), static_cast<std::int64_t>(w.size()));
  // The pretree lengths do get read before the failure, yet the caller's reader must still match
  // this copy afterwards.
  const lzx_bits entry = b;
  EXPECT_EQ(lzx_read_lens(d.get(), lengths.data(), 0, 256, &b), LZX_RESULT_ILLEGAL);
  EXPECT_EQ(b.ip, entry.ip);
  EXPECT_EQ(b.bl, entry.bl);
  EXPECT_EQ(b.bb, entry.bb);
  EXPECT_EQ(d->pretree_lengths[0], 1);  // the pretree keeps what was read
}

}  // namespace
