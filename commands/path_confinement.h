// File names that socket clients send are opened inside the server's folder only: a relative name,
// normalised, must lead to a place inside the folder, and every symbolic link on the way must stay
// inside it too (the folder's own links resolved when the resolver is made). The name is resolved
// and the file opened in one step from a descriptor of the folder (openat2 with RESOLVE_BENEATH,
// or a walk one component at a time that follows no link unchecked where openat2 is missing), so
// a name swapped for a link meanwhile cannot lead the read outside. Anything else, an absolute
// name among them, is "Unable to open file" and nothing outside is read, so that no file's
// content can reach a client through an error text. A name inside the folder that does not exist
// is Missing (the command then skips, as for a command file).
#pragma once

#include <filesystem>

#include "commands/interpreter.h"

namespace qvx::cmd {

// With `use_openat2` false, only the walk is used (for its tests).
PathResolver confine_to(const std::filesystem::path& folder, bool use_openat2 = true);

}  // namespace qvx::cmd
