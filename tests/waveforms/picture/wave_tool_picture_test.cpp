// quorvex-wave --png for either card model and any sample clock: the picture is the Preview's for
// channel 1 of that card after Make WFM (one band; the pads three sample blocks of the model), its
// time axis at the clock given.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cards/card_startup.h"
#include "waveforms/played_wave.h"
#include "waveforms/wave_picture.h"
#include "waveforms/wave_synth.h"

namespace qvx::waves {
namespace {

namespace fs = std::filesystem;

// The picture the Preview draws of Make WFM's samples on channel 1, pads at 2047.
QImage preview_of(const std::vector<std::uint16_t>& samples, bool one_channel, double clock_hz,
                  QSize size) {
    const TSegment segment = qvx::make_segment(samples, 1, 0);
    const DownloadRecord record{1, 1, {&segment, 1}, true, false, 2047, 2047, 0};
    const ChannelDownload download = channel_download(record, one_channel);
    const ChannelPicture channel{QStringLiteral("CH1"), download.wave.get(), *download.codes, {}};
    const int columns = picture_layout(size, 1).plots.front().width();
    return picture_image(size, {&channel, 1}, show_all(view_limits({&channel, 1}, columns)),
                         clock_hz);
}

TEST(WaveToolPicture, ModelAndClockChooseTheLayoutAndTheAxis) {
    std::string pattern = (fs::temp_directory_path() / "qvx_wave_picture_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path png = dir / "wave.png";
    const QSize size(640, 300);
    const std::vector<std::uint16_t> samples = make_waveform({WaveShape::Sine, 8, 256, {}});
    const struct {
        const char* arguments;
        bool one_channel;
        double clock_hz;
    } cases[] = {
        {"", false, cards::kQuorvexStartClock},
        {"--model quorvex", false, cards::kQuorvexStartClock},
        {"--model THRAXEL", true, cards::kThraxelStartClock},
        {"--model quorvex --clock 1e9", false, 1e9},
        {"--clock 2.5e9 --model Thraxel", true, 2.5e9},
        {"--clock 25000000", false, 25e6},
    };
    std::vector<QImage> pictures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(png);
        const std::string command = std::string("'") + QVX_WAVE_TOOL +
                                    "' --type sine --divisor 8 --size 256 --width 640 --height "
                                    "300 --png '" +
                                    png.string() + "' " + c.arguments + " 2>'" +
                                    (dir / "stderr").string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QImage drawn =
            QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
        const QImage expected = preview_of(samples, c.one_channel, c.clock_hz, size);
        EXPECT_EQ(drawn, expected);
        pictures.push_back(drawn);
    }
    // The model and the clock each change the picture.
    EXPECT_NE(pictures[0], pictures[2]);
    EXPECT_NE(pictures[0], pictures[3]);
    EXPECT_EQ(pictures[0], pictures[1]);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qvx::waves
