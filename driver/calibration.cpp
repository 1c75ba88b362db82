#include "driver/calibration.h"

#include <cstddef>

namespace qvx {
namespace {

constexpr std::uint64_t kDerivedStep = 100'000'000;
// The derived entries repeat the last four entries of a two-channel table (2.0 .. 1.7 GHz).
constexpr std::size_t kRepeatedEntries = 4;

// Table of the first row whose key equals the description exactly, or the default table.
template <typename Table>
const Table& find_table(std::span<const Cal_Row<Table>> rows, const Table& fallback,
                        std::string_view description, bool& missing) {
    for (const auto& row : rows) {
        if (row.key == description) return *row.table;
    }
    missing = true;
    return fallback;
}

// Adj of the first entry (frequency 0 skipped) at or below the rate; 0 when none applies.
template <typename List>
std::uint8_t adj_for_rate(const List& entries, double rate) {
    for (const auto& entry : entries) {
        if (entry.Freq == 0) continue;
        if (static_cast<double>(entry.Freq) <= rate) return entry.Adj;
    }
    return 0;
}

}  // namespace

TwoChannelWorkingList two_channel_working_list(const TWinAdjArray& table) {
    TwoChannelWorkingList list{};
    std::size_t n = 0;
    for (const auto& entry : table) list[n++] = entry;
    const std::size_t first_repeated = table.size() - kRepeatedEntries;
    for (std::size_t k = 0; n < list.size(); ++k, ++n) {
        list[n] = {list[n - 1].Freq - kDerivedStep,
                   table[first_repeated + k % kRepeatedEntries].Adj};
    }
    return list;
}

std::uint8_t lookup_adj(std::string_view description, double rate, bool one_channel,
                        bool& missing) {
    if (one_channel) {
        return adj_for_rate(find_table(thrx_cal_rows(), Thrx_Default_Table(), description, missing),
                            rate);
    }
    const auto& table =
        find_table(quorvex_cal_rows(), Quorvex_Default_Table(), description, missing);
    return adj_for_rate(two_channel_working_list(table), rate);
}

}  // namespace qvx
