// The table file in folders and files without write permission. Permissions do not bind root, so
// this program refuses to run as root: CTest runs it through tests/run_unprivileged.sh, which
// drops to an unprivileged user when it is started as root.
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "waveforms/segment_table.h"
#include "waveforms/segment_table_file.h"

namespace {

namespace fs = std::filesystem;
using namespace qvx::waves;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

SegmentTable some_table() {
    SegmentTable table = SegmentTable::initial();
    table.set_cell(kEnableColumn, 3, "x");
    table.set_cell(kEnableColumn, 4, "x");
    table.set_cell(kFileColumn, 3, "/data/wave.txt");
    table.set_cell(kLoopColumn, 3, "7");
    return table;
}

class ReadOnlyFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(::geteuid(), 0u) << "run through tests/run_unprivileged.sh: permissions do "
                                      "not bind root";
        char pattern[] = "/tmp/qvx_table_ro_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& entry : fs::directory_iterator(dir_))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    void lock_folder() { fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec); }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(dir_))
            list.push_back(entry.path().filename().string());
        return list;
    }
    fs::path dir_;
};

// The folder takes no new file, the file itself may be written: it is written in place.
TEST_F(ReadOnlyFolder, WritableFileIsWrittenInPlace) {
    const fs::path path = dir_ / "MSeg_Default.txt";
    write_all(path, std::string(5000, 'o'));  // longer than the table: the rest must go
    lock_folder();
    EXPECT_FALSE(write_segment_table_file(path.string(), some_table()).has_value());
    EXPECT_EQ(read_all(path), segment_table_xml(some_table()));
    SegmentTable table;
    ASSERT_TRUE(read_segment_table_file(path.string(), table).ok);
    EXPECT_EQ(table, some_table());
    EXPECT_EQ(names(), std::vector<std::string>{"MSeg_Default.txt"});
}

// Neither the folder nor the file may be written: an error, the old file as it was.
TEST_F(ReadOnlyFolder, ReadOnlyFileLeavesTheOldFile) {
    const fs::path path = dir_ / "table.txt";
    write_all(path, "old content");
    fs::permissions(path, fs::perms::owner_read);
    lock_folder();
    const auto error = write_segment_table_file(path.string(), some_table());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Unable to create file \"" + path.string() + "\"");
    EXPECT_EQ(read_all(path), "old content");
}

// No file yet in a folder that takes none: an error, nothing created.
TEST_F(ReadOnlyFolder, NewFileIsAnError) {
    const fs::path path = dir_ / "table.txt";
    lock_folder();
    const auto error = write_segment_table_file(path.string(), some_table());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Unable to create file \"" + path.string() + "\"");
    EXPECT_TRUE(names().empty());
}

// A read-only file in a writable folder: the atomic write would replace it, which the
// operator's read-only mark forbids.
TEST_F(ReadOnlyFolder, ReadOnlyFileInWritableFolderIsLeftAlone) {
    const fs::path path = dir_ / "table.txt";
    write_all(path, "old content");
    fs::permissions(path, fs::perms::owner_read);
    const auto error = write_segment_table_file(path.string(), some_table());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(read_all(path), "old content");
}

}  // namespace
