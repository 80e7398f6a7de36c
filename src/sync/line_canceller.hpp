#pragma once
// Persistent spectral lines (a carrier inside the band, the DC that a front
// end leaves) measured and subtracted from a stream.  A line stronger than a
// burst preamble's own lines decides the correlation of adjacent
// repetitions: it hides the preamble or turns the phase that gives the
// frequency offset, it turns the cyclic-prefix correlation that refines the
// offset, and it spoils the training symbol and the cells of its carriers.
// Subtracted before the search, it does none of that.
//
// A line is a complex exponential a e^(j w n): constant in frequency and
// amplitude, so that it can be predicted from the samples before and taken
// from every sample as it arrives.  The stream is cut into blocks of kBlock
// samples counted from its start.  While no line is followed every
// kWatchEvery-th block is watched, while fewer than kMaxLines are every
// fourth of those (what is left of the block once they are taken away): its correlation at a lag of a few
// samples (a line keeps all its power there, noise none, and a
// burst that spreads its power over most of the band little) tells whether
// a transform is worth making; the transform's strongest bin, refined
// between bins and then by the phase between the block's halves, gives the
// frequency, and the least-squares amplitude of that exponential over the
// block the line.  A line that holds at least kMinShare of the block's power
// is followed from the next block on.
//
// A followed line is subtracted from each sample with the amplitude
// predicted from the blocks before, so that every output sample depends on
// the samples before it only, whatever the pieces the stream comes in.  At
// the end of each block the line's amplitude is measured again on that
// block: the prediction moves halfway to the measurement, and the frequency
// by a part of the phase between them (a second-order loop), so that the
// measured frequency averages the noise of many blocks.  A burst in the
// block moves the measurement a little; one that moves it far (a burst much
// stronger than the line) corrects no frequency.  A line that the
// measurements no longer find is dropped.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "multicarrier/fft.hpp"

namespace vatel::sync {

class LineCanceller {
 public:
  LineCanceller();

  // Subtracts the followed lines from the next samples of the stream, in
  // place, and measures them.
  void process(std::span<cf32> x);
  // Forgets every line and starts counting blocks afresh.
  void reset() noexcept;

  // A followed line: frequency in radians per sample, in [-pi, pi), and its
  // complex amplitude at the first sample of the current block.
  struct Line {
    double omega = 0.0;
    std::complex<double> amplitude;
  };
  std::vector<Line> lines() const;

  static constexpr std::size_t kBlock = 1024;
  static constexpr std::size_t kWatchEvery = 4;
  static constexpr std::size_t kMaxLines = 2;
  // The lanes of the line pass's sums (floats): enough that they wait little
  // on each other.
  static constexpr std::size_t kLineLanes = 32;
  // The lags of the watch's correlation, taken in turn: two lines whose
  // correlations cancel at one lag do not at the other.
  static constexpr std::size_t kLags[2] = {5, 7};
  // A watched block whose lag correlation reaches this share of its power
  // is transformed.
  static constexpr float kWatchShare = 0.1f;
  // The smallest share of a block's power a new line must hold.
  static constexpr double kMinShare = 0.1;


 private:
  struct Track {
    bool active = false;
    double omega = 0.0;       // the table's frequency
    double drift = 0.0;       // the line's frequency less omega, as measured
    std::complex<double> half_turn;   // e^(j drift kBlock / 2)
    std::complex<double> block_turn;  // e^(j omega kBlock)
    std::complex<double> a;   // amplitude at the block's first sample
    cf32 subtract[2];         // the amplitude each half of the block is subtracted with
    std::vector<cf32> table;  // e^(j omega m), m = 0 .. kBlock - 1
    float p[kLineLanes] = {}, q[kLineLanes] = {};  // the current half's lanes
    cf32 half[2];             // sum x conj(table) over each half of the block
    int misses = 0;           // blocks in a row without the line
  };

  void end_block();
  void update(Track& t);
  void watch();
  void start(Track& t, double omega, std::complex<double> a);
  static void fill_table(Track& t);
  static void set_subtract(Track& t);

  std::array<Track, kMaxLines> tracks_;
  std::size_t pos_ = 0;     // position in the current block
  std::uint64_t block_ = 0;  // blocks completed
  std::uint64_t watches_ = 0;  // blocks watched
  bool watching_ = true;    // the current block is copied for the watch
  multicarrier::AlignedSamples raw_;
  multicarrier::AlignedSamples spectrum_;
  multicarrier::FftBlock fft_;
};

// The pass of one line over n samples, in place: x[m] - a t[m]; the
// products of the samples as they came with t, for the sum of x conj(t),
// go to lanes p and q (kLineLanes each, carried from call to call), the
// first component to lane `lane` (even), the next to the next lane, and so
// on around: the sums come out the same however the samples are cut into
// calls.  Every multiply-add is fused; the portable and FMA builds give the
// same bits.
void line_pass_kernel(cf32* x, const cf32* t, std::size_t n, cf32 a, std::size_t lane, float* p,
                      float* q);
void line_pass_kernel_portable(cf32* x, const cf32* t, std::size_t n, cf32 a, std::size_t lane,
                               float* p, float* q);
void line_pass_kernel_fma(cf32* x, const cf32* t, std::size_t n, cf32 a, std::size_t lane,
                          float* p, float* q);

// The watch's sums over n samples: the real and imaginary parts of
// sum b[m] conj(a[m]) and sum |a[m]|^2, into sums[0..3).  The portable and
// AVX2 builds give the same bits.
void lag_correlation_kernel(const cf32* a, const cf32* b, std::size_t n, float* sums);
void lag_correlation_kernel_portable(const cf32* a, const cf32* b, std::size_t n, float* sums);
void lag_correlation_kernel_avx2(const cf32* a, const cf32* b, std::size_t n, float* sums);

}  // namespace vatel::sync
