/*
 * Remembers the driver's answers about the number of cards and their details for a limited age. A
 * lookup first drops answers that are too old, then returns a kept one or asks the driver with the
 * mutex released. The new answer is stored only if the generation number has not moved meanwhile.
 * The shared state is guarded by the mutex, and all answers expire together.
 */
#include "commands/card_catalog.h"

#include <algorithm>

namespace qvx::cmd {
namespace {

std::optional<CardInfo> ask_driver(std::int32_t card) {
    FT_Device_Info_Node details{};
    if (Quorvex_GetCardDetails(card, &details) != 0) return std::nullopt;
    // Ends both texts inside their arrays, whatever the driver wrote, since the strings below are
    // built up to the first zero byte.
    details.Description[sizeof details.Description - 1] = '\0';
    details.SerialNumber[sizeof details.SerialNumber - 1] = '\0';
    const std::int32_t serial = Qvx_SerNum(card);
    return CardInfo{details.Description, details.SerialNumber,
                    serial == QVX_SERNUM_ERROR ? 0 : serial};
}

bool valid(std::int32_t card) {
    return card >= 1 && card <= QVX_MAX_CARDS;
}

}  // namespace

bool CardCatalog::fresh(Clock::time_point now) const {
    return keep_ && has_answers_ && now - since_ < age_;
}

// Call with the mutex held, as it clears the shared answers.
void CardCatalog::expire(Clock::time_point now) {
    if (has_answers_ && !fresh(now)) {
        has_answers_ = false;
        count_.reset();
        cards_.fill(Entry{});
    }
}

std::int32_t CardCatalog::count() {
    std::unique_lock lock(mutex_);
    const Clock::time_point asked = Clock::now();
    expire(asked);
    if (count_) return *count_;
    const std::uint64_t generation = generation_;
    // Released so that a slow driver call does not block other callers; two threads may therefore
    // ask the same question at once.
    lock.unlock();
    // A negative result counts as no cards.
    const std::int32_t value = std::max(Quorvex_GetNumCards(), 0);
    lock.lock();
    // A change while the driver was asked: this answer may be of before it.
    if (keep_ && generation == generation_) {
        // The age runs from the first answer's question and later answers do not extend it: with
        // an age of 1000 ms, a count asked at 0 and details asked at 900 both expire at 1000.
        if (!has_answers_) since_ = asked;
        has_answers_ = true;
        count_ = value;
    }
    return value;
}

std::optional<CardInfo> CardCatalog::info(std::int32_t card) {
    if (!valid(card)) return std::nullopt;
    std::unique_lock lock(mutex_);
    const Clock::time_point asked = Clock::now();
    expire(asked);
    if (const Entry& entry = cards_[static_cast<std::size_t>(card - 1)]; entry.known)
        return entry.info;
    const std::uint64_t generation = generation_;
    lock.unlock();
    std::optional<CardInfo> value = ask_driver(card);
    lock.lock();
    if (keep_ && generation == generation_) {
        if (!has_answers_) since_ = asked;
        has_answers_ = true;
        // A failed query is kept as well, known but without details, so it is not repeated until
        // the answers expire or are dropped.
        cards_[static_cast<std::size_t>(card - 1)] = Entry{true, value};
    }
    return value;
}

bool CardCatalog::count_known() const {
    std::scoped_lock lock(mutex_);
    return fresh(Clock::now()) && count_.has_value();
}

bool CardCatalog::info_known(std::int32_t card) const {
    if (!valid(card)) return false;
    std::scoped_lock lock(mutex_);
    // Tests the age without clearing anything, as the method is const, and does not ask the
    // driver.
    return fresh(Clock::now()) && cards_[static_cast<std::size_t>(card - 1)].known;
}

void CardCatalog::changed() {
    std::scoped_lock lock(mutex_);
    // Makes a lookup still waiting for the driver discard its answer instead of storing it; its
    // caller still receives the value.
    ++generation_;
    has_answers_ = false;
    count_.reset();
    cards_.fill(Entry{});
}

void CardCatalog::set_age(std::chrono::milliseconds age) {
    std::scoped_lock lock(mutex_);
    // Applies at once to the answers already kept, which are not dropped here.
    age_ = age;
}

void CardCatalog::keep(bool on) {
    std::scoped_lock lock(mutex_);
    keep_ = on;
    ++generation_;
    has_answers_ = false;
    count_.reset();
    cards_.fill(Entry{});
}

}  // namespace qvx::cmd
