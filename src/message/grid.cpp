/*
 * Packs and reads the 15-bit grid field. packgrid turns text into a field value with the R flag in
 * bit 15, read_gridfield turns a value and flag back into a GridField, and gridfield_to_str prints
 * it. Grid squares take the low values, the tokens those just above, and reports sit at
 * kReportBase plus r, so one 16-bit number carries every kind.
 */
#include "message/grid.hpp"

#include <cstdio>

namespace vatel::message::grid {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lenient report: an optional sign and the digits that follow it, modulo 256,
// read as a signed 8-bit value; anything after the digits is ignored.
std::int8_t lenient_report(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::uint8_t v = 0;
  // The uint8 wraps at each step, so digits are kept modulo 256: "300" gives 44.
  for (; i < s.size() && is_digit(s[i]); ++i) v = static_cast<std::uint8_t>(10 * v + (s[i] - '0'));
  // Negation is modulo 256 too: "-12" gives 244, which is -12 as a signed byte.
  if (negative) v = static_cast<std::uint8_t>(-v);
  return static_cast<std::int8_t>(v);
}

// A four-character Maidenhead square: two letters 'A'..'R', two digits.
bool is_grid4(std::string_view s) {
  return s.size() == 4 && s[0] >= 'A' && s[0] <= 'R' && s[1] >= 'A' && s[1] <= 'R' && is_digit(s[2]) &&
         is_digit(s[3]);
}

std::uint16_t grid4_value(std::string_view s) {
  // Mixed radix 18, 18, 10, 10: "FN42" gives 5*1800 + 13*100 + 4*10 + 2 = 10342, and the largest
  // square, "RR99", gives 32399.
  return static_cast<std::uint16_t>((s[0] - 'A') * 1800 + (s[1] - 'A') * 100 + (s[2] - '0') * 10 + (s[3] - '0'));
}

std::uint16_t report_value(std::int8_t r) {
  return static_cast<std::uint16_t>(kReportBase + r);
}

std::string signed_two_digits(std::int8_t r) {
  char buf[8];
  // "%+03d" prints a sign and at least two digits: 7 reads "+07", -5 reads "-05".
  std::snprintf(buf, sizeof buf, "%+03d", static_cast<int>(r));
  return buf;
}

}  // namespace

std::string r_report_text(std::int8_t r) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "R%+03d", static_cast<int>(r));
  return buf;
}

std::uint16_t packgrid(std::string_view text) {
  if (text.empty()) return kBlank;
  // The tokens are tested before the grid and report forms, because "RRR" and "RR73" would
  // otherwise be taken by the R-prefix branch below.
  if (text == "73") return kSeventyThree;
  if (text == "RRR") return kRrr;
  if (text == "RR73") return kRr73;
  if (is_grid4(text)) return grid4_value(text);
  // "R FN42", the text an R-flagged grid reads back as.
  if (text.size() == 6 && text.starts_with("R ") && is_grid4(text.substr(2)))
    return static_cast<std::uint16_t>(kRFlag | grid4_value(text.substr(2)));
  // "R-12" packs to 0x8000 | (32435 - 12).
  if (text[0] == 'R' && text.size() >= 2)
    return static_cast<std::uint16_t>(kRFlag | report_value(lenient_report(text.substr(1))));
  // Any other text is read as a report of its leading digits, so "FOO" becomes +00.
  return report_value(lenient_report(text));
}

std::string gridfield_to_str(const GridField& field) {
  struct Visitor {
    std::string operator()(const GridField::Grid& g) const { return g.text; }
    std::string operator()(const GridField::Report& r) const { return signed_two_digits(r.value); }
    std::string operator()(const GridField::RReport& r) const { return r_report_text(r.value); }
    std::string operator()(const GridField::Rrr&) const { return "RRR"; }
    std::string operator()(const GridField::Rr73&) const { return "RR73"; }
    std::string operator()(const GridField::SeventyThree&) const { return "73"; }
    std::string operator()(const GridField::Blank&) const { return ""; }
  };
  return std::visit(Visitor{}, field.value);
}

GridField read_gridfield(std::uint16_t value, bool r_flag) {
  const std::uint16_t g = value & 0x7FFF;
  if (g <= kMaxGrid4) {
    // Inverts grid4_value: 10342 gives F, N, 4, 2.
    std::string text{static_cast<char>('A' + (g / 1800) % 18), static_cast<char>('A' + (g / 100) % 18),
                     static_cast<char>('0' + (g / 10) % 10), static_cast<char>('0' + g % 10)};
    return {GridField::Grid{r_flag ? "R " + text : text}};
  }
  switch (g) {
    case kBlank: return {GridField::Blank{}};
    case kRrr: return {GridField::Rrr{}};
    case kRr73: return {GridField::Rr73{}};
    case kSeventyThree: return {GridField::SeventyThree{}};
    default: break;
  }
  // The difference wraps through a byte: 32423 gives -12.
  const auto r = static_cast<std::int8_t>(static_cast<std::uint8_t>(g - kReportBase));
  if (r_flag) return {GridField::RReport{r}};
  return {GridField::Report{r}};
}

}  // namespace vatel::message::grid
