// quorvex-wave: writes the samples that "Make WFM" downloads for the given settings, one decimal
// value per line, so that other programs can use the same test waveforms.
//
//   quorvex-wave --type sine|square|triangle|saw --divisor N --size S [--freq-div F]
//                [--output FILE]
//                [--png FILE [--width W --height H] [--model quorvex|thraxel] [--clock RATE]]
//
// --png draws the waveform as the window's Preview page shows it after Make WFM on channel 1 of a
// card of the model given (default quorvex, the two-channel card; thraxel, the one-channel card,
// has sample blocks of 32 samples and so longer pads), pads at 2047, time at RATE samples per
// second (default the model's start-up clock: 2.0 GS/s, 3.0 GS/s), into a PNG image of W x H
// pixels (default 1200 x 480). No display is needed. With --png the samples are written only when
// --output is given.
//
// FILE is replaced through a temporary file beside it; a symlink's target is written, and a device
// or a FIFO is written to as it is.
//
// Exit status: 0 done, 2 bad arguments (one line on standard error, nothing written), 1 the
// output could not be written (a FILE is then left as it was).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include "cards/card_startup.h"
#include "driver/accessors.h"
#include "waveforms/float_text.h"
#include "waveforms/played_wave.h"
#include "waveforms/wave_picture.h"
#include "waveforms/wave_synth.h"

namespace {

using qvx::waves::WaveShape;

constexpr int kBadArguments = 2;
constexpr int kWriteFailed = 1;

int bad_arguments(std::string message) {
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    std::fprintf(stderr, "quorvex-wave: %s\n", message.c_str());
    return kBadArguments;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// One decimal value per line, LF, through a buffer of 1 MiB.
bool write_samples(int fd, std::span<const std::uint16_t> samples) {
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    std::vector<char> buffer(kBuffer);
    std::size_t used = 0;
    for (const std::uint16_t sample : samples) {
        if (kBuffer - used < 8) {
            if (!write_all(fd, buffer.data(), used)) return false;
            used = 0;
        }
        char* const end = std::to_chars(buffer.data() + used, buffer.data() + kBuffer, sample).ptr;
        *end = '\n';
        used = static_cast<std::size_t>(end + 1 - buffer.data());
    }
    return write_all(fd, buffer.data(), used);
}

int cannot_write(const std::string& path, int error) {
    std::fprintf(stderr, "quorvex-wave: cannot write \"%s\": %s\n", path.c_str(),
                 std::strerror(error));
    return kWriteFailed;
}

// The file a name stands for: a symlink followed to what it points to, link by link (relative
// targets from the link's folder), as far as 40 links.
std::string followed_links(std::string path) {
    for (int link = 0; link < 40; ++link) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
        target.resize(static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        if (target.front() != '/' && slash != std::string::npos) {
            target.insert(0, path, 0, slash + 1);
        }
        path = std::move(target);
    }
    return path;
}

// Writes a file's content into an open descriptor; false (errno set) when a write failed.
using Content = std::function<bool(int fd)>;

// A device or a FIFO is written as it is, never replaced.
int write_through(const std::string& path, const Content& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return cannot_write(path, errno);
    const bool written = content(fd);
    const int saved_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) return cannot_write(path, !written ? saved_errno : errno);
    return 0;
}

// Writes FILE through a temporary file beside it, renamed over it once complete; a symlink's
// target is what is written (the temporary file beside the target), a device or FIFO is written
// through.
int write_file(const std::string& name, const Content& content) {
    const std::string path = followed_links(name);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return write_through(path, content);
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return cannot_write(path, errno);
    const mode_t mask = ::umask(0);  // the mode a newly created file would get
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const bool written = content(fd);
    const int saved_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = !written ? saved_errno : errno;
        ::unlink(temporary.c_str());
        return cannot_write(path, error);
    }
    return 0;
}

int write_file(const std::string& name, std::span<const std::uint16_t> samples) {
    return write_file(name, [samples](int fd) { return write_samples(fd, samples); });
}

// The picture of the samples as Make WFM downloads them, written as --output writes its file.
// The card the picture shows channel 1 of, and its sample clock.
struct PictureCard {
    bool one_channel = false;
    double clock_hz = qvx::cards::kQuorvexStartClock;
};

int write_png(const std::string& path, std::span<const std::uint16_t> samples, int width,
              int height, const PictureCard& card) {
    // Painting text needs the GUI library's fonts, not a display. Its notes about the session
    // (no runtime folder and the like) are no concern of a picture.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) {
            std::fprintf(stderr, "quorvex-wave: %s\n", message.toLocal8Bit().constData());
        }
    });
    // The GUI library is given the program's name alone: the arguments are this tool's, never
    // options of the library (-platform, -platformpluginpath, ...).
    static char name[] = "quorvex-wave";
    static char* arguments[] = {name, nullptr};
    static int count = 1;
    const QGuiApplication gui(count, arguments);

    constexpr std::int32_t kPad = 2047;
    const TSegment segment = qvx::make_segment(samples, 1, 0);
    qvx::cards::DownloadRecord record;
    record.card = 1;
    record.channel = 1;
    record.segments = {&segment, 1};
    record.start_pad = kPad;
    record.end_pad = kPad;
    const qvx::waves::ChannelDownload download =
        qvx::waves::channel_download(record, card.one_channel);
    const qvx::waves::ChannelPicture channel{QStringLiteral("CH1"), download.wave.get(),
                                             *download.codes, std::nullopt};
    const QSize size(width, height);
    const int columns = qvx::waves::picture_layout(size, 1).plots.front().width();
    const qvx::waves::ViewWindow view =
        qvx::waves::show_all(qvx::waves::view_limits({&channel, 1}, columns));
    const QImage image = qvx::waves::picture_image(size, {&channel, 1}, view, card.clock_hz);

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "quorvex-wave: cannot write \"%s\": the image could not be encoded\n",
                     path.c_str());
        return kWriteFailed;
    }
    return write_file(path, [&png](int fd) {
        return write_all(fd, png.constData(), static_cast<std::size_t>(png.size()));
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Beyond a file size limit a write fails with EFBIG and is reported like any other failed
    // write, so that the temporary file is removed and the old file kept.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Writes the samples of a synthesised test waveform, one decimal value per line.",
                 "quorvex-wave"};
    const std::map<std::string, WaveShape> shapes{{"sine", WaveShape::Sine},
                                                  {"square", WaveShape::Square},
                                                  {"triangle", WaveShape::Triangle},
                                                  {"saw", WaveShape::Saw}};
    std::uint32_t divisor = 0;
    std::uint32_t size = 0;
    std::optional<std::string> freq_div_text;
    std::optional<std::string> output;

    std::string type;
    app.add_option("--type", type, "waveform type: sine, square, triangle or saw")
        ->required()
        ->check(CLI::IsMember({"sine", "square", "triangle", "saw"}));
    app.add_option("--divisor", divisor, "clock divisor N: 2, 4, 8, ..., 256")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                std::uint32_t n = 0;
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), n);
                const bool power_of_two = error == std::errc{} &&
                                          end == text.data() + text.size() && n >= 2 && n <= 256 &&
                                          (n & (n - 1)) == 0;
                return power_of_two ? std::string{}
                                    : "\"" + text + "\" is not a power of two from 2 to 256";
            },
            "POWER OF TWO 2..256"));
    app.add_option("--size", size, "number of samples S, 1 to 16,777,216")
        ->required()
        ->check(CLI::Range(std::uint32_t{1}, qvx::waves::kMaxWaveSize));
    app.add_option("--freq-div", freq_div_text,
                   "Freq_Div factor F (decimal, \".\" as point), applied when given");
    app.add_option("--output", output, "file to write (default: standard output)");
    std::optional<std::string> png;
    int width = 1200;
    int height = 480;
    auto* png_option = app.add_option(
        "--png", png,
        "draw the waveform into this PNG file (no display needed); the samples then go to "
        "--output only");
    app.add_option("--width", width, "width of the picture in pixels, 160 to 10000 (default 1200)")
        ->check(CLI::Range(160, 10000))
        ->needs(png_option);
    app.add_option("--height", height,
                   "height of the picture in pixels, 120 to 10000 (default 480)")
        ->check(CLI::Range(120, 10000))
        ->needs(png_option);

    std::string model = "quorvex";
    app.add_option("--model", model,
                   "card model the picture shows: quorvex (two channels, default) or thraxel (one "
                   "channel), any case")
        ->transform(CLI::IsMember({"quorvex", "thraxel"}, CLI::ignore_case))
        ->needs(png_option);
    std::optional<double> clock;
    app.add_option("--clock", clock,
                   "sample clock of the picture's time axis in S/s, e.g. 1e9 (default: the "
                   "model's start-up clock, 2.0e9 or 3.0e9)")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                const std::optional<double> rate = qvx::waves::parse_double(text);
                return rate && std::isfinite(*rate) && *rate > 0
                           ? std::string{}
                           : "\"" + text + "\" is not a sample rate above 0 in S/s";
            },
            "RATE"))
        ->needs(png_option);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return bad_arguments(error.what());
    }

    std::vector<std::uint16_t> samples;
    try {
        qvx::waves::WaveRequest request{shapes.at(type), divisor, size, std::nullopt};
        if (freq_div_text) request.freq_div = qvx::waves::float_of_text(*freq_div_text);
        samples = qvx::waves::make_waveform(request);
    } catch (const std::invalid_argument& error) {
        return bad_arguments(std::string("--freq-div: ") + error.what());
    }

    if (png) {
        if (output) {
            if (const int status = write_file(*output, samples)) return status;
        }
        PictureCard card;
        card.one_channel = model == "thraxel";
        card.clock_hz = clock.value_or(qvx::cards::start_clock_rate(card.one_channel));
        return write_png(*png, samples, width, height, card);
    }
    if (output) return write_file(*output, samples);
    if (!write_samples(STDOUT_FILENO, samples)) {
        std::fprintf(stderr, "quorvex-wave: cannot write the output: %s\n", std::strerror(errno));
        return kWriteFailed;
    }
    return 0;
}
