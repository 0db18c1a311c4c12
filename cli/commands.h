// The subcommands of the tool. Each add_* function declares its subcommand
// and options on `parent` and returns what to run once the command line has
// been parsed; the run function returns the exit status.
#ifndef QUIRE_CLI_COMMANDS_H
#define QUIRE_CLI_COMMANDS_H

#include <functional>

namespace CLI {
class App;
}

namespace quire::cli {

struct Command {
  CLI::App* app;
  std::function<int()> run;
};

Command add_ls_command(CLI::App& parent);
Command add_cat_command(CLI::App& parent);
Command add_extract_command(CLI::App& parent);
Command add_info_command(CLI::App& parent);
Command add_verify_command(CLI::App& parent);

}  // namespace quire::cli

#endif
