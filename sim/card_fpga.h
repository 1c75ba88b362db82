// The FPGA of a simulated card: decodes the host's byte stream into register writes and block
// streams, holds the registers and the bytes the card sends back to the host.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "sim/card_memory.h"
#include "sim/sequencer.h"
#include "sim/synth_model.h"

namespace sim {

class CardFpga {
  public:
    explicit CardFpga(bool one_channel);
    CardFpga(const CardFpga&) = delete;
    CardFpga& operator=(const CardFpga&) = delete;

    bool one_channel() const { return one_channel_; }

    // Bytes from the host, in order; a write may end anywhere inside a register write or block.
    void receive(std::span<const std::uint8_t> bytes);

    // The FPGA's reset line: registers to 0, stream decoder to its idle state.
    void reset();

    // Register n (0..9) as last written.
    std::uint32_t reg(unsigned n) const { return n < regs_.size() ? regs_[n] : 0; }

    // Bytes the card has queued for the host.
    std::deque<std::uint8_t>& to_host() { return to_host_; }

    // Number of register writes and blocks decoded since the last reset.
    std::uint64_t register_writes() const { return register_writes_; }
    std::uint64_t blocks() const { return blocks_; }

    // Stream words that the decoder could not place (a header for a destination without meaning).
    std::uint64_t stray_words() const { return stray_words_; }

    // The last complete block received for a destination (10 or 11), header stripped.
    const std::vector<std::uint8_t>& last_block(unsigned destination) const;

    // The clock synthesiser, driven by the serial line in Ctrl_Reg. It keeps its registers
    // across an FPGA reset.
    const SynthModel& synth() const { return synth_; }
    SynthModel& synth() { return synth_; }

    // Sample memory and code list; run and trigger logic.
    CardMemory& memory() { return memory_; }
    const CardMemory& memory() const { return memory_; }
    const Sequencer& sequencer() const { return sequencer_; }

  private:
    // A register write has been decoded; Ctrl_Reg changes are also reported as edges.
    void write_register(unsigned n, std::uint32_t value);
    void ctrl_changed(std::uint32_t before, std::uint32_t after);
    void block_received(unsigned destination, std::span<const std::uint8_t> payload);

    enum class Stage { Word, RegisterValue, Block };

    void word_received(std::uint32_t word);
    std::size_t block_length(unsigned destination) const;

    bool one_channel_;
    std::array<std::uint32_t, 10> regs_{};
    std::deque<std::uint8_t> to_host_;

    Stage stage_ = Stage::Word;
    std::array<std::uint8_t, 4> word_bytes_{};
    std::size_t word_fill_ = 0;
    unsigned pending_register_ = 0;
    unsigned block_destination_ = 0;
    std::vector<std::uint8_t> block_;
    std::size_t block_expected_ = 0;
    std::array<std::vector<std::uint8_t>, 2> last_blocks_;

    std::uint64_t register_writes_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t stray_words_ = 0;

    SynthModel synth_;
    CardMemory memory_;
    Sequencer sequencer_;
};

}  // namespace sim
