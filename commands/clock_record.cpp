/*
 * Keeps one atomic rate per card in a static table, so that threads record and read without a
 * lock.
 */
#include "commands/clock_record.h"

#include <array>
#include <atomic>

namespace qvx::cmd {
namespace {

constexpr std::int32_t kCards = 10;
// One slot more than cards, so the card number is the index; slot 0 is never recorded.
std::array<std::atomic<double>, kCards + 1> g_rates{};

bool valid(std::int32_t card) {
    return card >= 1 && card <= kCards;
}

}  // namespace

void record_clock(std::int32_t card, double rate) {
    if (valid(card) && rate > 0) g_rates[static_cast<std::size_t>(card)].store(rate);
}

double recorded_clock(std::int32_t card) {
    return valid(card) ? g_rates[static_cast<std::size_t>(card)].load() : 0.0;
}

void forget_clocks() {
    for (auto& rate : g_rates) rate.store(0.0);
}

}  // namespace qvx::cmd
