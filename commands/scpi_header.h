// Headers of the instrument server's messages in the notation of test and measurement instruments:
// a pattern such as "SYSTem:ERRor[:NEXT]?" names each node in its long form with the short form in
// capitals; a header matches when each of its nodes is the short or the long form of the pattern's
// node (letter case ignored), optional nodes in brackets may be left out, and a leading ':' is
// allowed.
#pragma once

#include <string_view>

namespace qvx::cmd {

bool header_matches(std::string_view pattern, std::string_view header);

}  // namespace qvx::cmd
