// Splitting a command-file line (or a segment-list line) into tokens.
//
// Characters with codes up to 32 (blank, tab and the other control characters) separate tokens;
// a run of them is one separator, and leading and trailing ones are ignored. A token that begins
// with a double quote runs to the next lone double quote and loses both quotes: blanks inside it
// are kept and a doubled double quote stands for one. A quote that is never closed runs to the end
// of the line. The token after a closing quote starts at once, even without a separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvx::cmd {

// Tokens of one line, reusing the list's strings (no allocation once the list has grown).
class TokenList {
  public:
    void split(std::string_view line);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::string& operator[](std::size_t i) const { return tokens_[i]; }

  private:
    std::string& next();

    std::vector<std::string> tokens_;
    std::size_t count_ = 0;
};

// True for the characters that separate tokens.
constexpr bool is_separator(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace qvx::cmd
