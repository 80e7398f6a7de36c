/*
 * Gives names to the frame enums and text to receive errors. Puncture rates and LDPC codes go both
 * ways through their keyword tables, an error maps to fixed text by its enum value, and a
 * malformed header under another format gets a note naming the one format received.
 */
#include "fec/frame.hpp"

#include <array>

namespace vatel::fec::frame {

namespace {
// Indexed by the RxError value, so the order follows the enum's, NoPreamble first.
constexpr std::array<std::string_view, 5> kRxErrorTexts{
    "no preamble found", "malformed frame header", "header CRC mismatch",
    "payload CRC mismatch", "FEC uncorrectable"};
}  // namespace

std::string_view puncture_rate_name(PunctureRate rate) noexcept { return kPunctureRates.name(rate); }

std::optional<PunctureRate> puncture_rate_from_name(std::string_view name) noexcept {
  return kPunctureRates.parse(name);
}

std::string_view ldpc_code_name(LdpcCodeId id) noexcept { return kLdpcCodes.name(id); }

std::optional<LdpcCodeId> ldpc_code_from_name(std::string_view name) noexcept { return kLdpcCodes.parse(name); }

std::string_view rx_error_text(RxError error) noexcept {
  const auto i = static_cast<std::size_t>(error);
  // A value past the table gives an empty view instead of reading outside it.
  return i < kRxErrorTexts.size() ? kRxErrorTexts[i] : std::string_view{};
}

std::string rx_error_message(RxError error, HeaderFormat format) {
  std::string text(rx_error_text(error));
  if (error == RxError::MalformedHeader && format != HeaderFormat::VatelSdr)
    text += ": only the \"" + std::string(kHeaderFormats.name(HeaderFormat::VatelSdr)) +
            "\" header format is received, not \"" + std::string(kHeaderFormats.name(format)) +
            "\"";
  return text;
}

}  // namespace vatel::fec::frame
