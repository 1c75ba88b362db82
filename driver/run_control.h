// Run control and triggering: the start sequence of the sequencer, the trigger source, software
// triggers, the trigger repetition timer and the run status byte.
#pragma once

#include <cstdint>

namespace qvx {

// The repetition timer counts ticks of a 60 MHz clock; rates outside these bounds are refused.
constexpr float kMinTriggerRate = 20'000.0f;
constexpr float kMaxTriggerRate = 200'000.0f;
constexpr float kRepTicksPerSecond = 60'000'000.0f;

// Run status byte the card sends.
constexpr std::int32_t kStatusIdle = 0x33;
constexpr std::int32_t kStatusRunning = 0x77;

struct RepetitionSetting {
    std::uint32_t count;    // Trig_Rate_Reg: period in ticks
    std::int32_t achieved;  // whole triggers per second; 0 when the rate is refused
};

// The period count and achieved rate for a requested rate, in single precision.
RepetitionSetting repetition_setting(float rate);

// Quorvex_SoftTrigger, for callers that hold the card's lock.
std::int32_t soft_trigger(std::int32_t card);

}  // namespace qvx
