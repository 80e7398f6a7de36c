/*
 * Tests StreamBuffer against a plain vector kept in step: appends and consumes of varying sizes
 * must leave view() equal to the unconsumed tail, and requests beyond what is held throw Panic.
 */
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "core/panic.hpp"
#include "core/stream_buffer.hpp"

namespace vatel::core {
namespace {

using cf = std::complex<float>;

std::vector<cf> range(float from, std::size_t n) {
  std::vector<cf> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = {from + static_cast<float>(i), -static_cast<float>(i)};
  return v;
}

// Samples come out in order whatever was appended and consumed in between,
// through growth of the storage and the moves of what is kept.
TEST(StreamBuffer, KeepsTheSamplesInOrder) {
  StreamBuffer<cf> b;
  std::vector<cf> all;
  std::size_t consumed = 0;
  for (std::size_t k = 0; k < 40; ++k) {
    const auto in = range(static_cast<float>(all.size()), (k * 37) % 300);
    b.append(in);
    all.insert(all.end(), in.begin(), in.end());
    // The modulus by size() + 1 keeps n within 0 ..= size(), so consume never asks for more than
    // is held.
    const std::size_t n = (k * 53) % (b.size() + 1);
    b.consume(n);
    consumed += n;
    ASSERT_EQ(b.size(), all.size() - consumed);
    const auto v = b.view();
    ASSERT_TRUE(std::equal(v.begin(), v.end(), all.begin() + static_cast<std::ptrdiff_t>(consumed)));
  }
  b.append({});
  EXPECT_EQ(b.size(), all.size() - consumed);
}

TEST(StreamBuffer, LastClearAndRefusals) {
  StreamBuffer<cf> b;
  b.append(range(0.0f, 10));
  b.consume(4);
  const auto tail = b.last(3);
  ASSERT_EQ(tail.size(), 3u);
  // A write through last() changes the buffer itself: after consuming 4 of 10, the last 3 start at
  // view index 3.
  tail[0] = {100.0f, 0.0f};
  EXPECT_EQ(b.view()[3], cf(100.0f, 0.0f));
  // Only 6 samples remain, so asking for 7 throws.
  EXPECT_THROW(b.last(7), Panic);
  EXPECT_THROW(b.consume(7), Panic);
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.view().empty());
  b.append(range(5.0f, 2));
  EXPECT_EQ(b.view()[1], cf(6.0f, -1.0f));
}

}  // namespace
}  // namespace vatel::core
