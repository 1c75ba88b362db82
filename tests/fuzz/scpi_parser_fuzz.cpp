// libFuzzer target: the instrument server's program-message parser on any message, blocks
// included. The bytes are read by the message reader (which takes the blocks out of the text),
// then every unit of each message is parsed and matched against the command tree, and the card a
// message touches is worked out. Nothing may crash, every error must be a command error (-100 to
// -199), and the parser must end within as many units as the message has bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/command_error.h"
#include "commands/instrument_messages.h"
#include "commands/message_reader.h"
#include "commands/message_route.h"
#include "commands/scpi_command_table.h"
#include "commands/scpi_parser.h"

namespace {

using namespace qvx::cmd;

void parse(ReadEvent& event) {
    if (event.error != ErrorCode::None) return;
    for (const std::size_t at : event.block_at)
        if (at > event.text.size()) std::abort();
    MessageParser parser(event.text, event.block_at);
    ProgramUnit unit;
    std::vector<HeaderNode> path;
    std::size_t units = 0;
    try {
        while (parser.next(unit)) {
            if (++units > event.text.size() + event.block_count() + 1) std::abort();
            for (const ProgramDatum& datum : unit.data)
                if (datum.kind == DataKind::Block && datum.block >= event.block_count())
                    std::abort();
            if (const auto match = match_command(unit, path)) {
                if (!unit.common) {
                    path.assign(unit.nodes.begin(), unit.nodes.end());
                    if (!path.empty()) path.pop_back();
                }
            }
        }
    } catch (const CommandError& error) {
        const int code = static_cast<int>(error.code());
        if (code > -100 || code <= -200) std::abort();
    }
    Session session;
    const MessageRoute route = route_of(session, event);
    if (route.kind == MessageRoute::Kind::Card && (route.card < 1 || route.card > 10)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MessageReader reader(MessageLimits{4096, 4096});
    reader.feed({reinterpret_cast<const char*>(data), size},
                [](ReadEvent&& event) { parse(event); });
    const char end = '\n';
    reader.feed({&end, 1}, [](ReadEvent&& event) { parse(event); });
    return 0;
}
