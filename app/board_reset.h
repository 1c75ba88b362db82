// What the board reset sequence changes on the window for each card model, and the board serial
// number that decides whether the power-down button may be used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/quorvex_api.h"

namespace app {

struct ModelSettings {
    std::string_view header;                      // caption of the model label
    std::string_view clock_group_caption;         // caption of the D/A clock group
    std::string_view selector_name;               // model name in the card selector's items
    std::vector<std::string_view> front_presets;  // clock presets put in front of the list
    bool channel2_enabled;                        // channel-2 choices of the waveform groups
    std::int32_t power_down_min_serial;           // smallest board serial number with power-down
    double clock_rate;                            // clock set on every card at initialisation
    int preset_index;                             // clock preset selected at initialisation
    std::optional<std::string_view> clock_texts;  // target and actual clock texts, if set
};

// Settings of the two-channel Quorvex (thrx false) or the one-channel Thraxel (thrx true).
const ModelSettings& model_settings(bool thrx);

// Number of entries of the card selector; it always lists all of them.
inline constexpr int kSelectorEntries = QVX_MAX_CARDS;

// The card selector's items, "<model> # 1" to "<model> # 10".
std::vector<std::string> selector_items(bool thrx);

// Clock presets to insert in front of a list whose first item is first_preset: none when the
// model has none or when they are already there (so that a second reset adds nothing).
std::vector<std::string_view> presets_to_insert(bool thrx, std::string_view first_preset);

// Number of clock presets to take from the front of a list whose first item is first_preset: the
// other model's front presets, left by an earlier reset with a card of that model as card 1.
int presets_to_remove(bool thrx, std::string_view first_preset);

// Board serial number carried by a card description. A description whose serial part is not a
// decimal number counts as 0, as does an empty one.
std::int32_t board_serial_number(std::string_view description);

// Whether the power-down button is enabled for a board of this model and serial number.
bool power_down_enabled(bool thrx, std::int32_t serial);

}  // namespace app
