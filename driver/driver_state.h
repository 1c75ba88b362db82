// Process-wide state of the driver: one instance serves every card, from load to unload.
// Only driver/ touches it; the application reads it through driver/accessors.h.
#pragma once

#include <array>
#include <cstdint>

#include "d2xx/d2xx_types.h"
#include "driver/quorvex_api.h"

namespace qvx {

constexpr int kMaxCards = 10;
constexpr int kNameLength = 64;
constexpr std::uint32_t kUnusedDeviceIndex = 99;

struct DriverState {
    // Card table (card numbers 1..10 map to index 0..9).
    std::array<char, kNameLength> card_name{};  // NUL-padded
    std::array<std::uint32_t, kMaxCards> dev_index{};
    int card_count = 0;
    std::array<d2xx::FT_HANDLE, kMaxCards> card_handle{};
    // The record is packed; the D2XX layer writes its DWORD fields through pointers, so they must
    // be aligned wherever the record lands in this struct.
    alignas(4) FT_Device_Info_Node dev_info{};
    bool is_thrx_card = false;
    // A write reached the card only in part: its stream is out of step until an FPGA reset.
    std::array<bool, kMaxCards> stream_out_of_step{};

    // Register shadows, indexed by register number 0..15 (only 0..8 and 15 are kept).
    std::array<std::uint32_t, 16> reg_shadow{};

    // Clock synthesiser.
    std::array<std::uint32_t, 8> synth_shadow{};
    bool ext_ref_selected = false;
    bool cal_missing = false;
};

// The one instance.
DriverState& state();

// Back to the state at load (used by tests; the shared library never calls it).
void reset_state();

// True when card is a usable table index (1..10).
inline bool valid_card_number(std::int64_t card) {
    return card >= 1 && card <= kMaxCards;
}

}  // namespace qvx
