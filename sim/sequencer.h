// Run and trigger logic of a simulated card, and what its sequencer plays.
//
// Start: RUN_HOLD high over four rising edges of RUN_STROBE, RUN_HOLD low, three more rising edges
// load the sequencer; it runs while it is loaded and RUN is set. Raising RUN_HOLD again holds it
// (a new start), clearing RUN stops it, and a later start needs the strobes again.
// Triggers: a rising edge of SOFT_TRIG while INT_TRIG is set is one software trigger; with the
// external input selected the edge is ignored. TRIG_REP_EN with INT_TRIG set runs the repetition
// timer: one trigger every Trig_Rate_Reg ticks of 60 MHz.
// Status: a rising edge of STATUS_RD queues one byte for the host, 0x77 running, 0x33 idle.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class CardFpga;

class Sequencer {
  public:
    // Every write of Ctrl_Reg, with the value before and after it.
    void ctrl_changed(std::uint32_t before, std::uint32_t after, std::deque<std::uint8_t>& to_host);
    void reset() { *this = Sequencer{}; }

    bool running() const { return running_; }
    bool loaded() const { return loaded_; }
    std::uint64_t starts() const { return starts_; }
    std::uint64_t soft_triggers() const { return soft_triggers_; }
    std::uint64_t ignored_soft_triggers() const { return ignored_soft_triggers_; }
    std::uint64_t status_requests() const { return status_requests_; }

  private:
    bool running_ = false;
    bool loaded_ = false;
    unsigned held_strobes_ = 0;
    unsigned free_strobes_ = 0;
    std::uint64_t starts_ = 0;
    std::uint64_t soft_triggers_ = 0;
    std::uint64_t ignored_soft_triggers_ = 0;
    std::uint64_t status_requests_ = 0;
};

// Triggers per second from the repetition timer; 0 when it is off, not the selected source, or
// has no period.
double repetition_rate(const CardFpga& card);

// One pass of the sequencer through the code list.
//
// Code i covers the blocks after code i-1's End_Block up to its own (code 0 from block 0); a code
// whose End_Block is not above the previous one covers none. A code plays its blocks Loop_Count
// times, except after a code with Trig_Next: then it waits for a trigger and plays as often as that
// code's Link_Count says. A Link_Count of 0xFFFF without Trig_Next sends the sequencer back to the
// first segment after the start pads, which ends the pass. Otherwise the pass ends with the code
// whose End_Block is the last block of Last_QDR_CNT, or before a zero code.
// Block k plays lane words 4k+2 to 4k+5: the output runs two words behind the memory address, so
// the first two words of the start pad fill the pipeline.
struct PlayStep {
    std::uint32_t first_block = 0;
    std::uint32_t last_block = 0;  // below first_block when the code covers no block
    std::uint32_t plays = 0;       // 0 and 0xFFFF: until stopped
    bool waits_for_trigger = false;
    bool empty() const { return last_block < first_block; }
};

struct Pass {
    std::vector<PlayStep> steps;  // one per code, in list order
    bool triggered = false;       // TRIG_MODE: each pass begins at a trigger
    bool loops_back = false;      // ended by a Link_Count of 0xFFFF
    bool reached_end_pad = false;
};

Pass one_pass(const CardFpga& card);

// First lane word that block k plays.
constexpr std::size_t first_word_of_block(std::uint32_t block) {
    return 4 * std::size_t{block} + 2;
}

// The samples of one channel that the pass plays, each step repeated min(plays, max_plays) times
// (max_plays for a step that plays until stopped).
std::vector<std::uint16_t> render(const CardFpga& card, unsigned channel, const Pass& pass,
                                  std::uint32_t max_plays);

}  // namespace sim
