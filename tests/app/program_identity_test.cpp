/*
 * Checks how the program's file name is cut from its path and decides whether cards are searched
 * for, along with the caption, the command mode and tick differences.
 */
#include "app/program_identity.h"

#include <gtest/gtest.h>

#include "app/tick_count.h"

namespace {

TEST(ProgramIdentity, FileNameAndCardSearch) {
    const struct {
        const char* path;
        const char* name;
        bool looks;
    } cases[] = {
        {"/opt/bin/quorvex", "quorvex", true},
        {"/opt/quorvex/bin/awg", "awg", false},  // only the file name counts
        {"/opt/bin/Quorvex", "Quorvex", false},  // letter case is exact
        {"/opt/bin/my_quorvex_2", "my_quorvex_2", true},
        {"quorvex", "quorvex", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::program_file_name(c.path), c.name) << c.path;
        EXPECT_EQ(app::looks_for_cards(app::program_file_name(c.path)), c.looks) << c.path;
    }
}

TEST(ProgramIdentity, CaptionAndMode) {
    EXPECT_EQ(app::window_caption("/opt/bin/quorvex"), "  /opt/bin/quorvex  [ Experimental ]");
    EXPECT_FALSE(app::command_mode(0));
    EXPECT_TRUE(app::command_mode(1));
}

TEST(TickCount, ElapsedAcrossTheWrap) {
    EXPECT_EQ(app::elapsed_ms(10, 25), 15u);
    // Unsigned subtraction wraps modulo 2^32: 16 ticks to the wrap and 16 after it make 0x20.
    EXPECT_EQ(app::elapsed_ms(0xFFFFFFF0u, 0x10u), 0x20u);
}

}  // namespace
