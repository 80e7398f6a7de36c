#pragma once
// Eight floats as one vector (GCC's vector extensions), for kernels whose
// arithmetic is lane by lane: each lane rounds as the scalar expression
// would, whatever registers the build's target gives the vector, so the
// portable and the AVX2 build of a kernel agree to the bit.
//
// A file that defines functions taking or returning Lanes silences GCC's
// note on the vector argument ABI (-Wpsabi) around them: the helpers are
// always inlined, so no such argument crosses a call.
#include <cstring>

#include "core/cpu.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vatel::dsp {

typedef float Lanes __attribute__((vector_size(32)));
typedef int LaneIndex __attribute__((vector_size(32)));

VATEL_INLINE Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

VATEL_INLINE void store_lanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

}  // namespace vatel::dsp

#pragma GCC diagnostic pop
