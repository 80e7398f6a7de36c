/*
 * Decodes one OFDM frame in two stages that share a FrameScratch. decode_frame_header demodulates
 * the header symbols as BPSK, equalising only when a training spectrum is given, and decodes them
 * with sum-product. It then parses the header and sizes the payload from the chosen MCS into a
 * HeaderStage. decode_frame_payload must follow on the same scratch: it reuses the equaliser
 * estimated there, starts its phase and timing trackers from the header's lines, and decodes the
 * payload chain. Either stage may return Incomplete with the sample count it needs.
 * decode_frame_body chains the two, and OfdmFrameDemod::decode wraps that for a single buffer.
 */
#include "demodulate/ofdm_frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/checked.hpp"
#include "demodulate/ofdm_frame_section.hpp"

namespace vatel::demodulate::ofdm_frame {
namespace {

using demodulate::ofdm::evm_db;
using fec::frame::rx_error_text;
using waveform::ofdm_frame::FrameLink;
using waveform::ofdm_frame::header_chain;
using waveform::ofdm_frame::header_plan;
using waveform::ofdm_frame::kHeaderBytes;
using waveform::ofdm_frame::payload_chain;
using waveform::ofdm_frame::payload_plan;
using waveform::ofdm_frame::section_symbols;

fec::ChainResult decode_header_bits(const OfdmConfig& cfg, std::span<const float> soft,
                                    const fec::BlockPlan& plan, fec::CodecCache& cache) {
  // The header is always decoded with sum-product, whatever the payload uses.
  return fec::decode_chain(soft, plan, header_chain(cfg), 0, cache,
                           fec::LdpcDecodeRule::sum_product());
}

// Compares only the low bit of each byte, over the shorter of the two spans, and gives nullopt
// when either is empty; a = {1,0,1} against b = {1,1} gives n = 2, one difference, 0.5.
std::optional<float> bit_error_fraction(std::span<const std::uint8_t> a,
                                        std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return std::nullopt;
  std::size_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff += ((a[i] ^ b[i]) & 1u);
  return static_cast<float>(diff) / static_cast<float>(n);
}

}  // namespace

// Whole frame length in samples, header and payload symbols together, computed through the checked
// helpers so each product and sum carries its own label.
std::uint64_t HeaderStage::samples(const OfdmConfig& cfg) const {
  return core::checked_mul(core::checked_add(header_symbols, payload_symbols, "frame symbols"),
                           cfg.samples_per_ofdm_symbol(), "frame length");
}

// Gives the same count that decode_frame_header stores in stage.header_symbols, since both size
// the BPSK header from the header plan's coded bits.
std::size_t header_symbols(const OfdmConfig& cfg, fec::CodecCache& cache) {
  return section_symbols(cfg, ConstellationOrder::Bpsk,
                         header_plan(cfg, cache).coded_bits);
}

HeaderOutcome decode_frame_header(const OfdmConfig& cfg, std::span<const Mcs> table,
                                  std::span<const cf32> samples,
                                  std::optional<std::span<const cf32>> training_spectrum,
                                  fec::CodecCache& cache, FrameScratch& scratch) {
  // Frames without the 14-byte header cannot be received here.
  if (cfg.header_format != fec::HeaderFormat::VatelSdr) return fec::RxError::MalformedHeader;
  // prepare and start_frame run before any section is demodulated; the equaliser built below stays
  // in this work, where decode_frame_payload looks for it.
  FrameScratch::Work& w = scratch.work;
  section::prepare(cfg, w);
  section::start_frame(w);
  const fec::BlockPlan hplan = header_plan(cfg, cache);
  HeaderStage stage;
  stage.header_symbols = section_symbols(cfg, ConstellationOrder::Bpsk, hplan.coded_bits);
  const std::size_t S = cfg.samples_per_ofdm_symbol();

  section::PhasePlan phase;
  phase.advance = section::window_advance(cfg);
  // The equaliser is built once per scratch and re-estimated from each frame's training spectrum;
  // without a spectrum nothing is equalised here or in the payload.
  if (training_spectrum) {
    if (!w.equalizer)
      w.equalizer.emplace(multicarrier::symbol_config(cfg, ConstellationOrder::Bpsk),
                          multicarrier::EqualizerMode::TrainingSymbol);
    w.equalizer->estimate_from_training_symbol(*training_spectrum);
    section::channel_power(*w.equalizer, *w.grid, w);
    phase.equalise = true;
  }
  section::SectionLines lines;
  // A header that cannot be demodulated asks for exactly the header's symbols in samples.
  if (!section::demodulate_section(cfg, ConstellationOrder::Bpsk, samples, 0, stage.header_symbols,
                                   phase, w.header_soft, nullptr, &lines, w))
    return Incomplete{core::checked_mul(stage.header_symbols, S, "header length")};
  stage.header_phase = lines.phase;
  stage.header_timing = lines.timing;

  // The header's soft values are bounded before decoding because the header always uses
  // sum-product.
  section::bound_for_sum_product(w.header_soft);
  fec::ChainResult r = decode_header_bits(cfg, w.header_soft, hplan, cache);
  if (auto* e = std::get_if<fec::RxError>(&r)) return *e;
  const fec::ChainOutcome& out = std::get<fec::ChainOutcome>(r);
  // A failed check is reported as HeaderCrc; a short header or an MCS index beyond the table is
  // MalformedHeader.
  if (!out.is_valid()) return fec::RxError::HeaderCrc;
  if (out.payload.size() < kHeaderBytes) return fec::RxError::MalformedHeader;
  stage.header = FrameHeader::parse(out.payload);
  if (stage.header.mcs_index >= table.size()) return fec::RxError::MalformedHeader;
  stage.mcs = &table[stage.header.mcs_index];
  // The payload's coded bits follow from the MCS and the header's length, and its symbol count
  // from the MCS constellation.
  stage.payload_plan =
      payload_plan(cfg, *stage.mcs, stage.header.length, cache);
  stage.payload_symbols =
      section_symbols(cfg, stage.mcs->constellation, stage.payload_plan.coded_bits);
  return stage;
}

FrameOutcome decode_frame_payload(const OfdmConfig& cfg, const HeaderStage& stage,
                                  std::span<const cf32> samples, bool with_equalizer,
                                  fec::CodecCache& cache, bool measure_pre_fec,
                                  FrameScratch& scratch, std::size_t more_to_come) {
  FrameScratch::Work& w = scratch.work;
  section::prepare(cfg, w);
  const std::size_t S = cfg.samples_per_ofdm_symbol();
  const ConstellationOrder c = stage.mcs->constellation;
  const std::size_t P = stage.payload_symbols;
  // The samples start at the frame's first header symbol, so the payload is read from
  // header_symbols * S on, and needed covers the whole frame.
  const std::uint64_t needed = stage.samples(cfg);
  const std::size_t start = stage.header_symbols * S;

  section::PhasePlan phase;
  phase.advance = section::window_advance(cfg);
  phase.equalise = with_equalizer && w.equalizer.has_value();
  phase.more_samples = more_to_come;
  const float h = static_cast<float>(stage.header_symbols);
  if (phase.equalise && stage.header_phase) {
    // The residual frequency offset turns the phase on from the header into
    // the payload, and a sample clock off the transmitter's moves the
    // symbols on: the tracker starts where the header's lines lead, and a
    // payload too short to track follows those lines.
    phase.theta = stage.header_phase->slope * h + stage.header_phase->intercept;
    phase.omega = stage.header_phase->slope;
    phase.extend = stage.header_phase;
    phase.offset = h;
    if (stage.header_timing) {
      // The loop starts from the drift the header's line gives, and the
      // payload's line counts the header's estimates (its symbols lay 1 .. h
      // symbols after the training symbol); a payload too short to track
      // follows the header's line.
      const float rate = stage.header_timing->slope;
      // The first payload symbol lies h + 1 symbols after the training symbol, so the timing drift
      // starts at rate * (h + 1).
      phase.tau = rate * (h + 1.0f);
      phase.rate = rate;
      phase.extend_timing = stage.header_timing;
      phase.origin = h + 1.0f;
      // prior_xx is the sum of x squared for x = 1 .. h, the header estimates' positions; for h =
      // 3 it is 3 * 4 * 7 / 6 = 14 = 1 + 4 + 9. prior_xt is the sum of x times t if each estimate
      // lay on the header's line.
      phase.prior_xx = h * (h + 1.0f) * (2.0f * h + 1.0f) / 6.0f;
      phase.prior_xt = rate * phase.prior_xx;
    }
  }
  scratch.cells.clear();
  section::SectionLines lines;
  // Too few samples are caught before demodulating. A section that fails anyway asks for at least
  // the current size plus how late its symbols ran.
  if (samples.size() < needed)
    return Incomplete{needed};
  if (!section::demodulate_section(cfg, c, samples, start, P, phase, w.payload_soft, &scratch.cells,
                                   &lines, w))
    return Incomplete{core::checked_add(std::max<std::uint64_t>(needed, samples.size()), lines.late_by,
                                        "frame length")};

  // Hard decisions, a soft value at or below zero taken as 1, feed the EVM and the pre-FEC
  // comparison.
  scratch.bits.resize(w.payload_soft.size());
  for (std::size_t i = 0; i < w.payload_soft.size(); ++i)
    scratch.bits[i] = w.payload_soft[i] <= 0.0f ? 1 : 0;

  FrameBody body;
  body.evm_db = evm_db(c, scratch.cells, scratch.bits, P);
  const Mcs& mcs = *stage.mcs;
  // Bounding applies only when an LDPC inner code is decoded with sum-product.
  if (mcs.inner_fec.kind == fec::InnerFec::Kind::Ldpc &&
      cfg.ldpc_decode_rule.tag == fec::LdpcDecodeRule::Tag::SumProduct)
    section::bound_for_sum_product(w.payload_soft);
  const fec::ChainSettings chain = payload_chain(cfg, mcs);
  fec::ChainResult r = fec::decode_chain(w.payload_soft, stage.payload_plan, chain,
                                         stage.header.seed, cache, cfg.ldpc_decode_rule);
  if (auto* e = std::get_if<fec::RxError>(&r)) return *e;
  fec::ChainOutcome& out = std::get<fec::ChainOutcome>(r);
  if (!out.is_valid()) return fec::RxError::PayloadCrc;
  // The decoded payload is re-encoded with the same chain and seed. The hard decisions, cut to the
  // plan's coded bits, are compared with the result, and the inner decoder's output with the
  // outer-stage bits.
  if (measure_pre_fec) {
    const fec::EncodedStages again =
        fec::encode_chain_stages(out.payload, chain, stage.header.seed, cache);
    const std::size_t n = std::min<std::uint64_t>(stage.payload_plan.coded_bits, scratch.bits.size());
    body.pre_fec_ber = bit_error_fraction(std::span<const std::uint8_t>(scratch.bits).first(n),
                                          again.coded_bits);
    body.outer_stage_ber = bit_error_fraction(out.inner_bits, again.outer_stage_bits);
  }
  // The decoded blocks may hold more bytes than the header's length; only that length is kept.
  if (out.payload.size() > stage.header.length) out.payload.resize(stage.header.length);
  body.payload = std::move(out.payload);
  body.sequence_num = stage.header.sequence_num;
  body.mcs_index = stage.header.mcs_index;
  body.flags = stage.header.flags;
  body.samples_used = needed;
  // Where the tracker leaves the payload's end: its own line, or the
  // header's carried over a payload too short to track.
  const float after = static_cast<float>(P);
  if (lines.timing)
    body.end_drift = lines.timing->slope * after + lines.timing->intercept;
  else if (phase.extend_timing)
    body.end_drift = phase.extend_timing->slope * (h + after) + phase.extend_timing->intercept;
  if (!std::isfinite(body.end_drift)) body.end_drift = 0.0f;
  body.inner_ok = out.inner_ok;
  body.outer_ok = out.outer_ok;
  return body;
}

FrameOutcome decode_frame_body(const OfdmConfig& cfg, std::span<const Mcs> table,
                               std::span<const cf32> samples,
                               std::optional<std::span<const cf32>> training_spectrum,
                               fec::CodecCache& cache, bool measure_pre_fec,
                               FrameScratch& scratch) {
  // Errors and Incomplete pass through unchanged; the payload is equalised exactly when a training
  // spectrum was given.
  HeaderOutcome h = decode_frame_header(cfg, table, samples, training_spectrum, cache, scratch);
  if (auto* e = std::get_if<fec::RxError>(&h)) return *e;
  if (auto* i = std::get_if<Incomplete>(&h)) return *i;
  return decode_frame_payload(cfg, std::get<HeaderStage>(h), samples, training_spectrum.has_value(),
                              cache, measure_pre_fec, scratch);
}

// FrameLink::create checks the configuration, table and cache; its error is returned as is.
core::Result<OfdmFrameDemod> OfdmFrameDemod::create(const OfdmConfig& cfg, std::vector<Mcs> table,
                                                    std::shared_ptr<fec::CodecCache> cache) {
  auto link = FrameLink::create(cfg, std::move(table), std::move(cache));
  if (!link) return link.error();
  OfdmFrameDemod d;
  d.link_ = std::move(link).value();
  return d;
}

// Each call uses a fresh scratch, no training spectrum and no pre-FEC measurement.
core::Result<FramePacket> OfdmFrameDemod::decode(std::span<const cf32> iq) const {
  FrameScratch scratch;
  FrameOutcome r = decode_frame_body(link_.cfg, link_.mcs_table, iq, std::nullopt, *link_.cache, false, scratch);
  if (auto* e = std::get_if<fec::RxError>(&r))
    return core::error(fec::frame::rx_error_message(*e, link_.cfg.header_format));
  // Samples that end early are reported as a header that cannot be read.
  if (std::holds_alternative<Incomplete>(r))
    return core::error(std::string(rx_error_text(fec::RxError::MalformedHeader)));
  FrameBody& b = std::get<FrameBody>(r);
  return FramePacket{std::move(b.payload), b.sequence_num, b.mcs_index, b.flags};
}

}  // namespace vatel::demodulate::ofdm_frame
