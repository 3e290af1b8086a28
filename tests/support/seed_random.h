// Reproducible random choices for tests: the standard mt19937 sequence, which
// is the same on every build, with bounds of its own (the standard
// distributions are not the same everywhere), so a seed names the same run
// wherever it is replayed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

class SeedRandom {
 public:
  explicit SeedRandom(uint32_t seed) : m_engine(seed) {}
  uint32_t Next() { return static_cast<uint32_t>(m_engine()); }
  // low..high, both included.
  uint32_t Between(uint32_t low, uint32_t high) { return low + Next() % (high - low + 1); }
  bool Percent(uint32_t chance) { return Next() % 100 < chance; }
  std::string Bytes(size_t count) {
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(Next());
    return out;
  }

 private:
  std::mt19937 m_engine;
};
