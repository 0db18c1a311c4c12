/*
 * Lays out a whole archive in memory: file header, header section, directory header, listing
 * chunks, index chunks, then the stored objects. The setters and add calls only record what is
 * wanted, and build() turns that into bytes, so calls can come in any order except that objects
 * are stored in the order added. Packing comes first because the chunk count fixes every later
 * offset. The returned image keeps the positions of chunks, entries and objects, so that its bytes
 * can be overwritten at known places.
 */
#include "support/archive_builder/archive_builder.h"

#include <algorithm>
#include <stdexcept>

namespace quire::test {
namespace {

// Used both for the offsets in the file header and for the bytes written, which must agree.
constexpr std::uint64_t kHeaderSectionLength = 24;

// One chunk's worth of entries: their bytes, and for each entry its name and
// its offset within those bytes.
struct PackedChunk {
  Bytes entries;
  // Offsets exclude the chunk header; build() adds its length.
  std::vector<std::pair<std::string, std::uint64_t>> names;
};

// Packs entry images greedily into chunks of `room` bytes of entries, at
// most `per_chunk` per chunk. Always gives at least one chunk.
std::vector<PackedChunk> pack(const std::vector<std::pair<std::string, Bytes>>& images, std::uint64_t room,
                              std::size_t per_chunk) {
  std::vector<PackedChunk> chunks(1);
  for (const auto& [name, image] : images) {
    // Checked before a chunk is chosen, so an image always fits once a fresh chunk is opened for
    // it.
    if (image.size() > room) throw std::length_error("an entry does not fit in a chunk: " + name);
    PackedChunk* last = &chunks.back();
    // The pointer is taken anew because growing the vector may move its chunks. With room 100,
    // images of 60 and 50 bytes go to two chunks, since 110 is too many.
    if (last->names.size() >= per_chunk || last->entries.size() + image.size() > room) last = &chunks.emplace_back();
    // The size before the append is where this image starts.
    last->names.emplace_back(name, last->entries.size());
    append_bytes(last->entries, image);
  }
  return chunks;
}

// Index levels above the listing chunks, bottom up, numbered on from the
// last listing chunk; each entry names its child's first name. Records the
// chunk numbers of each level in `levels`. At least `forced_levels` levels.
std::vector<PackedChunk> build_index(const std::vector<PackedChunk>& listing, std::uint32_t chunk_size,
                                     std::size_t per_chunk, int forced_levels,
                                     std::vector<std::vector<std::int32_t>>* levels) {
  std::vector<PackedChunk> index;
  std::vector<std::pair<std::string, std::int32_t>> children;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    // A listing chunk has no names only when the archive has no entries; an empty name then stands
    // for it.
    const auto& names = listing[i].names;
    children.emplace_back(names.empty() ? "" : names.front().first, static_cast<std::int32_t>(i));
  }
  auto next_chunk = static_cast<std::int32_t>(listing.size());
  // Each round replaces the children by the chunks that index them. Five listing chunks, 0 to 4,
  // at two entries per index chunk give levels 5 to 7, 8 to 9 and 10. Forced levels continue above
  // a single chunk, each adding one more.
  for (int level = 0; children.size() > 1 || level < forced_levels; ++level) {
    std::vector<std::pair<std::string, Bytes>> images;
    for (const auto& [name, chunk] : children)
      images.emplace_back(name, pmgi_entry(name, static_cast<std::uint32_t>(chunk)));
    std::vector<PackedChunk> packed = pack(images, chunk_size - pmgi::kHeaderLength, per_chunk);
    // A level as wide as the one below would repeat forever. One chunk over one child is allowed,
    // as forced levels produce it.
    if (packed.size() > 1 && packed.size() == children.size())
      throw std::length_error("index chunks of one entry each never reach a root");
    children.clear();
    levels->emplace_back();
    for (PackedChunk& c : packed) {
      // The first name is copied before the chunk is moved into `index`. It exists because there
      // is at least one child, so no packed chunk is empty.
      children.emplace_back(c.names.front().first, next_chunk);
      levels->back().push_back(next_chunk++);
      index.push_back(std::move(c));
    }
  }
  return index;
}

}  // namespace

CompressedSection CompressedSection::for_stream(Bytes compressed, std::vector<std::uint64_t> block_offsets,
                                                std::uint64_t uncompressed_length, std::uint64_t block_length) {
  CompressedSection s;
  // The count and the compressed size are read before their vectors are moved away.
  s.reset_table.entry_count = static_cast<std::uint32_t>(block_offsets.size());
  s.reset_table.entries = std::move(block_offsets);
  s.reset_table.compressed_length = compressed.size();
  s.reset_table.uncompressed_length = uncompressed_length;
  s.reset_table.block_length = block_length;
  s.content = std::move(compressed);
  return s;
}

void ArchiveImage::put_u8(std::uint64_t offset, std::uint8_t v) { put_bytes(offset, std::span<const std::uint8_t>(&v, 1)); }

void ArchiveImage::put_bytes(std::uint64_t offset, std::span<const std::uint8_t> b) {
  // The subtraction cannot wrap, because the offset is tested first. In 100 bytes, storing 4 at
  // offset 98 throws, as only 2 remain.
  if (offset > bytes.size() || bytes.size() - offset < b.size()) throw std::out_of_range("store past the image's end");
  std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void ArchiveImage::put_chunk(std::int32_t n, const Bytes& chunk) {
  // A longer chunk would overwrite its neighbour, and a shorter one would leave old bytes at the
  // end.
  if (chunk.size() != chunk_size) throw std::length_error("a chunk must be chunk_size bytes");
  put_bytes(chunk_offset(n), chunk);
}

ArchiveBuilder& ArchiveBuilder::version(std::int32_t v) {
  version_ = v;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::itsf_header_len(std::int32_t v) {
  // Changes only the length stored in the header; the layout still follows the header's real size.
  itsf_header_len_ = v;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::chunk_size(std::uint32_t n) {
  if (n < pmgl::kHeaderLength) throw std::invalid_argument("chunks hold at least a listing header");
  chunk_size_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::entries_per_chunk(std::size_t n) {
  // With 0, pack() would take even a new chunk for full and leave the first one empty.
  if (n == 0) throw std::invalid_argument("at least one entry per chunk");
  entries_per_chunk_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::index_entries_per_chunk(std::size_t n) {
  if (n < 2) throw std::invalid_argument("an index level of one entry per chunk never narrows");
  index_entries_per_chunk_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::index_levels(int n) {
  // A minimum: further levels are added until a single chunk is on top.
  index_levels_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::index_root(std::int32_t n) {
  // Replaces the root number in the directory header and in the image's root_chunk, while the
  // index chunks stay as built.
  index_root_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::index_head(std::int32_t n) {
  index_head_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::directory_gap(std::uint64_t n) {
  directory_gap_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::section0_gap(std::uint64_t n) {
  section0_gap_ = n;
  return *this;
}
ArchiveBuilder& ArchiveBuilder::omit_section0() {
  // Only the bytes are left out: the data offset and the objects' places are still computed as if
  // they were there.
  omit_section0_ = true;
  return *this;
}

ArchiveBuilder& ArchiveBuilder::add_object(std::string name, Bytes data) {
  // Start and length are placeholders that build() replaces from the data.
  items_.push_back({{std::move(name), 0, 0, 0}, std::move(data)});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::add_object(std::string name, const std::string& text) {
  return add_object(std::move(name), Bytes(text.begin(), text.end()));
}
ArchiveBuilder& ArchiveBuilder::add_entry(std::string name, std::uint64_t space, std::uint64_t start,
                                          std::uint64_t length) {
  // Having no data makes build() keep these numbers as given and store no bytes, so an entry may
  // point anywhere.
  items_.push_back({{std::move(name), space, start, length}, std::nullopt});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::compressed_section(const CompressedSection& section) {
  auto place = [this](const char* path, Placement how, Bytes bytes) {
    if (how == Placement::kPlain) add_object(path, std::move(bytes));
    // The entry gets the length of the bytes, but the bytes themselves are not stored. Any
    // placement other than these two adds nothing.
    if (how == Placement::kLzxSpace) add_entry(path, CHM_SPACE_LZX, 0, bytes.size());
  };
  place(kResetTablePath, section.reset_table_placement, section.reset_table.bytes());
  place(kContentPath, section.content_placement, section.content);
  place(kControlDataPath, section.control_data_placement, section.control_data.bytes());
  return *this;
}

ArchiveImage ArchiveBuilder::build() const {
  ArchiveImage image;
  image.chunk_size = chunk_size_;

  // Section 0 in the order added; then the entries in directory order.
  Bytes section0;
  std::vector<DirectoryEntry> entries;
  for (const Item& item : items_) {
    DirectoryEntry e = item.entry;
    if (item.data) {
      // Objects of 10 and 5 bytes start at 0 and 10, whatever their order in the directory.
      e.start = section0.size();
      e.length = item.data->size();
      image.objects.emplace(e.name, ObjectPlace{0, e.start, e.length});
      append_bytes(section0, *item.data);
    }
    entries.push_back(std::move(e));
  }
  // Entries whose names compare equal keep the order in which they were added.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirectoryEntry& a, const DirectoryEntry& b) { return directory_less(a.name, b.name); });

  std::vector<std::pair<std::string, Bytes>> images;
  for (const auto& e : entries) images.emplace_back(e.name, pmgl_entry(e));
  const std::vector<PackedChunk> listing = pack(images, chunk_size_ - pmgl::kHeaderLength, entries_per_chunk_);

  const std::vector<PackedChunk> index =
      build_index(listing, chunk_size_, index_entries_per_chunk_, index_levels_, &image.index_levels);
  const std::uint64_t num_chunks = listing.size() + index.size();

  // Headers.
  ItsfFields itsf;
  itsf.version = version_;
  // Serialised once just for its size, which the offsets below need; the final header must come
  // out equally long.
  const Bytes itsf_probe = itsf.bytes();
  itsf.header_len = itsf_header_len_.value_or(static_cast<std::int32_t>(itsf_probe.size()));
  itsf.unknown_offset = itsf_probe.size();
  itsf.unknown_len = kHeaderSectionLength;
  itsf.dir_offset = itsf_probe.size() + kHeaderSectionLength + directory_gap_;
  itsf.dir_len = itsp::kLength + num_chunks * chunk_size_;
  itsf.data_offset = itsf.dir_offset + itsf.dir_len + section0_gap_;

  for (std::size_t i = 0; i < listing.size(); ++i) image.listing_chunks.push_back(static_cast<std::int32_t>(i));
  // Levels are numbered bottom up, so the last chunk is the top one; without an index the root is
  // -1.
  const std::int32_t root = index.empty() ? -1 : static_cast<std::int32_t>(num_chunks - 1);
  ItspFields itsp;
  itsp.block_len = chunk_size_;
  // The listing counts as one level, so two index levels give a depth of 3.
  itsp.index_depth = static_cast<std::int32_t>(image.index_levels.size()) + 1;
  itsp.index_root = index_root_.value_or(root);
  itsp.index_head = index_head_.value_or(0);
  itsp.num_blocks = static_cast<std::uint32_t>(num_chunks);
  image.root_chunk = itsp.index_root;

  image.itsp = itsf.dir_offset;
  image.directory_start = itsf.dir_offset + itsp::kLength;
  image.section0 = itsf.data_offset;

  Bytes& out = image.bytes;
  out = itsf.bytes();
  Bytes header_section(kHeaderSectionLength, 0);
  put_le32(header_section, 0, 0x1FE);
  append_bytes(out, header_section);
  out.resize(out.size() + directory_gap_, 0);
  append_bytes(out, itsp.bytes());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    // Listing chunks form a chain with -1 at both ends: of three, the middle one gets 0 and 2.
    std::int32_t prev = i == 0 ? -1 : static_cast<std::int32_t>(i - 1);
    std::int32_t next = i + 1 == listing.size() ? -1 : static_cast<std::int32_t>(i + 1);
    // Must run before the chunk is appended, while the output's size is still the chunk's start.
    for (const auto& [name, at] : listing[i].names) image.entry_offsets.emplace(name, out.size() + pmgl::kHeaderLength + at);
    append_bytes(out, pmgl_chunk(listing[i].entries, prev, next, chunk_size_));
  }
  // Index chunks follow the listing in the order they were numbered, so number and position agree.
  for (const PackedChunk& c : index) append_bytes(out, pmgi_chunk(c.entries, chunk_size_));
  out.resize(out.size() + section0_gap_, 0);
  if (!omit_section0_) append_bytes(out, section0);
  for (auto& [name, place] : image.objects) place.file_offset = image.section0 + place.start;
  // The total size is known only now, so it is patched into the header section last. It counts the
  // bytes really written, without section 0 if that was omitted.
  put_le64(out, itsf.unknown_offset + 8, out.size());
  return image;
}

// The archive is opened by the path of file_, so file_ has to be initialised before h_.
OpenedArchive::OpenedArchive(std::span<const std::uint8_t> bytes) : file_(bytes), h_(chm_open(file_.c_str())) {}

// The handle is closed while file_ still exists, since members are destroyed after this body.
OpenedArchive::~OpenedArchive() { chm_close(h_); }

}  // namespace quire::test
