/*
 * Decides whether a peer's address falls in a list of permitted ranges. parse_range turns an
 * address with an optional prefix length into a range, and in_range compares the leading bits of a
 * peer with it. Both sides go through plain(), so an IPv4 peer that arrives as a v4-mapped IPv6
 * address still meets IPv4 ranges.
 */
#include "commands/peer_filter.h"

#include <charconv>
#include <string>

namespace qvx::cmd {
namespace {

asio::ip::address plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

template <class Bytes>
bool prefix_equal(const Bytes& a, const Bytes& b, unsigned prefix) {
    for (std::size_t i = 0; i < a.size() && prefix > 0; ++i) {
        const unsigned bits = prefix >= 8 ? 8 : prefix;
        // The cast keeps the low eight bits: a prefix of 20 gives the masks FF, FF and, for its
        // last 4 bits, F0. A prefix of 0 compares nothing and matches.
        const auto mask = static_cast<unsigned char>(0xFF00u >> bits);
        if ((a[i] & mask) != (b[i] & mask)) return false;
        prefix -= bits;
    }
    return true;
}

}  // namespace

std::optional<AddressRange> parse_range(std::string_view text) {
    const std::size_t slash = text.find('/');
    std::error_code error;
    const auto address = asio::ip::make_address(std::string(text.substr(0, slash)), error);
    if (error) return std::nullopt;
    const unsigned most = address.is_v4() ? 32 : 128;
    unsigned prefix = most;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || result.ec != std::errc{} ||
            result.ptr != digits.data() + digits.size() || prefix > most)
            return std::nullopt;
    }
    // A mapped address loses its first 96 bits in plain(), so its prefix shrinks with it: 120
    // becomes 24, and 96 or less becomes 0.
    return AddressRange{plain(address), address.is_v6() && address.to_v6().is_v4_mapped()
                                            ? (prefix >= 96 ? prefix - 96 : 0)
                                            : prefix};
}

bool in_range(const AddressRange& range, const asio::ip::address& peer) {
    const asio::ip::address address = plain(peer);
    if (address.is_v4() != range.network.is_v4()) return false;
    if (address.is_v4())
        return prefix_equal(address.to_v4().to_bytes(), range.network.to_v4().to_bytes(),
                            range.prefix);
    return prefix_equal(address.to_v6().to_bytes(), range.network.to_v6().to_bytes(), range.prefix);
}

bool peer_allowed(const std::vector<AddressRange>& ranges, const asio::ip::address& peer) {
    // An empty list admits every peer; otherwise one matching range is enough.
    if (ranges.empty()) return true;
    for (const AddressRange& range : ranges) {
        if (in_range(range, peer)) return true;
    }
    return false;
}

}  // namespace qvx::cmd
