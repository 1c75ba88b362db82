// The card's clock synthesiser: its serial line in Ctrl_Reg and the words that set the sample
// clock. Quorvex_SetClkRate and Quorvex_Ext10MHz (exported, declared in quorvex_api.h) live in
// clock_synth.cpp as well.
#pragma once

#include <array>
#include <cstdint>

namespace qvx {

// Bit fields of the synthesiser words that a rate change rewrites.
constexpr std::uint32_t kSynthR4DivMask = 0x00700000;    // R4 bits 22..20
constexpr std::uint32_t kSynthR0IntMask = 0x7FFF8000;    // R0 bits 30..15
constexpr std::uint32_t kSynthFracModMask = 0x00007FF8;  // R0 FRAC / R1 MOD, bits 14..3

// The words that initialisation sends, in order (R5 first, R0 last), for the card's internal
// 50 MHz reference (R = 5, MOD = 40) and for an external 10 MHz reference (R = 1, MOD = 0). Both
// leave the VCO at 4.0 GHz and the sample clock at 2.0 GHz.
constexpr std::array<std::uint32_t, 6> kInitialSynthWordsInternal = {
    0x00400005, 0x619161DC, 0xE9000013, 0x00015E42, 0x80000141, 0x00C80000};
constexpr std::array<std::uint32_t, 6> kInitialSynthWordsExternal = {
    0x00400005, 0x619161DC, 0xE9000013, 0x00004E42, 0x80000001, 0x00C80000};

// Sends one 32-bit word over the serial line, most significant bit first: 100 read-modify-writes
// of Ctrl_Reg. Once every write was made, the word is kept in Synth_Shadow slot (word & 7); a word
// the synthesiser did not take in full leaves the slot as it was. Returns the first non-zero
// status of those writes (0 when all were sent).
// The caller holds the card's lock.
std::int32_t Synth_Write_Word(std::int32_t card, std::uint32_t word);

// The sample clock that the synthesiser words R0, R1 and R4 produce, in Hz; 0 when INT is 0 (the
// synthesiser was not set).
double synth_rate_of_words(std::uint32_t r0, std::uint32_t r1, std::uint32_t r4);

}  // namespace qvx
