// One logical action on a card (a clock setting, a start, a software trigger, a download's
// register writes): its register writes are collected and go out as one USB transfer when the
// action ends, in the order they were made. Call sites stay one write per line:
//
//     Transaction action(card);
//     ctrl_set(card, RUN_HOLD);
//     ...
//     return action.commit();
//
// An action begun inside another one joins it; only the outermost sends. When a transfer of the
// action fails (or writes fewer bytes than asked), nothing more of it is sent, the register and
// synthesiser shadows go back to their values at its start, and commit() returns that status.
// An action left by an exception sends nothing more: the writes it had collected are dropped and
// the shadows go back as for a failed transfer.
// With batching off (QUORVEX_UNBATCHED=1) an action does nothing: every write is sent at once.
// The caller holds the card's lock.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"

namespace qvx {

class Transaction {
  public:
    explicit Transaction(std::int32_t card);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Ends the action: the outermost sends what is pending. Returns 0, or the status of the
    // action's failed transfer. A second call returns 0.
    std::int32_t commit();

  private:
    // Ends the action without sending (unwinding from an exception).
    void abandon();

    CardState* card_ = nullptr;
    std::int32_t number_ = 0;
    int exceptions_at_start_ = 0;  // std::uncaught_exceptions() when the action began
};

}  // namespace qvx
