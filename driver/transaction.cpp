#include "driver/transaction.h"

#include <exception>

#include "driver/usb_transport.h"

namespace qvx {

Transaction::Transaction(std::int32_t card)
    : number_(card), exceptions_at_start_(std::uncaught_exceptions()) {
    if (!batching_enabled() || card_open_status(card) != 0) return;
    card_ = &card_state(card);
    PendingWrites& p = card_->pending;
    if (p.depth++ == 0) {
        p.failure = 0;
        p.bytes.clear();
        p.reg_before = card_->reg_shadow;
        p.synth_before = card_->synth_shadow;
    }
}

Transaction::~Transaction() {
    if (std::uncaught_exceptions() > exceptions_at_start_) {
        abandon();
    } else {
        commit();
    }
}

void Transaction::abandon() {
    if (card_ == nullptr) return;
    CardState& c = *card_;
    card_ = nullptr;
    PendingWrites& p = c.pending;
    p.bytes.clear();
    if (--p.depth > 0) {
        // The action this one joined ends the same way: nothing more of it is sent.
        if (p.failure == 0) p.failure = QVX_INTERNAL_ERROR;
        return;
    }
    p.failure = 0;
    c.reg_shadow = p.reg_before;
    c.synth_shadow = p.synth_before;
}

std::int32_t Transaction::commit() {
    if (card_ == nullptr) return 0;
    CardState& c = *card_;
    card_ = nullptr;
    PendingWrites& p = c.pending;
    if (--p.depth > 0) return p.failure;
    // The card may have been closed inside the action (the handle is gone with its writes).
    const std::int32_t status = c.handle != nullptr ? USB_Flush(number_) : p.failure;
    p.bytes.clear();
    p.failure = 0;
    if (status != 0) {
        c.reg_shadow = p.reg_before;
        c.synth_shadow = p.synth_before;
    }
    return status;
}

}  // namespace qvx
