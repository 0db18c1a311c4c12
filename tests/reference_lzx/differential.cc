#include "reference_lzx/differential.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "lzx/decoder_state.h"
#include "lzx/lzx.h"
#include "reference_lzx/decoder_state.h"

namespace quire::reference_lzx {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kInputGuard = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kInputGuard = 0;
#else
constexpr std::size_t kInputGuard = 64;
#endif
#else
constexpr std::size_t kInputGuard = 64;
#endif

struct Decoders {
  LZXdecoder* tuned;
  ReferenceLZXdecoder* reference;
  ~Decoders() {
    LZXteardown(tuned);
    ReferenceLZXteardown(reference);
  }
};

// The first field in which the two records differ, or "".
std::string compare_records(const LZXdecoder& t, const ReferenceLZXdecoder& r) {
  std::ostringstream diff;
#define QUIRE_COMPARE_FIELD(field)                                                               \
  if (t.field != r.field) {                                                                      \
    diff << #field << ": lzx " << static_cast<long long>(t.field) << ", reference "              \
         << static_cast<long long>(r.field);                                                     \
    return diff.str();                                                                           \
  }
  QUIRE_COMPARE_FIELD(window_size)
  QUIRE_COMPARE_FIELD(window_pos)
  QUIRE_COMPARE_FIELD(window_filled)
  QUIRE_COMPARE_FIELD(R0)
  QUIRE_COMPARE_FIELD(R1)
  QUIRE_COMPARE_FIELD(R2)
  QUIRE_COMPARE_FIELD(main_symbols)
  QUIRE_COMPARE_FIELD(header_done)
  QUIRE_COMPARE_FIELD(block_type)
  QUIRE_COMPARE_FIELD(cur_block_length)
  QUIRE_COMPARE_FIELD(block_remaining)
  QUIRE_COMPARE_FIELD(frame_count)
  QUIRE_COMPARE_FIELD(e8_file_size)
  QUIRE_COMPARE_FIELD(e8_position)
  QUIRE_COMPARE_FIELD(e8_active)
#undef QUIRE_COMPARE_FIELD
  auto same = [](const auto& a, const auto& b) {
    static_assert(sizeof a == sizeof b);
    return std::memcmp(a, b, sizeof a) == 0;
  };
  if (!same(t.main_lengths, r.main_lengths)) return "main_lengths";
  if (!same(t.length_lengths, r.length_lengths)) return "length_lengths";
  if (!same(t.aligned_lengths, r.aligned_lengths)) return "aligned_lengths";
  if (!same(t.pretree_lengths, r.pretree_lengths)) return "pretree_lengths";
  // Until the window has been filled, its bytes from the write position on
  // are no byte of the stream and never become one (a match reading them
  // reads 0): the tuned decoder may leave there what its word copies wrote.
  const std::uint32_t compared = t.window_filled != 0 ? t.window_size : std::min(t.window_pos, t.window_size);
  if (std::memcmp(t.window_buf, r.window_buf, compared) == 0) return "";
  for (std::uint32_t i = 0; i < compared; ++i) {
    if (t.window_buf[i] != r.window_buf[i]) {
      diff << "window byte " << i << ": lzx " << int{t.window_buf[i]} << ", reference " << int{r.window_buf[i]};
      return diff.str();
    }
  }
  return "";
}

}  // namespace

std::string compare_decoders(int window_bits, std::span<const FrameCall> calls) {
  Decoders d{LZXinit(window_bits), ReferenceLZXinit(window_bits)};
  if ((d.tuned == nullptr) != (d.reference == nullptr)) return "LZXinit and ReferenceLZXinit disagree";
  if (d.tuned == nullptr) return "";
  std::vector<unsigned char> tuned_out, reference_out;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const FrameCall& call = calls[k];
    if (call.reset_before) {
      if (LZXreset(d.tuned) != ReferenceLZXreset(d.reference)) return "LZXreset results differ";
    }
    // Each decoder reads its own copy of the readable bytes: exactly those
    // under AddressSanitizer, which then catches any read past them, and
    // otherwise followed by guard bytes of all ones, so that a decoder that
    // used them would decode other bits than one that stopped.
    const std::size_t readable = call.bytes.size();
    std::unique_ptr<unsigned char[]> tuned_in(new unsigned char[readable + kInputGuard]);
    std::unique_ptr<unsigned char[]> reference_in(new unsigned char[readable + kInputGuard]);
    std::memset(tuned_in.get() + readable, 0xFF, kInputGuard);
    std::memset(reference_in.get() + readable, 0xFF, kInputGuard);
    std::memcpy(tuned_in.get(), call.bytes.data(), readable);
    std::memcpy(reference_in.get(), call.bytes.data(), readable);
    const std::size_t out_size = call.outlen > 0 ? static_cast<std::size_t>(call.outlen) : 0;
    // One byte more on each side catches a write past outlen.
    tuned_out.assign(out_size + 1, 0xA5);
    reference_out.assign(out_size + 1, 0xA5);

    const int tuned_result = LZXdecompress(d.tuned, tuned_in.get(), tuned_out.data(), call.inlen, call.outlen);
    const int reference_result =
        ReferenceLZXdecompress(d.reference, reference_in.get(), reference_out.data(), call.inlen, call.outlen);
    std::ostringstream where;
    where << "call " << k << " (inlen " << call.inlen << ", outlen " << call.outlen << "): ";
    if (tuned_result != reference_result) {
      where << "result: lzx " << tuned_result << ", reference " << reference_result;
      return where.str();
    }
    if (tuned_out != reference_out) {
      std::size_t i = 0;
      while (tuned_out[i] == reference_out[i]) ++i;
      where << "output byte " << i << " (result " << tuned_result << ")";
      return where.str();
    }
    const std::string record = compare_records(*d.tuned, *d.reference);
    if (!record.empty()) {
      where << record << " (result " << tuned_result << ")";
      return where.str();
    }
  }
  return "";
}

}  // namespace quire::reference_lzx
