#include "app/trigger_mode.h"

#include <gtest/gtest.h>

namespace {

using app::TriggerMode;

TEST(TriggerMode, RunAction) {
    const struct {
        TriggerMode mode;
        bool stopped;
        app::RunAction expected;
    } cases[] = {
        // Start: the source on every click, the auto trigger and the timer by mode.
        {TriggerMode::AutoStart, true, {false, true, true, false}},
        {TriggerMode::External, true, {true, true, false, false}},
        {TriggerMode::Timed, true, {false, true, false, true}},
        // Stop: the source again, no start, the timed trigger ends in every mode.
        {TriggerMode::AutoStart, false, {false, false, false, false}},
        {TriggerMode::External, false, {true, false, false, false}},
        {TriggerMode::Timed, false, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " stopped=" << c.stopped);
        const app::RunAction got = app::run_action(c.mode, c.stopped);
        EXPECT_EQ(got.external_source, c.expected.external_source);
        EXPECT_EQ(got.start, c.expected.start);
        EXPECT_EQ(got.auto_trigger, c.expected.auto_trigger);
        EXPECT_EQ(got.timed_trigger, c.expected.timed_trigger);
    }
}

TEST(TriggerMode, LoopCountRules) {
    // Loop-count indices: 0 is "0" (endless), 1 is "1", 9 is "16".
    const struct {
        TriggerMode mode;
        int before;
        int after_mode_selected;
        int after_pick;
    } cases[] = {
        {TriggerMode::Timed, 0, 1, 1},      // timed never keeps the endless count
        {TriggerMode::Timed, 1, 1, 1},      //
        {TriggerMode::Timed, 9, 9, 9},      // other counts stay
        {TriggerMode::AutoStart, 9, 0, 9},  // auto-start plays endlessly; a later pick stays
        {TriggerMode::AutoStart, 0, 0, 0},  //
        {TriggerMode::External, 0, 0, 0},   // the external trigger keeps any count
        {TriggerMode::External, 4, 4, 4},   //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " from " << c.before);
        EXPECT_EQ(app::loop_index_after_mode_selected(c.mode, c.before), c.after_mode_selected);
        EXPECT_EQ(app::loop_index_after_pick(c.mode, c.before), c.after_pick);
    }
}

TEST(TriggerMode, TrigTimeOnlyForTheTimedTrigger) {
    EXPECT_TRUE(app::trig_time_enabled(TriggerMode::Timed));
    EXPECT_FALSE(app::trig_time_enabled(TriggerMode::AutoStart));
    EXPECT_FALSE(app::trig_time_enabled(TriggerMode::External));
}

}  // namespace
