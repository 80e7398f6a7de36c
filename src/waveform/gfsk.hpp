#pragma once
// The Gaussian frequency pulse FT8 and FT4 send their tones with: a tone's
// frequency rises and falls through a Gaussian-filtered step spread over
// three symbols (bandwidth-time product 2 for FT8, 1 for FT4), so that a
// burst's phase between two symbols depends on both tones.  The receiver's
// coherent sums and its subtraction of decoded bursts rebuild the phase
// from it.
namespace vatel::waveform {

inline constexpr double kFt8PulseBt = 2.0;
inline constexpr double kFt4PulseBt = 1.0;

// The phase a pulse of one tone spacing (bandwidth-time product bt) has
// built up by x symbols after the start of its own symbol, in cycles: 0
// before x = -1, 1 after x = 2 (a tone spacing is one cycle a symbol).
double gfsk_pulse_cycles(double x, double bt);

}  // namespace vatel::waveform
