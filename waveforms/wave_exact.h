// The test waveforms' sample values, one sample at a time, exactly as they are defined: in 80-bit
// extended arithmetic (x86-64 long double), every operation rounded in that format, with the C
// library's long double sine, arc sine, tangent and arc tangent.
//
// These are the definitions. The bulk synthesiser (wave_synth.h) gives the same values many
// times faster; anything that needs a single value, or a table of another period, uses these.
#pragma once

#include <cstdint>
#include <numbers>

namespace qvx::waves {

// The waveform types, by their index in the window's "Type" group.
enum class WaveShape : int { Sine = 0, Square = 1, Triangle = 2, Saw = 3 };

// π rounded to the 64-bit mantissa of the extended format.
inline constexpr long double kPi = std::numbers::pi_v<long double>;

// The angle of sample i in a period of `period` samples: 2π · i / P, evaluated as ((2π) · i) / P.
long double wave_angle(std::uint32_t i, long double period);
// The saw's tangent argument: π · i / P, evaluated as (π · i) / P.
long double saw_angle(std::uint32_t i, long double period);

// ⌈2047.5 · sin(a) + 2047.5⌉: 0..4095, 2048 at a = 0.
std::uint16_t sine_code(long double angle);
// ⌈arcsin(sin(a)) · 4094 / π⌉ + 2047: 0..4094, 2047 at a = 0.
std::uint16_t triangle_code(long double angle);
// ⌈arctan(tan(a)) · 4094 / π⌉ + 2047, with a = π · i / P (see saw_angle).
std::uint16_t saw_code(long double angle);

}  // namespace qvx::waves
