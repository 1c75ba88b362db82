/*
 * Cuts the name from the program's path and tests it; a "quorvex" in a directory name must not
 * reach looks_for_cards.
 */
#include "app/program_identity.h"

namespace app {

std::string program_file_name(std::string_view full_path) {
    // Without a '/' the whole text is the name.
    const auto slash = full_path.rfind('/');
    return std::string(slash == std::string_view::npos ? full_path : full_path.substr(slash + 1));
}

bool looks_for_cards(std::string_view program_file_name) {
    return program_file_name.find("quorvex") != std::string_view::npos;
}

std::string window_caption(std::string_view full_path) {
    return "  " + std::string(full_path) + "  [ Experimental ]";
}

}  // namespace app
