// The cards found, as the driver describes them, kept between questions. Listing the USB devices
// takes milliseconds on a real bus and the driver lists them again for every question about a
// card's details, so "*IDN?" and the catalog queries ask this list instead.
//
// The list is asked again when it can have changed: after a card was opened, closed, reset or
// powered down, after a driver call failed (an unplugged card fails its next call), and once it is
// older than its age limit, so that a card unplugged while nothing talks to it is gone from
// "*IDN?" within that time. A catalog that does not keep (the window, whose own buttons open and
// close the cards behind the server's back) asks the driver every time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "driver/quorvex_api.h"

namespace qvx::cmd {

// What the driver tells of a card found.
struct CardInfo {
    std::string description;
    std::string usb_serial;
    std::int32_t serial_number = 0;  // 0 when it cannot be read
};

class CardCatalog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultAge{1000};

    // Thread-safe; the driver is never called with the catalog's mutex held.
    std::int32_t count();
    // The details of card n (1..10); nullopt when the driver has none for that number.
    std::optional<CardInfo> info(std::int32_t card);

    // True when count() / info(card) answer without a driver call now.
    bool count_known() const;
    bool info_known(std::int32_t card) const;

    // The list may have changed: the next question asks the driver.
    void changed();

    // How long an answer is kept (0: asked every time); keep(false): never kept.
    void set_age(std::chrono::milliseconds age);
    void keep(bool on);

  private:
    struct Entry {
        bool known = false;
        std::optional<CardInfo> info;
    };
    bool fresh(Clock::time_point now) const;
    // Clears the answers once the list is older than its age (mutex held).
    void expire(Clock::time_point now);

    mutable std::mutex mutex_;
    bool keep_ = true;
    std::chrono::milliseconds age_ = kDefaultAge;
    std::uint64_t generation_ = 0;  // each change: answers asked before it are not kept
    Clock::time_point since_{};     // when the kept answers were first asked
    bool has_answers_ = false;
    std::optional<std::int32_t> count_;
    std::array<Entry, QVX_MAX_CARDS> cards_{};
};

}  // namespace qvx::cmd
