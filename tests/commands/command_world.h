// Test world of the command-file tests: a working directory of the test's own (the command file,
// waveform files and segment lists land there) and three simulated two-channel cards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/quorvex_api.h"
#include "sim/sequencer.h"
#include "tests/driver/sim_cards.h"

namespace qvx::test {

inline constexpr const char* kThreeCards =
    "Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2,Quorvex_E_SN00220_M2";

class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvx_cmd_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDirectory() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Samples 0..n-1 of a recognisable pattern, written one per line.
inline std::vector<std::uint16_t> pattern(std::size_t n, std::uint16_t seed = 0) {
    std::vector<std::uint16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = static_cast<std::uint16_t>((i * 37 + seed * 101 + 5) % 4096);
    }
    return samples;
}
inline std::vector<std::uint16_t> write_wave(const std::filesystem::path& path, std::size_t n,
                                             std::uint16_t seed = 0) {
    const auto samples = pattern(n, seed);
    std::string text;
    for (const auto s : samples) text += std::to_string(s) + "\n";
    write_file(path, text);
    return samples;
}

// What reached the cards: the writes of each device and whether it is open.
struct Wire {
    std::vector<std::vector<std::vector<std::uint8_t>>> writes;
    std::vector<bool> open;
    friend bool operator==(const Wire&, const Wire&) = default;
};

// Fresh simulated cards, all three opened (log cleared), then `action`; `inspect` may look at the
// cards before they go away.
inline Wire record(const std::function<void()>& action,
                   const std::function<void(SimCards&)>& inspect = {}) {
    SimCards sim(kThreeCards);
    Quorvex_GetNumCards();
    for (std::int32_t card = 1; card <= 3; ++card) Quorvex_Open(card);
    for (std::size_t i = 0; i < 3; ++i) sim.device(i).clear_log();
    action();
    Wire wire;
    for (std::size_t i = 0; i < 3; ++i) {
        wire.writes.push_back(sim.device(i).writes());
        wire.open.push_back(sim.device(i).is_open());
    }
    if (inspect) inspect(sim);
    return wire;
}

inline bool nothing_written(const Wire& wire) {
    for (const auto& w : wire.writes) {
        if (!w.empty()) return false;
    }
    return true;
}

}  // namespace qvx::test
