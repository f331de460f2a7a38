// The value below which `fraction` of the measured values lie (0.99: the
// p99), the largest for a fraction near 1; 0 when nothing was measured.
#pragma once

#include <algorithm>
#include <vector>

namespace kavrel::bench {

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return values[index];
}

}  // namespace kavrel::bench
