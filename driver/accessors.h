// What code built together with the driver (the control application, the command-file and
// instrument servers, the waveform tools) may read of it besides the exported API: a card's model
// and state as the driver knows them, the driver's limits and rules that front ends check before
// they call, and the live USB backend. None of this is exported from the shared library.
//
// The card accessors take the card's lock, so they may be called from any thread, but never from
// inside a driver call. Front ends include this header and driver/quorvex_api.h, nothing else of
// driver/ or d2xx/.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/quorvex_api.h"
#include "driver/register_map.h"

namespace qvx {

// Model of the card as read when it was opened: true for the one-channel Thraxel. False for a card
// number outside 1..10 or a card not opened since load.
bool Is_Thrx_Card(std::int32_t card);

// True while this program holds the card's USB connection (opened and not closed since).
bool Card_Held(std::int32_t card);

// Set once a clock setting on this card found no calibration table for its description.
bool Cal_Missing(std::int32_t card);

// The value last written with success to a register (0..8 and 15) of this card; 0 for registers
// without a shadow and card numbers outside 1..10.
std::uint32_t Reg_Shadow(std::int32_t card, unsigned reg);

// The sample clock the card's synthesiser produces, in Hz, from the words it last took in full:
// (INT + FRAC / MOD) x 10 MHz / 2^DIV (both references run the phase detector at 10 MHz), the
// same value Quorvex_SetClkRate returned for it. Initialisation (Quorvex_Initialize,
// Quorvex_Ext10MHz) sets it back to 2.0 GHz. 0 for a card whose synthesiser has not been set since
// it was opened, or a card number outside 1..10.
double Sample_Clock_Rate(std::int32_t card);

// The most samples one download takes on a card of that model (thrx: the one-channel card), pads
// included in the sequencer's block numbers: the largest single segment, and the largest total of
// a sequence. Anything larger the driver refuses with QVX_BAD_ARGUMENT.
std::uint64_t largest_single_download(bool thrx);
std::uint64_t largest_sequence(bool thrx);
// Samples per sequencer block: a download or segment is played in whole blocks (16 samples on the
// two-channel card, 32 on the one-channel card).
std::uint32_t samples_per_sequencer_block(bool thrx);

// True when a card of this USB description is the one-channel Thraxel: "Thrx" within the
// description's first 27 characters, letter case significant. The driver decides the model of a
// card it opens by it.
bool describes_thraxel(std::string_view description);

// The segment record of a sequence for samples in the caller's memory, and the samples a record
// points to. The record refers to the samples; it does not own them.
TSegment make_segment(std::span<const std::uint16_t> samples, std::uint64_t loops,
                      std::uint64_t trig_wait);
std::span<const std::uint16_t> segment_samples(const TSegment& segment);

// Text of a fixed NUL-padded field of a card-details record, up to its first NUL.
std::string_view fixed_text(const char* field, std::size_t size);

// Serial number carried by a card description (Qvx_SerNum): the text after its first "SN" (or
// after its first character when it has none), the "_" and four characters after it taken out,
// up to two leading zeros dropped. ok is false when the digits left are not a decimal number. An
// empty description gives 0.
struct SerialParse {
    bool ok;
    std::int32_t value;
};
SerialParse parse_serial_number(std::string_view description);

// One line naming the live USB backend for the user ("" for the simulator and when none is live).
std::string usb_backend_line();
// True when the live USB backend is libftdi1, which detaches the kernel's serial driver from a
// bridge by itself.
bool usb_backend_is_libftdi();
// One line saying why no backend is available, or what stood in the way of the last contact with
// a bridge through libftdi1 (permission, kernel driver); "" when there is nothing to say.
std::string usb_diagnostic();

}  // namespace qvx
