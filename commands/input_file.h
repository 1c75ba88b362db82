// What a path named in a command file is: a regular file to read (a symlink to one counts as one),
// nothing that a command takes (missing, or a folder), or something that cannot be read as a file
// (a device, a FIFO, a socket; a path the program may not look at).
#pragma once

#include <string>

namespace qvx::cmd {

enum class InputFile {
    Regular,     // read it
    Missing,     // no such file, or a folder of that name: the command is skipped
    NotOpenable  // "Unable to open file"
};

InputFile input_file(const std::string& path);

}  // namespace qvx::cmd
