// File names of socket clients: resolved and opened inside the server's folder in one step, so
// that no name swapped meanwhile can lead a read outside it.
#include "commands/path_confinement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "command_world.h"

namespace {

using namespace qvx::test;
namespace cmd = qvx::cmd;
namespace fs = std::filesystem;

// Each test runs with openat2 and with the walk that stands in for it where the kernel has none.
class PathConfinement : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Openers, PathConfinement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

bool same_file(const qvx::waves::OpenedInput& opened, const fs::path& path) {
    struct stat a {};
    struct stat b {};
    return opened.file.valid() && ::fstat(opened.file.get(), &a) == 0 &&
           ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// File names open inside the folder only; a link is followed while it stays inside.
TEST_P(PathConfinement, InsideTheFolderOnly) {
    using qvx::waves::InputFile;
    TempDirectory dir;
    fs::create_directory("inner");
    fs::create_directory("inner/sub");
    fs::create_directory("sub");
    write_file("inner/wave.txt", "1\n");
    TempDirectory outside;  // becomes the working directory; return to dir's folder
    write_file(outside.path() / "secret.txt", "secret\n");
    fs::create_symlink(outside.path() / "secret.txt", dir.path() / "inner/out.txt");
    fs::create_symlink("../../secret.txt", dir.path() / "inner/sub/up.txt");
    fs::create_symlink(outside.path(), dir.path() / "inner/outdir");
    fs::create_symlink(dir.path() / "inner/wave.txt", dir.path() / "inner/in.txt");
    fs::create_symlink("../wave.txt", dir.path() / "inner/sub/rel.txt");
    fs::create_symlink("sub", dir.path() / "inner/subdir");
    fs::create_symlink("gone.txt", dir.path() / "inner/dangling.txt");
    fs::create_symlink("loop.txt", dir.path() / "inner/loop.txt");
    const auto resolve = cmd::confine_to(dir.path() / "inner", GetParam());
    const fs::path wave = dir.path() / "inner/wave.txt";
    struct Row {
        std::string name;
        bool allowed;
        InputFile kind;
    };
    const Row rows[] = {
        {"wave.txt", true, InputFile::Regular},
        {"in.txt", true, InputFile::Regular},  // an absolute link that stays inside
        {"sub/rel.txt", true, InputFile::Regular},
        {"subdir/rel.txt", true, InputFile::Regular},
        {"./sub/../wave.txt", true, InputFile::Regular},
        {"../inner/wave.txt", true, InputFile::Regular},
        {"missing.txt", true, InputFile::Missing},
        {"dangling.txt", true, InputFile::Missing},
        {"sub", true, InputFile::Missing},  // a folder
        {"wave.txt/x", true, InputFile::Missing},
        {"loop.txt", true, InputFile::NotOpenable},
        {"/etc/passwd", false, InputFile::Missing},
        {(outside.path() / "secret.txt").string(), false, InputFile::Missing},
        {"../sub/x.txt", false, InputFile::Missing},
        {"..", false, InputFile::Missing},
        {"out.txt", false, InputFile::Missing},
        {"sub/up.txt", false, InputFile::Missing},
        {"outdir/secret.txt", false, InputFile::Missing},
        {"outdir/missing.txt", false, InputFile::Missing},
        {"", false, InputFile::Missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const qvx::waves::OpenedInput opened = resolve(row.name);
            EXPECT_TRUE(row.allowed);
            EXPECT_EQ(opened.kind, row.kind);
            if (row.kind == InputFile::Regular) {
                EXPECT_TRUE(same_file(opened, wave));
            }
        } catch (const cmd::CommandError& error) {
            EXPECT_FALSE(row.allowed);
            EXPECT_EQ(error.code(), cmd::ErrorCode::FileOpen);
            EXPECT_EQ(std::string(error.what()), "Unable to open file \"" + row.name + "\"");
        }
    }
}

// A thread swaps "wave.txt" of the folder, by atomic renames, between a regular waveform file and
// a symlink to a file outside the folder whose first line is no number (its text would be quoted
// in the error). Loads of that name run meanwhile: none may read the outside file.
TEST_P(PathConfinement, NameSwappedForASymlinkDuringLoadsNeverReadsOutside) {
    SimCards sim{kThreeCards};  // the loads reach no open card: their downloads are refused
    Quorvex_GetNumCards();
    TempDirectory outside;
    write_file("secret.txt", "OUTSIDE-SECRET\n");
    const fs::path secret = outside.path() / "secret.txt";
    TempDirectory dir;
    cmd::Interpreter interpreter;
    cmd::Interpreter::Rules rules;
    rules.resolve = cmd::confine_to(dir.path(), GetParam());
    const std::string refusal = "Unable to open file \"wave.txt\"";
    auto load = [&]() -> std::string {
        try {
            interpreter.run_line("Load wave.txt", rules);
            return "";
        } catch (const cmd::CommandError& error) {
            return error.what();
        }
    };
    // Each state on its own: the regular file is read, the symlink refused.
    write_file("wave.txt", "1\n2\n3\n");
    EXPECT_EQ(load(), "");
    fs::remove("wave.txt");
    fs::create_symlink(secret, "wave.txt");
    EXPECT_EQ(load(), refusal);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Bounded in count; the loads below end it sooner.
        for (int i = 0; i < 2'000'000 && !done.load(); ++i) {
            if (i % 2 == 0) {
                write_file("regular.tmp", "1\n2\n3\n");
                std::rename("regular.tmp", "wave.txt");
            } else {
                std::error_code ignored;
                fs::remove("link.tmp", ignored);
                fs::create_symlink(secret, "link.tmp", ignored);
                std::rename("link.tmp", "wave.txt");
            }
        }
    });
    std::string wrong;
    for (int attempt = 0; attempt < 3000 && wrong.empty(); ++attempt) {
        const std::string text = load();
        if (!text.empty() && text != refusal) wrong = text;
    }
    done = true;
    swapper.join();
    EXPECT_EQ(wrong, "");
}

}  // namespace
