#include "sim/card_fpga.h"

#include <algorithm>

namespace sim {
namespace {
constexpr unsigned kEndAddrReg = 2;
constexpr unsigned kCtrlReg = 3;
constexpr unsigned kSegCodePort = 10;
constexpr unsigned kQdrPort = 11;
}  // namespace

CardFpga::CardFpga(bool one_channel) : one_channel_(one_channel), memory_(one_channel) {}

void CardFpga::reset() {
    regs_.fill(0);
    stage_ = Stage::Word;
    word_fill_ = 0;
    block_.clear();
    block_expected_ = 0;
    register_writes_ = 0;
    blocks_ = 0;
    stray_words_ = 0;
    synth_.ctrl_written(0);
    sequencer_.reset();  // the sample memory and the code list keep their contents
}

const std::vector<std::uint8_t>& CardFpga::last_block(unsigned destination) const {
    static const std::vector<std::uint8_t> none;
    if (destination == kSegCodePort) return last_blocks_[0];
    if (destination == kQdrPort) return last_blocks_[1];
    return none;
}

// A code stream carries End_Addr_Reg 32-bit words; a lane stream End_Addr_Reg 16-bit words
// followed by two filler bytes.
std::size_t CardFpga::block_length(unsigned destination) const {
    const std::size_t words = regs_[kEndAddrReg];
    return destination == kSegCodePort ? 4 * words : 2 * words + 2;
}

void CardFpga::receive(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (stage_ == Stage::Block) {
            const std::size_t take = std::min(block_expected_ - block_.size(), bytes.size() - i);
            block_.insert(block_.end(), bytes.begin() + i, bytes.begin() + i + take);
            i += take;
            if (block_.size() == block_expected_) {
                stage_ = Stage::Word;
                block_received(block_destination_, block_);
                block_.clear();
            }
            continue;
        }
        word_bytes_[word_fill_++] = bytes[i++];
        if (word_fill_ < 4) continue;
        word_fill_ = 0;
        const std::uint32_t word =
            std::uint32_t{word_bytes_[0]} | std::uint32_t{word_bytes_[1]} << 8 |
            std::uint32_t{word_bytes_[2]} << 16 | std::uint32_t{word_bytes_[3]} << 24;
        word_received(word);
    }
}

// Every transfer starts with a 32-bit word. A header has a destination in its top byte and zero
// below it; any other word is a value for Cmd_Reg, which takes no header.
void CardFpga::word_received(std::uint32_t word) {
    if (stage_ == Stage::RegisterValue) {
        stage_ = Stage::Word;
        write_register(pending_register_, word);
        return;
    }
    const unsigned destination = word >> 24;
    if ((word & 0x00FFFFFFu) != 0 || destination == 0) {
        write_register(0, word);
        return;
    }
    if (destination <= 9) {
        pending_register_ = destination;
        stage_ = Stage::RegisterValue;
        return;
    }
    if (destination == kSegCodePort || destination == kQdrPort) {
        block_destination_ = destination;
        block_expected_ = block_length(destination);
        block_.clear();
        block_.reserve(block_expected_);
        if (block_expected_ == 0) {
            block_received(destination, block_);
        } else {
            stage_ = Stage::Block;
        }
        return;
    }
    ++stray_words_;
}

void CardFpga::write_register(unsigned n, std::uint32_t value) {
    ++register_writes_;
    const std::uint32_t before = regs_[n];
    regs_[n] = value;
    if (n == kCtrlReg) ctrl_changed(before, value);
}

void CardFpga::ctrl_changed(std::uint32_t before, std::uint32_t after) {
    (void)before;
    synth_.ctrl_written(after);
    // Consumers of Ctrl_Reg edges (synthesiser serial line, run and trigger logic) hook in here.
    sequencer_.ctrl_changed(before, after, to_host_);
}

void CardFpga::block_received(unsigned destination, std::span<const std::uint8_t> payload) {
    ++blocks_;
    last_blocks_[destination == kSegCodePort ? 0 : 1].assign(payload.begin(), payload.end());
    // Consumers of block streams (segment code list, lane memory) hook in here.
    if (destination == kSegCodePort) {
        memory_.code_stream(payload);
    } else {
        memory_.lane_stream(regs_[kCtrlReg], payload);
    }
}

}  // namespace sim
