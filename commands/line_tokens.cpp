/*
 * Cuts a line into tokens held in strings that are kept from one split to the next; count_, not
 * the size of tokens_, tells how many belong to the current line.
 */
#include "commands/line_tokens.h"

namespace qvx::cmd {

std::string& TokenList::next() {
    if (count_ == tokens_.size()) tokens_.emplace_back();
    std::string& token = tokens_[count_++];
    token.clear();
    return token;
}

void TokenList::split(std::string_view line) {
    count_ = 0;
    std::size_t i = 0;
    const std::size_t end = line.size();
    while (true) {
        while (i < end && is_separator(line[i])) ++i;
        if (i == end) return;
        std::string& token = next();
        if (line[i] == '"') {
            // The token was added before its quote is skipped, so "" gives an empty token rather
            // than none, and "a ""b""" gives a "b".
            ++i;
            while (i < end) {
                if (line[i] == '"') {
                    if (i + 1 < end && line[i + 1] == '"') {
                        token.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;  // the closing quote
                    break;
                }
                token.push_back(line[i++]);
            }
        } else {
            const std::size_t start = i;
            while (i < end && !is_separator(line[i])) ++i;
            token.assign(line.substr(start, i - start));
        }
    }
}

}  // namespace qvx::cmd
