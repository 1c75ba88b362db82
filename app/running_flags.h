// The running-flag files: empty files in the current working directory whose existence tells
// other programs that an instance runs in GUI or in command mode.
#pragma once

#include <filesystem>
#include <string_view>

namespace app {

inline constexpr std::string_view kGuiRunningFlag = "Qvx_GUI_Running.txt";
inline constexpr std::string_view kCmdRunningFlag = "Qvx_CMD_Running.txt";

// True when the flag file exists (a directory of that name is not a flag file).
bool flag_exists(const std::filesystem::path& file);

// Creates the flag file empty unless it exists; throws AppError when it cannot be created.
void create_flag(const std::filesystem::path& file);

// Deletes the flag file when it exists; throws AppError when it cannot be deleted.
void remove_flag(const std::filesystem::path& file);

}  // namespace app
