/*
 * Maps the trigger mode to run-button actions and loop-list indexes without keeping state;
 * selecting a mode and picking a count share one timed rule.
 */
#include "app/trigger_mode.h"

namespace app {

RunAction run_action(TriggerMode mode, bool output_stopped) {
    RunAction action;
    action.external_source = mode == TriggerMode::External;
    // A stop click still carries the trigger source, while the start and both trigger flags stay
    // false.
    if (!output_stopped) return action;
    action.start = true;
    action.auto_trigger = mode == TriggerMode::AutoStart;
    action.timed_trigger = mode == TriggerMode::Timed;
    return action;
}

int loop_index_after_mode_selected(TriggerMode mode, int loop_index) {
    switch (mode) {
        case TriggerMode::AutoStart:
            return kEndlessLoopIndex;
        case TriggerMode::Timed:
            // Index 0 becomes 1 here; index 3 stays 3.
            return loop_index_after_pick(mode, loop_index);
        case TriggerMode::External:
            break;
    }
    return loop_index;
}

int loop_index_after_pick(TriggerMode mode, int loop_index) {
    if (mode == TriggerMode::Timed && loop_index == kEndlessLoopIndex) return kSingleLoopIndex;
    return loop_index;
}

}  // namespace app
