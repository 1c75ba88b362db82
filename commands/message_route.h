// Which card a message will touch, so that the server can run it in that card's queue.
#pragma once

#include <cstdint>

#include "commands/instrument_messages.h"

namespace qvx::cmd {

struct MessageRoute {
    enum class Kind { None, Card, Every };  // no card / one card / every card (exclusive)
    Kind kind = Kind::None;
    std::int32_t card = 0;  // Kind::Card: 1..QVX_MAX_CARDS
};

// Which card a message will touch when it runs next on its connection (the session is as the
// connection's earlier messages left it: they have all finished).
MessageRoute route_of(const Session& session, const ReadEvent& event);

}  // namespace qvx::cmd
