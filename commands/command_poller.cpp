#include "commands/command_poller.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "commands/command_error.h"
#include "commands/text_lines.h"
#include "waveforms/wave_text.h"

namespace qvx::cmd {
namespace {

int remove_file(const char* path) {
    return std::remove(path) == 0 ? 0 : errno;
}

int rename_file(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? 0 : errno;
}

// The hidden name a command file is taken under, beside it.
std::string taken_name(const std::string& path) {
    const std::filesystem::path given(path);
    return (given.parent_path() / ("." + given.filename().string() + ".taken")).string();
}

// Clears a flag for the time of a scope.
class BusyScope {
  public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

CommandPoller::CommandPoller(std::string path, Remover remover, Renamer renamer)
    : path_(std::move(path)),
      taken_path_(taken_name(path_)),
      remover_(remover ? std::move(remover) : Remover(remove_file)),
      renamer_(renamer ? std::move(renamer) : Renamer(rename_file)) {}

bool CommandPoller::same(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

std::optional<TickResult> CommandPoller::tick() {
    if (busy_) return std::nullopt;
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        kept_.reset();
        return std::nullopt;
    }
    const Identity identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    if (kept_ && same(*kept_, identity)) return std::nullopt;
    kept_.reset();

    // The file is taken under a name of this program's own: a file renamed in under the command
    // file's name while this one is read stays for the next tick. Where it cannot be renamed (a
    // read-only folder) it is read and removed under its own name.
    std::string taken = taken_path_;
    if (const int error = renamer_(path_.c_str(), taken_path_.c_str()); error != 0) {
        if (error == ENOENT) return std::nullopt;  // gone meanwhile
        taken = path_;
    }

    BusyScope busy(busy_);
    TickResult result;
    std::string text;
    bool read = true;
    try {
        text = read_text_file(taken, kMaxCommandFileBytes);
    } catch (const CommandError& error) {
        // Told under the name the user wrote.
        read = false;
        result.file_error = error.code() == ErrorCode::FileOpen
                                ? waves::unable_to_open_message(path_)
                                : std::string(error.what());
    } catch (const std::bad_alloc&) {
        read = false;
        result.file_error = "Out of memory";
    }
    if (const int error = remover_(taken.c_str()); error != 0) {
        if (taken == path_) kept_ = identity;
        if (!result.file_error) {
            result.file_error = "Unable to delete file \"" + path_ + "\": " + std::strerror(error);
        }
    }
    if (read) result.outcome = interpreter_.run_file(text);
    if (!keep_storage_) interpreter_.release_storage();
    return result;
}

bool copy_example_script(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path source = fs::path(folder) / "test.txt";
    const fs::path target = fs::path(folder) / kCommandFile;
    const auto modified = fs::last_write_time(source, error);
    if (error) return false;
    if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) return false;
    fs::last_write_time(target, modified, error);
    return !error;
}

}  // namespace qvx::cmd
