/*
 * Tests one header text against one pattern text, working on the characters without a parsed unit.
 * The '?' and a leading ':' are settled first, then the pattern is cut into nodes and the header
 * is eaten from the left, one node at a time.
 */
#include "commands/scpi_header.h"

#include <cstddef>
#include <vector>

#include "commands/arguments.h"

namespace qvx::cmd {
namespace {

// One node of a pattern: "ERRor" takes "ERR" and "ERROR".
bool node_matches(std::string_view node, std::string_view text) {
    // Ends at the first lower-case letter, so "ERRor" gives 3 and the short form "ERR".
    std::size_t capitals = 0;
    while (capitals < node.size() && !(node[capitals] >= 'a' && node[capitals] <= 'z')) ++capitals;
    return same_word(node, text) || same_word(node.substr(0, capitals), text);
}

struct Node {
    std::string_view name;
    bool optional;
};

std::vector<Node> pattern_nodes(std::string_view pattern) {
    std::vector<Node> nodes;
    std::size_t i = 0;
    while (i < pattern.size()) {
        bool optional = false;
        if (pattern[i] == '[') {
            optional = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ':') ++i;
        std::size_t end = i;
        while (end < pattern.size() && pattern[end] != ':' && pattern[end] != '[' &&
               pattern[end] != ']' && pattern[end] != '?')
            ++end;
        nodes.push_back({pattern.substr(i, end - i), optional});
        i = end;
        if (i < pattern.size() && pattern[i] == ']') ++i;
        if (i < pattern.size() && pattern[i] == '?') break;
    }
    return nodes;
}

// Tries an optional node as left out first, then as written. "SYST:ERR" against
// "SYSTem:ERRor[:NEXT]" uses SYST, then ":ERR", and matches with NEXT left out.
bool match_from(const std::vector<Node>& nodes, std::size_t n, std::string_view header) {
    if (n == nodes.size()) return header.empty();
    if (nodes[n].optional && match_from(nodes, n + 1, header)) return true;
    if (n > 0) {
        if (header.empty() || header.front() != ':') return false;
        header.remove_prefix(1);
    }
    // Without a further colon find gives npos, and the minimum turns that into the end of the
    // text.
    const std::size_t end = std::min(header.find(':'), header.size());
    return node_matches(nodes[n].name, header.substr(0, end)) &&
           match_from(nodes, n + 1, header.substr(end));
}

}  // namespace

bool header_matches(std::string_view pattern, std::string_view header) {
    const bool query = !pattern.empty() && pattern.back() == '?';
    // A query fits only a query pattern and a command only a command pattern.
    if (query != (!header.empty() && header.back() == '?')) return false;
    if (query) {
        pattern.remove_suffix(1);
        header.remove_suffix(1);
    }
    if (!pattern.empty() && pattern.front() == '*') return same_word(pattern, header);
    if (!header.empty() && header.front() == ':') header.remove_prefix(1);
    return match_from(pattern_nodes(pattern), 0, header);
}

}  // namespace qvx::cmd
