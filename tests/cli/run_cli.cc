#include "run_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quire::test {

namespace {

// Reads what is there; false at the end of the stream (EOF, or EIO from a
// pseudo-terminal whose other side has closed).
bool drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && errno == EINTR;
}

}  // namespace

CliRun run_quire(const std::vector<std::string>& args, const CliOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.stderr_is_terminal) {
    // The test keeps the terminal side open too, so the master never sees a
    // hang-up; whatever the child wrote is drained after it has exited.
    err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    err_pipe[1] = open(ptsname(err_pipe[0]), O_RDWR | O_NOCTTY);
    if (err_pipe[1] < 0) throw std::runtime_error("no pseudo-terminal");
  } else if (pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }

  // QUIRE_CLI_LAUNCHER: nothing, or the words of a command that runs the
  // tool (memcheck), each followed by a comma.
  std::vector<std::string> words = {QUIRE_CLI_LAUNCHER QUIRE_CLI_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // A reader gone before the child starts: were the reading end closed only
  // after the fork, a parent slow to run could still hold it open when the
  // child's first message is written.
  if (options.stderr_reader_gone) close(err_pipe[0]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The tool starts as from a shell's foreground: the signals a test sends
    // act by default, whatever the test runner ignored or blocked.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, 0);
    if (options.stdout_full) {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(126);
      dup2(full, 1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  if (!options.stderr_is_terminal) close(err_pipe[1]);
  std::thread meanwhile;
  if (options.meanwhile) meanwhile = std::thread(options.meanwhile, pid);

  CliRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // With a terminal, standard output's end is the sign that the child is done.
  int open_streams = options.stderr_is_terminal || options.stderr_reader_gone ? 1 : 2;
  if (options.stderr_reader_gone) fds[1].fd = -1;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, i == 0 ? run.out : run.err)) {
        if (i == 0 || !options.stderr_is_terminal) --open_streams;
        fds[i].fd = -1;
      }
    }
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  run.peak_rss_kib = usage.ru_maxrss;
  if (meanwhile.joinable()) meanwhile.join();
  if (options.stderr_is_terminal) {
    fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    while (drain(err_pipe[0], run.err)) {
    }
    close(err_pipe[1]);
  }
  close(out_pipe[0]);
  if (!options.stderr_reader_gone) close(err_pipe[0]);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

}  // namespace quire::test
