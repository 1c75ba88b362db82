#include "commands/path_confinement.h"

#include <algorithm>
#include <system_error>

#include "commands/command_error.h"

namespace qvx::cmd {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing "" of a folder written with a final '/'
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace

PathResolver confine_to(const fs::path& folder) {
    std::error_code error;
    fs::path base = fs::canonical(folder, error);
    if (error) base = fs::absolute(folder).lexically_normal();
    return [base](const std::string& name) -> std::string {
        const fs::path given(name);
        if (name.empty() || given.is_absolute() || given.has_root_name()) throw_open_error(name);
        const fs::path joined = (base / given).lexically_normal();
        if (!inside(base, joined)) throw_open_error(name);
        std::error_code ignored;
        // Every link on the way resolved; a missing last part is taken as written.
        const fs::path real = fs::weakly_canonical(joined, ignored);
        if (ignored || !inside(base, real)) throw_open_error(name);
        return real.string();
    };
}

}  // namespace qvx::cmd
