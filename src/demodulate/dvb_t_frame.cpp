#include "demodulate/dvb_t_frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/level.hpp"
#include "dsp/rotator.hpp"
#include "fec/chain.hpp"
#include "waveform/dvb_t_cells.hpp"
#include "waveform/dvb_t_ts.hpp"

namespace vatel::demodulate::dvb_t_frame {
namespace {

using waveform::dvb_t::kDataCells;
using waveform::dvb_t::kFftSize;
using waveform::dvb_t::kTpsCount;
namespace gi = sync::dvb_t_gi_sync;

std::vector<std::size_t> continual_pilot_bins() {
  std::vector<std::size_t> bins;
  for (std::uint16_t k : waveform::dvb_t::kContinualPilots)
    bins.push_back(waveform::dvb_t::carrier_bin(k));
  return bins;
}

multicarrier::OfdmConfig phase0_config(DvbTGuard guard) {
  multicarrier::OfdmConfig cfg;
  cfg.plan = waveform::dvb_t::dvb_t_2k_plans(guard)[0];
  return cfg;
}

// The plan of payload_len bytes, or nothing when the payload cannot be in a
// frame of `capacity` coded bits.  The coded stream is longer than the
// packets' 8 bits per byte at every rate, so a payload whose packets alone
// exceed the capacity is refused before any code is sized for it.
std::optional<fec::BlockPlan> payload_plan(std::uint64_t payload_len, std::uint64_t capacity,
                                           fec::PunctureRate rate, fec::CodecCache& cache) {
  using waveform::dvb_t_ts::kPacketLen;
  const std::uint64_t packets = waveform::dvb_t_ts::ts_packet_count(payload_len);
  std::uint64_t ts_bytes = 0, ts_bits = 0;
  if (__builtin_mul_overflow(packets, kPacketLen, &ts_bytes) ||
      __builtin_mul_overflow(ts_bytes, 8, &ts_bits) || ts_bits > capacity)
    return std::nullopt;
  const fec::BlockPlan plan = waveform::dvb_t::dvb_t_block_plan(rate, ts_bytes, cache);
  if (plan.coded_bits > capacity) return std::nullopt;
  return plan;
}

// The scattered pilots repeat every 12 carriers: a symbol whose content
// lies d samples after its window start turns carrier k by -2 pi k d / 2048,
// so pilots 12 carriers apart differ by -2 pi 12 d / 2048, unambiguous for
// |d| below 2048 / 24 samples.
constexpr std::size_t kPilotStep = 12;
constexpr float kDelayPerRadian = static_cast<float>(kFftSize) / (dsp::kTwoPi * kPilotStep);
constexpr float kDelayAmbiguity = static_cast<float>(kFftSize) / kPilotStep;

// The phase step between the neighbouring scattered pilots of one phase,
// summed over the band: sum of h[m + 1] conj(h[m]) over the pilots' channel
// estimates h (each pilot's bin over its value, up to a common positive
// scale), and sum (|h[m]|^2 + |h[m + 1]|^2) / 2, which bounds its magnitude
// (equal when all pairs agree).
struct PilotStep {
  float re = 0.0f, im = 0.0f, bound = 0.0f;
  // More than half the bound: the pairs hold pilots, not data or noise.
  bool coherent() const { return std::hypot(re, im) > 0.5f * bound && std::isfinite(bound); }
};

PilotStep pilot_step(std::span<const cf32> spectrum,
                     const DvbTFrameWorkspace::ScatteredPilots& pilots, std::vector<cf32>& h) {
  const std::size_t n = pilots.bins.size();
  h.resize(n);
  for (std::size_t m = 0; m < n; ++m) h[m] = spectrum[pilots.bins[m]] * pilots.values[m];
  PilotStep step;
  float power = 0.0f;
  for (std::size_t m = 0; m + 1 < n; ++m) {
    const cf32 a = h[m], b = h[m + 1];
    step.re += b.real() * a.real() + b.imag() * a.imag();
    step.im += b.imag() * a.real() - b.real() * a.imag();
    power += std::norm(a) + std::norm(b);
  }
  step.bound = power / 2.0f;
  return step;
}

// The delay of a symbol's content after its window start, in samples, from
// the pilots of phase q.  A window that is not where the frame's phase
// count puts it (an attempt that began mid-frame) finds them in another
// phase: when q's do not agree, the phase whose pairs agree best is taken.
// A symbol whose pilots agree in no phase (noise, a window across two
// symbols) measures nothing: NaN.
float pilot_delay(std::span<const cf32> spectrum, std::size_t q,
                  const std::array<DvbTFrameWorkspace::ScatteredPilots, 4>& phases,
                  std::vector<cf32>& h) {
  PilotStep best = pilot_step(spectrum, phases[q], h);
  if (!best.coherent()) {
    for (std::size_t other = 0; other < phases.size(); ++other) {
      if (other == q) continue;
      const PilotStep step = pilot_step(spectrum, phases[other], h);
      if (std::hypot(step.re, step.im) > std::hypot(best.re, best.im)) best = step;
    }
  }
  if (!best.coherent()) return std::numeric_limits<float>::quiet_NaN();
  return -std::atan2(best.im, best.re) * kDelayPerRadian;
}

// Where the FFT windows of one frame go when the receiver's sample clock
// runs off the transmitter's.  Each symbol's measured delay, added to the
// whole samples its window was moved by, gives the symbol's position on
// the frame's own grid; a straight line fitted through the positions so
// far (running means and co-moments) gives the drift per symbol, and the
// next window moves by the whole samples the line has drifted since the
// first symbol.  Until a few symbols have been measured the windows stay
// put: the two samples they keep inside the prefix cover the drift of those
// symbols up to about 100 ppm.
class WindowDrift {
 public:
  explicit WindowDrift(float limit) : limit_(limit) {}

  // The window shift of symbol l, in samples, rounded down: a window a
  // fraction of a sample early lies in the guard, one a fraction late reads
  // into the next symbol.
  std::int64_t shift(std::uint64_t l) const {
    return static_cast<std::int64_t>(std::floor(drift() * static_cast<float>(l)));
  }

  // Symbol l, whose window was moved by `moved` samples, measured `delay`.
  void add(std::uint64_t l, std::int64_t moved, float delay) {
    if (!std::isfinite(delay)) return;
    float at = static_cast<float>(moved) + delay;
    // The delay is known modulo the pilots' ambiguity; take the position
    // nearest the last one.
    if (n_ > 0) at += kDelayAmbiguity * std::nearbyint((last_ - at) / kDelayAmbiguity);
    last_ = at;
    const float x = static_cast<float>(l);
    n_ += 1.0f;
    const float dx = x - mean_x_;
    mean_x_ += dx / n_;
    mean_y_ += (at - mean_y_) / n_;
    c_xx_ += dx * (x - mean_x_);
    c_xy_ += dx * (at - mean_y_);
  }

  // Samples per symbol, within the limit either way.
  float drift() const {
    const float d = measured() ? c_xy_ / c_xx_ : 0.0f;
    return std::clamp(d, -limit_, limit_);
  }
  bool measured() const { return n_ >= kMinSymbols && c_xx_ > 0.0f; }

 private:
  // Two cycles of the scattered pilots.
  static constexpr float kMinSymbols = 8.0f;
  float limit_;
  float n_ = 0.0f, mean_x_ = 0.0f, mean_y_ = 0.0f, c_xx_ = 0.0f, c_xy_ = 0.0f, last_ = 0.0f;
};

// The TPS bins of a window moved by `moved` samples, turned back to where
// the unmoved window would have seen them: a delay of `moved` turns bin b by
// 2 pi b moved / 2048, and the differential TPS decisions between symbols
// must not see the move.
void unmove(TpsBins& bins, std::int64_t moved) {
  if (moved == 0) return;
  constexpr auto n = static_cast<std::int64_t>(kFftSize);
  for (std::size_t i = 0; i < kTpsCount; ++i) {
    // The turn in 2048ths, taken modulo 2048 before it becomes an angle.
    const auto bin = static_cast<std::int64_t>(waveform::dvb_t::kTpsBins[i]);
    const std::int64_t m = (bin * moved % n + n) % n;
    const float angle = -dsp::kTwoPi * static_cast<float>(m) / static_cast<float>(kFftSize);
    bins[i] *= cf32{std::cos(angle), std::sin(angle)};
  }
}

// Where the FFT window starts, in samples before the end of the prefix:
// the caller's back-off and kWindowMargin more, up to the whole prefix.
// The acquisition places a symbol to the nearest sample, and a frame whose
// start falls between two samples may be placed up to half a sample late;
// through the band-limited front end of a real receiver the samples next to
// a symbol boundary carry some of the next symbol, and a window that reaches
// them loses 64-QAM frames without any noise.  A window a sample or two
// inside the prefix only turns the carriers, which the pilots undo.
std::size_t window_backoff(std::size_t backoff, std::size_t cp) {
  constexpr std::size_t kWindowMargin = 2;
  return backoff >= cp ? cp : std::min(cp, backoff + kWindowMargin);
}

}  // namespace

std::string_view display_text(DvbTRxError error) noexcept {
  switch (error) {
    case DvbTRxError::GiAcquisition:
      return "guard-interval acquisition failed (buffer too short or no CP lock)";
    case DvbTRxError::TooFewSamples: return "too few samples for the expected frame";
    case DvbTRxError::TpsDecode: return "TPS word failed to decode (BCH uncorrectable)";
    case DvbTRxError::PayloadDecode: return "payload FEC/CRC decode failed";
  }
  return "";
}

DvbTFrameWorkspace::DvbTFrameWorkspace(DvbTGuard guard)
    : guard_(guard),
      carrier_(continual_pilot_bins()),
      cycle_(guard),
      fft_(kFftSize, waveform::dvb_t::cp_len(guard)),
      equalizer_(phase0_config(guard), multicarrier::EqualizerMode::PilotInterp),
      equalised_(kFftSize),
      cells_(kDataCells) {
  // One carrier-order layout per scattered-pilot phase, keyed by the phase.
  for (std::size_t q = 0; q < 4; ++q)
    equalizer_.layouts.emplace_back(
        q, multicarrier::PilotLayout::build_in_carrier_order(cycle_.pilots[q],
                                                             cycle_.grids[q].data_bins, kFftSize));
  // Phase q carries scattered pilots on carriers 3q + 12m.
  for (std::size_t q = 0; q < 4; ++q) {
    std::vector<float> value(kFftSize, 0.0f);
    for (const multicarrier::PilotBin& p : cycle_.pilots[q]) value[p.bin] = p.value.real();
    for (std::size_t k = 3 * q; k < waveform::dvb_t::kActiveCarriers; k += kPilotStep) {
      const std::size_t bin = waveform::dvb_t::carrier_bin(k);
      VATEL_ENSURE(value[bin] != 0.0f, "DVB-T scattered pilot missing from the plan");
      scattered_[q].bins.push_back(bin);
      scattered_[q].values.push_back(value[bin]);
    }
  }
  // The transmitter's mean power: unit data cells and the pilots' and TPS
  // carriers' own, through an inverse FFT scaled by 1/2048.
  float carriers = static_cast<float>(kDataCells);
  for (const multicarrier::PilotBin& p : cycle_.grids[0].pilots) carriers += std::norm(p.value);
  nominal_power_ = carriers / static_cast<float>(kFftSize * kFftSize);
}

std::span<const TpsBins> DvbTFrameWorkspace::read_tps_bins(std::span<const cf32> samples,
                                                           std::size_t first, std::size_t count,
                                                           std::size_t backoff,
                                                           bool whole_carriers) {
  const std::size_t cp = waveform::dvb_t::cp_len(guard_);
  const std::size_t period = waveform::dvb_t::samples_per_symbol(guard_);
  VATEL_ENSURE(first <= samples.size() && count <= (samples.size() - first) / period,
               "DVB-T TPS read beyond the samples");
  // Measured on the last symbols: a stretch that begins in the noise before
  // a transmission, or before samples went missing, has its signal, or its
  // symbols on this grid, at its end.
  const std::size_t measured = std::min(count, sync::dvb_t_gi_sync::CarrierCorrection::kSymbols);
  carrier_.measure(samples, cp, first + (count - measured) * period, measured, whole_carriers);
  fft_.set_backoff(window_backoff(backoff, cp));
  tps_bins_.clear();
  tps_bins_.reserve(count);
  moves_.assign(count, 0);
  for (std::size_t l = 0; l < count; ++l) {
    fft_.process_window(
        carrier_.corrected(samples, first + l * period + fft_.window_start(), kFftSize));
    tps_bins_.push_back(waveform::dvb_t_tps::tps_bins(fft_.spectrum()));
  }
  last_offset_ = first;
  return tps_bins_;
}

DvbTRxOutcome DvbTFrameDemod::decode(std::span<const cf32> samples, std::uint64_t n_symbols,
                                     std::uint64_t payload_len) const {
  DvbTFrameWorkspace ws(params_.guard);
  return decode(samples, n_symbols, payload_len, ws);
}

DvbTRxOutcome DvbTFrameDemod::decode(std::span<const cf32> samples, std::uint64_t n_symbols,
                                     std::uint64_t payload_len, DvbTFrameWorkspace& ws) const {
  VATEL_ENSURE(ws.guard() == params_.guard, "DVB-T workspace made for another guard interval");
  const std::size_t cp = waveform::dvb_t::cp_len(params_.guard);
  const std::size_t period = waveform::dvb_t::samples_per_symbol(params_.guard);
  ws.tps_bins_.clear();
  ws.moves_.clear();
  ws.last_drift_.reset();

  // The acquisition finds the symbols whatever the carrier: it takes the
  // magnitude of the cyclic-prefix correlation, which an offset only turns.
  const std::optional<gi::GiSyncResult> acquired = ws.gi_.run(samples, cp, period);
  if (!acquired) return DvbTRxError::GiAcquisition;
  const std::size_t o = acquired->offset;
  std::uint64_t frame_len = 0, frame_end = 0;
  if (__builtin_mul_overflow(n_symbols, period, &frame_len) ||
      __builtin_add_overflow(frame_len, o, &frame_end) || samples.size() < frame_end)
    return DvbTRxError::TooFewSamples;
  // The pilots, the TPS carriers and the cells are not: the carrier is put
  // right, as the frame's first symbols show it, before any is transformed.
  const gi::CarrierOffset& carrier = ws.carrier_.measure(
      samples, cp, o,
      static_cast<std::size_t>(std::min<std::uint64_t>(n_symbols, gi::CarrierCorrection::kSymbols)),
      integer_cfo_correction_);
  ws.last_offset_ = o;

  // N P samples fit the buffer, so the frame's capacity fits 64 bits.
  const std::size_t bits = waveform::dvb_t::dvb_t_bits_per_cell(params_.constellation);
  const std::size_t cell_bits = kDataCells * bits;
  const std::uint64_t capacity = n_symbols * cell_bits;
  const std::optional<fec::BlockPlan> plan =
      payload_plan(payload_len, capacity, params_.code_rate, *ws.cache_);
  // Only the symbols that hold the plan's coded bits need equalising and
  // demapping; the rest of the frame is null packets and cyclic fill, which
  // is never decoded.  TPS still reads every symbol.
  const std::uint64_t coded_bits = plan ? plan->coded_bits : 0;
  const std::uint64_t used_symbols = coded_bits / cell_bits + (coded_bits % cell_bits != 0);
  ws.soft_.resize(used_symbols * cell_bits);

  // The frame at the transmitter's level: a power of two, so that a frame
  // already near it is left exactly as it is.  Its first symbols, as many
  // as the acquisition read, tell the level well enough for that.
  const std::size_t measured = static_cast<std::size_t>(std::min<std::uint64_t>(n_symbols, 4));
  const float gain = dsp::power_of_two_gain(dsp::mean_power(samples.subspan(o, measured * period)),
                                            ws.nominal_power_);

  ws.fft_.set_backoff(window_backoff(rx_window_backoff_, cp));
  ws.tps_bins_.reserve(n_symbols);
  ws.moves_.reserve(n_symbols);
  waveform::dvb_t_tps::TpsReceiver tps;
  WindowDrift drift(kMaxClockOffset * static_cast<float>(period));
  for (std::uint64_t l = 0; l < n_symbols; ++l) {
    const std::size_t q = static_cast<std::size_t>(l % 4);
    // The window moves with the drift, but never out of the samples: the
    // first symbol starts at o >= 0 and the last period ends by frame_end.
    const std::size_t nominal = static_cast<std::size_t>(o + l * period);
    const std::int64_t moved =
        std::clamp(drift.shift(l), -static_cast<std::int64_t>(nominal),
                   static_cast<std::int64_t>(samples.size() - nominal - period));
    const std::size_t window =
        static_cast<std::size_t>(static_cast<std::int64_t>(nominal) + moved) + ws.fft_.window_start();
    ws.fft_.process_window(ws.carrier_.corrected(samples, window, kFftSize, gain));
    const std::span<const cf32> spectrum = ws.fft_.spectrum();
    drift.add(l, moved, pilot_delay(spectrum, q, ws.scattered_, ws.channel_));
    ws.moves_.push_back(moved);
    TpsBins& bins = ws.tps_bins_.emplace_back(waveform::dvb_t_tps::tps_bins(spectrum));
    unmove(bins, moved);
    tps.push_bins(bins);
    if (l < used_symbols) {
      ws.equalizer_.symbol_index = q;
      ws.equalizer_.process(spectrum, ws.equalised_);
      const std::vector<std::size_t>& data_bins = ws.cycle_.grids[q].data_bins;
      for (std::size_t i = 0; i < kDataCells; ++i) ws.cells_[i] = ws.equalised_[data_bins[i]];
      waveform::dvb_t::dvb_t_soft_llr_cells(bits, ws.cells_, ws.soft_.data() + l * cell_bits);
    }
  }
  if (drift.measured()) ws.last_drift_ = drift.drift();
  if (!tps.word()) return DvbTRxError::TpsDecode;
  if (!plan) return DvbTRxError::PayloadDecode;

  fec::ChainResult decoded = waveform::dvb_t::dvb_t_decode(
      params_.code_rate, std::span<const float>(ws.soft_).first(coded_bits), *plan, *ws.cache_);
  auto* outcome = std::get_if<fec::ChainOutcome>(&decoded);
  const std::uint64_t ts_bytes = plan->payload_bytes;
  if (!outcome || !outcome->is_valid() || outcome->payload.size() < ts_bytes)
    return DvbTRxError::PayloadDecode;
  std::vector<std::uint8_t>& ts = outcome->payload;
  ts.resize(ts_bytes);
  waveform::dvb_t_ts::ts_energy_disperse(ts);
  std::optional<std::vector<std::uint8_t>> bytes = waveform::dvb_t_ts::ts_depacketize(ts);
  if (!bytes) return DvbTRxError::PayloadDecode;
  if (bytes->size() > payload_len) bytes->resize(payload_len);

  DvbTRxFrame frame;
  frame.payload = std::move(*bytes);
  frame.tps = *tps.word();
  frame.timing_offset = o;
  frame.cfo_hz = (static_cast<float>(carrier.shift) + carrier.fraction) * gi::kCarrierSpacingHz;
  frame.quality = acquired->quality;
  frame.integer_cfo_applied = integer_cfo_correction_;
  frame.integer_shift = carrier.shift;
  return frame;
}

}  // namespace vatel::demodulate::dvb_t_frame
