// The tests' random numbers: splitmix64, small, fast and the same on every
// platform, so that a seed finds the same case again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

struct Rng {
  uint64_t S;
  uint64_t Next() {
    uint64_t z = (S += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  // An index into weights, each chosen in proportion to its weight.
  template <size_t N>
  size_t Pick(const uint32_t (&weights)[N]) {
    uint32_t total = 0;
    for (uint32_t w : weights) total += w;
    uint32_t r = Below(total);
    for (size_t i = 0; i < N; ++i) {
      if (r < weights[i]) return i;
      r -= weights[i];
    }
    return N - 1;
  }
};

}  // namespace testing_support
