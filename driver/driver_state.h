// State of the driver, from load to unload. The card table (name, device list, details) is shared
// by all cards and guarded by one mutex; everything else is kept per card number, with a mutex
// per card that serialises the calls on that card. Lock order: a card's mutex before the table's.
// Only driver/ touches it; the application reads it through driver/accessors.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "d2xx/d2xx_types.h"
#include "driver/quorvex_api.h"

namespace qvx {

constexpr int kMaxCards = QVX_MAX_CARDS;
constexpr int kNameLength = 64;
constexpr std::uint32_t kUnusedDeviceIndex = 99;

// Register shadows, indexed by register number 0..15 (only 0..8 and 15 are kept).
using RegShadows = std::array<std::uint32_t, 16>;
// Synthesiser shadows: slot i holds the last word sent whose bits 2..0 equal i.
using SynthShadows = std::array<std::uint32_t, 8>;

// The register writes of one action on a card, collected to go out as one USB transfer.
struct PendingWrites {
    std::vector<std::uint8_t> bytes;  // not yet sent; capacity kept between actions
    int depth = 0;                    // nested actions joined into the outermost one
    std::int32_t failure = 0;         // first failed transfer of the action; nothing more is sent
    RegShadows reg_before{};          // shadows when the action began, restored on failure
    SynthShadows synth_before{};
};

// One card number's state. Everything but the mutex and the handle is set back to its load value
// when the card is opened.
// The lane frame of a card's downloads, kept from one download to the next at the size of the
// largest so far (at most one full download's): a later download touches no fresh pages.
struct LaneBuffer {
    std::unique_ptr<std::uint16_t[]> words;
    std::size_t capacity = 0;  // words
};

struct CardState {
    std::mutex mutex;
    d2xx::FT_HANDLE handle = nullptr;
    bool is_thrx = false;  // one-channel Thraxel, from the description read at open
    RegShadows reg_shadow{};
    SynthShadows synth_shadow{};
    bool ext_ref_selected = false;
    bool cal_missing = false;
    // A write reached the card only in part: its stream is out of step until an FPGA reset (or
    // a new open); every write fails at once with FT_IO_ERROR meanwhile.
    bool out_of_step = false;
    PendingWrites pending;
    LaneBuffer lane_buffer;  // given back when the card is closed

    // Back to the values at load, except the mutex and the handle.
    void reset_settings();
};

struct DriverState {
    // Card table (card numbers 1..10 map to index 0..9), guarded by table_mutex.
    std::mutex table_mutex;
    std::array<char, kNameLength> card_name{};  // NUL-padded
    std::array<std::uint32_t, kMaxCards> dev_index{};
    int card_count = 0;
    // The record is packed; the D2XX layer writes its DWORD fields through pointers, so they must
    // be aligned wherever the record lands in this struct.
    alignas(4) FT_Device_Info_Node dev_info{};

    std::array<CardState, kMaxCards> cards;
};

// The one instance.
DriverState& state();

// Back to the state at load (used by tests while no driver call runs; the shared library never
// calls it).
void reset_state();

// True when card is a usable table index (1..10).
inline bool valid_card_number(std::int64_t card) {
    return card >= 1 && card <= kMaxCards;
}

// The state of a valid card number (1..10).
inline CardState& card_state(std::int64_t card) {
    return state().cards[static_cast<std::size_t>(card - 1)];
}

// Holds a card's mutex for one exported call; holds nothing for a number outside 1..10, which the
// call then refuses.
class CardLock {
  public:
    explicit CardLock(std::int64_t card) {
        if (valid_card_number(card)) lock_ = std::unique_lock(card_state(card).mutex);
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

// Holds the card table's mutex.
inline std::unique_lock<std::mutex> lock_table() {
    return std::unique_lock(state().table_mutex);
}

}  // namespace qvx
