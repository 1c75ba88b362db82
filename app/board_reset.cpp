/*
 * Holds one constant settings record per card model and answers the reset sequence's questions
 * from it. The two preset functions look only at a list's first item: one recognises the model's
 * own presets, the other those of the opposite model.
 */
#include "app/board_reset.h"

#include "cards/card_startup.h"
#include "driver/accessors.h"

namespace app {

const ModelSettings& model_settings(bool thrx) {
    // Function-local statics are built on the first call and last until the program ends, so
    // callers may keep the reference.
    static const ModelSettings kQuorvex{
        "Quorvex, 2-CH, 2.5 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)",
        " 1) Set D/A Clock Rate  (25 Mhz to 2.5 GHz) ",
        "Quorvex",
        {},
        true,
        179,
        qvx::cards::start_clock_rate(false),
        1,
        std::nullopt,
    };
    static const ModelSettings kThraxel{
        "Thraxel, 1-CH, 4.0 GS/sec, 12-bit Arbitrary Waveform Generator (64-bit)",
        " 1) Set D/A Clock Rate  (25 Mhz to 4.0 GHz) ",
        "Thraxel",
        {"4.000e9", "3.000e9"},
        false,
        232,
        qvx::cards::start_clock_rate(true),
        1,
        "3.000e9",
    };
    return thrx ? kThraxel : kQuorvex;
}

std::vector<std::string> selector_items(bool thrx) {
    std::vector<std::string> items;
    for (int i = 1; i <= kSelectorEntries; ++i) {
        items.push_back(std::string(model_settings(thrx).selector_name) + " # " +
                        std::to_string(i));
    }
    return items;
}

std::vector<std::string_view> presets_to_insert(bool thrx, std::string_view first_preset) {
    const auto& front = model_settings(thrx).front_presets;
    // The empty test comes first because front() on an empty vector is undefined. A Thraxel list
    // starting with "2.500e9" gets "4.000e9" and "3.000e9" in that order.
    if (front.empty() || first_preset == front.front()) return {};
    return front;
}

int presets_to_remove(bool thrx, std::string_view first_preset) {
    const auto& others = model_settings(!thrx).front_presets;
    // For a Quorvex, a list starting with "4.000e9" gives 2; for a Thraxel the result is 0, as the
    // Quorvex has no front presets.
    if (others.empty() || first_preset != others.front()) return 0;
    return static_cast<int>(others.size());
}

std::int32_t board_serial_number(std::string_view description) {
    const qvx::SerialParse parsed = qvx::parse_serial_number(description);
    return parsed.ok ? parsed.value : 0;
}

bool power_down_enabled(bool thrx, std::int32_t serial) {
    // The 0 of an unreadable serial number lies below both minimums, 179 and 232, so power-down
    // stays off.
    return serial >= model_settings(thrx).power_down_min_serial;
}

}  // namespace app
