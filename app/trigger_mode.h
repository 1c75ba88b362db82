// The trigger mode of the single-segment page and what it means for the run button, the loop
// count and the trig-time list. Plain data and rules; the window reads its radio buttons into a
// TriggerMode and applies the results.
#pragma once

namespace app {

enum class TriggerMode { External, AutoStart, Timed };

// What one click of the run button does on the card and to the timed trigger.
struct RunAction {
    bool external_source = false;  // Quorvex_SelExtTrig(n, external_source), on every click
    bool start = false;            // true: Quorvex_Run; false: Quorvex_Stop
    bool auto_trigger = false;     // Quorvex_Run's software trigger at the start (auto-start)
    bool timed_trigger = false;    // Timer1 runs after the click
};

// The action of a click: a start when the run button offers "RUN" (the output is stopped), a
// stop otherwise.
RunAction run_action(TriggerMode mode, bool output_stopped);

// Index of the loop-count list: 0 is the item "0" (endless), 1 the item "1".
inline constexpr int kEndlessLoopIndex = 0;
inline constexpr int kSingleLoopIndex = 1;

// Loop-count index after the operator selects a trigger mode: auto-start plays endlessly, the
// timed trigger never keeps the endless count, the external trigger keeps the count.
int loop_index_after_mode_selected(TriggerMode mode, int loop_index);

// Loop-count index after the operator picks one: the timed trigger snaps "0" back to "1".
int loop_index_after_pick(TriggerMode mode, int loop_index);

// The trig-time list is used by the timed trigger only.
inline bool trig_time_enabled(TriggerMode mode) {
    return mode == TriggerMode::Timed;
}

}  // namespace app
