// The card's clock synthesiser as the simulated FPGA drives it: a 32-bit shift register fed by
// the serial line in Ctrl_Reg (data shifted in on the rising edge of SYN_CLK, the word latched on
// the rising edge of SYN_LE into the register its low three bits name), the registers R0..R5,
// and the sample clock they produce.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class SynthModel {
  public:
    // Ctrl_Reg bits the synthesiser and the DAC window logic look at.
    static constexpr std::uint32_t kSynClk = 0x00000010;
    static constexpr std::uint32_t kSynData = 0x00000020;
    static constexpr std::uint32_t kSynLe = 0x00000100;
    static constexpr std::uint32_t kExtRef = 0x00000400;

    static constexpr double kInternalReferenceHz = 50e6;
    static constexpr double kExternalReferenceHz = 10e6;
    static constexpr double kPhaseDetectorHz = 10e6;
    static constexpr double kVcoMinHz = 3.0e9;
    static constexpr double kVcoMaxHz = 6.01e9;

    // The FPGA drives a new Ctrl_Reg value (also 0 when the FPGA is reset).
    void ctrl_written(std::uint32_t ctrl);

    // Synthesiser register 0..5 as last latched (0 before any word).
    std::uint32_t reg(unsigned n) const { return n < regs_.size() ? regs_[n] : 0; }

    // Every word latched so far, in order, and the latches whose shift register did not hold
    // exactly 32 new bits (a broken serial sequence).
    const std::vector<std::uint32_t>& latched_words() const { return latched_; }
    std::uint64_t malformed_words() const { return malformed_; }
    void clear_history();

    // Fields of the registers.
    unsigned int_part() const { return (regs_[0] >> 15) & 0xFFFF; }
    unsigned frac() const { return (regs_[0] >> 3) & 0xFFF; }
    unsigned mod() const { return (regs_[1] >> 3) & 0xFFF; }
    unsigned r_divider() const { return (regs_[2] >> 14) & 0x3FF; }
    unsigned div() const { return (regs_[4] >> 20) & 0x7; }

    // Reference chosen by EXT_REF in the card's Ctrl_Reg.
    bool external_reference() const { return (ctrl_ & kExtRef) != 0; }
    double reference_hz() const;
    // Reference / R; 0 when R is 0.
    double phase_detector_hz() const;
    // Phase-detector frequency x (INT + FRAC/MOD), a MOD of 0 counting as no fraction.
    double vco_hz() const;
    // The sample clock: VCO / 2^DIV.
    double sample_clock_hz() const;
    // The loop locks when the phase detector runs at 10 MHz and the VCO is within its range.
    bool locked() const;

    // Window adjustment of the DAC channels (Ctrl_Reg bits 12-13 and 14-15).
    unsigned ch1_window() const { return (ctrl_ >> 12) & 3; }
    unsigned ch2_window() const { return (ctrl_ >> 14) & 3; }

  private:
    std::uint32_t ctrl_ = 0;
    std::uint32_t shift_ = 0;
    unsigned bits_ = 0;  // clocked in since the last latch
    std::array<std::uint32_t, 6> regs_{};
    std::vector<std::uint32_t> latched_;
    std::uint64_t malformed_ = 0;
};

}  // namespace sim
