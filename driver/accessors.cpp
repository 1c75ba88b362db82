/*
 * Answers callers from two sources: the state the driver keeps for each card, and limits computed
 * from the card model. The card readers share one order: check the card number, fetch the state,
 * take its lock, return a copy, so a number out of range never reaches card_state. The size limits
 * take no lock, since they depend on the model alone. The segment helpers convert between a span
 * and the integer address held in a TSegment, and the USB functions pass on what the d2xx layer
 * reports.
 */
#include "driver/accessors.h"

#include <algorithm>
#include <mutex>

#include "d2xx/d2xx.h"
#include "driver/clock_synth.h"
#include "driver/driver_state.h"
#include "driver/registers.h"
#include "driver/segments.h"

namespace qvx {
namespace {

CardModel model_of(bool thrx) {
    return thrx ? CardModel::OneChannel : CardModel::TwoChannel;
}

// The largest n whose download, pads included, ends within the sequencer's block numbers.
constexpr std::uint64_t largest_fitting(CardModel model) {
    // The last block of an empty download already accounts for the pads, so this counts the end
    // blocks still available. With 16 samples per block, 10 such blocks would give 159, one below
    // the full 160.
    const std::uint64_t blocks = kMaxEndBlock - download_last_block(model, 0) + 1;
    return blocks * samples_per_block(model) - 1;
}
// Ties the formula to download_last_block: if the padding or rounding there changes and the result
// no longer ends exactly on kMaxEndBlock, the build stops.
static_assert(download_last_block(CardModel::TwoChannel, largest_fitting(CardModel::TwoChannel)) ==
              kMaxEndBlock);
static_assert(download_last_block(CardModel::OneChannel, largest_fitting(CardModel::OneChannel)) ==
              kMaxEndBlock);

// The FTDI statuses the header names are the D2XX layer's.
constexpr bool same_status(int header, d2xx::FT_STATUS d2xx_layer) {
    return static_cast<d2xx::FT_STATUS>(header) == d2xx_layer;
}
static_assert(same_status(QVX_FT_OK, d2xx::FT_OK) &&
              same_status(QVX_FT_INVALID_HANDLE, d2xx::FT_INVALID_HANDLE) &&
              same_status(QVX_FT_DEVICE_NOT_OPENED, d2xx::FT_DEVICE_NOT_OPENED) &&
              same_status(QVX_FT_IO_ERROR, d2xx::FT_IO_ERROR) &&
              same_status(QVX_FT_INSUFFICIENT_RESOURCES, d2xx::FT_INSUFFICIENT_RESOURCES) &&
              same_status(QVX_FT_OTHER_ERROR, d2xx::FT_OTHER_ERROR));

}  // namespace

bool Is_Thrx_Card(std::int32_t card) {
    if (!valid_card_number(card)) return false;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.is_thrx;
}

bool Card_Held(std::int32_t card) {
    if (!valid_card_number(card)) return false;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.handle != nullptr;
}

bool Cal_Missing(std::int32_t card) {
    if (!valid_card_number(card)) return false;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.cal_missing;
}

std::uint32_t Reg_Shadow(std::int32_t card, unsigned reg) {
    if (!valid_card_number(card) || !has_shadow(reg)) return 0;
    // has_shadow has passed by now, so reg is a usable index into reg_shadow.
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    return c.reg_shadow[reg];
}

double Sample_Clock_Rate(std::int32_t card) {
    if (!valid_card_number(card)) return 0;
    CardState& c = card_state(card);
    std::scoped_lock lock(c.mutex);
    // The three words are read under one lock, so they belong to the same setting.
    return synth_rate_of_words(c.synth_shadow[0], c.synth_shadow[1], c.synth_shadow[4]);
}

std::uint64_t largest_single_download(bool thrx) {
    const CardModel model = model_of(thrx);
    return std::min<std::uint64_t>(max_single_samples(model), largest_fitting(model));
}

std::uint64_t largest_sequence(bool thrx) {
    return std::min<std::uint64_t>(kMaxSequenceSamples, largest_fitting(model_of(thrx)));
}

std::uint32_t samples_per_sequencer_block(bool thrx) {
    return samples_per_block(model_of(thrx));
}

bool describes_thraxel(std::string_view description) {
    // "Thrx" must lie wholly inside the cut, so it can start at index 23 at the latest; a shorter
    // description is searched whole.
    return description.substr(0, 27).find("Thrx") != std::string_view::npos;
}

TSegment make_segment(std::span<const std::uint16_t> samples, std::uint64_t loops,
                      std::uint64_t trig_wait) {
    return TSegment{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(samples.data())),
                    samples.size(), loops, trig_wait};
}

std::span<const std::uint16_t> segment_samples(const TSegment& segment) {
    const auto* first =
        reinterpret_cast<const std::uint16_t*>(static_cast<std::uintptr_t>(segment.Samples));
    return {first, static_cast<std::size_t>(segment.NumSamples)};
}

std::string usb_backend_line() {
    return d2xx::backend_line();
}

bool usb_backend_is_libftdi() {
    return d2xx::backend() == d2xx::Backend::Libftdi;
}

std::string usb_diagnostic() {
    return d2xx::diagnostic();
}

}  // namespace qvx
