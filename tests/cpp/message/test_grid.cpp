/*
 * Tests the grid field of the message packer. packgrid turns an extra text (grid, report, R
 * report, token or blank) into a 16-bit value whose top bit is the R flag. read_gridfield and
 * gridfield_to_str turn a value and flag back into a GridField and its text. The tables pin exact
 * values, including how text that parses as nothing falls back to a report. Two loops check the
 * round trip over every report from -30 to 127 and every one of the 32400 grid squares.
 */
#include <gtest/gtest.h>

#include "message/grid.hpp"

namespace vatel::message {
namespace {

using grid::gridfield_to_str;
using grid::packgrid;
using grid::read_gridfield;

// One packgrid input text and the exact 16-bit value it must give.
struct PackgridCase {
  const char* text;
  std::uint16_t value;
};

class PackgridTest : public ::testing::TestWithParam<PackgridCase> {};

TEST_P(PackgridTest, Value) { EXPECT_EQ(packgrid(GetParam().text), GetParam().value) << GetParam().text; }

// Grid squares count as letter1*1800 + letter2*100 + digit1*10 + digit2, so FN31 is 5*1800 +
// 13*100 + 30 + 1 = 10331. The tokens follow: 32401 blank, 32402 RRR, 32403 RR73, 32404 73.
// Reports sit at 32435 plus the report, so +07 is 32442 and -30 is 32405, and an R prefix adds
// 0x8000. Numbers wrap as a signed byte, so 200 becomes -56 and -31 lands on the 73 token.
// Unparseable text counts as +00, which is 32435.
INSTANTIATE_TEST_SUITE_P(
    Values, PackgridTest,
    ::testing::Values(PackgridCase{"", 32401}, PackgridCase{"RRR", 32402}, PackgridCase{"RR73", 32403},
                      PackgridCase{"73", 32404}, PackgridCase{"AA00", 0},
                      PackgridCase{"FN31", 5 * 1800 + 13 * 100 + 3 * 10 + 1},
                      PackgridCase{"FN42", 10342}, PackgridCase{"RR99", 17 * 1800 + 17 * 100 + 99},
                      PackgridCase{"+07", 32442}, PackgridCase{"-12", 32423}, PackgridCase{"-30", 32405},
                      PackgridCase{"-128", 32307}, PackgridCase{"127", 32562}, PackgridCase{"200", 32435 - 56},
                      PackgridCase{"R+05", 0x8000 | 32440}, PackgridCase{"R-12", 0x8000 | 32423},
                      PackgridCase{"R FN31", 0x8000 | 10331}, PackgridCase{"R AA00", 0x8000 | 0},
                      PackgridCase{"R RR73", 0x8000 | (17 * 1800 + 17 * 100 + 73)},
                      // Not an R-flagged grid: read as the R-report +00.
                      PackgridCase{"R  FN31", 0x8000 | 32435}, PackgridCase{"R fn31", 0x8000 | 32435},
                      PackgridCase{"RFN31", 0x8000 | 32435}, PackgridCase{"R FN31 ", 0x8000 | 32435},
                      PackgridCase{"R", 32435 + 0},
                      PackgridCase{"XYZ", 32435}, PackgridCase{" FN31", 32435}, PackgridCase{"SS99", 32435},
                      PackgridCase{"-31", 32404}, PackgridCase{"-100", 32335}, PackgridCase{"7dB", 32442},
                      PackgridCase{"+", 32435}, PackgridCase{"99999", 32435 + static_cast<std::int8_t>(99999 % 256)}));

// A packed value and the R flag, passed separately, with the GridField and text they must read
// back as.
struct ReadCase {
  std::uint16_t value;
  bool r_flag;
  GridField field;
  const char* text;
};

class ReadGridTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadGridTest, ReadsAndFormats) {
  const auto& c = GetParam();
  const GridField f = read_gridfield(c.value, c.r_flag);
  EXPECT_EQ(f, c.field) << c.value;
  EXPECT_EQ(gridfield_to_str(f), c.text);
}

// Reading wraps the same way: 32400, one past RR99, reads as AA00. 32307 + 256 gives 128 above
// 32435, which wraps to -128, and 32767 gives 332, which wraps to +76. The R flag changes only
// grids and reports, so 32401 with the flag set is still blank.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadGridTest,
    ::testing::Values(ReadCase{0, false, {GridField::Grid{"AA00"}}, "AA00"},
                      ReadCase{10331, false, {GridField::Grid{"FN31"}}, "FN31"},
                      ReadCase{10331, true, {GridField::Grid{"R FN31"}}, "R FN31"},
                      ReadCase{32399, false, {GridField::Grid{"RR99"}}, "RR99"},
                      ReadCase{32400, false, {GridField::Grid{"AA00"}}, "AA00"},
                      ReadCase{32401, true, {GridField::Blank{}}, ""},
                      ReadCase{32402, true, {GridField::Rrr{}}, "RRR"},
                      ReadCase{32403, false, {GridField::Rr73{}}, "RR73"},
                      ReadCase{32404, false, {GridField::SeventyThree{}}, "73"},
                      ReadCase{32405, false, {GridField::Report{-30}}, "-30"},
                      ReadCase{32442, false, {GridField::Report{7}}, "+07"},
                      ReadCase{32435, true, {GridField::RReport{0}}, "R+00"},
                      ReadCase{32423, true, {GridField::RReport{-12}}, "R-12"},
                      ReadCase{32307 + 256, false, {GridField::Report{-128}}, "-128"},
                      ReadCase{32767, false, {GridField::Report{76}}, "+76"},
                      // Bits above the 15-bit field are ignored.
                      ReadCase{0x8000 | 10331, false, {GridField::Grid{"FN31"}}, "FN31"}));

TEST(Gridfield, ReportsRoundTripFromMinus30) {
  // Only -30..127 pack back to themselves, since lower reports fall on tokens and grids. The R
  // form's flag is taken from bit 15 of its own packed value. -128 is only checked for formatting
  // because it does not round trip.
  for (int r = -30; r <= 127; ++r) {
    const auto v = static_cast<std::int8_t>(r);
    const std::string text = gridfield_to_str({GridField::Report{v}});
    EXPECT_EQ(read_gridfield(packgrid(text), false), (GridField{GridField::Report{v}})) << text;
    const std::string rtext = gridfield_to_str({GridField::RReport{v}});
    const std::uint16_t w = packgrid(rtext);
    EXPECT_EQ(read_gridfield(w, (w >> 15) & 1), (GridField{GridField::RReport{v}})) << rtext;
  }
  EXPECT_EQ(gridfield_to_str({GridField::Report{-128}}), "-128");
}

TEST(Gridfield, EveryGridRoundTripsButRR73) {
  // Walks every grid value below the first token, 32400 squares in all.
  for (std::uint16_t g = 0; g < 32400; ++g) {
    const GridField f = read_gridfield(g, false);
    // The square RR73 is spelt like the token RR73, which takes precedence.
    const std::uint16_t expected = gridfield_to_str(f) == "RR73" ? 32403 : g;
    EXPECT_EQ(packgrid(gridfield_to_str(f)), expected);
    // With the R flag the text is "R FN31", which no token spells.
    const GridField r = read_gridfield(g, true);
    EXPECT_EQ(packgrid(gridfield_to_str(r)), 0x8000 | g) << gridfield_to_str(r);
  }
}

}  // namespace
}  // namespace vatel::message
