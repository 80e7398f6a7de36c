/*
 * Checks the small descriptor types of the FEC frame layer. It covers the CRC byte count per kind,
 * equality of the tagged option structs, name round trips for puncture rates and LDPC codes, and
 * the receive error texts. The equality tests fix one rule across all the structs: only the
 * parameters the tag uses take part in ==. A stale value left in an unused field therefore never
 * makes two equal configurations differ, while the tag alone separates kinds that carry the same
 * numbers.
 */
#include <gtest/gtest.h>

#include "fec/frame.hpp"

namespace vatel::fec {
namespace {

// The byte count depends only on the kind: 0 for none, 2 for CRC-16, 4 for CRC-32.
TEST(FrameKinds, CrcLengthsFollowTheTag) {
  EXPECT_EQ(frame::crc_bytes(CrcKind::None), 0u);
  EXPECT_EQ(frame::crc_bytes(CrcKind::Crc16), 2u);
  EXPECT_EQ(frame::crc_bytes(CrcKind::Crc32), 4u);
}

// The braced forms fill unused fields with arbitrary numbers (5, 6; 99; 1, 2) to show they are
// ignored by ==. Fields the tag does use are compared, and the tag alone separates bch(204) from
// reed_solomon(204, 0).
TEST(FrameKinds, EqualityIgnoresUnusedParameters) {
  EXPECT_EQ(OuterFec::none(), (OuterFec{OuterFec::Tag::None, 5, 6}));
  EXPECT_EQ(OuterFec::bch(8), (OuterFec{OuterFec::Tag::Bch, 8, 99}));
  EXPECT_NE(OuterFec::bch(8), OuterFec::bch(9));
  EXPECT_NE(OuterFec::reed_solomon(204, 16), OuterFec::reed_solomon(204, 8));
  EXPECT_NE(OuterFec::bch(204), OuterFec::reed_solomon(204, 0));

  EXPECT_EQ(InterleaverKind::none(), (InterleaverKind{InterleaverKind::Tag::None, 1, 2}));
  EXPECT_NE(InterleaverKind::block(4, 5), InterleaverKind::block(4, 6));
  EXPECT_NE(InterleaverKind::block(12, 17), InterleaverKind::convolutional(12, 17));

  EXPECT_EQ(InnerFec::ldpc(LdpcCodeId::N576R23), InnerFec::ldpc(LdpcCodeId::N576R23));
  EXPECT_NE(InnerFec::ldpc(LdpcCodeId::N576R23), InnerFec::ldpc(LdpcCodeId::N512R34));
  EXPECT_NE(InnerFec::convolutional(true, PunctureRate::R3_4),
            InnerFec::convolutional(false, PunctureRate::R3_4));
  EXPECT_NE(InnerFec::convolutional(true, PunctureRate::R3_4),
            InnerFec::convolutional(true, PunctureRate::R2_3));
  // An LDPC inner code has no use for a puncture rate, so overwriting rate after construction
  // leaves it equal to a fresh one.
  InnerFec stale_rate = InnerFec::ldpc(LdpcCodeId::N512R12);
  stale_rate.rate = PunctureRate::R7_8;
  EXPECT_EQ(stale_rate, InnerFec::ldpc(LdpcCodeId::N512R12));
}

TEST(FrameKinds, ScramblerSeedsCompareByKind) {
  // A fixed seed compares its value. A per-frame random seed compares only by kind. A change in
  // the second lfsr parameter also breaks equality.
  const auto fixed = ScramblerKind::lfsr(0x9, 4, LfsrSeed::fixed(3));
  const auto random_a = ScramblerKind::lfsr(0x9, 4, LfsrSeed::per_frame_random());
  auto random_b = random_a;
  random_b.seed.value = 1234;  // a per-frame seed carries no value
  EXPECT_NE(fixed, random_a);
  EXPECT_EQ(random_a, random_b);
  EXPECT_NE(fixed, ScramblerKind::lfsr(0x9, 4, LfsrSeed::fixed(4)));
  EXPECT_NE(fixed, ScramblerKind::lfsr(0x9, 5, LfsrSeed::fixed(3)));
  EXPECT_EQ(ScramblerKind::dvb_t_energy_dispersal(), ScramblerKind::dvb_t_energy_dispersal());
  EXPECT_NE(ScramblerKind::none(), ScramblerKind::dvb_t_energy_dispersal());
}

TEST(FrameKinds, DecodeRuleScaleCountsOnlyWhenScaled) {
  // The scale counts only under the scaled tag: min_sum with 0.3 stored still equals min_sum(),
  // and its factor() reports 1.0. scaled_min_sum() defaults to 0.75, and a default-constructed
  // rule is sum_product.
  EXPECT_EQ(LdpcDecodeRule::min_sum(), (LdpcDecodeRule{LdpcDecodeRule::Tag::MinSum, 0.3f}));
  EXPECT_EQ(LdpcDecodeRule::min_sum().factor(), 1.0f);
  EXPECT_NE(LdpcDecodeRule::scaled_min_sum(0.75f), LdpcDecodeRule::scaled_min_sum(0.5f));
  EXPECT_EQ(LdpcDecodeRule::scaled_min_sum().factor(), 0.75f);
  EXPECT_EQ(LdpcDecodeRule{}, LdpcDecodeRule::sum_product());
}

TEST(FrameKinds, NamesRoundTrip) {
  const char* rates[] = {"1/2", "2/3", "3/4", "5/6", "7/8"};
  // The name lists are indexed by enumerator value (0..4 for rates, 0..2 for codes), so reordering
  // either enum must keep these lists in step. from_name yields a falsy result for an unknown
  // name.
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(frame::puncture_rate_name(static_cast<PunctureRate>(i)), rates[i]);
    EXPECT_EQ(frame::puncture_rate_from_name(rates[i]), static_cast<PunctureRate>(i));
  }
  const char* codes[] = {"n512r12", "n576r23", "n512r34"};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(frame::ldpc_code_name(static_cast<LdpcCodeId>(i)), codes[i]);
    EXPECT_EQ(frame::ldpc_code_from_name(codes[i]), static_cast<LdpcCodeId>(i));
  }
  EXPECT_FALSE(frame::puncture_rate_from_name("1/3"));
  EXPECT_FALSE(frame::ldpc_code_from_name("N512R12"));  // matched case-sensitively
  // n576r23 gives k = 384, two thirds of 576; n512r34 gives m = 128, a quarter of 512.
  EXPECT_EQ(frame::ldpc_dimensions(LdpcCodeId::N576R23).k, 384u);
  EXPECT_EQ(frame::ldpc_dimensions(LdpcCodeId::N512R34).m, 128u);
}

TEST(FrameKinds, RxErrorTexts) {
  EXPECT_EQ(frame::rx_error_text(RxError::NoPreamble), "no preamble found");
  EXPECT_EQ(frame::rx_error_text(RxError::MalformedHeader), "malformed frame header");
  EXPECT_EQ(frame::rx_error_text(RxError::HeaderCrc), "header CRC mismatch");
  EXPECT_EQ(frame::rx_error_text(RxError::PayloadCrc), "payload CRC mismatch");
  EXPECT_EQ(frame::rx_error_text(RxError::FecUncorrectable), "FEC uncorrectable");
  // Under a format without the header, a malformed header says why.
  EXPECT_EQ(frame::rx_error_message(RxError::MalformedHeader, HeaderFormat::DvbTps),
            "malformed frame header: only the \"vatel_sdr\" header format is received, not \"dvb_tps\"");
  EXPECT_EQ(frame::rx_error_message(RxError::MalformedHeader, HeaderFormat::VatelSdr),
            "malformed frame header");
  EXPECT_EQ(frame::rx_error_message(RxError::PayloadCrc, HeaderFormat::NoHeader), "payload CRC mismatch");
}

}  // namespace
}  // namespace vatel::fec
