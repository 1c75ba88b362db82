// The poll of the command file: each tick takes "qvx_cmd.txt" when it is there by renaming it to a
// hidden name beside it (".qvx_cmd.txt.taken"), reads that, deletes that and runs the text. A file
// over kMaxCommandFileBytes is not read: the range error, and it is deleted all the same.
//
// A tick without a file costs one stat() and no allocation. A file that cannot be renamed and
// deleted (a read-only folder) is run once and reported; it is not run again
// until it changes (another inode, size, modification or status-change time) or goes away. A tick
// that comes while a file is still being executed further up the stack (a message box's event loop
// runs timers) does nothing, so that one file never starts inside another.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/interpreter.h"

namespace qvx::cmd {

inline constexpr std::string_view kCommandFile = "qvx_cmd.txt";
// A larger command file is refused unread with the range error (and removed).
inline constexpr std::uint64_t kMaxCommandFileBytes = std::uint64_t{64} << 20;

struct TickResult {
    FileOutcome outcome;
    // The file could not be read or could not be deleted: the text to report.
    std::optional<std::string> file_error;
};

class CommandPoller {
  public:
    // Deletes a file; returns 0 or the errno of the failure.
    using Remover = std::function<int(const char* path)>;
    // Renames a file; returns 0 or the errno of the failure.
    using Renamer = std::function<int(const char* from, const char* to)>;

    explicit CommandPoller(std::string path = std::string(kCommandFile), Remover remover = {},
                           Renamer renamer = {});

    // One tick: nullopt when no file was taken.
    std::optional<TickResult> tick();

    const std::string& path() const { return path_; }

    // The interpreter that runs the files. Its working storage is given back after each file
    // unless kept for the program's life.
    Interpreter& interpreter() { return interpreter_; }
    void keep_storage(bool keep) { keep_storage_ = keep; }

  private:
    struct Identity {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;  // status change: moves on every write, even one that keeps mtime
    };
    static bool same(const Identity& a, const Identity& b);

    std::string path_;
    std::string taken_path_;
    Remover remover_;
    Renamer renamer_;
    Interpreter interpreter_;
    bool keep_storage_ = false;
    bool busy_ = false;
    std::optional<Identity> kept_;  // a file that stayed after it was run
};

// Copies the example script "test.txt" to "qvx_cmd.txt" in a folder, overwriting it and keeping
// the script's modification time; false when it could not be copied.
bool copy_example_script(const std::string& folder = ".");

}  // namespace qvx::cmd
