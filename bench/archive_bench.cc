// The archive paths, timed round-robin against the bare decoder over the same
// archive's content stream:
//
//   archive_bench ARCHIVE [--rounds N] [--only ROW]
//
// Rows: the content stream decoded block by block in memory (the floor of
// reading compressed objects); every path resolved; every entry enumerated;
// every object read whole through chm_retrieve_object in directory order and
// in content order (by section, then start). Each read pass opens its own
// handle, so it starts with an empty cache as a fresh reader does. --only
// runs N passes of one row, untimed, inside quire_bench_measured_pass, for a
// profiler or callgrind (--toggle-collect=quire_bench_measured_pass).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/chm.h"
#include "bench/content_stream.h"
#include "bench/round_robin.h"
#include "lzx/lzx.h"

namespace {

using namespace quire::bench;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "archive_bench: %s\n", message.c_str());
  std::exit(1);
}

struct Entry {
  std::string path;
  chmUnitInfo ui;
};

int collect(chmArchive*, chmUnitInfo* ui, void* context) {
  static_cast<std::vector<Entry>*>(context)->push_back(Entry{ui->path, *ui});
  return CHM_VISIT_NEXT;
}

int count(chmArchive*, chmUnitInfo*, void* context) {
  ++*static_cast<std::size_t*>(context);
  return CHM_VISIT_NEXT;
}

constexpr int kEveryKind = CHM_KIND_NORMAL | CHM_KIND_META | CHM_KIND_SPECIAL;

}  // namespace

volatile unsigned bench_sink;

// The passes a profiler looks at; kept out of line so that its name stays.
extern "C" __attribute__((noinline)) void quire_bench_measured_pass(const quire::bench::Row* row, int passes) {
  for (int k = 0; k < passes; ++k) row->run();
}

int main(int argc, char** argv) {
  std::string archive, only;
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (archive.empty() && a[0] != '-')
      archive = a;
    else
      die("usage: archive_bench ARCHIVE [--rounds N] [--only ROW]");
  }
  if (archive.empty() || rounds < 1) die("usage: archive_bench ARCHIVE [--rounds N] [--only ROW]");

  ContentStream cs;
  std::string error;
  if (!load_content_stream(archive, 0, cs, error)) die(error);
  chmArchive* h = chm_open(archive.c_str());
  if (h == nullptr) die("cannot open " + archive);
  std::vector<Entry> directory_order;
  if (!chm_enumerate(h, kEveryKind, collect, &directory_order)) die("cannot enumerate " + archive);
  std::vector<Entry> content_order = directory_order;
  std::stable_sort(content_order.begin(), content_order.end(), [](const Entry& a, const Entry& b) {
    return a.ui.space != b.ui.space ? a.ui.space < b.ui.space : a.ui.start < b.ui.start;
  });
  std::uint64_t object_bytes = 0, largest = 0;
  for (const Entry& e : directory_order) {
    object_bytes += e.ui.length;
    largest = std::max<std::uint64_t>(largest, e.ui.length);
  }
  std::vector<unsigned char> buffer(largest + 1);
  unsigned sink = 0;

  // Reads every object whole; dies when one does not read whole.
  auto read_all = [&](const std::vector<Entry>& order) {
    chmArchive* r = chm_open(archive.c_str());
    if (r == nullptr) die("cannot open " + archive);
    for (const Entry& e : order) {
      const auto len = static_cast<std::int64_t>(e.ui.length);
      if (chm_retrieve_object(r, &e.ui, buffer.data(), 0, len) != len) die("cannot read " + e.path);
      if (len > 0) sink += buffer[static_cast<std::size_t>(len) / 2];
    }
    chm_close(r);
  };

  LZXdecoder* d = LZXinit(cs.window_bits);
  if (d == nullptr) die("cannot create a decoder");
  std::vector<unsigned char> interval(cs.reset_interval_bytes());
  std::vector<Row> rows = {
      {"bare decoder", cs.output_bytes(),
       [&] {
         for (std::size_t k = 0; k < cs.num_blocks(); ++k) {
           if (k % cs.blocks_per_reset == 0) LZXreset(d);
           unsigned char* out = interval.data() + (k % cs.blocks_per_reset) * cs.block_length;
           if (LZXdecompress(d, cs.block_data(k), out, cs.block_size(k), static_cast<int>(cs.block_length)) !=
               LZX_RESULT_OK)
             die("LZXdecompress failed");
           sink += out[k % cs.block_length];
         }
       }},
      {"resolve every path", 0,
       [&] {
         chmUnitInfo ui;
         for (const Entry& e : directory_order)
           if (chm_resolve_object(h, e.path.c_str(), &ui) != CHM_FOUND) die("cannot resolve " + e.path);
       }},
      {"enumerate everything", 0,
       [&] {
         std::size_t n = 0;
         if (!chm_enumerate(h, kEveryKind, count, &n) || n != directory_order.size()) die("enumeration differs");
       }},
      {"read all, directory order", object_bytes, [&] { read_all(directory_order); }},
      {"read all, content order", object_bytes, [&] { read_all(content_order); }},
  };

  if (!only.empty()) {
    const Row* row = find_row(rows, only);
    if (row == nullptr) die("no row " + only);
    quire_bench_measured_pass(row, rounds);
    bench_sink = sink;
    LZXteardown(d);
    chm_close(h);
    return 0;
  }

  std::printf("archive %s: %zu entries, %.1f MB in objects, content stream %.1f MB in %zu blocks\n", archive.c_str(),
              directory_order.size(), static_cast<double>(object_bytes) / 1e6,
              static_cast<double>(cs.output_bytes()) / 1e6, cs.num_blocks());
  std::printf("%d rounds, round-robin; time ratios are best against best\n\n", rounds);
  std::vector<Timing> timings = run_round_robin(rows, rounds);
  print_time_table(timings, {"bare decoder"});
  std::printf("\nper entry: resolve %.2f us, enumerate %.3f us\n",
              find_timing(timings, "resolve every path")->best() * 1e6 / static_cast<double>(directory_order.size()),
              find_timing(timings, "enumerate everything")->best() * 1e6 /
                  static_cast<double>(directory_order.size()));
  bench_sink = sink;
  LZXteardown(d);
  chm_close(h);
  return 0;
}
