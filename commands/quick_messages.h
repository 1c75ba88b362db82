// The messages the network thread answers itself when nothing of their connection waits or runs:
// those that read or change only the connection's own state and what the server keeps about the
// cards ("*IDN?" while the card list is known, "SYST:ERR?", "*STB?", "*ESR?" ...). They call no
// driver function, so they cannot wait behind a card, and they save two crossings between
// threads each.
#pragma once

#include "commands/card_catalog.h"
#include "commands/instrument_messages.h"

namespace qvx::cmd {

// True when every unit of the message is of that kind (a message with a block, a command-file
// line, a syntax error or a header not known is not).
bool answers_at_once(const Session& session, const ReadEvent& event, const CardCatalog& cards);

}  // namespace qvx::cmd
