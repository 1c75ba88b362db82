/*
 * Rebuilds the synthesiser's serial words from successive control values and works out frequencies
 * on demand from the latched registers, so no derived value can go stale.
 */
#include "sim/synth_model.h"

namespace sim {

void SynthModel::ctrl_written(std::uint32_t ctrl) {
    // Bits that were 0 and are now 1; holding a line high therefore clocks nothing twice.
    const std::uint32_t rising = ctrl & ~ctrl_;
    ctrl_ = ctrl;
    if (rising & kSynClk) {
        shift_ = (shift_ << 1) | ((ctrl & kSynData) ? 1u : 0u);
        ++bits_;
    }
    // Latching a shift register that took no new bit would load the same word again: no change.
    if ((rising & kSynLe) && bits_ > 0) {
        if (bits_ != 32) ++malformed_;
        bits_ = 0;
        latched_.push_back(shift_);
        // A word ending in 6 or 7 stays in the history but changes no register.
        const unsigned target = shift_ & 7;
        if (target < regs_.size()) regs_[target] = shift_;
    }
}

void SynthModel::clear_history() {
    latched_.clear();
    malformed_ = 0;
}

double SynthModel::reference_hz() const {
    return external_reference() ? kExternalReferenceHz : kInternalReferenceHz;
}

double SynthModel::phase_detector_hz() const {
    return r_divider() == 0 ? 0.0 : reference_hz() / r_divider();
}

double SynthModel::vco_hz() const {
    const double fraction = mod() == 0 ? 0.0 : static_cast<double>(frac()) / mod();
    return (fraction + int_part()) * phase_detector_hz();
}

double SynthModel::sample_clock_hz() const {
    return vco_hz() / static_cast<double>(1u << div());
}

bool SynthModel::locked() const {
    const double vco = vco_hz();
    // Exact comparison works because 50 MHz / 5 and 10 MHz / 1 both give exactly 10 MHz.
    return phase_detector_hz() == kPhaseDetectorHz && vco >= kVcoMinHz && vco <= kVcoMaxHz;
}

}  // namespace sim
