// quorvex-wave run as another program runs it: its lines are the library's samples, and bad
// arguments end it with status 2, one line on standard error and nothing written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "waveforms/float_text.h"
#include "waveforms/wave_synth.h"

namespace qvx::waves {
namespace {

namespace fs = std::filesystem;

class QuorvexWave : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qvx_wave_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool with `arguments` (shell words) after the shell commands `before` (each
    // ending in "&&"); returns its exit status.
    int run(const std::string& arguments, const std::string& before = {}) {
        // As on a machine without a display.
        const std::string command =
            before + " env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + QVX_WAVE_TOOL +
            "' " + arguments + " >'" + (dir_ / "stdout").string() + "' 2>'" +
            (dir_ / "stderr").string() + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string out() { return read(dir_ / "stdout"); }
    std::string err() { return read(dir_ / "stderr"); }

    fs::path dir_;
};

std::string as_lines(const std::vector<std::uint16_t>& samples) {
    std::string text(samples.size() * 6, '\0');
    char* p = text.data();
    for (const auto v : samples) {
        p = std::to_chars(p, text.data() + text.size(), v).ptr;
        *p++ = '\n';
    }
    text.resize(static_cast<std::size_t>(p - text.data()));
    return text;
}

TEST_F(QuorvexWave, WritesTheLibrarysSamples) {
    struct Case {
        std::string arguments;
        WaveRequest request;
    } const cases[] = {
        {"--type sine --divisor 32 --size 128", {WaveShape::Sine, 32, 128, {}}},
        {"--type square --divisor 32 --size 80", {WaveShape::Square, 32, 80, {}}},
        {"--type triangle --divisor 2 --size 4096", {WaveShape::Triangle, 2, 4096, {}}},
        {"--type saw --divisor 256 --size 100000 --freq-div 1.05",
         {WaveShape::Saw, 256, 100000, *parse_float("1.05")}},
        {"--size 7 --freq-div ' 0.5' --divisor 4 --type sine",
         {WaveShape::Sine, 4, 7, *parse_float("0.5")}},
        {"--type sine --divisor 2 --size 1", {WaveShape::Sine, 2, 1, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(run(c.arguments), 0) << err();
        EXPECT_EQ(out(), as_lines(make_waveform(c.request)));
        EXPECT_EQ(err(), "");
    }
}

TEST_F(QuorvexWave, LargestSizeToAFile) {
    const fs::path file = dir_ / "wave.txt";
    ASSERT_EQ(run("--type triangle --divisor 64 --size 16777216 --output '" + file.string() + "'"),
              0)
        << err();
    EXPECT_EQ(out(), "");
    EXPECT_EQ(read(file), as_lines(make_waveform({WaveShape::Triangle, 64, 16'777'216, {}})));
}

TEST_F(QuorvexWave, BadArgumentsExitTwoAndWriteNothing) {
    struct Case {
        std::string arguments;
        std::string named;  // the argument the message names
    } const cases[] = {
        {"--divisor 32 --size 8", "--type"},
        {"--type sinus --divisor 32 --size 8", "--type"},
        {"--type sine --size 8", "--divisor"},
        {"--type sine --divisor 3 --size 8", "--divisor"},
        {"--type sine --divisor 1 --size 8", "--divisor"},
        {"--type sine --divisor 512 --size 8", "--divisor"},
        {"--type sine --divisor 32", "--size"},
        {"--type sine --divisor 32 --size 0", "--size"},
        {"--type sine --divisor 32 --size 16777217", "--size"},
        {"--type sine --divisor 32 --size -5", "--size"},
        {"--type sine --divisor 32 --size 8 --freq-div abc", "--freq-div"},
        {"--type sine --divisor 32 --size 8 --freq-div 0", "--freq-div"},
        {"--type sine --divisor 32 --size 8 --freq-div -1.05", "--freq-div"},
        {"--type sine --divisor 32 --size 8 --freq-div inf", "--freq-div"},
        {"--type sine --divisor 32 --size 8 --colour red", "--colour"},
        {"--type sine --divisor 32 --size 8 extra", "extra"},
        {"--type sine --divisor 32 --size 8 --png p.png --model thrax", "--model"},
        {"--type sine --divisor 32 --size 8 --model thraxel", "--model"},
        {"--type sine --divisor 32 --size 8 --png p.png --clock 0", "--clock"},
        {"--type sine --divisor 32 --size 8 --png p.png --clock -1e9", "--clock"},
        {"--type sine --divisor 32 --size 8 --png p.png --clock 2GS", "--clock"},
        {"--type sine --divisor 32 --size 8 --png p.png --clock inf", "--clock"},
        {"--type sine --divisor 32 --size 8 --png p.png --clock nan", "--clock"},
        {"--type sine --divisor 32 --size 8 --png p.png --clock 1e400", "--clock"},
        {"--type sine --divisor 32 --size 8 --clock 1e9", "--clock"},
    };
    const fs::path file = dir_ / "never.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(c.arguments + " --output '" + file.string() + "'"), 2);
        EXPECT_EQ(out(), "");
        const std::string message = err();
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_FALSE(fs::exists(file));
    }
    // Only the output file and the two captures: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
}

// --output names a symlink: the file it points to is written (the link stays a link, and no
// temporary file is left in either folder); a FIFO is written through, not replaced.
TEST_F(QuorvexWave, OutputWritesThroughSymlinksAndFifos) {
    const std::string expected = as_lines(make_waveform({WaveShape::Sine, 32, 128, {}}));
    fs::create_directory(dir_ / "data");
    fs::create_directory(dir_ / "links");
    std::ofstream(dir_ / "data" / "wave.txt") << "old\n";
    fs::create_symlink("../data/wave.txt", dir_ / "links" / "wave.txt");
    fs::create_symlink("../data/new.txt", dir_ / "links" / "dangling.txt");
    for (const char* name : {"wave.txt", "dangling.txt"}) {
        SCOPED_TRACE(name);
        const fs::path link = dir_ / "links" / name;
        ASSERT_EQ(run("--type sine --divisor 32 --size 128 --output '" + link.string() + "'"), 0)
            << err();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(read(fs::canonical(link)), expected);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator{}), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "links"), fs::directory_iterator{}), 2);

    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read(fifo); });  // the open waits for the writer
    const int status = run("--type sine --divisor 32 --size 128 --output '" + fifo.string() + "'");
    // Should the tool not have opened the FIFO, a reader still waiting gets an empty end.
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    reader.join();
    EXPECT_EQ(status, 0) << err();
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Width and height from a PNG file's header (signature, then the IHDR chunk).
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return std::pair{word(16), word(20)};
}

TEST_F(QuorvexWave, DrawsAPictureOfTheAskedSizeWithoutADisplay) {
    struct Case {
        std::string arguments;
        std::uint32_t width, height;
    } const cases[] = {
        {"--type sine --divisor 8 --size 4096", 1200, 480},
        {"--type square --divisor 256 --size 1048576 --width 640 --height 200", 640, 200},
        {"--height 1000 --type saw --divisor 2 --size 16 --width 161", 161, 1000},
    };
    const fs::path picture = dir_ / "wave.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(picture);
        ASSERT_EQ(run("--png '" + picture.string() + "' " + c.arguments), 0) << err();
        EXPECT_EQ(out(), "");  // the samples go to --output only
        EXPECT_EQ(png_size(read(picture)), std::pair(c.width, c.height));
    }
    // With --output as well: both files.
    const fs::path samples = dir_ / "wave.txt";
    ASSERT_EQ(run("--type sine --divisor 32 --size 128 --png '" + picture.string() +
                  "' --output '" + samples.string() + "'"),
              0);
    EXPECT_EQ(read(samples), as_lines(make_waveform({WaveShape::Sine, 32, 128, {}})));
    EXPECT_TRUE(png_size(read(picture)));
    // Only the pictures, the samples and the two captures: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 4);
}

TEST_F(QuorvexWave, RefusesPictureSizesItCannotDraw) {
    const fs::path picture = dir_ / "never.png";
    const std::string png = "--png '" + picture.string() + "'";
    const std::string cases[] = {png + " --width 100", png + " --height 0", png + " --width 10001",
                                 "--width 500"};
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(run("--type sine --divisor 8 --size 64 " + arguments), 2);
        EXPECT_FALSE(fs::exists(picture));
    }
}

// --png names a symlink: the picture goes to the file it points to, as --output writes samples.
TEST_F(QuorvexWave, PictureWritesThroughASymlink) {
    fs::create_directory(dir_ / "data");
    std::ofstream(dir_ / "data" / "wave.png") << "old";
    const fs::path link = dir_ / "wave.png";
    fs::create_symlink("data/wave.png", link);
    ASSERT_EQ(run("--type sine --divisor 8 --size 64 --width 300 --height 200 --png '" +
                  link.string() + "'"),
              0)
        << err();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(png_size(read(dir_ / "data" / "wave.png")), std::pair(300u, 200u));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator{}), 1);
}

TEST_F(QuorvexWave, APictureThatCannotBeWrittenLeavesNothing) {
    const fs::path folder = dir_ / "missing" / "wave.png";
    EXPECT_EQ(run("--type sine --divisor 8 --size 64 --png '" + folder.string() + "'"), 1);
    EXPECT_NE(err().find("cannot write"), std::string::npos);
}

// The tool's own arguments are never read by the GUI library as its options.
TEST_F(QuorvexWave, PictureArgumentsAreNotTheGuiLibrarys) {
    ASSERT_EQ(run("--type sine --divisor 8 --size 64 --png -platform --width 300",
                  "cd '" + dir_.string() + "' &&"),
              0)
        << err();
    EXPECT_EQ(png_size(read(dir_ / "-platform")), std::pair(300u, 480u));
}

// Under a file size limit the write fails: the old file stays, no temporary file is left, the
// tool says why and ends with status 1 (not by the limit's signal).
TEST_F(QuorvexWave, AFileSizeLimitLeavesTheOldFile) {
    const fs::path target = dir_ / "wave.out";
    const std::string cases[] = {
        "--type saw --divisor 2 --size 200000 --output '" + target.string() + "'",
        "--type saw --divisor 2 --size 200000 --width 4000 --height 3000 --png '" +
            target.string() + "'",
    };
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        std::ofstream(target) << "old";
        EXPECT_EQ(run(arguments, "ulimit -f 8 &&"), 1);
        EXPECT_NE(err().find("cannot write"), std::string::npos) << err();
        EXPECT_EQ(read(target), "old");
        // The old file and the two captures.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 3);
    }
}

}  // namespace
}  // namespace qvx::waves
