// Which card a message will touch, so that the server can run it in that card's queue, and whether
// the network thread may answer it itself: a message whose every unit reads or changes only the
// connection's own state and what the server keeps about the cards ("*IDN?" while the card list
// is known, "SYST:ERR?", "*STB?", "*ESR?" ...) calls no driver function, so it cannot wait behind
// a card, and answered there it saves two crossings between threads.
#pragma once

#include <cstdint>

#include "commands/card_catalog.h"
#include "commands/instrument_messages.h"

namespace qvx::cmd {

struct MessageRoute {
    enum class Kind { None, Card, Every };  // no card / one card / every card (exclusive)
    Kind kind = Kind::None;
    std::int32_t card = 0;  // Kind::Card: 1..QVX_MAX_CARDS
    // The network thread may run it when nothing of its connection waits or runs (a message with
    // a block, a command-file line, a syntax error or a header not known is never).
    bool at_once = false;
};

// Which card a message will touch when it runs next on its connection (the session is as the
// connection's earlier messages left it: they have all finished). `at_once` is judged against
// `cards` (what the server keeps) and stays false without it.
MessageRoute route_of(const Session& session, const ReadEvent& event,
                      const CardCatalog* cards = nullptr);

}  // namespace qvx::cmd
