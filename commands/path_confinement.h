// File names that socket clients send resolve inside the server's folder only: a relative name,
// normalised, and with every symbolic link on the way resolved, must lead to a place inside the
// folder (the folder's own links resolved too). Anything else, an absolute name among them, is
// "Unable to open file" before anything is opened, so that the file's content can never reach a
// client through an error text. A name inside the folder that does not exist is passed on (the
// command then skips, as for a command file).
#pragma once

#include <filesystem>

#include "commands/interpreter.h"

namespace qvx::cmd {

PathResolver confine_to(const std::filesystem::path& folder);

}  // namespace qvx::cmd
