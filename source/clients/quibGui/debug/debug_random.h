// The developer window's source of random draws: a seedable generator over 0 ... 2147483647, so
// that a test can replay exactly what a generator button drew.
#pragma once

#include <cstdint>
#include <random>

class DebugRandom {
 public:
  static constexpr std::int32_t kMax = 2147483647;

  explicit DebugRandom(std::uint32_t seed = std::random_device{}()) : m_engine(seed) {}
  void Seed(std::uint32_t seed) { m_engine.seed(seed); }
  // The next draw, 0 ... kMax.
  std::int32_t Next() { return static_cast<std::int32_t>(m_engine() & 0x7fffffffU); }

 private:
  std::mt19937 m_engine;
};
