/*
 * Places the FFT window inside one received OFDM symbol and transforms it into a spectrum buffer
 * the object keeps. set_backoff moves the window start earlier into the cyclic prefix, and each
 * call to either process method overwrites the previous spectrum.
 */
#include "multicarrier/symbol_fft.hpp"

#include <algorithm>
#include <string>

#include "core/panic.hpp"

namespace vatel::multicarrier {

SymbolFft::SymbolFft(std::size_t n_fft, std::size_t cp_len)
    : fft_(n_fft), output_(n_fft), n_fft_(n_fft), cp_len_(cp_len) {}

void SymbolFft::set_backoff(std::size_t backoff) {
  VATEL_ENSURE(backoff <= cp_len_, "SymbolFft: back-off " + std::to_string(backoff) +
                                       " exceeds the cyclic prefix of " +
                                       std::to_string(cp_len_) + " samples");
  backoff_ = backoff;
}

void SymbolFft::process(std::span<const cf32> symbol) {
  const std::size_t start = cp_len_ - backoff_;  // backoff_ <= cp_len_ by set_backoff
  // Tested as two comparisons so that symbol.size() - start cannot wrap below zero. For example,
  // cp_len 16, back-off 4 and n_fft 64 need at least 76 samples.
  VATEL_ENSURE(symbol.size() >= start && symbol.size() - start >= n_fft_,
               "SymbolFft: symbol of " + std::to_string(symbol.size()) +
                   " samples is shorter than the FFT window end");
  // The transform copies the window first unless it lies where the plan
  // can read it.
  fft_.process(symbol.subspan(start, n_fft_), output_);
}

void SymbolFft::process_window(std::span<const cf32> window) {
  VATEL_ENSURE(window.size() >= n_fft_, "SymbolFft: window of " + std::to_string(window.size()) +
                                            " samples is shorter than the FFT");
  fft_.process(window.first(n_fft_), output_);
}

}  // namespace vatel::multicarrier
