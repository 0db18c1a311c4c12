// quire: reads Compiled HTML Help archives from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/report.h"

#ifndef QUIRE_VERSION
#define QUIRE_VERSION "unknown"
#endif

namespace {

// The tool's options and commands, added to `app`.
std::vector<quire::cli::Command> add_commands(CLI::App& app) {
  using namespace quire::cli;
  app.set_version_flag("--version", "quire " QUIRE_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Run 'quire COMMAND --help' for the options of one command.\n"
      "Exit status: 0 when everything was read, 1 when the archive or an object could not be read\n"
      "(or a file not written), 2 when the command line is wrong.");
  return {add_ls_command(app), add_cat_command(app), add_extract_command(app), add_info_command(app),
          add_verify_command(app)};
}

// Gives `operands` to the positionals of `command` that have room left, in
// order; false, naming the first one none can take in `rejected`.
bool add_operands(const quire::cli::Command& command, const std::vector<std::string>& operands,
                  std::string& rejected) {
  std::vector<CLI::Option*> positionals = command.app->get_options([](CLI::Option* o) { return o->get_positional(); });
  std::vector<CLI::Option*> changed;
  for (const std::string& operand : operands) {
    auto room = std::find_if(positionals.begin(), positionals.end(), [](CLI::Option* o) {
      return static_cast<long long>(o->count()) < o->get_items_expected_max();
    });
    if (room == positionals.end()) {
      rejected = operand;
      return false;
    }
    (*room)->add_result(operand);
    if (std::find(changed.begin(), changed.end(), *room) == changed.end()) changed.push_back(*room);
  }
  for (CLI::Option* o : changed) o->run_callback();
  return true;
}

// Whether `arg` is an option of `command` whose value is the next argument
// ("-C", "--directory", "-fC"): that argument is then a value, even "--".
bool value_follows(const CLI::App& command, std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  auto takes_value = [&](const std::string& name) {
    const CLI::Option* o = command.get_option_no_throw(name);
    return o != nullptr && o->get_items_expected_min() > 0;
  };
  if (arg[1] == '-') return arg.find('=') == std::string_view::npos && takes_value(std::string(arg));
  // Short options run together: the first that takes a value takes the
  // rest of the argument, or the next one when nothing is left.
  for (std::size_t i = 1; i < arg.size(); ++i) {
    const std::string name{'-', arg[i]};
    if (command.get_option_no_throw(name) == nullptr) return false;
    if (takes_value(name)) return i + 1 == arg.size();
  }
  return false;
}

// Where the "--" that ends the options stands (argc when there is none);
// one that is an option's value ("-C --") does not.
int find_marker(const std::vector<quire::cli::Command>& commands, int argc, char** argv) {
  const CLI::App* command = nullptr;
  for (const quire::cli::Command& c : commands)
    if (argc > 1 && c.app->get_name() == argv[1]) command = c.app;
  int marker = 2;
  while (marker < argc && std::string_view(argv[marker]) != "--") {
    if (command != nullptr && value_follows(*command, argv[marker])) ++marker;
    ++marker;
  }
  return std::min(marker, argc);
}

// Parses the command line into `app` and its `commands`. Everything after "--" is an operand,
// wherever the "--" stands; the option parser hands such operands to a
// command only while one of its positionals still lacks its first value, so
// that "cat A x -- -y" would refuse "-y" (and "cat A x -- --help" show the
// help) where "cat A -- x -y" takes it, and names what it refuses out of
// order and with the "--" among them. So the command line up to the "--" is
// parsed alone, with the positionals not yet required, and what follows it
// given to the command's positionals here; a required one still without a
// value is then reported as the parser would. Parsed so with or without a
// "--", a mistyped option is named before a missing operand: the parser
// alone would answer "cat A --bogus" with "PATH is required".
void parse(CLI::App& app, const std::vector<quire::cli::Command>& commands, int argc, char** argv) {
  const int options_end = std::min(find_marker(commands, argc, argv) + 1, argc);
  std::vector<CLI::Option*> required;
  for (const quire::cli::Command& c : commands)
    for (CLI::Option* o : c.app->get_options([](CLI::Option* o) { return o->get_positional() && o->get_required(); }))
      required.push_back(o);
  // Required again whatever the parse ends in: the help shows them so.
  struct Restore {
    std::vector<CLI::Option*>& options;
    ~Restore() {
      for (CLI::Option* o : options) o->required();
    }
  } restore{required};
  for (CLI::Option* o : required) o->required(false);
  app.parse(options_end, argv);
  const std::vector<std::string> operands(argv + options_end, argv + argc);
  for (const quire::cli::Command& c : commands) {
    if (!c.app->parsed()) continue;
    std::string rejected;
    if (!add_operands(c, operands, rejected))
      throw CLI::ExtrasError(c.app->get_name(), std::vector<std::string>{rejected});
    for (CLI::Option* o : c.app->get_options([](CLI::Option* o) { return o->get_positional(); }))
      if (o->count() == 0 && std::find(required.begin(), required.end(), o) != required.end())
        throw CLI::RequiredError(o->get_name());
  }
}

int run(int argc, char** argv) {
  using namespace quire::cli;
  CLI::App app("Read Compiled HTML Help archives (.chm files).", "quire");
  const std::vector<Command> commands = add_commands(app);
  try {
    parse(app, commands, argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // --help and --version: the text asked for is the whole output.
      errno = 0;
      app.exit(e);
      std::cout.flush();
      // The stream keeps no reason; the failed write that set its state is
      // the last call that set errno.
      const int stream_errno = std::cout ? 0 : errno;
      if (!std::cout || !finish_stdout()) {
        print_plain_error("standard output: " + (stream_errno != 0 ? std::string("write error: ") +
                                                                         std::strerror(stream_errno)
                                                                   : stdout_failure()));
        return kExitFailed;
      }
      return kExitOk;
    }
    // CLI11 quotes the arguments it rejects: escaped, they cannot break the
    // line or reach the terminal as control sequences.
    std::string what = escape_for_terminal(e.what());
    if (argc > 1 && argv[1][0] != '-') {
      bool known = false;
      for (const Command& c : commands) known |= c.app->get_name() == argv[1];
      if (!known) what = "'" + escape_for_terminal(argv[1]) + "' is not a quire command";
    }
    print_plain_error(what + " (see 'quire --help')");
    return kExitUsage;
  }
  for (const Command& c : commands)
    if (c.app->parsed()) return c.run();
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    quire::cli::print_plain_error(std::string("internal error: ") + e.what());
  } catch (...) {
    quire::cli::print_plain_error("internal error");
  }
  return quire::cli::kExitFailed;
}
