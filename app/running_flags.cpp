/*
 * Keeps marker files whose mere presence is the message; creating one that exists or removing one
 * that is absent changes nothing.
 */
#include "app/running_flags.h"

#include <fstream>
#include <system_error>

#include "app/app_error.h"

namespace app {

bool flag_exists(const std::filesystem::path& file) {
    std::error_code error;
    // With an error code passed in, a failed query does not throw; the returned status alone
    // decides.
    const auto status = std::filesystem::status(file, error);
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

void create_flag(const std::filesystem::path& file) {
    if (flag_exists(file)) return;
    // Opening for output is enough to create the file.
    std::ofstream out(file, std::ios::binary);
    if (!out) throw AppError("Unable to create file \"" + file.string() + "\"");
}

void remove_flag(const std::filesystem::path& file) {
    if (!flag_exists(file)) return;
    std::error_code error;
    if (!std::filesystem::remove(file, error)) {
        throw AppError("Unable to delete file \"" + file.string() + "\": " + error.message());
    }
}

}  // namespace app
