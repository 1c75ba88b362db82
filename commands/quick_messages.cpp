/*
 * Walks a message unit by unit without carrying out any of it, and says no at the first unit that
 * could need a card, a wait or an error report. It tracks the header path and the selected card as
 * running the units would leave them, since both decide how later units read. The session is only
 * read, so after a no the message can still be run from its start.
 */
#include "commands/quick_messages.h"

#include <cmath>
#include <vector>

#include "commands/scpi_command_table.h"
#include "commands/scpi_parser.h"

namespace qvx::cmd {

bool answers_at_once(const Session& session, const ReadEvent& event, const CardCatalog& cards) {
    if (event.error != ErrorCode::None || event.close || event.block_count() > 0) return false;
    if (is_command_line(event.text)) return false;
    try {
        MessageParser parser(event.text, event.block_at);
        ProgramUnit unit;
        std::vector<HeaderNode> path;
        // A working copy: in "INST 2;*IDN?" the second unit asks about card 2, while the session
        // still holds the old number.
        std::int32_t selected = session.card;
        while (parser.next(unit)) {
            const auto match = match_command(unit, path);
            if (!match) return false;
            follow_header_path(path, unit, *match);
            for (const std::int64_t suffix : match->suffixes)
                if (suffix < 1) return false;
            switch (match->command->op) {
                case ScpiOp::Cls:
                case ScpiOp::Ese:
                case ScpiOp::Esr:
                case ScpiOp::Opc:
                case ScpiOp::Sre:
                case ScpiOp::Stb:
                case ScpiOp::Wai:
                case ScpiOp::ErrorNext:
                case ScpiOp::ErrorCount:
                case ScpiOp::ErrorAll:
                case ScpiOp::Version:
                case ScpiOp::HelpHeaders:
                case ScpiOp::LockRequest:
                case ScpiOp::LockRelease:
                case ScpiOp::LockOwner:
                case ScpiOp::OperEnable:
                case ScpiOp::StatusPreset:
                    continue;
                case ScpiOp::InstSelect: {
                    if (unit.query) continue;
                    // A card number the executor takes as it is; anything else it reports.
                    if (unit.data.size() != 1) return false;
                    const ProgramDatum& datum = unit.data[0];
                    // The negated range test also refuses NaN, for which both comparisons are
                    // false, before the rounding below. A number such as 2.4 passes and selects
                    // card 2.
                    if (datum.kind != DataKind::Number || !datum.suffix.empty() ||
                        !(datum.number >= 1 && datum.number <= QVX_MAX_CARDS))
                        return false;
                    selected = static_cast<std::int32_t>(std::llround(datum.number));
                    continue;
                }
                case ScpiOp::Idn:
                    if (!cards.info_known(selected)) return false;
                    continue;
                case ScpiOp::InstCount:
                case ScpiOp::CardCount:
                    if (!cards.count_known()) return false;
                    continue;
                // An operation not listed above counts as one that may wait, so a new one stays
                // off this path until a case names it.
                default:
                    return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qvx::cmd
