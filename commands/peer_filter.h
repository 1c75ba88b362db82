// The peers a server on a non-loopback address takes: address ranges written as CIDR
// ("192.168.1.0/24", "10.0.0.7", "fd00::/8"); an IPv4 peer reached over IPv6 counts by its IPv4
// address.
#pragma once

#include <asio/ip/address.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace qvx::cmd {

struct AddressRange {
    asio::ip::address network;
    unsigned prefix = 0;  // leading bits that must be equal
};

// nullopt for a text that is no address range.
std::optional<AddressRange> parse_range(std::string_view text);

bool in_range(const AddressRange& range, const asio::ip::address& peer);

// True when the list is empty or one of its ranges holds the peer.
bool peer_allowed(const std::vector<AddressRange>& ranges, const asio::ip::address& peer);

}  // namespace qvx::cmd
