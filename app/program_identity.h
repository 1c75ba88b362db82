// How the program recognises itself and its mode from its file path and command line.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The file name of the program: the part of its full path after the last '/'.
std::string program_file_name(std::string_view full_path);

// Cards are looked for only when the program's file name contains "quorvex" (letter case exact).
bool looks_for_cards(std::string_view program_file_name);

// Window caption: two spaces, the full path, two spaces and "[ Experimental ]".
std::string window_caption(std::string_view full_path);

// Any command-line argument (the program's own path not counted) selects command mode.
inline bool command_mode(int argument_count) {
    return argument_count > 0;
}

}  // namespace app
