/*
 * Checks the flag-file helpers against the real file system: a flag is created empty, detected and
 * removed, an existing file keeps its content, and a failed creation throws AppError. The fixture
 * gives each test its own directory below the system temp path, while the last test touches no
 * files and pins the two file names.
 */
#include "app/running_flags.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_error.h"

namespace {

namespace fs = std::filesystem;

class RunningFlags : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qvx_flags_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run with the same seed and test name may have left files here, and a leftover flag
        // would fail the first check.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RunningFlags, CreatedEmptyAndRemoved) {
    const fs::path flag = dir_ / app::kGuiRunningFlag;
    EXPECT_FALSE(app::flag_exists(flag));
    app::create_flag(flag);
    ASSERT_TRUE(app::flag_exists(flag));
    EXPECT_EQ(fs::file_size(flag), 0u);
    app::remove_flag(flag);
    EXPECT_FALSE(fs::exists(flag));
    app::remove_flag(flag);  // absent: nothing to do
}

TEST_F(RunningFlags, ExistingFileIsLeftAsItIs) {
    const fs::path flag = dir_ / app::kCmdRunningFlag;
    std::ofstream(flag) << "left over";
    app::create_flag(flag);
    EXPECT_EQ(fs::file_size(flag), 9u);
}

TEST_F(RunningFlags, FailureToCreateIsAnError) {
    EXPECT_THROW(app::create_flag(dir_ / "missing" / app::kGuiRunningFlag), app::AppError);
    const fs::path directory = dir_ / app::kGuiRunningFlag;
    fs::create_directory(directory);
    // Something other than a file under the flag's name does not count as a flag.
    EXPECT_FALSE(app::flag_exists(directory));
    EXPECT_THROW(app::create_flag(directory), app::AppError);
}

TEST(RunningFlagNames, AreTheFilesOtherProgramsLookFor) {
    EXPECT_EQ(app::kGuiRunningFlag, "Qvx_GUI_Running.txt");
    EXPECT_EQ(app::kCmdRunningFlag, "Qvx_CMD_Running.txt");
}

}  // namespace
