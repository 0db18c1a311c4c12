// Opening the archive named on the command line, and finding the entries
// that a user names.
#ifndef QUIRE_CLI_OPEN_ARCHIVE_H
#define QUIRE_CLI_OPEN_ARCHIVE_H

#include <optional>
#include <string>
#include <string_view>

#include "cli/report.h"
#include "quire/archive.hpp"

namespace quire::cli {

// The archive at `path`, or nothing after reporting why it cannot be read
// (the file cannot be opened, is a folder, or is not an archive).
std::optional<Archive> open_archive(const std::string& path, Reporter& report);

// What a user means by `name`: the stored path as typed when it begins with
// '/' or "::", else the name with '/' put in front ("docs/a.html" is
// "/docs/a.html", as listings show it).
std::string archive_path_for(std::string_view name);

// `name` looked up as typed, then as archive_path_for(name).
std::optional<Entry> resolve_user_path(const Archive& archive, std::string_view name);

}  // namespace quire::cli

#endif
