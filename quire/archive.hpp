// archive.hpp - a C++ interface to the archive reader.
//
// quire::Archive owns one handle from chm_open and closes it when it goes; it
// can be moved, not copied. Nothing here throws: opening and lookups give an
// empty std::optional on failure, reads give the count of bytes they copied,
// walks give false when they could not finish. The const members may be
// called from several threads at once on one Archive, as the handle allows.
//
// Installed, this header is <quire/archive.hpp> and finds the C header beside
// it as <quire/archive/chm.h>; in the source tree it is "quire/archive.hpp"
// and the C header "archive/chm.h".
#ifndef QUIRE_ARCHIVE_HPP
#define QUIRE_ARCHIVE_HPP

#if __cplusplus < 202002L
#error "quire/archive.hpp needs C++20 (std::span); the C API in chm.h serves older code"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "archive/chm.h"

// Built without exceptions (-fno-exceptions) nothing can be caught, and none
// can reach the code here either.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define QUIRE_HPP_TRY try
#define QUIRE_HPP_CATCH_ALL catch (...)
#else
#define QUIRE_HPP_TRY if (true)
#define QUIRE_HPP_CATCH_ALL else
#endif

namespace quire {

// Kind bits of an entry and the selection words of the walks (see chm.h).
namespace kind {
inline constexpr int normal = CHM_KIND_NORMAL;    // "/..." but not "/#..." or "/$..."
inline constexpr int meta = CHM_KIND_META;        // does not begin with '/'
inline constexpr int special = CHM_KIND_SPECIAL;  // "/#..." or "/$..."
inline constexpr int file = CHM_KIND_FILE;        // does not end with '/'
inline constexpr int dir = CHM_KIND_DIR;          // ends with '/'
inline constexpr int any = normal | meta | special;
}  // namespace kind

// One directory entry: a copy of the C record, with accessors.
class Entry {
 public:
  Entry() noexcept = default;
  explicit Entry(const chmUnitInfo& ui) noexcept : ui_(ui) {}

  // A view of this Entry's own copy of the path: valid while the Entry is.
  std::string_view path() const noexcept { return ui_.path; }
  std::uint64_t start() const noexcept { return ui_.start; }  // within its section
  std::uint64_t length() const noexcept { return ui_.length; }
  std::int32_t space() const noexcept { return ui_.space; }  // CHM_SPACE_PLAIN or CHM_SPACE_LZX
  bool compressed() const noexcept { return ui_.space != CHM_SPACE_PLAIN; }

  // Kind bits, worked out from the path (a lookup does not set the record's
  // flags): one of normal/meta/special and one of file/dir.
  int kinds() const noexcept {
    std::string_view p = path();
    int bits = (!p.empty() && p.back() == '/') ? kind::dir : kind::file;
    if (p.empty() || p[0] != '/') return bits | kind::meta;
    return bits | ((p.size() > 1 && (p[1] == '#' || p[1] == '$')) ? kind::special : kind::normal);
  }
  bool is_dir() const noexcept { return (kinds() & kind::dir) != 0; }
  bool is_normal() const noexcept { return (kinds() & kind::normal) != 0; }

  const chmUnitInfo& info() const noexcept { return ui_; }

 private:
  chmUnitInfo ui_{};
};

// What a walk's visitor may return besides void (go on) or bool (true: go on,
// false: stop, and the walk still counts as finished).
enum class Visit { next = CHM_VISIT_NEXT, stop = CHM_VISIT_STOP, fail = CHM_VISIT_FAIL };

class Archive {
 public:
  // The archive at `path`, or nothing when it cannot be opened or is not an
  // archive. The two causes are not told apart here. A name holding a NUL
  // opens nothing (the file system would see only the part before it).
  static std::optional<Archive> open(const char* path) noexcept {
    chmArchive* h = chm_open(path);
    if (h == nullptr) return std::nullopt;
    return Archive(h);
  }
  static std::optional<Archive> open(const std::string& path) noexcept {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return open(path.c_str());
  }
  // The same for a name of up to 4095 bytes; a longer one opens nothing.
  static std::optional<Archive> open(std::string_view path) noexcept {
    char name[4096];
    if (!copy_as_c_string(path, name)) return std::nullopt;
    return open(static_cast<const char*>(name));
  }

  Archive(Archive&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Archive& operator=(Archive&& other) noexcept {
    if (this != &other) {
      chm_close(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() { chm_close(h_); }

  // The C handle, for calls this class does not wrap. Still owned here.
  chmArchive* handle() const noexcept { return h_; }

  // Number of decoded content blocks kept; values below 1 are ignored.
  void set_cache_blocks(int blocks) noexcept { chm_set_param(h_, CHM_OPT_CACHE_BLOCKS, blocks); }

  // The entry named `path`, ignoring ASCII case, or nothing. A path longer
  // than any stored one, or holding a NUL, is never found.
  std::optional<Entry> resolve(std::string_view path) const noexcept {
    char name[CHM_PATH_MAX + 1];
    if (!copy_as_c_string(path, name)) return std::nullopt;
    chmUnitInfo ui{};
    if (chm_resolve_object(h_, name, &ui) != CHM_FOUND) return std::nullopt;
    return Entry(ui);
  }

  // Copies bytes of `entry` from `offset` on into `out`, at most out.size()
  // and never past the object's end. Returns the count copied; a count below
  // min(out.size(), length - offset) means the object could not be read
  // there (a damaged block, a short file, or no compressed section).
  std::uint64_t read(const Entry& entry, std::span<std::uint8_t> out, std::uint64_t offset = 0) const noexcept {
    if (out.empty()) return 0;
    auto want = static_cast<std::int64_t>(
        std::min<std::uint64_t>(out.size(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    std::int64_t got = chm_retrieve_object(h_, &entry.info(), out.data(), offset, want);
    return got > 0 ? static_cast<std::uint64_t>(got) : 0;
  }

  // The whole object, or as much of it as could be read: it was read whole
  // exactly when the result holds entry.length() bytes. Empty also when the
  // object does not fit in memory. The length is the directory's claim, which
  // the file need not back: the buffer grows with the bytes read (a first
  // piece of at most 1 MiB, then doubling), so it never takes more than 1 MiB
  // or twice what was read.
  std::vector<std::uint8_t> read_all(const Entry& entry) const noexcept {
    constexpr std::uint64_t first_piece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> bytes;
    const std::uint64_t length = entry.length();
    if (length > bytes.max_size()) return bytes;
    QUIRE_HPP_TRY {
      std::uint64_t have = 0;
      while (have < length) {
        const std::uint64_t want = std::min(length - have, std::max(first_piece, have));
        bytes.reserve(to_size(have + want));  // exactly: a whole read takes its length
        bytes.resize(to_size(have + want));
        const std::uint64_t got = read(entry, std::span(bytes).subspan(to_size(have)), have);
        have += got;
        if (got < want) break;
      }
      bytes.resize(to_size(have));
      if (have < length) bytes.shrink_to_fit();
    }
    QUIRE_HPP_CATCH_ALL { return {}; }
    return bytes;
  }

  // Calls `visit(const Entry&)` for every entry whose kinds match `what` (a
  // selection word of kind bits, as chm_enumerate takes), in directory order;
  // the Entry lives for that call only. The visitor (any callable, a function
  // too) returns void, bool or Visit. Returns false when the directory could
  // not be read to its end, the visitor returned Visit::fail, or it threw
  // (the exception is swallowed: nothing is thrown through the C walk).
  template <class Visitor>
  bool for_each(int what, Visitor&& visit) const noexcept {
    if constexpr (std::is_function_v<std::remove_reference_t<Visitor>>) {
      auto* function = &visit;  // a function's address is no object's: walk with a pointer to it
      return for_each(what, function);
    } else {
      return chm_enumerate(h_, what, &trampoline<std::remove_reference_t<Visitor>>,
                           const_cast<void*>(static_cast<const void*>(&visit))) == 1;
    }
  }

  // As for_each, for the entries below the folder `dir` ('/' appended when
  // missing, but not to an empty name, which stays empty: the root is "/";
  // case ignored), as chm_enumerate_dir walks them: from the folder's own
  // entry on, hiding what lies below an entry passed on (see chm.h). A
  // folder name longer than any stored path or holding a NUL has no
  // children.
  template <class Visitor>
  bool for_each_in(std::string_view dir, int what, Visitor&& visit) const noexcept {
    if constexpr (std::is_function_v<std::remove_reference_t<Visitor>>) {
      auto* function = &visit;
      return for_each_in(dir, what, function);
    } else {
      char prefix[CHM_PATH_MAX + 1];
      if (!copy_as_c_string(dir, prefix)) return true;
      return chm_enumerate_dir(h_, prefix, what, &trampoline<std::remove_reference_t<Visitor>>,
                               const_cast<void*>(static_cast<const void*>(&visit))) == 1;
    }
  }

 private:
  explicit Archive(chmArchive* h) noexcept : h_(h) {}

  // A length already checked to fit in std::size_t, as one. Cast only where
  // the two types differ (32-bit targets): elsewhere a cast would trip
  // g++'s -Wuseless-cast in users' builds.
  template <class Unsigned>  // a template, so that the branch not taken is not compiled
  static std::size_t to_size(Unsigned n) noexcept {
    static_assert(std::is_same_v<Unsigned, std::uint64_t>);
    if constexpr (std::is_same_v<Unsigned, std::size_t>)
      return n;
    else
      return static_cast<std::size_t>(n);
  }

  // Copies `s` into `out` with a closing NUL; false (nothing usable) when it
  // does not fit or holds a NUL of its own.
  template <std::size_t N>
  static bool copy_as_c_string(std::string_view s, char (&out)[N]) noexcept {
    if (s.size() >= N || s.find('\0') != std::string_view::npos) return false;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return true;
  }

  // Runs the visitor behind `context` on one entry; never lets an exception
  // into the C code that called it.
  template <class Visitor>
  static int trampoline(chmArchive*, chmUnitInfo* ui, void* context) noexcept {
    auto& visit = *static_cast<Visitor*>(context);
    QUIRE_HPP_TRY {
      Entry entry(*ui);
      using Result = std::invoke_result_t<Visitor&, const Entry&>;
      if constexpr (std::is_void_v<Result>) {
        visit(std::as_const(entry));
        return CHM_VISIT_NEXT;
      } else if constexpr (std::is_same_v<Result, bool>) {
        return visit(std::as_const(entry)) ? CHM_VISIT_NEXT : CHM_VISIT_STOP;
      } else {
        static_assert(std::is_same_v<Result, Visit>, "a visitor returns void, bool or quire::Visit");
        return static_cast<int>(visit(std::as_const(entry)));
      }
    }
    QUIRE_HPP_CATCH_ALL { return CHM_VISIT_FAIL; }
  }

  chmArchive* h_ = nullptr;  // never null in an Archive that was not moved from
};

}  // namespace quire

#undef QUIRE_HPP_TRY
#undef QUIRE_HPP_CATCH_ALL

#endif  // QUIRE_ARCHIVE_HPP
