#include "cli/interruption.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace quire::cli {

namespace {

// The signal that came, or 0. Set by the handler, which may only touch
// lock-free atomics.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_signal(int number) {
  if (caught.load(std::memory_order_relaxed) != 0) {
    // Messages written to a reader that went away raise SIGPIPE again; the
    // run is already stopping.
    if (number == SIGPIPE) return;
    // The second one: blocked while this handler runs, it ends the program
    // with its default action as soon as the handler returns.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  caught.store(number, std::memory_order_relaxed);
}

}  // namespace

Interruption::Interruption() {
  caught.store(0, std::memory_order_relaxed);
  struct sigaction record {};
  record.sa_handler = record_signal;
  sigemptyset(&record.sa_mask);
  record.sa_flags = SA_RESTART;  // the writes under way finish; the workers stop after them
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &before_[i]) != 0 || before_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &record, nullptr) == 0;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  size_limit_ignored_ = ::sigaction(SIGXFSZ, &ignore, &before_size_limit_) == 0;
}

Interruption::~Interruption() { finish(); }

int Interruption::finish() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
    installed_[i] = false;
  }
  if (size_limit_ignored_) ::sigaction(SIGXFSZ, &before_size_limit_, nullptr);
  size_limit_ignored_ = false;
  return caught.load(std::memory_order_relaxed);
}

bool Interruption::interrupted() noexcept { return caught.load(std::memory_order_relaxed) != 0; }

void Interruption::end_by_signal(int number) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(number, &plain, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, number);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(number);
  std::_Exit(128 + number);  // not reached: the default action of each of these ends the program
}

}  // namespace quire::cli
