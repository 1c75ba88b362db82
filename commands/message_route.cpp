/*
 * Works out, without running anything, which card's queue a message belongs in and whether it may
 * be answered at once. Command-file lines are judged by their keyword and second token; other text
 * is parsed unit by unit, gathering the cards that units name or the one selected at that point.
 * Two different cards, or text that throws while parsed, widen the route to every card, whereas a
 * card number out of range adds none.
 */
#include "commands/message_route.h"

#include <cmath>

#include "commands/arguments.h"
#include "commands/line_tokens.h"
#include "commands/scpi_command_table.h"
#include "commands/scpi_parser.h"

namespace qvx::cmd {
namespace {

using Kind = MessageRoute::Kind;

// The cards a message names, gathered unit by unit.
class Cards {
  public:
    void add(std::int32_t card) {
        if (card < 1 || card > QVX_MAX_CARDS) {
            invalid_ = true;  // the executor reports it
            return;
        }
        // 0 stands for no card yet, so naming the same card again changes nothing: 2 and 2 give
        // card 2, while 2 and 3 give every card.
        if (card_ == 0)
            card_ = card;
        else if (card_ != card)
            every_ = true;
    }
    void every() { every_ = true; }
    MessageRoute route() const {
        if (every_) return {Kind::Every, 0};
        if (card_ != 0) return {Kind::Card, card_};
        (void)invalid_;
        return {};
    }

  private:
    std::int32_t card_ = 0;
    bool every_ = false;
    bool invalid_ = false;
};

// A whole number datum as a card number; 0 for anything else.
std::int32_t card_number(const ProgramDatum& datum) {
    if (datum.kind != DataKind::Number || !datum.suffix.empty()) return 0;
    // Tested before the rounding, so llround only gets a value in range and a NaN fails too. A
    // fraction inside the range is rounded: 1.5 gives card 2.
    if (!(datum.number >= 1 && datum.number <= QVX_MAX_CARDS)) return 0;
    return static_cast<std::int32_t>(std::llround(datum.number));
}

MessageRoute command_line_route(std::string_view text) {
    TokenList tokens;
    tokens.split(text);
    if (tokens.empty()) return {};
    const std::string& keyword = tokens[0];
    if (same_word(keyword, "dummy")) return {};
    if (same_word(keyword, "unload_api")) return {Kind::Every, 0};
    // Card 1 by default, or always: the older commands that name none.
    if (same_word(keyword, "Load") || same_word(keyword, "PWR_DWN") ||
        ((same_word(keyword, "Run") || same_word(keyword, "Stop")) && tokens.size() < 2))
        return {Kind::Card, 1};
    if (tokens.size() < 2) return {Kind::Every, 0};
    const auto card = parse_int32(tokens[1]);
    // A token that does not parse leaves the card undecided and takes the exclusive route; a
    // number out of range names no card at all.
    if (!card) return {Kind::Every, 0};
    if (*card < 1 || *card > QVX_MAX_CARDS) return {};
    return {Kind::Card, *card};
}

// Whether the network thread may run this unit: it calls no driver function.
bool runs_at_once(const ProgramUnit& unit, const ScpiMatch& match, std::int32_t selected,
                  const CardCatalog& known) {
    for (const std::int64_t suffix : match.suffixes)
        if (suffix < 1) return false;
    switch (match.command->op) {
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
            return true;
        case ScpiOp::InstSelect:
            // A card number the executor takes as it is; anything else it reports.
            return unit.query || (unit.data.size() == 1 && card_number(unit.data[0]) != 0);
        case ScpiOp::Idn:
            return known.info_known(selected);
        case ScpiOp::InstCount:
        case ScpiOp::CardCount:
            return known.count_known();
        default:
            return false;
    }
}

}  // namespace

MessageRoute route_of(const Session& session, const ReadEvent& event, const CardCatalog* known) {
    if (event.error != ErrorCode::None) return {};
    if (is_command_line(event.text)) return command_line_route(event.text);
    try {
        MessageParser parser(event.text, event.block_at);
        ProgramUnit unit;
        std::vector<HeaderNode> path;
        // A local copy: a select redirects the units after it and leaves the session as it is.
        // With card 1 in the session, a select of 2 and then a unit touching the selected card
        // give card 2; another such unit before the select makes it every card.
        std::int32_t selected = session.card;
        Cards cards;
        // Without a catalog this starts false and nothing turns it true again, which keeps the
        // dereference of known below valid.
        bool at_once = known != nullptr && !event.close && event.block_count() == 0;
        const auto route = [&] {
            MessageRoute r = cards.route();
            r.at_once = at_once;
            return r;
        };
        while (parser.next(unit)) {
            const auto match = match_command(unit, path);
            if (!match) {
                at_once = false;
                continue;
            }
            follow_header_path(path, unit, *match);
            if (at_once) at_once = runs_at_once(unit, *match, selected, *known);
            const ScpiCommand& command = *match->command;
            // The continue statements move on to the next unit, so the touch test after the switch
            // applies only to commands without a case here.
            switch (command.op) {
                case ScpiOp::InstSelect:
                    if (!unit.query && unit.data.size() == 1) {
                        const std::int32_t card = card_number(unit.data[0]);
                        // The selected card is unknown from here on, so the cards gathered so far
                        // decide; at_once keeps its default of false because the lambda is
                        // bypassed.
                        if (card == 0) return cards.route();
                        selected = card;
                    }
                    continue;
                case ScpiOp::Clock:
                case ScpiOp::RunStatus:
                    cards.add(unit.data.empty() ? selected : card_number(unit.data[0]));
                    continue;
                case ScpiOp::Wave:
                case ScpiOp::SegDownload:
                    // Without data this passes 0, which adds no card; the selected card does not
                    // stand in as it does above.
                    cards.add(unit.data.empty() ? 0 : card_number(unit.data[0]));
                    continue;
                default:
                    break;
            }
            if (command.touch == ScpiTouch::Every)
                cards.every();
            else if (command.touch == ScpiTouch::Card)
                cards.add(selected);
        }
        return route();
    } catch (const std::exception&) {
        return {Kind::Every, 0};
    }
}

}  // namespace qvx::cmd
