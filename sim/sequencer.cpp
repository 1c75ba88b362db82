/*
 * Follows the edges of Ctrl_Reg to start and stop the run, count software triggers and answer
 * status requests, and works out from the card's registers and memory what a pass plays. These two
 * halves share no state: one_pass and render read the card alone, so they give a result whether or
 * not the sequencer runs. one_pass turns the code list into steps, and render turns those steps
 * into samples.
 */
#include "sim/sequencer.h"

#include <algorithm>

#include "sim/card_fpga.h"

namespace sim {
namespace {

constexpr std::uint32_t kTrigRepEn = 1u << 2;
constexpr std::uint32_t kStatusRd = 1u << 3;
constexpr std::uint32_t kSoftTrig = 1u << 16;
constexpr std::uint32_t kIntTrig = 1u << 17;
constexpr std::uint32_t kRun = 1u << 19;
constexpr std::uint32_t kRunHold = 1u << 20;
constexpr std::uint32_t kRunStrobe = 1u << 21;
constexpr std::uint32_t kTrigMode = 1u << 22;

constexpr unsigned kCtrlReg = 3;
constexpr unsigned kLastQdrCnt = 4;
constexpr unsigned kTrigRateReg = 8;

constexpr unsigned kHeldStrobes = 4;
constexpr unsigned kFreeStrobes = 3;
constexpr std::uint8_t kStatusRunning = 0x77;
constexpr std::uint8_t kStatusIdle = 0x33;
constexpr double kRepTicksPerSecond = 60e6;

bool rose(std::uint32_t before, std::uint32_t after, std::uint32_t bit) {
    return !(before & bit) && (after & bit);
}

struct Code {
    std::uint32_t end_block;
    std::uint32_t loop_count;
    std::uint32_t link_count;
    bool trig_next;
};

// From the low end: End_Block in bits 0-18, Loop_Count in 19-34, Link_Count in 35-50 and Trig_Next
// in bit 51.
Code decode(std::uint64_t code) {
    return {static_cast<std::uint32_t>(code & 0x7FFFF),
            static_cast<std::uint32_t>((code >> 19) & 0xFFFF),
            static_cast<std::uint32_t>((code >> 35) & 0xFFFF), ((code >> 51) & 1) != 0};
}

}  // namespace

void Sequencer::ctrl_changed(std::uint32_t before, std::uint32_t after,
                             std::deque<std::uint8_t>& to_host) {
    // Done before the strobe is looked at, so a write that raises RUN_HOLD and RUN_STROBE together
    // counts as the first held strobe.
    if (rose(before, after, kRunHold)) {
        loaded_ = false;
        running_ = false;
        held_strobes_ = free_strobes_ = 0;
    }
    if (rose(before, after, kRunStrobe)) {
        if (after & kRunHold) {
            ++held_strobes_;
        } else if (held_strobes_ >= kHeldStrobes) {
            ++free_strobes_;
            if (free_strobes_ >= kFreeStrobes) loaded_ = true;
        }
    }
    // RUN is tested as a level, so it may be set before or after loading. While RUN has not yet
    // been set, writes without it leave a finished load in place.
    if (!(after & kRun)) {
        running_ = false;
        if (before & kRun) loaded_ = false;
    } else if (loaded_ && !running_) {
        running_ = true;
        ++starts_;
    }
    if (rose(before, after, kSoftTrig)) {
        if (after & kIntTrig) {
            ++soft_triggers_;
        } else {
            ++ignored_soft_triggers_;
        }
    }
    // Comes last, so a write that also starts or stops the run reports the new state.
    if (rose(before, after, kStatusRd)) {
        ++status_requests_;
        to_host.push_back(running_ ? kStatusRunning : kStatusIdle);
    }
}

double repetition_rate(const CardFpga& card) {
    const std::uint32_t ctrl = card.reg(kCtrlReg);
    const std::uint32_t count = card.reg(kTrigRateReg);
    if (!(ctrl & kTrigRepEn) || !(ctrl & kIntTrig) || count == 0) return 0.0;
    // Example: a count of 60000 gives 1000 triggers per second.
    return kRepTicksPerSecond / count;
}

Pass one_pass(const CardFpga& card) {
    Pass pass;
    pass.triggered = (card.reg(kCtrlReg) & kTrigMode) != 0;
    const std::uint32_t last_block = card.reg(kLastQdrCnt) & 0x7FFFF;
    const auto& codes = card.memory().codes();
    // Signed and 64 bits wide, so that -1 makes code 0 begin at block 0.
    std::int64_t previous_end = -1;
    for (std::size_t i = 0; i < codes.size() && codes[i] != 0; ++i) {
        const Code code = decode(codes[i]);
        PlayStep step;
        step.first_block = static_cast<std::uint32_t>(previous_end + 1);
        step.last_block = code.end_block;
        step.plays = code.loop_count;
        // The wait and the play count come from the previous code, and replace this code's own
        // Loop_Count.
        if (i > 0 && decode(codes[i - 1]).trig_next) {
            step.waits_for_trigger = true;
            step.plays = decode(codes[i - 1]).link_count;
        }
        pass.steps.push_back(step);
        // The maximum keeps a code without blocks from moving the position back: ends 5, 3, 9 give
        // blocks 0-5, none, and 6-9.
        previous_end = std::max<std::int64_t>(previous_end, code.end_block);
        if (code.link_count == 0xFFFF && !code.trig_next) {
            pass.loops_back = true;
            break;
        }
        // The first two codes cannot end the pass here, even when their End_Block matches.
        if (code.end_block == last_block && i >= 2) {
            pass.reached_end_pad = true;
            break;
        }
    }
    return pass;
}

std::vector<std::uint16_t> render(const CardFpga& card, unsigned channel, const Pass& pass,
                                  std::uint32_t max_plays) {
    std::vector<std::uint16_t> out;
    for (const PlayStep& step : pass.steps) {
        if (step.empty()) continue;
        // Blocks 2 to 3 take 8 words from word 10 on, that is words 10 to 17.
        const auto samples =
            card.memory().samples(channel, first_word_of_block(step.first_block),
                                  4 * std::size_t{step.last_block - step.first_block + 1});
        // An endless step is cut to max_plays, which keeps the output finite.
        const bool endless = step.plays == 0 || step.plays == 0xFFFF;
        const std::uint32_t plays = endless ? max_plays : std::min(step.plays, max_plays);
        for (std::uint32_t n = 0; n < plays; ++n)
            out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

}  // namespace sim
