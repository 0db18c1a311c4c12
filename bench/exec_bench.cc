// Times whole commands round-robin, as the other benchmarks time functions:
//
//   exec_bench [--rounds N] [--clean DIR] [--base NAME[+NAME...]] -- NAME CMD [NAME CMD ...]
//
// Each round runs every command once through /bin/sh, in turn, after
// removing and recreating DIR (outside the timing) when --clean is given.
// Prints best and median wall time, the peak resident memory of each
// command's process tree (the largest child, from wait4), and each row's
// time against --base, whose NAMEs' best times are added up.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/round_robin.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "exec_bench: %s\n", message.c_str());
  std::exit(1);
}

// Runs `command`; returns its peak resident size in KiB. Dies when it fails.
long run(const std::string& command) {
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("command failed: " + command);
  // wait4 reports the largest resident size among the shell and the children
  // it waited for.
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string clean;
  std::vector<std::string> base;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--clean" && i + 1 < argc) {
      clean = argv[++i];
    } else if (a == "--base" && i + 1 < argc) {
      std::string list = argv[++i];
      for (std::size_t p = 0; p != std::string::npos;) {
        const std::size_t q = list.find('+', p);
        base.push_back(list.substr(p, q == std::string::npos ? q : q - p));
        p = q == std::string::npos ? q : q + 1;
      }
    } else if (a == "--") {
      ++i;
      break;
    } else {
      die("usage: exec_bench [--rounds N] [--clean DIR] [--base NAME[+NAME...]] -- NAME CMD ...");
    }
  }
  if ((argc - i) % 2 != 0 || argc == i || rounds < 1) die("commands come as NAME CMD pairs");

  std::vector<std::string> names, commands;
  for (; i + 1 < argc; i += 2) {
    names.push_back(argv[i]);
    commands.push_back(argv[i + 1]);
  }
  std::vector<long> peak_kib(names.size(), 0);
  std::vector<quire::bench::Timing> timings;
  for (const std::string& n : names) timings.push_back({n, 0, {}});
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the page cache and is not counted
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!clean.empty()) {
        std::filesystem::remove_all(clean);
        std::filesystem::create_directories(clean);
      }
      const auto start = std::chrono::steady_clock::now();
      const long kib = run(commands[k]);
      const auto stop = std::chrono::steady_clock::now();
      if (r == 0) continue;
      timings[k].seconds.push_back(std::chrono::duration<double>(stop - start).count());
      if (kib > peak_kib[k]) peak_kib[k] = kib;
    }
  }
  if (!clean.empty()) std::filesystem::remove_all(clean);

  double base_best = 0;
  for (const std::string& b : base) {
    const quire::bench::Timing* t = quire::bench::find_timing(timings, b);
    if (t == nullptr) die("no row " + b);
    base_best += t->best();
  }
  std::string base_name;
  for (const std::string& b : base) base_name += (base_name.empty() ? "" : " + ") + b;
  std::printf("%d rounds, round-robin after one warm-up round\n\n", rounds);
  std::printf("| command | best ms | median ms | peak RSS MiB |%s\n",
              base.empty() ? "" : (" time / (" + base_name + ") |").c_str());
  std::printf("|---|--:|--:|--:|%s\n", base.empty() ? "" : "--:|");
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::printf("| %s | %.1f | %.1f | %.1f |", names[k].c_str(), timings[k].best() * 1e3, timings[k].median() * 1e3,
                static_cast<double>(peak_kib[k]) / 1024.0);
    if (!base.empty()) std::printf(" %.2f |", timings[k].best() / base_best);
    std::printf("\n");
  }
  return 0;
}
