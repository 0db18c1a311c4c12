// quire: reads Compiled HTML Help archives from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/report.h"

#ifndef QUIRE_VERSION
#define QUIRE_VERSION "unknown"
#endif

namespace {

int run(int argc, char** argv) {
  using namespace quire::cli;
  CLI::App app("Read Compiled HTML Help archives (.chm files).", "quire");
  app.set_version_flag("--version", "quire " QUIRE_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Run 'quire COMMAND --help' for the options of one command.\n"
      "Exit status: 0 when everything was read, 1 when the archive or an object could not be read\n"
      "(or a file not written), 2 when the command line is wrong.");

  std::vector<Command> commands = {add_ls_command(app), add_cat_command(app), add_extract_command(app),
                                   add_info_command(app), add_verify_command(app)};
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // --help and --version: the text asked for is the whole output.
      app.exit(e);
      std::cout.flush();
      if (!std::cout || !finish_stdout()) {
        print_plain_error("standard output: write error");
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
