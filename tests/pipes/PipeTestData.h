#pragma once
// Test data both sides of a pipe test can rebuild and check.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<char> PatternBytes(size_t n, uint32_t seed) {
  std::vector<char> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<char>(x >> 16);
  }
  return v;
}

// FNV-1a, as hex text.
inline std::string HashOf(const char* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}
inline std::string HashOf(const std::vector<char>& v) { return HashOf(v.data(), v.size()); }
