// Stopping `quire extract` cleanly when it is interrupted.
//
// While an Interruption lives, SIGINT, SIGTERM and SIGHUP only record that
// they came: the handler stores the signal's number and does nothing else.
// So does SIGPIPE, which a message written to a reader that went away (a
// pipe into `head`) raises. The workers look at interrupted() before each
// file and each piece they write; once it is true they write nothing more
// and remove the file they were writing, so that no file is left short under
// its final name. A second signal ends the program at once, as the first
// would have without the handler: the files being written are then left as
// they are, short or written aside (see output_tree.h). A second SIGPIPE
// does not, since every message written after the first raises one. A
// signal that was ignored when the run began stays ignored. SIGXFSZ is
// ignored meanwhile, so that a file size limit fails the write it stops, as
// a full disk does, rather than ending the run in the middle of a file.
#ifndef QUIRE_CLI_INTERRUPTION_H
#define QUIRE_CLI_INTERRUPTION_H

#include <signal.h>

namespace quire::cli {

class Interruption {
 public:
  Interruption();
  ~Interruption();  // puts the handlers back, unless finish() did
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Puts the handlers back that were there before and returns the signal
  // that came, or 0. A signal after this acts as it would have without the
  // handler, so none is lost between a last look and the restoring.
  int finish();
  // Whether one of the signals came (while an Interruption lived).
  static bool interrupted() noexcept;

  // Ends the program by signal `number` (from finish()) with its default
  // action, so that the caller sees the status it would have seen without
  // the handler.
  [[noreturn]] static void end_by_signal(int number);

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  struct sigaction before_[sizeof kSignals / sizeof kSignals[0]];
  bool installed_[sizeof kSignals / sizeof kSignals[0]] = {};
  struct sigaction before_size_limit_;
  bool size_limit_ignored_ = false;
};

}  // namespace quire::cli

#endif
