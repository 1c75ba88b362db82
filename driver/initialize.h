// Card initialisation: the FPGA reset, the default registers and the synthesiser's start words.
#pragma once

#include <cstdint>

namespace qvx {

// Quorvex_Initialize for callers that hold the card's lock (Quorvex_Ext10MHz re-initialises the
// card for the reference it chose).
std::int32_t initialize(std::int32_t card);

}  // namespace qvx
