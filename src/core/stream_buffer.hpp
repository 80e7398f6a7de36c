#pragma once
// The sample buffer of a stream receiver: samples appended at the back and
// consumed from the front through a read offset.  Consumed samples are only
// dropped when more are appended, once per call, so a receiver that consumes
// many short frames from one piece moves the rest of the buffer once.
//
// The samples are copied as bytes into uninitialised storage that doubles
// when it grows: std::vector copies std::complex element by element (it is
// trivially copyable, but not a trivial type) and zeroes what it grows by,
// which together cost a stream receiver in noise a tenth of its time.  Plain
// heap storage, not core::Buffer: a buffer that grows piece by piece would
// have the kernel clear a whole huge page at every growth.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "core/checked.hpp"
#include "core/panic.hpp"

namespace vatel::core {

template <class T>
class StreamBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // Drops the consumed samples, then appends `in`.
  void append(std::span<const T> in) {
    const std::size_t kept = size();
    if (head_ != 0) {
      if (kept != 0) std::memmove(data_.get(), data_.get() + head_, kept * sizeof(T));
      head_ = 0;
      end_ = kept;
    }
    if (in.empty()) return;
    const std::size_t need = checked_add(end_, in.size(), "stream buffer length");
    if (need > capacity_) {
      const std::size_t capacity = std::max(need, capacity_ <= SIZE_MAX / 2 ? 2 * capacity_ : need);
      Storage larger(static_cast<T*>(::operator new(checked_mul(capacity, sizeof(T), "stream buffer size"))));
      if (end_ != 0) std::memcpy(larger.get(), data_.get(), end_ * sizeof(T));
      data_ = std::move(larger);
      capacity_ = capacity;
    }
    std::memcpy(data_.get() + end_, in.data(), in.size() * sizeof(T));
    end_ = need;
  }

  // The samples not yet consumed.
  std::span<const T> view() const noexcept { return {data_.get() + head_, end_ - head_}; }
  std::size_t size() const noexcept { return end_ - head_; }

  // The last n samples, writable (a receiver that cleans samples as they
  // arrive); more than it holds is a violated invariant.
  std::span<T> last(std::size_t n) {
    VATEL_ENSURE(n <= size(), "stream buffer: more samples asked for than it holds");
    return {data_.get() + (end_ - n), n};
  }

  // Consumes the first n samples of view(); more than it holds is a violated
  // invariant.
  void consume(std::size_t n) {
    VATEL_ENSURE(n <= size(), "stream buffer: consuming more samples than it holds");
    head_ += n;
  }

  // Forgets every sample; the capacity stays.
  void clear() noexcept {
    end_ = 0;
    head_ = 0;
  }

 private:
  struct Free {
    void operator()(T* p) const noexcept { ::operator delete(p); }
  };
  using Storage = std::unique_ptr<T[], Free>;
  Storage data_;  // capacity_ samples; [head_, end_) hold the samples
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // first sample not yet consumed
  std::size_t end_ = 0;   // one past the last sample
};

}  // namespace vatel::core
