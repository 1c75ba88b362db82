#include "commands/path_confinement.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/command_error.h"

namespace qvx::cmd {
namespace {

namespace fs = std::filesystem;
using waves::FileDescriptor;
using waves::InputFile;
using waves::OpenedInput;

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
// Links followed in one name at most, as the kernel allows.
constexpr int kMaxLinks = 40;
// Rounds lost to a component swapped between its look and its open.
constexpr int kMaxRetries = 64;

bool inside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing "" of a folder written with a final '/'
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

OpenedInput of_kind(InputFile kind) {
    OpenedInput opened;
    opened.kind = kind;
    return opened;
}

InputFile failed_open_kind(int error) {
    return error == ENOENT || error == ENOTDIR ? InputFile::Missing : InputFile::NotOpenable;
}

void push_parts(std::deque<std::string>& parts, const fs::path& path) {
    std::vector<std::string> given;
    for (const auto& part : path) {
        if (!part.empty() && part != "/") given.push_back(part.string());
    }
    parts.insert(parts.begin(), given.begin(), given.end());
}

// One component at a time from the folder's descriptor, nothing followed by the kernel: each
// symbolic link is read and its target walked in its place, and an absolute target or a ".."
// above the folder must stay inside it.
OpenedInput walk_beneath(int folder_fd, const fs::path& folder, const fs::path& relative,
                         const std::string& name) {
    std::vector<FileDescriptor> dirs;
    dirs.emplace_back(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
    if (!dirs.back().valid()) return of_kind(InputFile::NotOpenable);
    std::deque<std::string> parts;
    push_parts(parts, relative);
    int links = 0;
    int retries = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (dirs.size() == 1) throw_open_error(name);
            dirs.pop_back();
            continue;
        }
        const int at = dirs.back().get();
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(at, part.c_str(), target, sizeof target);
        if (length >= 0) {
            if (++links > kMaxLinks || static_cast<std::size_t>(length) == sizeof target) {
                return of_kind(InputFile::NotOpenable);
            }
            const fs::path link(std::string(target, static_cast<std::size_t>(length)));
            if (link.is_absolute()) {
                const fs::path normal = link.lexically_normal();
                if (!inside(folder, normal)) throw_open_error(name);
                while (dirs.size() > 1) dirs.pop_back();
                push_parts(parts, normal.lexically_relative(folder));
            } else {
                push_parts(parts, link);
            }
            continue;
        }
        if (errno != EINVAL) return of_kind(failed_open_kind(errno));
        // No link: opened without following one. A link put in its place since the look fails
        // the open (ELOOP, or ENOTDIR for a folder), and the component is looked at again.
        const bool last = parts.empty();
        FileDescriptor opened(::openat(
            at, part.c_str(),
            last ? kReadFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
            const int error = errno;
            struct stat now {};
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(at, part.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(now.st_mode) && ++retries <= kMaxRetries) {
                parts.push_front(part);
                continue;
            }
            return of_kind(failed_open_kind(error));
        }
        if (last) return waves::classify_opened(std::move(opened));
        dirs.push_back(std::move(opened));
    }
    // The name ends at a folder (the folder itself, or "sub/.."): nothing to read.
    return of_kind(InputFile::Missing);
}

// The open of `relative` (no ".." above the folder) beneath the folder open as `folder_fd`, whose
// canonical path is `folder`; throws the open error of `name` when it leads outside.
OpenedInput open_beneath(int folder_fd, const fs::path& folder, const fs::path& relative,
                         const std::string& name, bool use_openat2) {
    if (use_openat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(kReadFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return waves::classify_opened(FileDescriptor(static_cast<int>(fd)));
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == EACCES) {
            return of_kind(failed_open_kind(error));
        }
        // EXDEV: a link leads out of the folder, or is absolute (which may still lead inside);
        // ENOSYS or EPERM: no openat2 here; EAGAIN: a rename raced a "..". The walk decides.
    }
    return walk_beneath(folder_fd, folder, relative, name);
}

}  // namespace

PathResolver confine_to(const fs::path& folder, bool use_openat2) {
    std::error_code error;
    fs::path base = fs::canonical(folder, error);
    if (error) base = fs::absolute(folder).lexically_normal();
    auto folder_fd =
        std::make_shared<FileDescriptor>(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return [base, folder_fd, use_openat2](const std::string& name) -> OpenedInput {
        const fs::path given(name);
        if (name.empty() || given.is_absolute() || given.has_root_name()) throw_open_error(name);
        // The folder is canonical: a ".." over its own components is the real parent.
        const fs::path joined = (base / given).lexically_normal();
        if (!inside(base, joined)) throw_open_error(name);
        if (!folder_fd->valid()) return of_kind(InputFile::NotOpenable);
        const fs::path relative = joined.lexically_relative(base);
        // (The folder itself: "." is what the empty name would be.)
        return open_beneath(folder_fd->get(), base, relative.empty() ? fs::path(".") : relative,
                            name, use_openat2);
    };
}

}  // namespace qvx::cmd
