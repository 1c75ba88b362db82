/*
 * Classifies a path with one stat call, which follows symlinks; a failed call means Missing only
 * for ENOENT or ENOTDIR, otherwise NotOpenable.
 */
#include "commands/input_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace qvx::cmd {

InputFile input_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? InputFile::Missing : InputFile::NotOpenable;
    }
    if (S_ISDIR(info.st_mode)) return InputFile::Missing;
    return S_ISREG(info.st_mode) ? InputFile::Regular : InputFile::NotOpenable;
}

}  // namespace qvx::cmd
